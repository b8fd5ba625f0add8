/*
 * Logs a secondary server in to the main server, watches that it keeps answering, and decides when
 * this server takes over its role. Each new link runs do_login, which starts the keep-alive timer;
 * the answer resets the close count and runs the agent callbacks. A missing answer makes the timer
 * close the link, and each reported close adds to the count until the temporary-main callbacks
 * run. session_mutex_ guards the log-in state, count, timer id and callbacks; callbacks are copied
 * under it and called after it is released.
 */
#include "cs/cs2cs/ControlServerSession.h"

#include <climits>

#include "kit/TaskThreadPool.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace businiess::cs2cs {

namespace c = pkt::cs2cs;

ControlServerSession& ControlServerSession::instance() {
    static ControlServerSession* session = new ControlServerSession(TaskThreadPool::instance());
    return *session;
}

ControlServerSession::ControlServerSession(TaskThreadPool& pool) : pool_(pool) {}

ControlServerSession::~ControlServerSession() {
    // Needed here although the base destructor stops too: by then the session's mutex, timer id
    // and callbacks are gone, and the timer and link callbacks use them through this.
    stop();
    detach();
}

void ControlServerSession::stop() {
    // The connector does not report a close made by its stop, so on_session_closed won't clean up:
    // the timer and log-in flag are cleared below. The close count stays as it is.
    net::cs2cs::ControlServerConnector::stop();
    std::lock_guard<std::mutex> lock(session_mutex_);
    kill_keep_alive_locked();
    logged_in_ = false;
}

int64_t ControlServerSession::now_s() { return ustd::Clock::steady_seconds(); }

// The callback returns whether the switch worked; false keeps it pending for the next close.
void ControlServerSession::set_cs_temp_main_callback(std::function<bool()> fn) {
    std::lock_guard<std::mutex> lock(session_mutex_);
    cs_temp_main_callback_ = std::move(fn);
}
void ControlServerSession::set_bs_temp_main_callback(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(session_mutex_);
    bs_temp_main_callback_ = std::move(fn);
}
void ControlServerSession::set_cs_agent_callback(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(session_mutex_);
    cs_agent_callback_ = std::move(fn);
}
void ControlServerSession::set_bs_agent_callback(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(session_mutex_);
    bs_agent_callback_ = std::move(fn);
}

bool ControlServerSession::init(const std::string& ip, uint16_t port) {
    main_ip_ = ip;
    main_port_ = port;
    USTD_LOG(ustd::log::kInfo, "main barserver ip:%s.", ip.c_str());
    // Bound before start, which arms the first attempt. The address is also stored before it,
    // because the timer and close handlers read it without a lock.
    set_callbacks([this] { do_login(); }, [this](uint32_t link) { on_session_closed(link); },
                  [this](uint32_t link, PacketPtr& packet) { on_session_packet(link, packet); });
    return start(ip, port);
}

void ControlServerSession::do_login() {
    // The log-in's answer is awaited like a keep-alive's: a main server that accepts but never
    // answers counts as down after the same limit. No keep-alive is sent before the answer.
    last_ack_time_.store(now_s());
    {
        std::lock_guard<std::mutex> lock(session_mutex_);
        logged_in_ = false;
        arm_keep_alive_locked();
    }
    c::Packet<c::ServerInfor, c::kLogin> login;
    login.value = 0;
    static_cast<void>(send_packet(login));
}

void ControlServerSession::on_session_packet(uint32_t, PacketPtr& packet) {
    if (!packet) return;
    if (packet->cmd_id == (c::kKeepAlive | c::kAckBit)) {
        last_ack_time_.store(now_s());
    } else if (packet->cmd_id == (c::kLogin | c::kAckBit)) {
        on_login_ack();
    }
}

void ControlServerSession::on_login_ack() {
    USTD_LOG(ustd::log::kInfo, "control server session login ack.");
    last_ack_time_.store(now_s());
    std::function<void()> cs_agent;
    std::function<void()> bs_agent;
    {
        std::lock_guard<std::mutex> lock(session_mutex_);
        logged_in_ = true;
        // Restarts the period, so the first keep-alive goes out one full period after the answer.
        arm_keep_alive_locked();
        // Only an answered log-in resets the count. A main server that accepts links but never
        // answers therefore still moves this server towards standing in.
        close_count_ = 0;
        temp_main_pending_ = false;
        cs_agent = cs_agent_callback_;
        bs_agent = bs_agent_callback_;
    }
    // Runs at every answered log-in, also the first, so the agent callbacks must cope with no
    // temporary main server having been started.
    if (cs_agent) cs_agent();
    if (bs_agent) bs_agent();
}

