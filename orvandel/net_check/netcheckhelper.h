#pragma once
// Watches the server's network adapters: a thread of its own waits on a NETLINK_ROUTE socket
// for a change of any IPv4 address and then reports the complete current list of wired
// Ethernet adapters' addresses, with their link speeds, to a callback. Nothing is reported
// until the first change; every change sends the whole list, also when it is empty.
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net_check/ReportBarAlarmInfo.h"

namespace bsnetcheck {

class netcheckhelper {
public:
    using Report = std::function<void(std::vector<cybs::dbcache::ReportBarAlarmInfo>&)>;

    // One adapter address: dotted text and the adapter's physical address.
    struct AdapterEntry {
        std::string ip;
        uint8_t mac[6] = {};
    };

    // The process-wide watch, created on first call. Any thread.
    static netcheckhelper& instance();

    netcheckhelper() = default;
    ~netcheckhelper();
    netcheckhelper(const netcheckhelper&) = delete;
    netcheckhelper& operator=(const netcheckhelper&) = delete;

    // Start-up: reports to the data report when it is built (else logs each report at Info)
    // and starts the watch thread. False, with a log line, when the socket or the thread
    // cannot be made. Main thread, once.
    bool start();
    // The same with a callback of the caller's; the callback runs on the watch thread.
    bool start(Report report);
    // Ends the watch thread and waits for it (a report under way has been handed on).
    // Idempotent; harmless before start. Shut-down thread or tests; not from the callback.
    void stop();

    // The current wired Ethernet adapters' IPv4 addresses, loopback and 0.0.0.0 left out.
    // Any thread.
    static bool get_adapter_list(std::list<AdapterEntry>& out);
    // Link speed in bits per second of the interface whose physical address is `mac`
    // (12 upper-case hex digits); false when no interface has it. Any thread.
    static bool get_if_speed_by_mac(const std::string& mac, uint32_t& speed);
    // The records of one report, built from the current adapters. Any thread.
    static std::vector<cybs::dbcache::ReportBarAlarmInfo> build_report();

private:
    void monitor_thread();

    Report report_;
    int netlink_fd_ = -1;
    int stop_fd_ = -1;  // eventfd that wakes the thread for stop()
    std::thread thread_;
};

}  // namespace bsnetcheck
