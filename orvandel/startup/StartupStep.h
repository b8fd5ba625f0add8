#pragma once
// One entry of the server's start-up table: what it starts (or stops), on which role, the texts
// it logs, and its function. A subsystem that is not built yet leaves the function empty: the
// runner logs the entry as "not built" and goes on, so nothing pretends to have started.
#include <functional>
#include <string>

namespace orvandel {

// Which servers run a step: every server, the main server (ini Type 1) or a secondary server.
enum class Role { kAll, kMain, kSecondary };

// The part of main a step belongs to, in the order main runs them.
enum class Phase {
    kConfig,        // single instance, dump folder, configuration files
    kData,          // log, backup service, databases, data cache
    kPublish,       // client agent package, disk list
    kNet,           // network modules and services
    kReports,       // data report, adapter watch, game-play report
    kStopNet,       // closing links and listeners while the network runs
    kStopServices,  // stopping and releasing the services, then the completion ports
    kStopFinal,     // databases and the game-play report
};

struct StartupStep {
    Phase phase = Phase::kConfig;
    std::string name;  // the call it stands for, as a reader of the logs knows it
    Role role = Role::kAll;
    std::string info;           // logged at Info before the step; empty: nothing
    std::function<bool()> run;  // empty: the subsystem is not built yet
    std::string error;          // logged at Error when run returns false and the step is fatal
    bool fatal = false;         // a false result ends start-up
    std::string function;       // names the log lines' function; empty: the phase's
};

}  // namespace orvandel
