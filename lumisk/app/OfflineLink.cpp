#include "app/OfflineLink.h"

#include "ustd/log.h"

namespace lumisk::app {

void OfflineLink::set_server_address(const std::string& address, const std::string&) {
    address_ = address;  // the password is never kept or logged here
}

void OfflineLink::connect() {
    ustd::log::print(8, __FILE__, __LINE__, __func__, "server connection not built: cannot connect to %s",
                     address_.c_str());
    if (notify_) notify_(kNotifyLinkState, 1);
}

}  // namespace lumisk::app
