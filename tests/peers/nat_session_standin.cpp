#include "peers/nat_session_standin.h"

namespace peers {

using namespace pkt::net_p2p;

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
    rewrites_[{side_ip, side_port}] = Side{ip, port};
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
            std::vector<Side>& sides = sessions_[reg->session_id];
            bool known = false;
            for (const Side& s : sides) known = known || (s.ip == ip && s.port == port);
            if (!known && sides.size() < 2) sides.push_back(Side{ip, port});
            if (sides.size() != 2) return;
            std::vector<Side> both = sides;
            auto shown = [&](const Side& s) {
                auto it = rewrites_.find({s.ip, s.port});
                return it == rewrites_.end() ? s : it->second;
            };
            const Side a_as_seen = shown(both[0]);
            const Side b_as_seen = shown(both[1]);
            guard.unlock();
            for (int i = 0; i < 2; ++i) {
                const Side& me = both[i];
                const Side& other = i == 0 ? b_as_seen : a_as_seen;
                Packet<NotifySessionInfo, kNotifySessionInfo> info;
                info.session_id = reg->session_id;
                info.first_address.set_text(me.ip);
                info.first_port = me.port;
                info.second_address.set_text(other.ip);
                info.second_port = other.port;
                static_cast<void>(send_packet(id, info, me.ip, me.port));
            }
            return;
        }
        default:
            return;
    }
}

}  // namespace peers
