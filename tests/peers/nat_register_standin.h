#pragma once
// A stand-in for the cloud's NAT register server over UDP on loopback, written from the NAT
// protocol: answers each NAT test step with the address it saw (or a scripted one, or not at
// all), acknowledges reports and keep-alives, hands out session keys for RequestSessionId and
// notifies the wanted peer (at the address its reports came from) with NotifySessionId.
// One live object per process.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net_p2p/net_p2p_packet_io.h"
#include "peers/loopback_udp_standin.h"

namespace peers {

class NatRegisterStandin : public LoopbackUdpStandin<pkt::net_p2p::PacketHead, pkt::net_p2p::PacketIo, 40> {
public:
    // What the server does with one NAT test step.
    struct StepScript {
        bool answer = true;
        std::optional<std::string> mapped_ip;   // default: the sender's address
        std::optional<uint16_t> mapped_port;    // default: the sender's port
    };
    struct Seen {
        uint32_t cmd_id = 0;
        uint32_t word0 = 0;
        std::string ip;
        uint16_t port = 0;
        uint32_t value = 0;  // the step, the NAT type or the wanted peer
    };

    NatRegisterStandin() = default;
    ~NatRegisterStandin() override;

    void script_step(uint8_t step, StepScript script);
    void set_answer_keep_alive(bool on);
    void set_refuse_sessions(bool on);
    // While held, RequestSessionId is seen but answered (with its notice to the peer) only when
    // the hold ends: a cloud slower than the answers a forger sends.
    void hold_session_answers(bool on);
    // The next `n` NotifySessionId are not sent, as if lost on the way to the peer.
    void lose_notices(uint32_t n);
    // From now on a NotifySessionId goes again every `every_ms` until the peer acknowledges its
    // key, `times` times at most: a register server that does not take a lost notice for a no.
    void repeat_notices(uint32_t every_ms, uint32_t times);
    std::vector<Seen> seen() const;
    uint32_t count(uint32_t cmd_id) const;
    // Sends from the server's socket (tests play the server's other roles).
    bool send_to(const pkt::net_p2p::PacketHead& packet, const std::string& ip, uint16_t port);
    // Where the bar's reports came from.
    bool bar_address(uint32_t bar_id, std::string& ip, uint16_t& port) const;

protected:
    void on_closed(uint32_t) override {}
    void on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) override;

private:
    void answer_session_request(uint32_t id, const PacketPtr& packet, const std::string& ip, uint16_t port);
    mutable std::mutex mutex_;
    std::map<uint8_t, StepScript> steps_;                               // guarded by mutex_
    std::map<uint32_t, std::pair<std::string, uint16_t>> bars_;        // guarded by mutex_
    std::vector<Seen> seen_;                                            // guarded by mutex_
    bool answer_keep_alive_ = true;                                     // guarded by mutex_
    bool refuse_sessions_ = false;                                      // guarded by mutex_
    bool hold_sessions_ = false;                                        // guarded by mutex_
    uint32_t notices_to_lose_ = 0;                                      // guarded by mutex_
    struct Held {
        uint32_t id = 0;
        PacketPtr packet;
        std::string ip;
        uint16_t port = 0;
    };
    std::vector<Held> held_;                                            // guarded by mutex_
    uint32_t next_key_ = 1;                                             // guarded by mutex_
    struct Unanswered {
        uint32_t id = 0;
        std::string ip;
        uint16_t port = 0;
        uint32_t peer = 0;
        uint32_t sent = 0;
        std::chrono::steady_clock::time_point last;
    };
    void repeat_loop();
    std::map<std::string, Unanswered> unanswered_;                      // by key; mutex_
    uint32_t repeat_every_ms_ = 0;                                      // guarded by mutex_
    uint32_t repeat_times_ = 0;                                         // guarded by mutex_
    bool stopping_ = false;                                             // guarded by mutex_
    std::condition_variable wake_;
    std::thread repeater_;
};

}  // namespace peers
