#pragma once
// The data-server speed test: probes every node of the gateway's list over UDP every 2000 ms,
// and as soon as one node has answered eight times picks the least-loaded answering node of that
// node's group and tells the data-server link to connect there. After a requery of the gateway a
// 60 s fallback returns to the node of the last choice when no new choice comes in time.
//
// Answers count only from a listed node's exact address and port, and only while a probe to it
// is unanswered. Threads: rounds and the fallback on the task thread, answers on UDP workers,
// the list changes on the gateway client's threads; everything under list_lock_.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lsvs/LsvsNode.h"
#include "lsvs/Lsvsudphelper.h"
#include "ustd/task_thread_impl.h"

namespace cybs::lsvs {

class LsvsudpMgr {
public:
    struct Task {};
    using PacketPtr = std::shared_ptr<pkt::lsvsbsibs::PacketHead>;
    static constexpr uint32_t kProbeTimer = 1;
    static constexpr uint32_t kFallbackTimer = 2;
    static constexpr uint32_t kProbePeriod = 2000;
    static constexpr uint32_t kFallbackPeriod = 60000;
    static constexpr uint32_t kMinProbeGap = 500;
    static constexpr uint32_t kAnswersToChoose = 8;
    static constexpr uint32_t kMaxPendingProbes = 8;

    // What the speed test uses of its surroundings; empty members use the real socket and link.
    struct Hooks {
        std::function<bool(const std::string&, uint16_t)> send_probe;
        std::function<void()> connect;  // the data-server link's do_connect_server(false)
    };

    static LsvsudpMgr& instance();
    explicit LsvsudpMgr(Hooks hooks = {});
    ~LsvsudpMgr();

    // Opens the socket on bind_address (system-chosen port) and starts the task thread.
    // Start-up thread, once.
    bool start(const std::string& bind_address);
    // Closes the socket (shut-down) and kills the probe timer. Shut-down thread.
    void close_socket();
    void kill_probe_timer() { thread_.kill_timer(kProbeTimer); }
    // The speed test's socket link id, 0 while none is open (the ready line). Any thread.
    uint32_t socket_id() {
        std::lock_guard<std::mutex> guard(list_lock_);
        return link_;
    }
    void stop() { thread_.stop(); }

    // The gateway client's operations. Any thread.
    void set_node_list(std::vector<LsvsNode> nodes);
    void clear_node_list();
    void start_test();
    void clear_chosen_node();
    void start_fallback();
    LsvsNodeInfo get_chosen_node();

    // One probe round (timer 1); always true. Task thread.
    bool do_udp_test_speed();
    // The receive callback. UDP worker.
    void on_packet_udp_test_speed_ack(uint32_t link, PacketPtr& packet, const std::string& from_ip,
                                      uint16_t from_port);
    // Timer actions. Task thread (tests may call it directly).
    void on_timer(uint32_t id);

    ustd::detail::TaskThreadImpl<Task>& task_thread() { return thread_; }
    std::vector<LsvsNode> nodes();
    LsvsNodeInfo current_node();

private:
    [[nodiscard]] bool send_probe(const LsvsNodeInfo& node);  // caller holds list_lock_
    void choose(const LsvsNode& trigger);        // caller holds list_lock_

    Hooks hooks_;
    std::unique_ptr<cyhdbs::nethelper::Lsvsudphelper> helper_;
    ustd::detail::TaskThreadImpl<Task> thread_;
    std::mutex list_lock_;
    uint32_t link_ = 0;                 // guarded by list_lock_
    std::string bind_address_ = "0.0.0.0";  // guarded by list_lock_
    std::vector<LsvsNode> nodes_;       // guarded by list_lock_
    LsvsNodeInfo chosen_;               // guarded by list_lock_
    LsvsNodeInfo current_;              // node of the last completed choice; guarded by list_lock_
};

}  // namespace cybs::lsvs