void ControlServerSession::do_keep_alive(unsigned int) {
    const int64_t elapsed = now_s() - last_ack_time_.load();
    // An age of exactly kAnswerLimitS still passes. Before the log-in is answered a tick only
    // checks this age and sends nothing.
    if (elapsed <= kAnswerLimitS) {
        bool logged_in = false;
        {
            std::lock_guard<std::mutex> lock(session_mutex_);
            logged_in = logged_in_;
        }
        if (logged_in) {
            c::Packet<c::NoBoby, c::kKeepAlive> keep_alive;
            static_cast<void>(send_packet(keep_alive));
        }
        return;
    }
    // The main server may be restarting or its network down a moment: this server links again
    // at once and stands in for it only after ten failed links in a row.
    USTD_LOG(ustd::log::kWarning,
             "control server session keep alive timeout: no answer from the main server %s for %lld s; link "
             "closed, linking again (if this repeats, check that the main server runs and is reachable)",
             main_ip_.c_str(), static_cast<long long>(elapsed));
    close();
    // Restarts the wait, so a further tick before the timer is killed does not time out again on
    // the old age.
    last_ack_time_.store(now_s());
}

void ControlServerSession::on_session_closed(uint32_t) {
    std::function<bool()> cs_temp_main;
    std::function<void()> bs_temp_main;
    {
        std::lock_guard<std::mutex> lock(session_mutex_);
        kill_keep_alive_locked();
        logged_in_ = false;
        const int32_t n = close_count_;
        if (n < INT_MAX) close_count_ = n + 1;
        // The first close since the last answered log-in starts an outage: one line for it.
        if (n == 0) {
            USTD_LOG(ustd::log::kWarning,
                     "link to the main server's control server at %s:%u lost; linking again every 2 s (after %d "
                     "closes in a row this server stands in as the main server; check that the main server runs "
                     "and is reachable)",
                     main_ip_.c_str(), static_cast<unsigned>(main_port_), kClosesToTempMain);
        }
        // Equality makes this step happen once per outage. With a limit of ten, the tenth close
        // has n = 9 and sets the pending flag; if the switch then fails, the eleventh has n = 10
        // and skips this block, but the flag still brings cs_temp_main back, without bs_temp_main.
        if (n + 1 == kClosesToTempMain) {
            temp_main_pending_ = true;
            bs_temp_main = bs_temp_main_callback_;
        }
        if (temp_main_pending_) cs_temp_main = cs_temp_main_callback_;
    }
    // Called without session_mutex_, which is not recursive: a callback that asks for logged_in()
    // or close_count() would otherwise lock up.
    if (cs_temp_main) {
        const bool switched = cs_temp_main();
        if (switched) {
            std::lock_guard<std::mutex> lock(session_mutex_);
            temp_main_pending_ = false;
        } else {
            USTD_LOG(ustd::log::kError, "change to temp main server failed; tried again at the next close.");
        }
    }
    // Runs after the first switch attempt whether or not that succeeded.
    if (bs_temp_main) bs_temp_main();
}

int32_t ControlServerSession::close_count() const {
    std::lock_guard<std::mutex> lock(session_mutex_);
    return close_count_;
}

uint32_t ControlServerSession::keep_alive_timer_id() const {
    std::lock_guard<std::mutex> lock(session_mutex_);
    return keep_alive_timer_id_;
}

bool ControlServerSession::logged_in() const {
    std::lock_guard<std::mutex> lock(session_mutex_);
    return logged_in_;
}

// The caller holds session_mutex_. Killing the old timer first keeps at most one running, since
// both do_login and on_login_ack arm it.
void ControlServerSession::arm_keep_alive_locked() {
    kill_keep_alive_locked();
    keep_alive_timer_id_ = pool_.add_timer(kKeepAliveMs, [this](unsigned int id) { do_keep_alive(id); });
}

void ControlServerSession::kill_keep_alive_locked() {
    if (keep_alive_timer_id_ != 0) pool_.kill_timer(keep_alive_timer_id_);
    keep_alive_timer_id_ = 0;
}

}  // namespace businiess::cs2cs
