/*
 * Passes the host lookups to the base helpers and keeps no result; exe_name cuts the folder off
 * the module path.
 */
#include "config/exe_location.h"

#include "base/module_path.h"
#include "base/net_util.h"
#include "base/path_util.h"

namespace cybs::config {

std::string exe_dir() {
    return base::get_module_dir();
}

std::string exe_name() {
    return base::get_file_name(base::get_module_file_name());
}

std::string local_ipv4() {
    return base::get_local_ip();
}

}  // namespace cybs::config
