#pragma once
// The client of the cloud's index gateway: asks for the data-server list index every 5000 ms
// until it is answered, asks for the list when the index is new (again every 5000 ms until
// answered) and hands the list to the speed test. The data-server link sends the search back
// here after five closes in a row (do_requery_lsvs_list_index).
//
// Answers count only from the gateway's address and port, and only while their question is
// open. Threads: queries on the task thread (and the requery on the link's thread), answers on
// UDP workers; the address, the index and the open questions are guarded by state_lock_.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/XmlConfig.h"
#include "ibg/IbgUdpHelper.h"
#include "ustd/task_thread_impl.h"

namespace cybs::lsvs {
class LsvsudpMgr;
}

namespace cybs::ibg {

class IbgMgr {
public:
    struct Task {};
    using PacketPtr = std::shared_ptr<pkt::bsgif::PacketHead>;
    static constexpr uint32_t kIndexTimer = 1;
    static constexpr uint32_t kListTimer = 2;
    static constexpr uint32_t kQueryPeriod = 5000;
    static constexpr uint16_t kDefaultPort = 9987;

    // What the client uses of the machine; empty members use the real socket, resolver and
    // /etc/resolv.conf.
    struct Hooks {
        std::function<bool(const pkt::bsgif::PacketHead&, const std::string&, uint16_t)> send;
        std::function<std::string(const std::string&)> resolve;  // host -> dotted IPv4 or ""
        std::function<std::vector<std::string>()> dns_servers;
        std::string default_host;  // empty: the configured built-in gateway host
    };

    static IbgMgr& instance();
    IbgMgr(lsvs::LsvsudpMgr& speed_test, Hooks hooks = {});
    ~IbgMgr();

    // Opens the socket, resolves the gateway and starts the index queries (first in 5000 ms).
    // Start-up thread, once.
    bool start(const cybs::config::XmlConfig& config);
    // Kills both timers. Shut-down thread.
    void stop();
    void close_socket();
    // The gateway socket's link id, 0 while none is open (the ready line). Any thread.
    uint32_t socket_id() {
        std::lock_guard<std::mutex> guard(state_lock_);
        return link_;
    }

    // Requery from the data-server link: forgets the index, empties the speed test and starts
    // its fallback, resolves again and asks at once. Any thread.
    [[nodiscard]] bool do_requery_lsvs_list_index();
    [[nodiscard]] bool do_query_lsvs_list_index();
    [[nodiscard]] bool do_query_lsvs_list_info();
    // The receive callback. UDP worker.
    void on_packet(uint32_t link, PacketPtr& packet, const std::string& from_ip, uint16_t from_port);
    void on_timer(uint32_t id);

    // Whether a gateway address cannot be used: empty, 0.0.0.0, 8.8.8.8 or a DNS server's own.
    static bool unusable_address(const std::string& address, const std::vector<std::string>& dns_servers);

    ustd::detail::TaskThreadImpl<Task>& task_thread() { return thread_; }
    std::string gateway_address();
    uint32_t last_index();

private:
    [[nodiscard]] bool send_packet(const pkt::bsgif::PacketHead& packet);
    std::string resolve(const std::string& host);
    bool unusable(const std::string& address);
    void on_index_ack(uint32_t index);
    void on_list_ack(const PacketPtr& packet);
    void add_timer(uint32_t id);

    lsvs::LsvsudpMgr& speed_test_;
    Hooks hooks_;
    std::unique_ptr<cyhdbs::nethelper::IbgUdpHelper> helper_;
    ustd::detail::TaskThreadImpl<Task> thread_;
    std::mutex state_lock_;
    uint32_t link_ = 0;             // guarded by state_lock_
    std::string host_;              // configured ibgs_server_ip; guarded by state_lock_
    std::string address_;           // resolved gateway address; guarded by state_lock_
    uint16_t port_ = kDefaultPort;  // guarded by state_lock_
    uint32_t last_index_ = 0;       // guarded by state_lock_
    bool index_open_ = false;       // an Index was sent and not answered; guarded by state_lock_
    bool list_open_ = false;        // a LsvsList was sent and not answered; guarded by state_lock_
};

}  // namespace cybs::ibg
