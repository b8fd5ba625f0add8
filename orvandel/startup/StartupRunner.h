#pragma once
// Runs the entries of one phase of the start-up table in order. Main thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "startup/StartupStep.h"

namespace orvandel {

class StartupRunner {
public:
    // `server_type` is read again at every role test (the ini Type; 1 makes a main server).
    StartupRunner(std::vector<StartupStep> table, std::function<int32_t()> server_type);

    // Runs the phase's steps for this server's role. A fatal step that returns false logs its
    // error text and ends the phase with false; other results are ignored. Steps without a
    // function are logged at Info as not built. `function` names the log lines' function.
    bool run_phase(Phase phase, const char* function);

    // Names of the entries whose subsystem is not built yet, in table order.
    std::vector<std::string> unbuilt() const;
    const std::vector<StartupStep>& table() const { return table_; }

private:
    bool applies(Role role) const;

    std::vector<StartupStep> table_;
    std::function<int32_t()> server_type_;
};

}  // namespace orvandel
