#pragma once
// A stand-in for the cloud's NAT session server over UDP on loopback, written from the NAT
// protocol: pairs the two RegSession of one session key and tells each side, with
// NotifySessionInfo, the address the other side's RegSession came from (address B); it also
// answers NAT test step 3 with the address it saw (or a scripted one). One live object per
// process.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net_p2p/net_p2p_packet_io.h"
#include "peers/loopback_udp_standin.h"

namespace peers {

class NatSessionStandin : public LoopbackUdpStandin<pkt::net_p2p::PacketHead, pkt::net_p2p::PacketIo, 41> {
public:
    NatSessionStandin() = default;
    ~NatSessionStandin() override;

    // Step 3: answer (with this mapping, default the sender's) or stay silent.
    void script_step3(bool answer, std::optional<std::string> ip = {}, std::optional<uint16_t> port = {});
    // Address B handed out in place of the other side's (a peer reached elsewhere, e.g. a relay).
    void rewrite_peer(const std::string& key_side_ip, uint16_t key_side_port, const std::string& ip, uint16_t port);
    // While held, the two sides of a key are paired but told nothing; the end of the hold tells
    // every pair made meanwhile (a session server slower than the notices a forger sends).
    void hold_answers(bool on);
    // From now on the first RegSession of each key from a side `which(key, ip)` names is dropped,
    // as if lost on the way; that side's later ones are taken.
    void lose_first_registration(std::function<bool(const std::string& key, const std::string& ip)> which);
    // RegSession dropped so.
    uint32_t lost_registrations() const;
    // Keys whose two sides have registered.
    uint32_t paired() const;
    uint32_t reg_sessions() const;
    uint32_t info_acks() const;
    uint32_t step3_tests() const;

protected:
    void on_closed(uint32_t) override {}
    void on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) override;

private:
    struct Side {
        std::string ip;
        uint16_t port = 0;
    };
    // Where each side's NotifySessionInfo goes, and the other side's address it names.
    struct Pairing {
        std::string key;
        Side to[2];
        Side shown[2];
    };
    Pairing pairing_locked(const std::string& key, const std::vector<Side>& sides) const;
    void tell(const Pairing& pairing);
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Side>> sessions_;  // key -> registered sides; mutex_
    std::map<std::pair<std::string, uint16_t>, Side> rewrites_;  // guarded by mutex_
    bool hold_ = false;                                   // guarded by mutex_
    std::function<bool(const std::string&, const std::string&)> lose_;  // guarded by mutex_
    std::set<std::pair<std::string, std::string>> lost_;  // (key, side's address) dropped once; mutex_
    std::vector<std::string> held_;                       // paired keys not told yet; mutex_
    bool answer_step3_ = true;                            // guarded by mutex_
    std::optional<std::string> step3_ip_;                 // guarded by mutex_
    std::optional<uint16_t> step3_port_;                  // guarded by mutex_
    uint32_t reg_sessions_ = 0;                           // guarded by mutex_
    uint32_t info_acks_ = 0;                              // guarded by mutex_
    uint32_t step3_tests_ = 0;                            // guarded by mutex_
    uint32_t lost_registrations_ = 0;                     // guarded by mutex_
};

}  // namespace peers
