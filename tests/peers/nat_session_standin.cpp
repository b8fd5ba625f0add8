/*
 * Pairs the first two distinct senders of a session key over UDP and sends each one a notice
 * naming the other. on_packet drives this: registrations gather in sessions_, the second side
 * turns the key into a Pairing, and tell sends it, either at once or when hold_answers ends a
 * hold. Scripted behaviour and counters share mutex_ with the packet handler, so they can be
 * changed or read while packets arrive. Pairings are built under the mutex and sent after it is
 * released.
 */
#include "peers/nat_session_standin.h"

#include <algorithm>

namespace peers {

using namespace pkt::net_p2p;

// Both calls run here while mutex_ and the maps that on_packet uses still exist; members are
// destroyed only after this body ends.
NatSessionStandin::~NatSessionStandin() {
    this->detach();
    stop();
}

void NatSessionStandin::script_step3(bool answer, std::optional<std::string> ip, std::optional<uint16_t> port) {
    std::lock_guard<std::mutex> guard(mutex_);
    answer_step3_ = answer;
    step3_ip_ = std::move(ip);
    step3_port_ = port;
}

void NatSessionStandin::rewrite_peer(const std::string& side_ip, uint16_t side_port, const std::string& ip,
                                     uint16_t port) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The key is the address a side registers from. A second call for the same address replaces
    // the first, and only pairings built afterwards show it.
    rewrites_[{side_ip, side_port}] = Side{ip, port};
}

void NatSessionStandin::hold_answers(bool on) {
    std::vector<Pairing> due;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        hold_ = on;
        if (on) return;
        // A key enters held_ only with two sides, which pairing_locked relies on. Pairings are
        // built now, not at registration, so rewrites made during the hold count.
        for (const std::string& key : held_) due.push_back(pairing_locked(key, sessions_[key]));
        held_.clear();
    }
    for (const Pairing& pairing : due) tell(pairing);
}

// The predicate is later called with mutex_ held, so it must not call back into methods of this
// object that lock it.
void NatSessionStandin::lose_first_registration(
    std::function<bool(const std::string& key, const std::string& ip)> which) {
    std::lock_guard<std::mutex> guard(mutex_);
    lose_ = std::move(which);
}

uint32_t NatSessionStandin::lost_registrations() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lost_registrations_;
}

uint32_t NatSessionStandin::paired() const {
    std::lock_guard<std::mutex> guard(mutex_);
    uint32_t n = 0;
    for (const auto& [key, sides] : sessions_) n += sides.size() == 2 ? 1 : 0;
    return n;
}

// Needs mutex_ held and two sides present, since both are indexed without a check.
NatSessionStandin::Pairing NatSessionStandin::pairing_locked(const std::string& key,
                                                             const std::vector<Side>& sides) const {
    auto shown = [&](const Side& s) {
        auto it = rewrites_.find({s.ip, s.port});
        return it == rewrites_.end() ? s : it->second;
    };
    // The shown addresses are crossed: for sides A and B, to is {A, B} and shown is {B, A}.
    // Rewriting B changes what A is told, while B's own notice still goes to B's real address.
    return Pairing{key, {sides[0], sides[1]}, {shown(sides[1]), shown(sides[0])}};
}

void NatSessionStandin::tell(const Pairing& pairing) {
    for (int i = 0; i < 2; ++i) {
        Packet<NotifySessionInfo, kNotifySessionInfo> info;
        info.session_id = pairing.key;
        info.first_address.set_text(pairing.to[i].ip);
        info.first_port = pairing.to[i].port;
        info.second_address.set_text(pairing.shown[i].ip);
        info.second_port = pairing.shown[i].port;
        static_cast<void>(send_packet(link_, info, pairing.to[i].ip, pairing.to[i].port));
    }
}

uint32_t NatSessionStandin::reg_sessions() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return reg_sessions_;
}
uint32_t NatSessionStandin::info_acks() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return info_acks_;
}
uint32_t NatSessionStandin::step3_tests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return step3_tests_;
}

void NatSessionStandin::on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) {
    std::unique_lock<std::mutex> guard(mutex_);
    switch (packet->cmd_id) {
        case kNatTypeTest: {
            ++step3_tests_;
            if (!answer_step3_) return;
            Packet<NatTypeTestAck, kNatTypeTest | kAckBit> ack;
            // Address and port fall back separately: scripting only the port answers with the
            // sender's own address and that port.
            ack.observed_address = step3_ip_.value_or(ip);
            ack.observed_port = step3_port_.value_or(port);
            guard.unlock();
            static_cast<void>(send_packet(id, ack, ip, port));
            return;
        }
        case kNotifySessionInfo | kAckBit:
            ++info_acks_;
            return;
        case kRegSession: {
            ++reg_sessions_;
            const auto* reg = pkt::codec::packet_cast<Packet<RegSession, kRegSession>>(*packet);
            // The order matters: a side enters lost_ only if the predicate names it, and emplace
            // succeeds only the first time. The port is not part of the entry, so a retry from
            // another port of the same address is taken.
            if (lose_ && lose_(reg->session_id, ip) && lost_.emplace(reg->session_id, ip).second) {
                ++lost_registrations_;
                return;
            }
            std::vector<Side>& sides = sessions_[reg->session_id];
            bool known = false;
            for (const Side& s : sides) known = known || (s.ip == ip && s.port == port);
            if (!known && sides.size() < 2) sides.push_back(Side{ip, port});
            // A third address is not added, and a repeat from a known side adds nothing. Once a
            // key has two sides, each further registration passes here and both sides are told
            // again.
            if (sides.size() != 2) return;
            if (hold_) {
                // Repeats during a hold must not list the key twice, or its sides would be told
                // twice when the hold ends.
                if (std::find(held_.begin(), held_.end(), reg->session_id) == held_.end()) {
                    held_.push_back(reg->session_id);
                }
                return;
            }
            // Pairing holds copies, so it stays valid after the unlock even if sessions_ changes.
            const Pairing pairing = pairing_locked(reg->session_id, sides);
            guard.unlock();
            tell(pairing);
            return;
        }
        default:
            return;
    }
}

}  // namespace peers
