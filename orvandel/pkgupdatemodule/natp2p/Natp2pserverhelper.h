#pragma once
// The NAT layer of this server: one UDP socket towards the cloud's register server and session
// server; the NAT test (steps 1 to 4), its report and keep-alive; session ids asked for and
// answered; the timers that drive every open peer session.
//
// Answers are taken only from the server that was asked while the question is pending (a NAT
// test answer from the register or the session server while a step waits; the report's,
// keep-alive's and session-id answers from the register server); NotifySessionId only from the
// register server. A session-id answer is taken only with the key of a session's question: a
// random one per session (its repeated questions carry it too), so one forging the register
// server's address cannot guess it as it could a socket id. Sessions and remembered session keys
// are capped; a full session table is shared (SessionRegistry::give_way). A notice, which anyone
// on the server's network can forge in the register server's name, makes a session on one of a
// few shared sockets (SharedSessionSockets): it costs memory, not a descriptor, so the notified
// sessions' cap is large enough that a flood turns a place over no sooner than a real notice's
// session is proven. What unproven sessions send is bounded: per notice one answer to the register
// server and one registration to the session server, repeated only while the session holds its
// place: the first repeat its own, once an answer had time to come (a flood cannot take it: a real
// session whose registration was lost repeats it before it may give way), the later ones from a
// budget per round, given to the sessions waiting longest since their last registration (each in
// its turn: a flood newer than a session cannot keep it from repeating).
//
// Threads: start and configure on the start-up thread; on_packet on UDP workers; on_timer and
// the start tasks on the helper's task thread; get_nat_type, the session operations and the
// getters on any thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "natp2p/P2pParam.h"
#include "natp2p/P2pTransport.h"
#include "natp2p/SessionRegistry.h"
#include "natp2p/SharedSessionSockets.h"
#include "ustd/task_thread_impl.h"

namespace cybs::natp2p {

class Natp2ptask;

struct Task {
    uint32_t type = 0;  // kTaskNatTest or kTaskResolve
    uint32_t id = 0;
    P2pPacketPtr packet;
    std::string address;
    uint16_t port = 0;
};

// session id, peer id, peer port, peer IPv4 (host order; 0xFFFFFFFF when it does not parse).
using SessionConnectedFn = std::function<void(uint32_t session, uint32_t peer_id, uint32_t port, uint32_t ip)>;
using StreamDataFn =
    std::function<void(uint32_t session, const char* bytes, uint32_t length, const std::string& ip, uint16_t port)>;
using SessionClosedFn = std::function<void(uint32_t session, uint32_t peer_id)>;

struct HelperConfig {
    uint32_t bar_id = 0;
    std::string register_host = "127.0.0.1";
    uint16_t register_port = 9014;
    std::string session_host = "127.0.0.1";
    uint16_t session_port = 9003;
    // Used when a host does not resolve.
    std::string fallback_register_host = "127.0.0.1";
    std::string fallback_session_host = "127.0.0.1";
    SessionConnectedFn session_connected;
    StreamDataFn stream_data;
    SessionClosedFn session_closed;
};

class Natp2pserverhelper {
public:
    enum : uint32_t { kTaskNatTest = 1, kTaskResolve = 2 };
    enum : uint32_t {
        kTimerKeepAlive = 5,
        kTimerNatTest = 6,
        kTimerSessionId = 7,
        kTimerRegCheck = 8,
        kTimerPunching = 9,
        kTimerStream = 10,
        kTimerIdle = 11,
        kTimerFirstRepeat = 12,
    };
    static constexpr int32_t kNatUnknown = -1;

    // The process-wide helper over the listener's sockets on 0.0.0.0.
    static Natp2pserverhelper& instance();
    explicit Natp2pserverhelper(std::shared_ptr<P2pTransport> transport);
    virtual ~Natp2pserverhelper();
    Natp2pserverhelper(const Natp2pserverhelper&) = delete;
    Natp2pserverhelper& operator=(const Natp2pserverhelper&) = delete;

