/*
 * Adapts the core's data model and connection manager to the interface the windows use. Addresses
 * and states go through the model, link commands and requests through the manager, and nothing is
 * cached here.
 */
#include "app/CoreConsoleLink.h"

#include "barserver/Tcppktmgr.h"
#include "datamgr/DataMgr.h"

namespace lumisk::app {

void CoreConsoleLink::set_server_address(const std::string& address, const std::string& password) {
    model_.set_server_address(address, password);
}

void CoreConsoleLink::close_link() {
    manager_.close_link();
}

void CoreConsoleLink::connect() {
    // true asks for a manual-stop connect.
    manager_.reconnect(true);
}

bool CoreConsoleLink::refresh_pkg_info() {
    return manager_.send_refresh_pkg_info();
}

std::vector<uint32_t> CoreConsoleLink::owed_requests() const {
    return manager_.owed_requests();
}

LinkState CoreConsoleLink::state() const {
    return to_link_state(model_.get_connection_state());
}

// kLinkUp becomes LoggingIn because the link stands but no log-in result is known yet. Values
// without a case of their own fall to NotConnected.
LinkState CoreConsoleLink::to_link_state(uint32_t state) {
    using cy::bv::DataMgr;
    switch (state) {
    case DataMgr::kLinkUp: return LinkState::LoggingIn;
    case DataMgr::kWrongPassword: return LinkState::WrongPassword;
    case DataMgr::kNotMainServer: return LinkState::NotMainServer;
    case DataMgr::kLoginNotSupported: return LinkState::NotSupported;
    case DataMgr::kLoggedIn: return LinkState::LoggedIn;
    default: return LinkState::NotConnected;
    }
}

}  // namespace lumisk::app
