#pragma once
// One peer session: a UDP socket of its own (one this server asked for) or one of the helper's
// shared sockets (one the register server's notice made: SharedSessionSockets), set up through
// the register server (session key) and the session server (the peer's address), opened by
// punching, then carrying a reliable ordered stream of records (the block protocol) to the peer.
//
// States: 2 waiting for the key, 3 RegSession sent, 4 punching, 6 connected, 7 closed.
// Packets are taken only from whom they may come: NotifySessionInfo from the session server;
// Fragment, P2pKeepAlive and P2pClose from the peer address recorded for the session; punching
// packets need the session key, and a punching test is answered only once the session server
// named the peer (before that the peer's records would not be taken).
//
// Threads: on_packet on UDP workers (one at a time per session, under the dispatch lock);
// on_timer on the helper's task thread; send, close and the getters on any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "natp2p/P2pRecordAssembler.h"
#include "natp2p/P2pRecvWindow.h"
#include "natp2p/P2pSendBuffer.h"
#include "natp2p/P2pSendWindow.h"
#include "natp2p/P2pTransport.h"

namespace cybs::natp2p {

class Natp2pserverhelper;

class Natp2ptask : public std::enable_shared_from_this<Natp2ptask> {
public:
    enum State : uint32_t { kWaitKey = 2, kRegistered = 3, kPunching = 4, kConnected = 6, kClosed = 7 };

    // direction 0: this server asked; 1: the peer did.
    Natp2ptask(Natp2pserverhelper& helper, uint32_t direction, uint32_t peer_id);
    ~Natp2ptask();
    Natp2ptask(const Natp2ptask&) = delete;
    Natp2ptask& operator=(const Natp2ptask&) = delete;

    // Makes the session's own socket (and, asking for its key, the key its answers carry); false
    // without a socket. Or, given a shared socket (SharedSessionSockets) and an id, runs on that
    // socket under that id.
    bool init(uint32_t shared_socket = 0, uint32_t id = 0);
    // Closes once: P2pClose to the peer, socket closed, closed callback, out of the registry.
    bool close();
    void on_session_key(const std::string& key);
    bool process_notify_session_id(const std::string& key);
    void do_register_session();
    // Timer 8 while registered: a repeat (a notified session's only when `turn`, the round's
    // budget giving it one; a turn skipped still counts), or the close after the last.
    void on_timer_check_regsession(bool turn);
    // A notified session's first RegSession repeat, once, while it still awaits its answer.
    void repeat_first_registration();
    void do_punching();
    void on_timer(uint32_t id);
    void on_packet(P2pPacketPtr& packet, const std::string& from_ip, uint16_t from_port);

    // Stream: queues one record; false for an empty call or a full buffer.
    [[nodiscard]] bool send(const char* bytes, uint32_t length);
    void do_send_keep_alive(bool periodic);

    uint32_t state() const { return state_.load(); }
    // The session's id (the download engine's handle): its own socket's id, or the one given.
    uint32_t id() const { return id_; }
    // The socket the session sends and receives on.
    uint32_t socket_id() const { return socket_; }
    bool shared_socket() const { return shared_; }
    uint32_t peer_id() const { return peer_id_; }
    uint32_t direction() const { return direction_; }
    // The key the register server's answers to this session's questions carry (0: none asked).
    uint32_t request_key() const { return request_key_; }
    std::string key() const;
    std::string peer_address(uint16_t& port) const;
    P2pSendWindow& send_window() { return window_; }
    P2pRecvWindow& recv_window() { return recv_; }
    P2pSendBuffer& send_buffer() { return buffer_; }
    uint32_t punching_sent() const;
    uint32_t register_repeats() const;
    // The tick of the session's last RegSession sent (0 before the first).
    uint32_t last_registration_tick() const { return last_registration_tick_.load(); }
    size_t assembler_holding() const;
    // The tick of the session's last data movement (its start until then).
    uint32_t data_tick() const;

private:
    void on_notify_session_info(const P2pPacketPtr& packet, const std::string& from_ip, uint16_t from_port);
    void on_punching_test(const P2pPacketPtr& packet, const std::string& from_ip, uint16_t from_port);
    void on_punching_test_ack(const P2pPacketPtr& packet);
    void on_keep_alive(const P2pPacketPtr& packet);
    void on_fragment(const P2pPacketPtr& packet, const std::string& from_ip, uint16_t from_port);
    bool from_peer(const std::string& ip, uint16_t port) const;
    void send_reg_session();
    // One more punching test while attempts are left; false when none is. dispatch_ held.
    bool send_punching_test();
    void send_fragment(const FragmentPacket& fragment);
    void stamp_data();
    void connected_callback();

    Natp2pserverhelper& helper_;
    const uint32_t direction_;
    const uint32_t peer_id_;
    const std::string session_host_;
    const uint16_t session_port_;
    uint32_t socket_ = 0;  // set by init, before the session is shared
    uint32_t id_ = 0;      // set by init, before the session is shared
    bool shared_ = false;  // socket_ is shared with other sessions; set by init
    uint32_t request_key_ = 0;  // set by init, before the session is shared
    std::atomic<uint32_t> state_{kWaitKey};

    mutable std::recursive_mutex dispatch_;  // one packet or timer at a time
    std::string key_;                        // guarded by dispatch_
    std::string peer_ip_;                    // guarded by dispatch_ (read through peer_mutex_ too)
    uint16_t peer_port_ = 0;                 // guarded by dispatch_
    mutable std::mutex peer_mutex_;          // the peer address for senders outside the dispatch
    uint32_t reg_sequence_ = 0;              // guarded by dispatch_
    bool reg_sequence_taken_ = false;        // guarded by dispatch_
    uint32_t reg_repeats_ = 0;               // guarded by dispatch_
    bool first_repeated_ = false;            // guarded by dispatch_
    uint32_t punching_sent_ = 0;             // guarded by dispatch_
    std::atomic<uint32_t> last_registration_tick_{0};
    std::atomic<uint32_t> last_ack_tick_{0};
    std::atomic<uint32_t> last_recv_tick_{0};
    mutable std::mutex data_mutex_;
    uint32_t last_data_tick_ = 0;  // guarded by data_mutex_

    P2pSendBuffer buffer_;
    P2pSendWindow window_;
    P2pRecvWindow recv_;
    P2pRecordAssembler assembler_;  // guarded by dispatch_
};

}  // namespace cybs::natp2p
