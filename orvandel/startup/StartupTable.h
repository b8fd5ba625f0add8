#pragma once
// The server's start-up table: every step of start-up and shut-down in its order, with the
// entries of subsystems that are not built yet left without a function (their issues fill them
// in). Main thread.
#include <cstdint>
#include <string>
#include <vector>

#include "config/XmlConfig.h"
#include "startup/ServerState.h"
#include "startup/StartupStep.h"

namespace orvandel {

// The steps refer to `state`, which must outlive the table.
std::vector<StartupStep> make_startup_table(ServerState& state);

// Applies the log settings of the configuration record: folder and name from the record,
// console and file output, time and thread id, levels Startup to Error without Trace, 7 days,
// and the day's size cap.
void init_log(const cybs::config::LogConfig& log);

// The ready line logged once at the end of start-up: role, the TCP and UDP ports listened on
// (what each serves) and the start-up steps not built for this role.
std::string ready_line(const cybs::config::XmlConfig& config, bool main_server, uint16_t agent_tcp_port,
                       uint16_t agent_udp_port, const std::vector<std::string>& not_built);

// Opens every database of the record; "db init failed" at the first that fails.
bool init_db_module(const cybs::config::XmlConfig& config);

}  // namespace orvandel
