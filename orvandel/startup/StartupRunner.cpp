/*
 * Walks the whole table once per phase, keeping table order and passing over steps of other phases
 * or roles. The first fatal step that returns false ends the walk, so later steps of that phase do
 * not run.
 */
#include "startup/StartupRunner.h"

#include "ustd/log.h"

namespace orvandel {

StartupRunner::StartupRunner(std::vector<StartupStep> table, std::function<int32_t()> server_type)
    : table_(std::move(table)), server_type_(std::move(server_type)) {}

// With no server_type_ callback the server counts as secondary, as it does for any type other than
// 1.
bool StartupRunner::applies(Role role) const {
    if (role == Role::kAll) return true;
    const bool main_server = server_type_ && server_type_() == 1;
    return role == Role::kMain ? main_server : !main_server;
}

bool StartupRunner::run_phase(Phase phase, const char* function) {
    for (const StartupStep& step : table_) {
        if (step.phase != phase || !applies(step.role)) continue;
        const char* fn = step.function.empty() ? function : step.function.c_str();
        if (!step.info.empty()) {
            ustd::log::print(ustd::log::kInfo, __FILE__, __LINE__, fn, "%s", step.info.c_str());
        }
        // Tested before fatal, so an unbuilt step never ends the phase.
        if (!step.run) {
            ustd::log::print(ustd::log::kInfo, __FILE__, __LINE__, fn, "%s: not built", step.name.c_str());
            continue;
        }
        if (step.run() || !step.fatal) continue;
        if (!step.error.empty()) {
            ustd::log::print(ustd::log::kError, __FILE__, __LINE__, fn, "%s", step.error.c_str());
        }
        return false;
    }
    return true;
}

// Ignores phase and role, so entries this server would skip are listed too.
std::vector<std::string> StartupRunner::unbuilt() const {
    std::vector<std::string> names;
    for (const StartupStep& step : table_) {
        if (!step.run) names.push_back(step.name);
    }
    return names;
}

}  // namespace orvandel
