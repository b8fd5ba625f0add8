#include "startup/StartupTable.h"

#include "startup/steps/Steps.h"

namespace orvandel {

namespace {

using namespace steps;

// The start-up and shut-down table: each group adds its subsystem's steps (startup/steps/), in
// this order. The runner runs the start-up phases in order and, at shut-down, the stop phases.
constexpr StepGroup kTable[] = {
    // Start-up.
    add_config_steps,              // config.xml, ini files, this server's entry, disk manager settings
    add_data_steps,                // log, backup service, databases, data cache
    add_publish_steps,             // agents' files (main server), drive list, disk sampler
    add_net_pool_steps,            // TCP and UDP pools
    add_cloud_steps,               // index gateway, data server, package source (main server)
    add_download_steps,            // speed manager, downloads, update and local sync queues
    add_server_listener_steps,     // server-to-server listener
    add_monitor_steps,             // monitors (main server)
    add_server_client_steps,       // main-server client, role callbacks (secondary)
    add_diskless_steps,            // client registry, boot-time requests, control server
    add_client_service_steps,      // client agents, consoles
    add_upload_cache_steps,        // upload cache (main server)
    add_disk_server_status_steps,  // disk servers' status service
    add_report_steps,              // data report, adapter watch, game-play report
    add_ready_step,                // the ready line
    // Shut-down.
    add_report_stop_steps,                 // the reports, in the reverse of their start
    add_download_stop_steps,               // update queues, then the downloads
    add_cloud_close_steps,                 // cloud sockets and links closed
    add_client_service_close_steps,        // agents' and monitors' listeners, consoles
    add_block_server_stop_steps,           // block server, peer sessions
    add_diskless_stop_steps,               // control-server link, control server
    add_package_mover_stop_steps,          // package mover, server patch
    add_server_link_release_steps,         // main-server client, server-to-server listener
    add_disk_server_status_release_steps,  // disk servers' status service
    add_cloud_stop_steps,                  // cloud services
    add_client_service_timer_stop_steps,   // agents' and monitors' timers
    add_data_cache_release_steps,          // data cache
    add_block_server_service_stop_steps,   // speed manager, upload cache
    add_net_pool_release_steps,            // TCP and UDP pools
    add_data_close_steps,                  // backup service, databases
};

}  // namespace

std::vector<StartupStep> make_startup_table(ServerState& state) {
    std::vector<StartupStep> t;
    for (StepGroup add : kTable) add(t, state);
    return t;
}

}  // namespace orvandel
