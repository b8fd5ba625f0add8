#pragma once
// What main keeps for the whole run: the configuration record and this server's diskless
// settings. Built on the main thread at start-up; the services get copies.
#include "config/DsIniRecord.h"
#include "config/XmlConfig.h"

namespace orvandel {

struct ServerState {
    cybs::config::XmlConfig config;
    cybs::config::DsIniRecord local_diskless;  // this server's entry values from disklesscfg.ini
};

}  // namespace orvandel
