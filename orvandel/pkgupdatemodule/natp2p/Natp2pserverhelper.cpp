/*
 * Works out what kind of NAT this machine sits behind, then opens, feeds and closes peer sessions
 * with the help of a register server and a session server. One main socket carries the NAT test,
 * the reports and the session-id exchange; packets on other sockets are handed to the session they
 * belong to. The configuration must be in place before the start, which posts the host lookup and
 * then the NAT test to the helper's thread and arms the timers that drive repeats and keep-alives.
 * The locks around hosts, test step, type and keys are let go before a packet is sent.
 */
#include "natp2p/Natp2pserverhelper.h"

#include <strings.h>
#include <sys/random.h>

#include <algorithm>
#include <random>

#include "base/net_util.h"
#include "natp2p/Natp2ptask.h"
#include "net_p2p/sequence_counter.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/log_repeats.h"
#include "ustd/tick_span.h"

namespace cybs::natp2p {

using namespace pkt::net_p2p;

namespace {

std::mutex g_instance_mutex;
std::string g_bind_address = "0.0.0.0";  // guarded by g_instance_mutex
std::string g_builtin_register = "127.0.0.1";  // guarded by g_instance_mutex
std::string g_builtin_session = "127.0.0.1";   // guarded by g_instance_mutex

const char* yes_no(bool ok) { return ok ? "true" : "false"; }

// An event a flood repeats (a refused notice, a session given way, a stray answer) is said at
// its first and then once for every thousand, with the count so far (ustd::log::Repeats' count
// rule, on counters kept in atomics).
constexpr uint64_t kLineEvery = 1000;

// From the kernel's random source: nothing seen on the wire tells the next one.
uint32_t unguessable_u32() {
    uint32_t value = 0;
    // The read falls through only when the call fails or gives fewer than four bytes; the standard
    // library's random device then supplies the value, so a half-filled number is not used.
    if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
    return std::random_device{}();
}

}  // namespace

// The bind address is read on the first call alone, so it must be set before anything asks for the
// helper; a later change does not reach the transport already made.
Natp2pserverhelper& Natp2pserverhelper::instance() {
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    static Natp2pserverhelper* helper = nullptr;
    if (!helper) helper = new Natp2pserverhelper(make_listener_transport(g_bind_address));  // kept until exit
    return *helper;
}

Natp2pserverhelper::Natp2pserverhelper(std::shared_ptr<P2pTransport> transport)
    : gate_(std::make_shared<ReceiveGate>()),
      transport_(std::move(transport)),
      local_ips_([](std::vector<std::string>& out) { return base::get_local_ips(out); }),
      shared_(P2pParam::instance().shared_sockets),
      registry_(P2pParam::instance().max_sessions, P2pParam::instance().max_notified_sessions,
                P2pParam::instance().answer_wait_ms) {
    gate_->helper = this;
}

// The order matters: the gate shuts first so that no packet brings new work, the thread stops
// next, and only then are the sessions closed and the sockets under them. It must not run inside a
// receive callback, as that thread already holds the gate's shared lock and would wait for itself.
Natp2pserverhelper::~Natp2pserverhelper() {
    {
        // Callbacks in flight on the network's threads end first; later ones find no helper.
        std::unique_lock<std::shared_mutex> lock(gate_->mutex);
        gate_->helper = nullptr;
    }
    thread_.stop();
    for (const auto& session : registry_.snapshot()) session->close();
    // These sockets belong to no single session, so they are closed here, after the sessions that
    // send through them.
    for (uint32_t socket : shared_.take_sockets()) transport_->close(socket);
    if (socket_ != 0) transport_->close(socket_);
}

// To be called before start(). The hosts are stored as given until resolve_hosts() replaces them
// with addresses; until then a host given by name equals no sender's address in from_register().
void Natp2pserverhelper::configure(HelperConfig config) {
    std::lock_guard<std::mutex> guard(host_mutex_);
    config_ = std::move(config);
    register_host_ = config_.register_host;
    session_host_ = config_.session_host;
}

// Set the source before start(): the handler of the NAT test's answers reads it on a network
// thread without a lock.
void Natp2pserverhelper::set_local_ips(std::function<bool(std::vector<std::string>&)> source) {
    local_ips_ = std::move(source);
}

bool Natp2pserverhelper::start() {
    if (!thread_.begin([this](const Task& task) { on_task(task); }, "natp2p")) return false;
    // The main socket is opened before the tasks are posted, since the NAT test sends from it and
    // asks for its local port.
    open_socket();
    // Resolving is posted ahead of the test, which needs the register server's address, and is
    // posted rather than called so that a slow name lookup does not hold up the caller.
    thread_.post(Task{kTaskResolve, 0, nullptr, {}, 0});
    thread_.post(Task{kTaskNatTest, 0, nullptr, {}, 0});
    const P2pParam& p = P2pParam::instance();
    arm(kTimerSessionId, p.session_retry_ms);
    arm(kTimerRegCheck, p.register_check_ms);
    arm(kTimerPunching, p.punching_ms);
    arm(kTimerStream, p.keep_alive_ms);
    arm(kTimerIdle, p.idle_check_ms);
    arm(kTimerFirstRepeat, p.first_repeat_check_ms);
    return socket_ != 0;
}

// Zero stands for no socket. A second call keeps the open one, and with it the local port that the
// NAT test compares.
bool Natp2pserverhelper::open_socket() {
    if (socket_ == 0) {
        socket_ = transport_->create(receiver());
    }
    return socket_ != 0;
}

// The callback holds the gate and not the helper, so one that outlives the helper finds a null
// pointer instead of freed memory. The shared lock lets several network threads deliver at once,
// while the destructor, which takes it exclusively, waits for them.
P2pTransport::Receive Natp2pserverhelper::receiver() const {
    std::shared_ptr<ReceiveGate> gate = gate_;
    return [gate](uint32_t socket, P2pPacketPtr& packet, const std::string& ip, uint16_t port) {
        std::shared_lock<std::shared_mutex> lock(gate->mutex);
        if (gate->helper != nullptr) gate->helper->receive(socket, packet, ip, port);
    };
}

void Natp2pserverhelper::arm(uint32_t id, uint32_t period) {
    thread_.add_timer(id, period, [this](unsigned int timer) { on_timer(timer); });
}

void Natp2pserverhelper::on_task(const Task& task) {
    if (task.type == kTaskResolve) resolve_hosts();
    if (task.type == kTaskNatTest) start_nat_test();
}

// Each host falls back to its second name when the first gives no address. If neither does, the
// stored host is empty and from_register() matches no real sender. The lookups are done before the
// lock is taken, because a slow one would otherwise block the threads that check a packet's
// sender.
void Natp2pserverhelper::resolve_hosts() {
    std::string reg = base::host_to_ip(config_.register_host);
    if (reg.empty()) reg = base::host_to_ip(config_.fallback_register_host);
    std::string ses = base::host_to_ip(config_.session_host);
    if (ses.empty()) ses = base::host_to_ip(config_.fallback_session_host);
    std::lock_guard<std::mutex> guard(host_mutex_);
    register_host_ = reg;
    session_host_ = ses;
}

std::string Natp2pserverhelper::session_host() const {
    std::lock_guard<std::mutex> guard(host_mutex_);
    return session_host_;
}

uint32_t Natp2pserverhelper::next_sequence() { return process_sequence_counter().next(); }

// Address and port must both match. The addresses are compared as text, so the stored host has to
// be in the form in which the transport reports a sender.
bool Natp2pserverhelper::from_register(const std::string& ip, uint16_t port) const {
    std::lock_guard<std::mutex> guard(host_mutex_);
    return ip == register_host_ && port == config_.register_port;
}

void Natp2pserverhelper::set_nat_type(int32_t type) {
    std::lock_guard<std::mutex> guard(type_mutex_);
    nat_type_ = type;
}

int32_t Natp2pserverhelper::nat_type() const {
    std::lock_guard<std::mutex> guard(type_mutex_);
    return nat_type_;
}

uint32_t Natp2pserverhelper::step() const {
    std::lock_guard<std::mutex> guard(step_mutex_);
    return step_;
}

// The type is written to out whatever the result. True comes only after the register server has
// answered a report, so a type that is found but not yet acknowledged still gives false.
bool Natp2pserverhelper::get_nat_type(int32_t& out) const {
    std::lock_guard<std::mutex> guard(type_mutex_);
    out = nat_type_;
    return nat_done_;
}

// --- NAT test ---

void Natp2pserverhelper::start_nat_test() {
    // Kept for the first answer: an unchanged port is one half of the proof that there is no NAT.
    local_port_ = transport_->local_port(socket_);
    uint32_t step = 0;
    {
        std::lock_guard<std::mutex> guard(step_mutex_);
        step = step_;
        // Raised before the packet leaves, because the answer may arrive on a network thread
        // before the send returns, and on_packet() drops an answer when no step is pending.
        step_pending_ = true;
    }
    std::string host;
    {
        std::lock_guard<std::mutex> guard(host_mutex_);
        host = register_host_;
    }
    static_cast<void>(do_send_nat_type_test(step, config_.register_port, host));
    thread_.kill_timer(kTimerNatTest);
    arm(kTimerNatTest, P2pParam::instance().nat_step_ms);
}

bool Natp2pserverhelper::do_send_nat_type_test(uint32_t step, uint16_t port, const std::string& host) {
    Packet<NatTypeTest, kNatTypeTest> packet;
    packet.word0 = next_sequence();
    packet.node_id = config_.bar_id;
    packet.test_step = static_cast<uint8_t>(step);
    const bool ok = transport_->send(socket_, packet, host, port);
    USTD_LOG(ustd::log::kInfo, "send nat type packet:%u, %u %s", config_.bar_id, kNatTypeTest, yes_no(ok));
    return ok;
}

// Each answer either settles the type and reports it or starts the next step. The lock is released
// by hand before every send and report, as on_packet() needs the same lock to let the next answer
// in.
void Natp2pserverhelper::on_packet_nat_type_test_ack(const P2pPacketPtr& packet) {
    const auto* ack = pkt::codec::packet_cast<Packet<NatTypeTestAck, kNatTypeTest | kAckBit>>(*packet);
    if (!ack) return;
    // Stopped ahead of the switch because a branch that goes on to another step arms it again;
    // stopping it afterwards would take away that step's timeout.
    thread_.kill_timer(kTimerNatTest);
    std::string reg, ses;
    {
        std::lock_guard<std::mutex> guard(host_mutex_);
        reg = register_host_;
        ses = session_host_;
    }
    const P2pParam& p = P2pParam::instance();
    const std::string mapped = ack->observed_address;
    const uint16_t mapped_port = ack->observed_port;
    std::unique_lock<std::mutex> guard(step_mutex_);
    // A timeout that comes after this finds the flag down and leaves the settled step alone; a
    // branch that sends another test raises it again.
    step_pending_ = false;
    switch (step_) {
        case NATTESTTYPE_ISNAT: {
            USTD_LOG(ustd::log::kInfo, "step_ == pkt::net_p2p::NATTESTTYPE_ISNAT");
            std::vector<std::string> ips;
            bool local = false;
            if (local_ips_ && local_ips_(ips)) {
                for (const std::string& ip : ips) local = local || strcasecmp(ip.c_str(), mapped.c_str()) == 0;
            }
            // Both conditions are needed. With a local port of 5000, an answer that shows one of
            // this machine's addresses and port 5000 means no NAT; the same address with port 5001
            // goes on to step 2.
            if (local && mapped_port == local_port_) {
                guard.unlock();
                USTD_LOG(ustd::log::kInfo, "nat类型是 pkt::net_p2p::NATTYPE_NONAT");
                set_nat_type(NATTYPE_NONAT);
                do_report_nat_type();
                return;
            }
            // The new step and the first mapping are stored before the lock is released and the
            // packet sent, so that an answer arriving at once is judged by the right step and has
            // a mapping to be compared with.
            step_ = 2;
            step_pending_ = true;
            first_ip_ = mapped;
            first_port_ = mapped_port;
            guard.unlock();
            arm(kTimerNatTest, p.nat_step_ms);
            static_cast<void>(do_send_nat_type_test(2, config_.register_port, reg));
            return;
        }
        // Any answer to step 2 settles the type. Silence is the other outcome, and
        // on_timer_nat_test() then moves on to step 3.
        case 2:
            guard.unlock();
            set_nat_type(1);
            do_report_nat_type();
            return;
        case NATTESTTYPE_ISSYMMETRICNAT: {
            USTD_LOG(ustd::log::kInfo, "step_ == pkt::net_p2p::NATTESTTYPE_ISSYMMETRICNAT");
            second_ip_ = mapped;
            second_port_ = mapped_port;
            // The same mapping as in the first step means that the NAT does not choose a new one
            // for each destination, and step 4 follows. A first port of 40000 and now 40001 means
            // that it does, so the NAT is symmetric.
            if (second_ip_ == first_ip_ && second_port_ == first_port_) {
                step_ = 4;
                step_pending_ = true;
                const uint16_t port = first_port_;
                guard.unlock();
                arm(kTimerNatTest, p.nat_step_ms);
                static_cast<void>(do_send_nat_type_test(4, port, reg));
                return;
            }
            guard.unlock();
            USTD_LOG(ustd::log::kInfo, "nat类型是 pkt::net_p2p::NATTYPE_SYMMETRIC");
            set_nat_type(NATTYPE_SYMMETRIC);
            do_report_nat_type();
            return;
        }
        case 4: {
            // With a first port of 40000, an answer showing the same address and port 40001 counts
            // as port-restricted; port 40000, or another address, counts as restricted.
            const bool port_restricted = mapped == first_ip_ && mapped_port != first_port_;
            guard.unlock();
            if (port_restricted) {
                USTD_LOG(ustd::log::kInfo, "nat类型是 pkt::net_p2p::NATTYPE_PORTRESTRICTEDCONE");
                set_nat_type(NATTYPE_PORTRESTRICTEDCONE);
            } else {
                USTD_LOG(ustd::log::kInfo, "nat类型是 pkt::net_p2p::NATTYPE_RESTRICTEDCONE");
                set_nat_type(NATTYPE_RESTRICTEDCONE);
            }
            do_report_nat_type();
            return;
        }
        default:
            return;
    }
}

// Here silence is a result in itself: step 1 without an answer leaves the type unknown, step 2
// leads to step 3, and step 4 settles on port-restricted.
void Natp2pserverhelper::on_timer_nat_test() {
    std::string ses;
    {
        std::lock_guard<std::mutex> guard(host_mutex_);
        ses = session_host_;
    }
    std::unique_lock<std::mutex> guard(step_mutex_);
    if (!step_pending_) return;  // answered meanwhile
    step_pending_ = false;
    switch (step_) {
        case 1:
            guard.unlock();
            // Nothing is reported in this case, and while the type is unknown open_session() and
            // send_data() refuse their work.
            set_nat_type(kNatUnknown);
            return;
        case 2:
            step_ = 3;
            step_pending_ = true;
            guard.unlock();
            arm(kTimerNatTest, P2pParam::instance().nat_step_ms);
            // It goes to the session server but leaves from the same socket, so the mapping made
            // for a second destination can be compared with the first one.
            static_cast<void>(do_send_nat_type_test(3, config_.session_port, ses));
            return;
        case 4:
            guard.unlock();
            set_nat_type(NATTYPE_PORTRESTRICTEDCONE);
            do_report_nat_type();
            return;
        default:
            return;
    }
}

void Natp2pserverhelper::do_report_nat_type() {
    Packet<NatReport, kNatReport> packet;
    packet.node_id = config_.bar_id;
    {
        std::lock_guard<std::mutex> guard(type_mutex_);
        packet.nat_type = static_cast<uint32_t>(nat_type_);
        // Raised before the send, since an acknowledgement that finds no report pending is
        // dropped.
        report_pending_ = true;
    }
    std::string reg;
    {
        std::lock_guard<std::mutex> guard(host_mutex_);
        reg = register_host_;
    }
    const bool ok = transport_->send(socket_, packet, reg, config_.register_port);
    USTD_LOG(ustd::log::kDebug, "send report nat type packet: %u, %s", kNatReport, yes_no(ok));
}

// Takes one answer for each report; a duplicate finds the flag down and changes nothing. The first
// answer makes get_nat_type() return true and starts the keep-alives.
void Natp2pserverhelper::on_packet_report_nat_type_ack(const P2pPacketPtr& packet) {
    const auto* ack = pkt::codec::packet_cast<Packet<NatReportAck, kNatReport | kAckBit>>(*packet);
    if (!ack) return;
    {
        std::lock_guard<std::mutex> guard(type_mutex_);
        if (!report_pending_) return;  // no report waits for an answer
        report_pending_ = false;
        nat_done_ = true;
    }
    USTD_LOG(ustd::log::kDebug, "on recevie packet: %u, %d", packet->cmd_id, static_cast<int>(ack->byte));
    // A report is sent again after missed keep-alives, so a timer from an earlier answer may still
    // be running; it is removed before the new one is armed.
    thread_.kill_timer(kTimerKeepAlive);
    arm(kTimerKeepAlive, P2pParam::instance().nat_keep_alive_ms);
}

void Natp2pserverhelper::do_send_keep_alive() {
    // Counted as missed before it is sent and set back to zero by the answer, so the count is the
    // number of keep-alives sent since the last answer.
    ++misses_;
    Packet<KeepAlive, kKeepAlive> packet;
    packet.value = config_.bar_id;
    std::string reg;
    {
        std::lock_guard<std::mutex> guard(host_mutex_);
        reg = register_host_;
    }
    const bool ok = transport_->send(socket_, packet, reg, config_.register_port);
    USTD_LOG(ustd::log::kDebug, "send keep alive: %u, %s", kKeepAlive, yes_no(ok));
}

// --- receive ---

void Natp2pserverhelper::on_packet(uint32_t socket, P2pPacketPtr& packet, const std::string& ip, uint16_t port) {
    if (!packet) return;
    // The main socket serves only the commands below, each checked against its sender, and nothing
    // that arrives on it reaches a session. Zero is ruled out first because socket_ is 0 while no
    // main socket is open, and two zeros would match.
    if (socket != 0 && socket == socket_) {
        switch (packet->cmd_id) {
            case kNotifySessionId:
                if (from_register(ip, port)) on_packet_notify_session_id(packet, ip, port);
                return;
            case kNatTypeTest | kAckBit: {
                bool pending = false;
                {
                    std::lock_guard<std::mutex> guard(step_mutex_);
                    pending = step_pending_;
                }
                std::string reg, ses;
                {
                    std::lock_guard<std::mutex> guard(host_mutex_);
                    reg = register_host_;
                    ses = session_host_;
                }
                // The servers may answer a test from another port of theirs (that is the test).
                if (pending && (ip == reg || ip == ses)) on_packet_nat_type_test_ack(packet);
                return;
            }
            case kNatReport | kAckBit:
                if (from_register(ip, port)) on_packet_report_nat_type_ack(packet);
                return;
            case kRequestSessionId | kAckBit:
                if (from_register(ip, port)) on_packet_request_session_id_ack(packet);
                return;
            case kKeepAlive | kAckBit: {
                if (!from_register(ip, port)) return;
                // Reading and clearing in one step loses no count that the timer thread adds
                // meanwhile. The count includes the keep-alive being answered, so a regular
                // exchange gives 1; from 5 on, the NAT type is reported anew.
                const uint32_t missed = misses_.exchange(0);
                if (missed > 4) do_report_nat_type();
                return;
            }
            default:
                return;
        }
    }
    // A session's own socket is its id; on a shared socket the packet names the session.
    const uint32_t id = shared_.owns(socket) ? shared_.route(socket, *packet, ip, port) : socket;
    if (id == 0) return;
    std::shared_ptr<Natp2ptask> session = registry_.find(id);
    // The id may come out of the packet itself, so the socket is checked too: a packet that names
    // a session living on another socket is dropped.
    if (session && session->socket_id() == socket) session->on_packet(packet, ip, port);
}

void Natp2pserverhelper::on_stream_data(uint32_t socket, const char* bytes, uint32_t length, const std::string& ip,
                                        uint16_t port) {
    if (config_.stream_data) config_.stream_data(socket, bytes, length, ip, port);
}

// --- sessions ---

std::shared_ptr<Natp2ptask> Natp2pserverhelper::make_session(uint32_t direction, uint32_t peer_id) {
    // Direction 1 is a session the register server gave notice of; the others are opened from this
    // side. Room is checked and given way within the new session's kind.
    const SessionRegistry::Kind kind = direction == 1 ? SessionRegistry::kNotified : SessionRegistry::kAsked;
    if (registry_.full(kind)) {
        ustd::GiveWayWhy why{};
        std::shared_ptr<Natp2ptask> gone = registry_.give_way(kind, why);
        // When the rule lets no session go, the newcomer is the one refused.
        if (!gone) return nullptr;
        // A forger's flood of notices makes one of these per notice: one line per thousand.
        if (const uint32_t count = ++given_way_; ustd::log::Repeats::due_every(count, kLineEvery)) {
            uint16_t port = 0;
            const std::string peer = gone->peer_address(port);
            USTD_LOG(ustd::log::kInfo,
                     "natp2p: session %u of %s closed for a new session by the rule of who gives way "
                     "(ustd/fair_shares.h): %s (%u so far)",
                     gone->id(), peer.empty() ? "no peer address yet" : peer.c_str(), ustd::why_text(why), count);
        }
        // Closed before the newcomer is built, so the two are not held at the same time.
        gone->close();
    }
    // Notified sessions are placed on shared sockets, so a flood of notices does not cost a socket
    // for each one.
    if (kind == SessionRegistry::kNotified) return make_shared_session(peer_id);
    auto session = std::make_shared<Natp2ptask>(*this, direction, peer_id);
    if (!session->init()) return nullptr;
    // Nothing holds the registry between the check for room and this call, so another thread may
    // have taken the place. The session was never entered, and the socket made for it is closed
    // here.
    if (!registry_.add(session->id(), session, kind)) {
        transport_->close(session->socket_id());
        return nullptr;
    }
    return session;
}

std::shared_ptr<Natp2ptask> Natp2pserverhelper::make_shared_session(uint32_t peer_id) {
    const uint32_t socket = shared_.pick([this] { return transport_->create(receiver()); });
    if (socket == 0) return nullptr;
    auto session = std::make_shared<Natp2ptask>(*this, 1, peer_id);
    // The counter wraps in the end, so a number may still belong to a long-lived session; add()
    // then refuses it and the next one is tried. If the registry has filled up meanwhile another
    // number would not help, and the loop ends.
    for (int tries = 0; tries < 4; ++tries) {
        // The top bit keeps these ids apart from those of sessions named by their own socket, as
        // long as socket numbers stay below it. It also keeps the id from being 0, which
        // on_packet() takes as no session. A counter at 5 gives 0x80000005.
        const uint32_t id = next_shared_id_++ | 0x80000000u;
        if (!session->init(socket, id)) return nullptr;
        if (registry_.add(id, session, SessionRegistry::kNotified)) return session;
        if (registry_.full(SessionRegistry::kNotified)) return nullptr;
    }
    return nullptr;
}

// Called when a session's peer address is known. The registry then counts the session under that
// peer, and on a shared socket the peer's address and port become the route for its stream, which
// is why one such pair can lead to one session only.
void Natp2pserverhelper::session_addressed(uint32_t session, uint32_t socket, const std::string& ip,
                                           uint16_t port) {
    registry_.addressed(session, ip);
    if (!shared_.owns(socket) || shared_.name_peer(session, socket, ip, port)) return;
    // Another session of this shared socket has that peer: this one's stream cannot be told apart.
    if (const uint32_t count = ++unrouted_; ustd::log::Repeats::due_every(count, kLineEvery)) {
        USTD_LOG(ustd::log::kWarning,
                 "natp2p: session %u: peer %s:%u already talks to another session of its socket; its stream is not "
                 "taken (%u so far)",
                 session, ip.c_str(), static_cast<unsigned>(port), count);
    }
}

// Refuses at once behind an unknown or symmetric NAT, before a session is made or an old one gives
// way. The id is written before the request is sent, so it names an open session even when the
// false result comes from the send.
bool Natp2pserverhelper::open_session(uint32_t peer_id, uint32_t& session_id) {
    const int32_t type = nat_type();
    if (type == kNatUnknown || type == static_cast<int32_t>(NATTYPE_SYMMETRIC)) return false;
    std::shared_ptr<Natp2ptask> session = make_session(0, peer_id);
    if (!session) {
        USTD_LOG(ustd::log::kWarning, "natp2p: no session opened for peer %u (%zu open)", peer_id,
                 registry_.size());
        return false;
    }
    session_id = session->id();
    return do_send_request_session_id(peer_id, session->request_key());
}

// The key travels with the request and comes back in the answer, which ties the answer to the
// socket that asked. Drawing and storing it under one lock keeps two sessions from getting the
// same key, and 0 is skipped so that it can mean no key. Each key stays taken until
// forget_request_key() gives it back.
uint32_t Natp2pserverhelper::reserve_request_key(uint32_t socket) {
    std::lock_guard<std::mutex> guard(request_mutex_);
    uint32_t key = 0;
    while (key == 0 || request_keys_.count(key) != 0) key = unguessable_u32();
    request_keys_[key] = socket;
    return key;
}

void Natp2pserverhelper::forget_request_key(uint32_t key) {
    std::lock_guard<std::mutex> guard(request_mutex_);
    request_keys_.erase(key);
}

bool Natp2pserverhelper::do_send_request_session_id(uint32_t peer_id, uint32_t key) {
    Packet<RequestSessionId, kRequestSessionId> packet;
    packet.word0 = next_sequence();
    packet.node_id = config_.bar_id;
    packet.peer = peer_id;
    packet.key = key;
    std::string reg;
    {
        std::lock_guard<std::mutex> guard(host_mutex_);
        reg = register_host_;
    }
    const bool ok = transport_->send(socket_, packet, reg, config_.register_port);
    USTD_LOG(ustd::log::kInfo, "send request session id packet: %u, %u, %s", peer_id, kRequestSessionId, yes_no(ok));
    return ok;
}

void Natp2pserverhelper::on_packet_request_session_id_ack(const P2pPacketPtr& packet) {
    const auto* ack = pkt::codec::packet_cast<Packet<RequestSessionIdAck, kRequestSessionId | kAckBit>>(*packet);
    if (!ack) return;
    uint32_t socket = 0;
    {
        std::lock_guard<std::mutex> guard(request_mutex_);
        auto it = request_keys_.find(ack->key);
        if (it != request_keys_.end()) socket = it->second;
    }
    // Only sessions opened from this side send such a request, and their id is their socket
    // number, so the stored socket finds the session directly.
    std::shared_ptr<Natp2ptask> session = socket != 0 ? registry_.find(socket) : nullptr;
    if (!session) {
        // Late for a session gone, or forged in the register server's name: one line per thousand.
        if (const uint32_t count = ++stray_answers_; ustd::log::Repeats::due_every(count, kLineEvery)) {
            USTD_LOG(ustd::log::kWarning, "natp2p: session-id answer with key %u for no session dropped (%u so far)",
                     ack->key, count);
        }
        return;
    }
    USTD_LOG(ustd::log::kInfo, "recv request session id ack: type: %u, err: %u, result: %s", packet->cmd_id,
             ack->error, yes_no(ack->result == 0));
    // With a result of 1 no key is handed on and the session stays in the registry as it was.
    if (ack->result == 1) return;
    session->on_session_key(ack->session_id);
}

void Natp2pserverhelper::on_packet_notify_session_id(const P2pPacketPtr& packet, const std::string& ip,
                                                     uint16_t port) {
    const auto* notice = pkt::codec::packet_cast<Packet<NotifySessionId, kNotifySessionId>>(*packet);
    if (!notice) return;
    Packet<NotifySessionIdAck, kNotifySessionId | kAckBit> answer;
    answer.session_id = notice->session_id;
    answer.value = config_.bar_id;
    // The acknowledgement goes out before the notice is examined, so a repeat gets one too; the
    // sender may be repeating because the first was lost.
    const bool ok = transport_->send(socket_, answer, ip, port);
    // Anyone on the subnet can send notices in the register server's name: the line counts against
    // that sender's log budget, so a flood of them is summarised, not written line by line.
    USTD_LOG_PEER(ip.c_str(), ustd::log::kInfo, "send notify session id ack: %u, %s", answer.cmd_id, yes_no(ok));
    {
        std::lock_guard<std::mutex> guard(keys_mutex_);
        if (notified_keys_.count(notice->session_id) != 0) return;  // a repeated notice
        if (notified_keys_.size() >= P2pParam::instance().max_notified_keys) {
            if (ustd::log::Repeats::due_every(++refused_notices_, kLineEvery)) {
                USTD_LOG(ustd::log::kWarning, "natp2p: session notices refused, %zu keys and %zu sessions held",
                         notified_keys_.size(), registry_.size());
            }
            return;
        }
        // Entered under the same lock as the check above, so two threads holding the same notice
        // cannot both go on to make a session.
        notified_keys_.insert(notice->session_id);
    }
    std::shared_ptr<Natp2ptask> session = make_session(1, notice->value);
    // Named before the registration leaves: the session server's answer is routed by the key.
    if (session) shared_.name_key(session->id(), session->socket_id(), notice->session_id);
    if (!session) {
        // The key is given back because no session came of it; left in the set, it would make a
        // later repeat of this notice count as already handled.
        forget_notified_key(notice->session_id);
        if (ustd::log::Repeats::due_every(++refused_notices_, kLineEvery)) {
            USTD_LOG(ustd::log::kWarning,
                     "natp2p: session notices refused, %zu sessions held (one for each address, or awaiting "
                     "their answers for less than %u ms)",
                     registry_.size(), P2pParam::instance().answer_wait_ms);
        }
        return;
    }
    // The session is already in the registry by now, so a failed registration has to close it
    // rather than just drop the pointer.
    if (!session->process_notify_session_id(notice->session_id)) session->close();
}

bool Natp2pserverhelper::has_session(uint32_t session_id) const { return registry_.find(session_id) != nullptr; }

std::shared_ptr<Natp2ptask> Natp2pserverhelper::find_session(uint32_t session_id) const {
    return registry_.find(session_id);
}

void Natp2pserverhelper::release_session(uint32_t session_id) {
    // The local pointer keeps the session alive while it is being closed and leaves the registry.
    if (std::shared_ptr<Natp2ptask> session = registry_.find(session_id)) session->close();
}

bool Natp2pserverhelper::send_data(uint32_t session_id, const char* bytes, uint32_t length) {
    // Checked before the lookup: nothing is sent while the NAT type is unknown, even for a session
    // that exists.
    if (nat_type() == kNatUnknown) return false;
    std::shared_ptr<Natp2ptask> session = registry_.find(session_id);
    return session && session->send(bytes, length);
}

void Natp2pserverhelper::session_connected(uint32_t session, uint32_t peer_id, const std::string& ip,
                                           uint16_t port) {
    uint32_t address = 0;
    // The callback takes the address as a number; text that is no IPv4 address is passed on as
    // 0xFFFFFFFF.
    if (!base::parse_ipv4(ip, &address)) address = 0xFFFFFFFF;
    if (config_.session_connected) config_.session_connected(session, peer_id, port, address);
}

// The registry and the shared socket's routes let go first, so by the time the owner's callback
// runs the id finds no session. The caller's pointer keeps the session valid until then.
void Natp2pserverhelper::session_closed(const std::shared_ptr<Natp2ptask>& session) {
    registry_.remove(session->id());
    if (session->shared_socket()) shared_.forget(session->id());
    if (config_.session_closed) config_.session_closed(session->id(), session->peer_id());
}

void Natp2pserverhelper::forget_notified_key(const std::string& key) {
    std::lock_guard<std::mutex> guard(keys_mutex_);
    notified_keys_.erase(key);
}

// Limits how many notified sessions may repeat their registration in one round, so thousands of
// them waiting do not all send at once. Sessions opened from this side are not limited and get
// their turn every round.
void Natp2pserverhelper::check_registrations() {
    const auto sessions = registry_.snapshot();  // by id: the notified ones oldest first
    const uint32_t now = ustd::Clock::tick_count();
    // (ms since the last registration, index) of the notified sessions awaiting their answer.
    std::vector<std::pair<uint32_t, size_t>> waiting;
    for (size_t i = 0; i < sessions.size(); ++i) {
        const Natp2ptask& s = *sessions[i];
        if (s.direction() == 1 && s.state() == Natp2ptask::kRegistered)
            waiting.emplace_back(ustd::ms_since(s.last_registration_tick(), now), i);
    }
    // The longest waiting first, the older of two that waited as long: a session that had its
    // repeat waits behind all that did not, so each gets its turn and no newer flood takes it.
    const size_t turns = std::min<size_t>(P2pParam::instance().register_repeats_per_round, waiting.size());
    // Only the front part has to be in order. With two turns and waits of 900, 500 and 900 ms at
    // indexes 0, 1 and 2, the front becomes 0 and 2, and index 1 waits for a later round.
    std::partial_sort(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(turns), waiting.end(),
                      [](const auto& a, const auto& b) {
                          return a.first != b.first ? a.first > b.first : a.second < b.second;
                      });
    std::vector<bool> turn(sessions.size(), false);
    for (size_t k = 0; k < turns; ++k) turn[waiting[k].second] = true;
    // Every session is called, with or without a turn; the flag tells it which of the two it is.
    for (size_t i = 0; i < sessions.size(); ++i)
        sessions[i]->on_timer_check_regsession(sessions[i]->direction() == 0 || turn[i]);
}

// The tick is taken under the lock, so entries stand in the order of their times. When the queue
// is full the oldest entry is dropped, and that session is left to the rounds of
// check_registrations().
void Natp2pserverhelper::first_registration_sent(uint32_t session) {
    std::lock_guard<std::mutex> guard(first_mutex_);
    if (first_registered_.size() >= P2pParam::instance().max_notified_sessions) first_registered_.pop_front();
    first_registered_.emplace_back(ustd::Clock::tick_count(), session);
}

void Natp2pserverhelper::repeat_first_registrations() {
    const uint32_t now = ustd::Clock::tick_count();
    const uint32_t wait = P2pParam::instance().answer_wait_ms;
    for (;;) {
        uint32_t id = 0;
        {
            std::lock_guard<std::mutex> guard(first_mutex_);
            // The front entry is the oldest, so if it has not waited long enough none behind it
            // has. With a wait of 3000 ms, an entry made at tick 10000 stays at 12000 and is taken
            // at 13000.
            if (first_registered_.empty() || ustd::ms_since(first_registered_.front().first, now) < wait) return;
            id = first_registered_.front().second;
            first_registered_.pop_front();
        }
        // Done after the lock is released, so a session's sending does not hold up
        // first_registration_sent(). A session closed in the meantime is not found and is passed
        // over.
        if (std::shared_ptr<Natp2ptask> session = registry_.find(id)) session->repeat_first_registration();
    }
}

size_t Natp2pserverhelper::notified_key_count() const {
    std::lock_guard<std::mutex> guard(keys_mutex_);
    return notified_keys_.size();
}

void Natp2pserverhelper::on_timer(uint32_t id) {
    switch (id) {
        case kTimerKeepAlive:
            do_send_keep_alive();
            return;
        case kTimerNatTest:
            // The timer repeats until it is killed, but each step wants it once. It is killed
            // before the handler runs because the handler may arm it for the next step.
            thread_.kill_timer(kTimerNatTest);
            on_timer_nat_test();
            return;
        case kTimerRegCheck:
            check_registrations();
            return;
        case kTimerFirstRepeat:
            repeat_first_registrations();
            return;
        case kTimerSessionId:
        case kTimerPunching:
        case kTimerStream:
        case kTimerIdle:
            // Walked on a copy: a session may close (and leave the registry) during its turn.
            for (const auto& session : registry_.snapshot()) session->on_timer(id);
            return;
        default:
            return;
    }
}

// Zero ports and empty hosts leave the defaults of HelperConfig in place, and an empty bind
// address keeps the current one.
bool start(uint32_t bar_id, uint16_t register_port, uint16_t session_port, SessionConnectedFn session_connected,
           StreamDataFn stream_data, SessionClosedFn session_closed, const std::string& bind_address,
           const std::string& register_host, const std::string& session_host) {
    HelperConfig config;
    {
        // The lock covers only this block: instance() below takes the same mutex, which is not
        // recursive, and would block if it were still held. The bind address is stored first
        // because the first call of instance() builds the transport with it.
        std::lock_guard<std::mutex> guard(g_instance_mutex);
        if (!bind_address.empty()) g_bind_address = bind_address;
        config.fallback_register_host = g_builtin_register;
        config.fallback_session_host = g_builtin_session;
    }
    config.bar_id = bar_id;
    if (register_port != 0) config.register_port = register_port;
    if (session_port != 0) config.session_port = session_port;
    if (!register_host.empty()) config.register_host = register_host;
    if (!session_host.empty()) config.session_host = session_host;
    config.session_connected = std::move(session_connected);
    config.stream_data = std::move(stream_data);
    config.session_closed = std::move(session_closed);
    Natp2pserverhelper& helper = Natp2pserverhelper::instance();
    helper.configure(std::move(config));
    return helper.start();
}

// To be called before start(), which copies both hosts into the configuration as fallbacks; a
// later change is not seen by a helper already configured.
void set_builtin_hosts(const std::string& register_host, const std::string& session_host) {
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    g_builtin_register = register_host;
    g_builtin_session = session_host;
}

bool send_data(uint32_t session_id, const char* bytes, uint32_t length) {
    return Natp2pserverhelper::instance().send_data(session_id, bytes, length);
}

}  // namespace cybs::natp2p
