#pragma once
// The groups of the start-up table: each adds one subsystem's steps, in the order they run, to
// the table (startup/StartupTable.cpp lists the groups). Main thread.
#include <functional>
#include <vector>

#include "startup/ServerState.h"
#include "startup/StartupStep.h"
#include "startup/StartupTable.h"

namespace orvandel::steps {

inline StartupStep step(Phase phase, const char* name, Role role = Role::kAll) {
    StartupStep s;
    s.phase = phase;
    s.name = name;
    s.role = role;
    return s;
}

// A step whose subsystem is not built yet: no function.
inline StartupStep unbuilt(Phase phase, const char* name, Role role = Role::kAll, const char* error = "",
                           const char* info = "") {
    StartupStep s = step(phase, name, role);
    s.error = error;
    s.fatal = error[0] != '\0';
    s.info = info;
    return s;
}

inline StartupStep built(Phase phase, const char* name, std::function<bool()> run, const char* error = "",
                         bool fatal = false, Role role = Role::kAll) {
    StartupStep s = step(phase, name, role);
    s.run = std::move(run);
    s.error = error;
    s.fatal = fatal;
    return s;
}

// One group: appends its steps to t; the steps may refer to state, which outlives the table.
using StepGroup = void (*)(std::vector<StartupStep>& t, ServerState& state);

// Start-up.
void add_config_steps(std::vector<StartupStep>& t, ServerState& state);            // StepsConfig.cpp
void add_data_steps(std::vector<StartupStep>& t, ServerState& state);              // StepsData.cpp
void add_publish_steps(std::vector<StartupStep>& t, ServerState& state);           // StepsData.cpp
void add_net_pool_steps(std::vector<StartupStep>& t, ServerState& state);          // StepsNetwork.cpp
void add_cloud_steps(std::vector<StartupStep>& t, ServerState& state);             // StepsCloud.cpp
void add_download_steps(std::vector<StartupStep>& t, ServerState& state);          // StepsDownload.cpp
void add_server_listener_steps(std::vector<StartupStep>& t, ServerState& state);   // StepsServers.cpp
void add_monitor_steps(std::vector<StartupStep>& t, ServerState& state);           // StepsClients.cpp
void add_server_client_steps(std::vector<StartupStep>& t, ServerState& state);     // StepsServers.cpp
void add_diskless_steps(std::vector<StartupStep>& t, ServerState& state);          // StepsDiskless.cpp
void add_client_service_steps(std::vector<StartupStep>& t, ServerState& state);    // StepsClients.cpp
void add_upload_cache_steps(std::vector<StartupStep>& t, ServerState& state);      // StepsDownload.cpp
void add_disk_server_status_steps(std::vector<StartupStep>& t, ServerState& state);  // StepsDiskless.cpp
void add_report_steps(std::vector<StartupStep>& t, ServerState& state);            // StepsCloud.cpp
// The ready line; it lists the steps before it that are not built, so it comes last.
void add_ready_step(std::vector<StartupStep>& t, ServerState& state);  // StepsReady.cpp

// Shut-down.
void add_report_stop_steps(std::vector<StartupStep>& t, ServerState& state);                // StepsCloud.cpp
void add_download_stop_steps(std::vector<StartupStep>& t, ServerState& state);              // StepsDownload.cpp
void add_cloud_close_steps(std::vector<StartupStep>& t, ServerState& state);                // StepsCloud.cpp
void add_client_service_close_steps(std::vector<StartupStep>& t, ServerState& state);       // StepsClients.cpp
void add_block_server_stop_steps(std::vector<StartupStep>& t, ServerState& state);          // StepsDownload.cpp
void add_diskless_stop_steps(std::vector<StartupStep>& t, ServerState& state);              // StepsDiskless.cpp
void add_package_mover_stop_steps(std::vector<StartupStep>& t, ServerState& state);         // StepsDownload.cpp
void add_server_link_release_steps(std::vector<StartupStep>& t, ServerState& state);        // StepsServers.cpp
void add_disk_server_status_release_steps(std::vector<StartupStep>& t, ServerState& state);  // StepsDiskless.cpp
void add_cloud_stop_steps(std::vector<StartupStep>& t, ServerState& state);                 // StepsCloud.cpp
void add_client_service_timer_stop_steps(std::vector<StartupStep>& t, ServerState& state);  // StepsClients.cpp
void add_data_cache_release_steps(std::vector<StartupStep>& t, ServerState& state);         // StepsData.cpp
void add_block_server_service_stop_steps(std::vector<StartupStep>& t, ServerState& state);  // StepsDownload.cpp
void add_net_pool_release_steps(std::vector<StartupStep>& t, ServerState& state);           // StepsNetwork.cpp
void add_data_close_steps(std::vector<StartupStep>& t, ServerState& state);                 // StepsData.cpp

}  // namespace orvandel::steps