    void configure(HelperConfig config);
    // The task thread, the socket, host resolution and the NAT test, the session timers.
    bool start();
    // Ends the task thread (no more timers); sessions and sockets stay. Shut-down thread.
    void stop() { thread_.stop(); }
    // Steps of start, run by its tasks (tests call them directly).
    bool open_socket();
    void resolve_hosts();
    void start_nat_test();
    void on_timer(uint32_t id);

    // The NAT type (-1 unknown, 0 none, 1, 2 symmetric, 3, 4); true once the register server
    // acknowledged the report.
    bool get_nat_type(int32_t& out) const;
    int32_t nat_type() const;
    uint32_t step() const;
    void on_packet(uint32_t socket, P2pPacketPtr& packet, const std::string& ip, uint16_t port);
    virtual void on_stream_data(uint32_t socket, const char* bytes, uint32_t length, const std::string& ip,
                                uint16_t port);

    bool open_session(uint32_t peer_id, uint32_t& session_id);
    bool has_session(uint32_t session_id) const;
    void release_session(uint32_t session_id);
    [[nodiscard]] bool send_data(uint32_t session_id, const char* bytes, uint32_t length);
    std::shared_ptr<Natp2ptask> find_session(uint32_t session_id) const;
    size_t session_count() const { return registry_.size(); }
    std::vector<std::shared_ptr<Natp2ptask>> sessions() const { return registry_.snapshot(); }
    size_t notified_key_count() const;
    uint32_t socket_id() const { return socket_; }

    // Tests: the machine's addresses as the NAT test sees them.
    void set_local_ips(std::function<bool(std::vector<std::string>&)> source);

    // --- for the sessions ---
    P2pTransport& transport() { return *transport_; }
    uint32_t next_sequence();
    uint32_t bar_id() const { return config_.bar_id; }
    std::string session_host() const;
    uint16_t session_port() const { return config_.session_port; }
    // The question for a session key; `key` is the session's, echoed by the answer.
    [[nodiscard]] bool do_send_request_session_id(uint32_t peer_id, uint32_t key);
    // A fresh random key (never 0, none held twice) for the answers to a session's questions,
    // and its release when the session goes.
    uint32_t reserve_request_key(uint32_t socket);
    void forget_request_key(uint32_t key);
    void session_connected(uint32_t session, uint32_t peer_id, const std::string& ip, uint16_t port);
    void session_closed(const std::shared_ptr<Natp2ptask>& session);
    // A session was given its peer's address: the full table's shares count it from now on, and
    // on a shared socket its stream is told apart by that address.
    void session_addressed(uint32_t session, uint32_t socket, const std::string& ip, uint16_t port);
    void forget_notified_key(const std::string& key);
    // A notified session sent its first RegSession now: its first repeat is due answer_wait_ms on.
    void first_registration_sent(uint32_t session);
    void receive(uint32_t socket, P2pPacketPtr& packet, const std::string& ip, uint16_t port) {
        on_packet(socket, packet, ip, port);
    }
    // The receive callback for a socket of this helper or of one of its sessions: it reaches the
    // helper only while the helper lives, and the destructor waits for callbacks in flight.
    P2pTransport::Receive receiver() const;

private:
    void on_task(const Task& task);
    void arm(uint32_t id, uint32_t period);
    [[nodiscard]] bool do_send_nat_type_test(uint32_t step, uint16_t port, const std::string& host);
    void do_report_nat_type();
    void do_send_keep_alive();
    void on_timer_nat_test();
    void on_packet_nat_type_test_ack(const P2pPacketPtr& packet);
    void on_packet_report_nat_type_ack(const P2pPacketPtr& packet);
    void on_packet_request_session_id_ack(const P2pPacketPtr& packet);
    void on_packet_notify_session_id(const P2pPacketPtr& packet, const std::string& ip, uint16_t port);
    bool from_register(const std::string& ip, uint16_t port) const;
    void set_nat_type(int32_t type);
    std::shared_ptr<Natp2ptask> make_session(uint32_t direction, uint32_t peer_id);
    // A notified session on a shared socket, under an id of its own; null when none could be made.
    std::shared_ptr<Natp2ptask> make_shared_session(uint32_t peer_id);

