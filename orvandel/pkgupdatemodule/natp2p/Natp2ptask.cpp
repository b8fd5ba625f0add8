/*
 * Carries one peer session over UDP, from its key to a two-way stream of records cut into
 * fragments. The state moves from kWaitKey to kRegistered once the key is sent to the session
 * server, to kPunching when that server names the peer, and to kConnected when the peer
 * acknowledges a punching test; close ends it from any of these. Datagrams come in through
 * on_packet and time through on_timer, and the helper owns the sockets and timers behind both.
 * dispatch_ guards the key and the handshake counters and is recursive because the steps call one
 * another while holding it; the peer address and the data tick have small mutexes of their own.
 */
#include "natp2p/Natp2ptask.h"

#include "natp2p/Natp2pserverhelper.h"
#include "net/net_head.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/tick_span.h"

namespace cybs::natp2p {

using namespace pkt::net_p2p;

// The session's datagrams are sent as UDP is: one that does not leave counts as lost, and the
// registration, punching, keep-alive and send window repeat what is lost.

Natp2ptask::Natp2ptask(Natp2pserverhelper& helper, uint32_t direction, uint32_t peer_id)
    : helper_(helper),
      direction_(direction),
      peer_id_(peer_id),
      session_host_(helper.session_host()),
      session_port_(helper.session_port()),
      buffer_(P2pParam::instance().send_buffer_limit),
      window_(buffer_, [this](const FragmentPacket& f) { send_fragment(f); }, P2pParam::instance().send_window,
              P2pParam::instance().fragment_size),
      recv_(P2pParam::instance().ack_after, P2pParam::instance().max_ahead),
      assembler_(P2pParam::instance().max_record) {
    // Silence, idle time and ack spacing are all measured from creation, so a new session is not
    // taken for one that has long been quiet.
    const uint32_t now = ustd::Clock::tick_count();
    last_data_tick_ = now;
    last_recv_tick_ = now;
    last_ack_tick_ = now;
}

// Gives back what the helper remembers for this session: the notified key on the notified side
// (direction 1) and the reserved answer key, where 0 means none was reserved. The key is copied
// first so that the helper is called without dispatch_ held.
Natp2ptask::~Natp2ptask() {
    std::string key;
    {
        std::lock_guard<std::recursive_mutex> guard(dispatch_);
        key = key_;
    }
    if (direction_ == 1 && !key.empty()) helper_.forget_notified_key(key);
    if (request_key_ != 0) helper_.forget_request_key(request_key_);
}

// With a shared socket the caller supplies the id, because the socket number no longer names one
// session. Otherwise the session creates its own socket and uses that number as its id; false
// means that no socket could be made.
bool Natp2ptask::init(uint32_t shared_socket, uint32_t id) {
    if (shared_socket != 0) {
        socket_ = shared_socket;
        id_ = id;
        shared_ = true;
        return true;
    }
    socket_ = helper_.transport().create(helper_.receiver());
    id_ = socket_;
    // Only the asking side (direction 0) sends questions, so only it needs a key to recognise the
    // answer.
    if (socket_ != 0 && direction_ == 0) request_key_ = helper_.reserve_request_key(socket_);
    return socket_ != 0;
}

std::string Natp2ptask::key() const {
    std::lock_guard<std::recursive_mutex> guard(dispatch_);
    return key_;
}

// Address and port are copied under one lock so that they belong together. An empty address means
// the session server has not named the peer yet.
std::string Natp2ptask::peer_address(uint16_t& port) const {
    std::lock_guard<std::mutex> guard(peer_mutex_);
    port = peer_port_;
    return peer_ip_;
}

uint32_t Natp2ptask::punching_sent() const {
    std::lock_guard<std::recursive_mutex> guard(dispatch_);
    return punching_sent_;
}

uint32_t Natp2ptask::register_repeats() const {
    std::lock_guard<std::recursive_mutex> guard(dispatch_);
    return reg_repeats_;
}

size_t Natp2ptask::assembler_holding() const {
    std::lock_guard<std::recursive_mutex> guard(dispatch_);
    return assembler_.holding();
}

// May be called from several threads: the exchange lets one caller through and the others get
// false, so the steps below run once. A failed exchange reloads `expected`, which is why kClosed
// is tested on each pass. The session must be owned by a shared_ptr, as shared_from_this is used
// at the end.
bool Natp2ptask::close() {
    uint32_t expected = state_.load();
    do {
        if (expected == kClosed) return false;
    } while (!state_.compare_exchange_weak(expected, kClosed));
    uint16_t port = 0;
    const std::string peer = peer_address(port);
    // The goodbye has to leave before the socket is closed, and there is nobody to tell while the
    // peer is unknown.
    if (!peer.empty()) {
        Packet<P2pClose, kP2pClose> bye;
        static_cast<void>(helper_.transport().send(socket_, bye, peer, port));
    }
    // A shared socket still carries other sessions, so only a socket of the session's own is
    // closed.
    if (!shared_) helper_.transport().close(socket_);
    {
        // on_packet feeds the assembler under this lock, so a fragment being handled is finished
        // before its buffers are emptied.
        std::lock_guard<std::recursive_mutex> guard(dispatch_);
        assembler_.reset();
        recv_.clear();
    }
    buffer_.clear();
    helper_.session_closed(shared_from_this());
    return true;
}

// Takes the answer to this session's question. When already connected it only reports the
// connection again; while registered or punching it does nothing, so a repeated answer cannot
// replace a key in use.
void Natp2ptask::on_session_key(const std::string& key) {
    if (key.empty()) return;
    if (state_ == kConnected) {
        connected_callback();
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(dispatch_);
    // Tested under the lock, since two answers may arrive at once and only the first may set the
    // key.
    if (state_ != kWaitKey) return;
    key_ = key;
    do_register_session();
}

// Start of a notified session, whose key came with the notice. Call it on a fresh session: the key
// is stored before do_register_session looks at the state. True means the key was taken, not that
// the registration arrived.
bool Natp2ptask::process_notify_session_id(const std::string& key) {
    if (key.empty()) {
        USTD_LOG(ustd::log::kError, "process_notify_session_id is empty: %u", peer_id_);
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(dispatch_);
    key_ = key;
    do_register_session();
    return true;
}

// The exchange from kWaitKey makes this a one-time step, whichever path brought the key. The
// sequence number is drawn once and kept, so that each repeat carries the same number as the first
// registration.
void Natp2ptask::do_register_session() {
    std::lock_guard<std::recursive_mutex> guard(dispatch_);
    uint32_t expected = kWaitKey;
    if (!state_.compare_exchange_strong(expected, kRegistered)) return;
    if (!reg_sequence_taken_) {
        reg_sequence_ = helper_.next_sequence();
        reg_sequence_taken_ = true;
    }
    send_reg_session();
    // Only notified sessions get the extra early repeat; the helper comes back for it through
    // repeat_first_registration.
    if (direction_ == 1) helper_.first_registration_sent(id_);
}

// Sent at most once, and not counted in reg_repeats_, so it does not shorten the time the session
// has to be answered.
void Natp2ptask::repeat_first_registration() {
    std::lock_guard<std::recursive_mutex> guard(dispatch_);
    if (state_ != kRegistered || first_repeated_) return;
    first_repeated_ = true;
    send_reg_session();
}

// Callers hold dispatch_, which covers the key and the sequence number. The tick is renewed at
// each send, so it tells how long the session has waited since its latest registration.
void Natp2ptask::send_reg_session() {
    Packet<RegSession, kRegSession> packet;
    packet.session_id = key_;
    packet.registration = reg_sequence_;
    static_cast<void>(helper_.transport().send(socket_, packet, session_host_, session_port_));
    last_registration_tick_ = ustd::Clock::tick_count();
}

// Counts one period without an answer from the session server. With register_repeats at 3, the
// first three calls raise the count from 0 to 3 and the fourth closes the session. The inner scope
// ends before close so that this method's hold on dispatch_ is gone by then.
void Natp2ptask::on_timer_check_regsession(bool turn) {
    {
        std::lock_guard<std::recursive_mutex> guard(dispatch_);
        if (state_ != kRegistered) return;
        if (reg_repeats_ < P2pParam::instance().register_repeats) {
            // A notified session's repeat (a forged notice's, as likely) only in its turn from the
            // round's budget; one skipped still counts, so the session ends on time.
            if (direction_ == 0 || turn) send_reg_session();
            ++reg_repeats_;
            return;
        }
    }
    USTD_LOG(ustd::log::kWarning, "down file log: regsession send time out: %u", peer_id_);
    close();
}

// One attempt per call, made by the timer and also directly when the peer's address arrives. The
// session closes once the attempts are used up.
void Natp2ptask::do_punching() {
    {
        std::lock_guard<std::recursive_mutex> guard(dispatch_);
        if (state_ != kPunching) return;
        if (send_punching_test()) return;
    }
    close();
}

// False only when the limit is reached: with punching_attempts at 5, five tests go out and the
// sixth call returns false. The caller must hold dispatch_; the peer address is written under it
// too, so it is read here without peer_mutex_.
bool Natp2ptask::send_punching_test() {
    if (punching_sent_ >= P2pParam::instance().punching_attempts) return false;
    Packet<P2pPunchingTest, kP2pPunchingTest> packet;
    packet.session_id = key_;
    static_cast<void>(helper_.transport().send(socket_, packet, peer_ip_, peer_port_));
    ++punching_sent_;
    return true;
}

void Natp2ptask::on_timer(uint32_t id) {
    switch (id) {
        // Repeated each period until a key arrives and the state leaves kWaitKey. The same request
        // key goes out each time, so a late answer to an earlier question still fits.
        case Natp2pserverhelper::kTimerSessionId:
            if (state_ == kWaitKey && direction_ == 0)
                static_cast<void>(helper_.do_send_request_session_id(peer_id_, request_key_));
            return;
        case Natp2pserverhelper::kTimerRegCheck:
            // The helper's round gives notified sessions their turns
            // (Natp2pserverhelper::check_registrations).
            on_timer_check_regsession(direction_ == 0);
            return;
        case Natp2pserverhelper::kTimerPunching:
            if (state_ == kPunching) do_punching();
            return;
        case Natp2pserverhelper::kTimerStream:
            do_send_keep_alive(true);
            return;
        case Natp2pserverhelper::kTimerIdle:
            // Idle time counts stream data only. Keep-alives do not renew the data tick, so a
            // session that exchanges nothing else is closed here.
            if (state_ != kClosed &&
                ustd::ms_since(data_tick(), ustd::Clock::tick_count()) > P2pParam::instance().idle_close_ms) {
                close();
            }
            return;
        default:
            return;
    }
}

// False for every sender until the peer has been named, so no stream packet is taken before that.
bool Natp2ptask::from_peer(const std::string& ip, uint16_t port) const {
    std::lock_guard<std::mutex> guard(peer_mutex_);
    return !peer_ip_.empty() && ip == peer_ip_ && port == peer_port_;
}

// Handles one datagram at a time per session. Only packets from the expected sender renew
// last_recv_tick_, so strangers cannot hide the peer's silence. A close from the peer is only
// noted under the lock; the helper is called after dispatch_ is let go.
void Natp2ptask::on_packet(P2pPacketPtr& packet, const std::string& from_ip, uint16_t from_port) {
    if (!packet || state_ == kClosed) return;
    bool release = false;
    {
        std::lock_guard<std::recursive_mutex> guard(dispatch_);
        switch (packet->cmd_id) {
            case kNotifySessionInfo:
                if (from_ip == session_host_ && from_port == session_port_) {
                    on_notify_session_info(packet, from_ip, from_port);
                }
                break;
            case kP2pPunchingTest:
                on_punching_test(packet, from_ip, from_port);
                break;
            case kP2pKeepAlive:
                if (from_peer(from_ip, from_port)) {
                    last_recv_tick_ = ustd::Clock::tick_count();
                    on_keep_alive(packet);
                }
                break;
            case kFragment:
                if (from_peer(from_ip, from_port)) {
                    last_recv_tick_ = ustd::Clock::tick_count();
                    stamp_data();
                    on_fragment(packet, from_ip, from_port);
                }
                break;
            case kP2pClose:
                release = from_peer(from_ip, from_port);
                break;
            case kP2pPunchingTest | kAckBit:
                on_punching_test_ack(packet);
                break;
            default:
                break;
        }
    }
    if (release) helper_.release_session(id_);
}

// Acknowledged each time it comes, since the server may repeat it when an earlier ack was lost,
// but acted on only in kRegistered.
void Natp2ptask::on_notify_session_info(const P2pPacketPtr& packet, const std::string&, uint16_t) {
    const auto* info = pkt::codec::packet_cast<Packet<NotifySessionInfo, kNotifySessionInfo>>(*packet);
    if (!info || key_.empty() || info->session_id != key_) return;
    last_recv_tick_ = ustd::Clock::tick_count();
    Packet<NotifySessionInfoAck, kNotifySessionInfo | kAckBit> ack;
    ack.session_id = key_;
    static_cast<void>(helper_.transport().send(socket_, ack, session_host_, session_port_));
    if (state_ != kRegistered) return;  // the peer address is taken once
    {
        std::lock_guard<std::mutex> guard(peer_mutex_);
        peer_ip_ = info->second_address.get_text();
        peer_port_ = info->second_port;
    }
    // The helper must know the address before the first test leaves: on a shared socket the peer's
    // stream is told apart by it. The state is set before do_punching, which does nothing outside
    // kPunching.
    helper_.session_addressed(id_, socket_, peer_ip_, peer_port_);
    state_ = kPunching;
    do_punching();
}

void Natp2ptask::on_punching_test(const P2pPacketPtr& packet, const std::string& from_ip, uint16_t from_port) {
    const auto* test = pkt::codec::packet_cast<Packet<P2pPunchingTest, kP2pPunchingTest>>(*packet);
    if (!test || key_.empty() || test->session_id != key_) return;
    // The ack tells the peer that its records are taken; before the session server named the
    // peer they are not (a fragment counts only from the peer's address), so no ack then: the
    // peer, told first, would send its first records into the void and wait seconds for the
    // periodic acknowledgements to bring them back. The peer's test is answered once this end
    // punches.
    if (state_ != kPunching && state_ != kConnected) return;
    Packet<P2pPunchingTestAck, kP2pPunchingTest | kAckBit> ack;
    ack.session_id = key_;
    ack.value = 0;
    // Goes back to where the test came from, which need not be the address the session server
    // named.
    static_cast<void>(helper_.transport().send(socket_, ack, from_ip, from_port));
    // A test from the peer while this end still punches: the peer knows this end and takes its
    // records now, so this end's test goes again at once instead of at the next punching period.
    // Counted among the attempts, so that tests crossing each other stop; the timer closes.
    if (state_ == kPunching && from_peer(from_ip, from_port)) static_cast<void>(send_punching_test());
}

// Each test may bring its own ack; the exchange lets the first one connect the session, so the
// connection is announced here once.
void Natp2ptask::on_punching_test_ack(const P2pPacketPtr& packet) {
    const auto* ack = pkt::codec::packet_cast<Packet<P2pPunchingTestAck, kP2pPunchingTest | kAckBit>>(*packet);
    if (!ack || key_.empty() || ack->session_id != key_) return;
    uint32_t expected = kPunching;
    if (!state_.compare_exchange_strong(expected, kConnected)) return;
    last_recv_tick_ = ustd::Clock::tick_count();
    connected_callback();
}

// Runs with dispatch_ held when it comes from a punching ack, and without it from on_session_key.
void Natp2ptask::connected_callback() {
    uint16_t port = 0;
    const std::string ip = peer_address(port);
    helper_.session_connected(id_, peer_id_, ip, port);
}

// --- stream ---

bool Natp2ptask::send(const char* bytes, uint32_t length) {
    // True means the record is queued, not that it was delivered. Records are accepted before the
    // session is connected and wait in the buffer.
    if (bytes == nullptr || length == 0) return false;
    if (length > P2pParam::instance().max_record || state_ == kClosed) return false;
    bool was_empty = false;
    if (!buffer_.push_record(bytes, length, was_empty)) return false;
    // Only a record put into an empty buffer has to start the window and renew the idle clock.
    // With records still queued, the data tick is left as it was.
    if (was_empty) {
        stamp_data();
        window_.pump();
    }
    return true;
}

// Called by the send window. The test is on the address, not on the state, so fragments can leave
// as soon as the peer is named.
void Natp2ptask::send_fragment(const FragmentPacket& fragment) {
    uint16_t port = 0;
    const std::string peer = peer_address(port);
    if (peer.empty()) return;  // not punched yet: the window resends later
    static_cast<void>(helper_.transport().send(socket_, fragment, peer, port));
}

// Has a mutex of its own because send stamps from any thread without taking dispatch_.
void Natp2ptask::stamp_data() {
    std::lock_guard<std::mutex> guard(data_mutex_);
    last_data_tick_ = ustd::Clock::tick_count();
}

uint32_t Natp2ptask::data_tick() const {
    std::lock_guard<std::mutex> guard(data_mutex_);
    return last_data_tick_;
}

// `value` is what the peer has received and `acks` what it wants again, as do_send_keep_alive
// fills them. The resend list is used only when on_ack returns false.
void Natp2ptask::on_keep_alive(const P2pPacketPtr& packet) {
    const auto* ka = pkt::codec::packet_cast<Packet<P2pKeepAlive, kP2pKeepAlive>>(*packet);
    if (!ka || ka->session_id != key_) return;
    if (!window_.on_ack(ka->value)) window_.on_nack(ka->acks);
}

void Natp2ptask::on_fragment(const P2pPacketPtr& packet, const std::string& from_ip, uint16_t from_port) {
    const FragmentPacket* cast = pkt::codec::packet_cast<FragmentPacket>(*packet);
    if (!cast) return;
    // Shares ownership with the packet, so a fragment held behind a gap keeps its bytes alive
    // without a copy.
    FragmentPtr fragment(packet, const_cast<FragmentPacket*>(cast));  // shares the decoded packet
    // Both ends must use the same fragment_size: full fragments from a peer with a larger one
    // would be dropped here.
    if ( fragment->data.empty() || fragment->data.size() > P2pParam::instance().fragment_size) return;
    // Checked before the receive window sees the fragment; once accepted, a damaged one would fill
    // its gap and not be asked for again.
    if (cy::net::crc32(fragment->data.data(), static_cast<uint32_t>(fragment->data.size())) != fragment->checksum) {
        return;  // damaged on the way: the gap is asked for again
    }
    bool ack_now = false;
    if (recv_.accept(fragment, ack_now) != P2pRecvWindow::Accept::kAccepted) return;
    if (ack_now) do_send_keep_alive(false);
    // One arrival may free several fragments or none. Payloads are handed on with dispatch_ held,
    // which keeps a session's records in order but makes its next packet wait for the handler.
    while (FragmentPtr ready = recv_.pop_ready()) {
        assembler_.feed(ready->data.data(), static_cast<uint32_t>(ready->data.size()),
                        [&](const char* payload, uint32_t n) {
                            helper_.on_stream_data(id_, payload, n, from_ip, from_port);
                        });
    }
}

// Sends the acknowledgement and watches for a silent peer. on_fragment asks for one at once; the
// timer's is spaced. With ack_spacing_ms at 1000, a timer call 600 ms after the last ack sends
// nothing but still checks the silence against death_ms.
void Natp2ptask::do_send_keep_alive(bool periodic) {
    if (state_ != kConnected) return;
    const P2pParam& p = P2pParam::instance();
    const uint32_t now = ustd::Clock::tick_count();
    if (!periodic || ustd::ms_since(last_ack_tick_.load(), now) > p.ack_spacing_ms) {
        Packet<P2pKeepAlive, kP2pKeepAlive> ka;
        {
            std::lock_guard<std::recursive_mutex> guard(dispatch_);
            ka.session_id = key_;
        }
        ka.value = recv_.acked();
        ka.acks = recv_.resend_list();
        uint16_t port = 0;
        const std::string peer = peer_address(port);
        static_cast<void>(helper_.transport().send(socket_, ka, peer, port));
        last_ack_tick_ = now;
    }
    // A packet the workers stamped after `now` was read is no silence (ms_since gives 0).
    if (ustd::ms_since(last_recv_tick_.load(), now) > p.death_ms) close();
}

}  // namespace cybs::natp2p
