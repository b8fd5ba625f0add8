#pragma once
// The control server's start: its settings, its task pool, the tool service, and the services
// of the server's role (main server, or secondary server with a control-server session that may
// turn it into a temporary main server). Services that this build does not run yet are entries
// (ServiceEntries) that later parts fill; an empty entry logs "<name>: not built" and counts as
// started. init and the entries' setup: the start-up thread; the role switches run on the
// threads the session calls them from; enable_dhcp_tftp on any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cs {

struct ServiceEntries {
    std::function<bool()> diskless_server_manager_init;
    std::function<bool()> uploader_manager_init;
    std::function<bool(const std::string& ip)> dhcp_init;
    std::function<void()> dhcp_uninit;
    std::function<bool(const std::string& ip)> tftp_init;
    std::function<void()> tftp_uninit;
    std::function<bool(const std::string& ip, uint16_t port)> common_udp_init;
    std::function<void()> common_udp_uninit;
    std::function<bool(const std::string& ip, uint16_t port)> uploader_listen;
    std::function<void()> uploader_close;
    std::function<bool(const std::string& ip, uint16_t port)> diskless_listen;
    std::function<void()> diskless_close;
    std::function<bool(const std::string& ip, uint16_t port)> control_server_manager_init;
    // Registers the temporary-main and agent callbacks with the control-server session.
    std::function<void(std::function<bool()> temp_main, std::function<void()> agent)> session_set_callbacks;
    std::function<bool(const std::string& main_server_ip, uint16_t port)> session_init;
    // Re-sends the diskless configuration to every logged-in diskless server.
    std::function<void()> notify_diskless_config_to_all;
};

// The entries; set before init.
ServiceEntries& service_entries();

bool init();
bool main_server_cs_init();
bool unkown_server_cs_init();
bool temp_main_server_cs_init();
void stop_temp_main_server();
// Starts DHCP and TFTP; standing_in: a secondary server as temporary main server, whose
// missing boot files are no fault of its own.
bool enable_dhcp_tftp(bool standing_in = false);
// Stops DHCP and TFTP (the console's switch with bit 0 clear).
void disable_dhcp_tftp();
// The boot services meant to run that do not serve: "DHCP", "TFTP", or a boot file TFTP
// refused ("TFTP cy1.com (too large)"); empty while DHCP and TFTP are off. Any thread.
std::vector<std::string> boot_services_not_serving();
// Shut-down, while the network still runs: closes the boot services and the tool, uploader and
// disk-server listeners with their links, ends the managers' timers and joins the task pool.
// The control-server link and listener are stopped before. Shut-down thread only.
void stop();

}  // namespace cs