    // Closed by the destructor before anything is freed; receive callbacks hold it shared.
    struct ReceiveGate {
        std::shared_mutex mutex;
        Natp2pserverhelper* helper = nullptr;  // guarded by mutex
    };
    std::shared_ptr<ReceiveGate> gate_;
    std::shared_ptr<P2pTransport> transport_;
    HelperConfig config_;  // set before start; hosts rewritten by resolve_hosts on the task thread
    mutable std::mutex host_mutex_;  // the resolved hosts
    std::string register_host_;      // guarded by host_mutex_
    std::string session_host_;       // guarded by host_mutex_

    mutable std::mutex step_mutex_;
    uint32_t step_ = 1;              // guarded by step_mutex_
    bool step_pending_ = false;      // a test step waits for its answer; step_mutex_
    std::string first_ip_, second_ip_;  // guarded by step_mutex_
    uint16_t first_port_ = 0, second_port_ = 0;  // guarded by step_mutex_
    mutable std::mutex type_mutex_;
    int32_t nat_type_ = kNatUnknown;  // guarded by type_mutex_
    bool nat_done_ = false;           // guarded by type_mutex_
    bool report_pending_ = false;     // guarded by type_mutex_
    std::atomic<uint32_t> misses_{0};
    std::atomic<uint32_t> socket_{0};
    std::atomic<uint16_t> local_port_{0};  // written once by the NAT test task
    std::function<bool(std::vector<std::string>&)> local_ips_;

    mutable std::mutex keys_mutex_;
    std::set<std::string> notified_keys_;  // guarded by keys_mutex_
    std::atomic<uint32_t> refused_notices_{0};
    std::atomic<uint32_t> given_way_{0};  // sessions closed for a new one
    mutable std::mutex request_mutex_;
    std::unordered_map<uint32_t, uint32_t> request_keys_;  // answer key -> session socket; request_mutex_
    std::atomic<uint32_t> stray_answers_{0};  // session-id answers with no question's key

    std::atomic<uint32_t> unrouted_{0};   // peers of a shared socket named twice
    // Notified sessions by the tick of their first RegSession, oldest first, for their first
    // repeat (timer 12); at most max_notified_sessions: one pushed out past that was made before
    // the table turned over, so its session is gone.
    std::mutex first_mutex_;
    std::deque<std::pair<uint32_t, uint32_t>> first_registered_;  // (tick, session id); first_mutex_
    void repeat_first_registrations();
    // Timer 8: every registered session's repeat or close; the round's budget of notified
    // sessions' repeats goes to those waiting longest since their last registration.
    void check_registrations();
    // Ids of sessions on shared sockets: the high half, which the listener's socket ids (counted
    // up from 1 across the process) do not reach; the registry refuses an id taken anyway.
    std::atomic<uint32_t> next_shared_id_{0x80000000u};

    SharedSessionSockets shared_;
    SessionRegistry registry_;
    ustd::detail::TaskThreadImpl<Task> thread_;  // last: stopped first at destruction
};

// The built-in hosts used when a configured host does not resolve (the program's defaults).
// Start-up thread, before start.
void set_builtin_hosts(const std::string& register_host, const std::string& session_host);
// The process-wide helper is configured with these and started (the download module's UDP
// start calls it). register_host and session_host empty: the built-in hosts.
bool start(uint32_t bar_id, uint16_t register_port, uint16_t session_port, SessionConnectedFn session_connected,
           StreamDataFn stream_data, SessionClosedFn session_closed, const std::string& bind_address,
           const std::string& register_host, const std::string& session_host);
// The session stream of the process-wide helper; false while the NAT type is unknown.
[[nodiscard]] bool send_data(uint32_t session_id, const char* bytes, uint32_t length);

}  // namespace cybs::natp2p
