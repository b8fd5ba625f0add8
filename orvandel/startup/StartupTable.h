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

// One socket the server listens on, as the ready line names it.
struct ReadyListener {
    bool tcp = true;
    uint32_t ip = 0;  // host order
    uint16_t port = 0;
    std::string serves;  // empty when no service claims the port
};

// The ready line logged once at the end of start-up: role, every TCP and UDP socket listened
// on with its address (and what it serves), the services meant to run that do not serve, and
// the start-up steps not built for this role.
std::string ready_line(bool main_server, const std::vector<ReadyListener>& listeners,
                       const std::vector<std::string>& not_serving, const std::vector<std::string>& not_built);

// Opens every database of the record; "db init failed" at the first that fails.
bool init_db_module(const cybs::config::XmlConfig& config);

}  // namespace orvandel
