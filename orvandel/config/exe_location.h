#pragma once
// Where the configuration files live: the executable's folder. One place for the lookups the
// configuration readers make of the host, so tests can call the readers with their own folder.
#include <string>

namespace cybs::config {

std::string exe_dir();     // the executable's folder, without a trailing '/'
std::string exe_name();    // the executable's file name
std::string local_ipv4();  // the first IPv4 address of the host name; empty when none

}  // namespace cybs::config
