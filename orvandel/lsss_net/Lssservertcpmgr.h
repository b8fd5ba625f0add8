#pragma once
// The main server's TCP link to the cloud's package source node: idle until the data-server link
// names the node, then connects, logs in with the bar id and the bar password, keeps the link
// alive (eleven keep-alives in a row without any packet close it), reconnects 10 s after every
// close, learns the server's external address, has the source test the block port from outside,
// reports the server as a peer node every ten minutes and reports the package versions it holds
// or downloads. Every packet it does not handle itself goes to the download task manager.
//
// Threads: the connector's events and the dispatcher run on a TCP worker; the timers and tasks on
// the manager's task thread; send_packet, the status reports and the console's calls on their
// callers' threads. Each lock guards the fields listed under it; no lock is held while sending
// or closing (a failed send closes the link and runs the close handling on that thread).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/OutageLog.h"
#include "lsss_net/LsssStore.h"
#include "lsss_net/LsssTransport.h"
#include "services/LssservertcpmgrService.h"
#include "ustd/task_thread_impl.h"

namespace cybs::lsssbs {

class Lssservertcpmgr : public LssservertcpmgrService {
public:
    struct Task {
        uint32_t type = 0;  // 1 reconnect later, 2 query the external address
    };
    using PacketPtr = cybs::lsss::LsssTransport::PacketPtr;

    enum TimerId : uint32_t {
        kTimerKeepAlive = 1,
        kTimerNatPoll = 2,
        kTimerNatRetry = 3,
        kTimerReconnect = 4,
        kTimerLoginGuard = 5,
        kTimerNodeReport = 6,
    };
    static constexpr uint32_t kKeepAlivePeriod = 30000;
    static constexpr uint32_t kNatPollPeriod = 1000;
    static constexpr uint32_t kReconnectPeriod = 10000;
    static constexpr uint32_t kLoginGuardPeriod = 300000;
    static constexpr uint32_t kNodeReportPeriod = 600000;
    static constexpr uint32_t kKeepAliveMissesToClose = 11;
    static constexpr uint32_t kNatUnknown = 0xFFFFFFFF;

    // What the link uses of its neighbours. Each may stay empty while its owner is not built.
    struct Hooks {
        // The download task manager's handler of every packet the link does not handle itself.
        std::function<void(PacketPtr&)> source_packet;
        // The download links of all running downloads.
        std::function<uint32_t()> down_link_count;
        // The block server's serving TCP links plus serving UDP sessions; empty counts 0.
        std::function<uint32_t()> serving_count;
        // The NAT helper's result: true once the NAT test has finished, with the type written;
        // empty means never ready, so the link keeps polling.
        std::function<bool(uint32_t&)> nat_type;
        // The download engine's peer-to-peer switch.
        std::function<void(bool)> set_p2p_enable;
    };

    // The process's link over a Connector and the data cache. Any thread.
    static Lssservertcpmgr& instance();

    // A link over the given transport and store (tests pass fakes).
    Lssservertcpmgr(std::unique_ptr<cybs::lsss::LsssTransport> transport, std::unique_ptr<LsssStore> store,
                    Hooks hooks);
    ~Lssservertcpmgr() override;
    Lssservertcpmgr(const Lssservertcpmgr&) = delete;
    Lssservertcpmgr& operator=(const Lssservertcpmgr&) = delete;

    // Replaces the hooks; before start. Start-up thread.
    void set_hooks(Hooks hooks);
    // Stores the block port and the bind address, takes the node type from the bar parameters
    // and starts the task thread; opens no link. Start-up thread, once.
    bool start(const std::string& bind_address, uint16_t block_port);
    // Closes the link at shut-down without a reconnection. Shut-down thread.
    void close_link();
    // Kills every timer and ends the task thread. Shut-down thread, after close_link.
    void stop();

    // LssservertcpmgrService. Any thread.
    bool do_connect_server(const std::string& ip, uint16_t port, bool reconnect) override;
    [[nodiscard]] bool send_packet(const pkt::lsssbs::PacketHead& packet) override {
        return send_packet(packet, false);
    }
    [[nodiscard]] bool do_report_pkg_down_status(uint32_t pkg_id, uint32_t version, uint32_t status) override;
    [[nodiscard]] bool do_query_extern_addr_info() override;
    uint16_t get_block_port() override;
    void set_block_port(uint16_t port) override;

    // Sends one packet; refused (logged) while logged out unless forced. Any thread.
    [[nodiscard]] bool send_packet(const pkt::lsssbs::PacketHead& packet, bool force);

    // Connector events and the dispatcher (public for tests and the fuzz target). TCP worker.
    void on_connected();
    void on_closed();
    void on_packet(PacketPtr& packet);
    // The timer and task actions. Task thread (tests may call them directly).
    void on_timer(uint32_t id);
    void on_task(const Task& task);

    // Test views. Any thread.
    ustd::detail::TaskThreadImpl<Task>& task_thread() { return thread_; }
    bool logged_in();
    // Reconnections armed after a lost or refused link (a caller that saw the count may move the clock).
    uint32_t reconnects_armed() const { return reconnects_armed_.load(); }
    bool node_reported();
    uint32_t node_type();
    std::string external_address();

private:
    void do_login_lsss_server();
    void do_keep_alive();
    void check_nat_type();
    bool do_test_p2p_node_info();
    [[nodiscard]] bool do_report_node_type_info();
    [[nodiscard]] bool do_report_pkg_down_status_from_local();
    void on_login_ack(const PacketPtr& packet);
    void on_query_extern_addr_ack(const PacketPtr& packet);
    void on_test_p2p_node_info_ack(const PacketPtr& packet);
    void on_report_node_type_info_ack();
    void broadcast_state(uint32_t state);
    void add_timer(uint32_t id, uint32_t period);
    bool stopping();

    std::unique_ptr<cybs::lsss::LsssTransport> transport_;
    std::unique_ptr<LsssStore> store_;
    Hooks hooks_;  // set before start, read-only afterwards
    ustd::detail::TaskThreadImpl<Task> thread_;

    std::mutex login_lock_;
    bool logged_in_ = false;  // guarded by login_lock_
    orvandel::OutageLog unsent_;  // packets not sent while the link is down or not logged in
    std::mutex node_lock_;
    bool node_reported_ = false;  // guarded by node_lock_
    std::mutex port_lock_;
    uint16_t block_port_ = 0;  // guarded by port_lock_
    std::mutex table_lock_;
    // (package id, version) -> status; never emptied, so every node answer resends the run's
    // history. Guarded by table_lock_.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> status_table_;
    std::mutex state_lock_;
    std::string address_;                  // the source node, as last given; guarded by state_lock_
    uint16_t port_ = 0;                    // guarded by state_lock_
    std::string bind_address_ = "0.0.0.0";  // guarded by state_lock_
    std::string external_address_;         // as the source saw this server; guarded by state_lock_
    uint32_t node_type_ = 2;               // guarded by state_lock_
    uint32_t nat_type_ = kNatUnknown;      // guarded by state_lock_
    bool stopping_ = false;                // guarded by state_lock_
    std::atomic<uint32_t> keep_alive_misses_{0};
    std::atomic<uint32_t> reconnects_armed_{0};
};

}  // namespace cybs::lsssbs
