#pragma once
// A secondary server's session with the main server's control server. It logs in on every new
// link, sends a keep-alive every 2000 ms once the log-in is answered, and closes a link whose
// last answer (or unanswered log-in) is more than 40 s old. The tenth close without an answered
// log-in in between makes this server a temporary main server (the control-server part is tried
// again at every later close until it succeeds); every answered log-in returns it to the agent
// role.
//
// Threads: the handlers run on TCP workers (on_session_closed also on the thread that closed
// the link), do_keep_alive on the control server's task pool; the setters and init may be
// called from any thread. The server's session lives until the process ends; another one is
// destroyed only after its pool's workers stopped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "cs/cs2cs/ControlServerConnector.h"

namespace businiess {
class TaskThreadPool;
}

namespace businiess::cs2cs {

class ControlServerSession : public net::cs2cs::ControlServerConnector {
public:
    static constexpr uint32_t kKeepAliveMs = 2000;
    // Seconds an answer may be missing before the link counts as dead.
    static constexpr int64_t kAnswerLimitS = 40;
    static constexpr int32_t kClosesToTempMain = 10;

    // The server's session, on TaskThreadPool::instance().
    static ControlServerSession& instance();

    explicit ControlServerSession(TaskThreadPool& pool);
    ~ControlServerSession() override;

    // The control-server part of the switch; false when it failed part-way (tried again at the
    // next close).
    void set_cs_temp_main_callback(std::function<bool()> fn);
    void set_bs_temp_main_callback(std::function<void()> fn);
    void set_cs_agent_callback(std::function<void()> fn);
    void set_bs_agent_callback(std::function<void()> fn);

    // Keeps the main server's address and starts the connect cycle; always true.
    bool init(const std::string& ip, uint16_t port);
    // Ends the session (shut-down): no keep-alives, no attempts, no role switch.
    void stop();

    void do_login();
    void on_session_packet(uint32_t link, PacketPtr& packet);
    void on_login_ack();
    void do_keep_alive(unsigned int timer_id);
    void on_session_closed(uint32_t link);

    // For tests and diagnostics.
    int32_t close_count() const;
    uint32_t keep_alive_timer_id() const;
    bool logged_in() const;
    int64_t last_ack_time() const { return last_ack_time_.load(); }

private:
    static int64_t now_s();
    // Replaces the keep-alive timer by a new one; the caller holds session_mutex_.
    void arm_keep_alive_locked();
    void kill_keep_alive_locked();

    TaskThreadPool& pool_;
    std::string main_ip_;   // set by init before the cycle starts
    uint16_t main_port_ = 0;
    mutable std::mutex session_mutex_;
    int32_t close_count_ = 0;             // guarded by session_mutex_
    uint32_t keep_alive_timer_id_ = 0;    // guarded by session_mutex_
    bool logged_in_ = false;              // guarded by session_mutex_
    bool temp_main_pending_ = false;      // guarded by session_mutex_: the switch has not yet succeeded
    std::function<bool()> cs_temp_main_callback_;  // guarded by session_mutex_
    std::function<void()> bs_temp_main_callback_;  // guarded by session_mutex_
    std::function<void()> cs_agent_callback_;      // guarded by session_mutex_
    std::function<void()> bs_agent_callback_;      // guarded by session_mutex_
    // Steady-clock seconds of the last answer, or of the log-in while it waits for its answer.
    std::atomic<int64_t> last_ack_time_{0};
};

}  // namespace businiess::cs2cs
