// The NAT layer's receive dispatch: packets of the family from the register server, the session
// server, the peer of a connected session or a stranger reach the helper's socket or the
// session's; nothing crashes and the sessions, the remembered keys and the held fragments stay
// within their caps.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "natp2p/Natp2pserverhelper.h"
#include "natp2p/Natp2ptask.h"
#include "ustd/clock.h"

namespace {

using namespace pkt::net_p2p;
using cybs::natp2p::P2pPacketPtr;

const std::string kCloud = "127.0.0.9";
constexpr uint16_t kRegister = 9014, kSession = 9003, kPeerPort = 5555;

// Sockets that send nowhere.
class NullTransport : public cybs::natp2p::P2pTransport {
public:
    uint32_t create(Receive) override { return next_++; }
    bool send(uint32_t, const PacketHead&, const std::string&, uint16_t) override { return true; }
    void close(uint32_t) override {}
    uint16_t local_port(uint32_t socket) override { return static_cast<uint16_t>(20000 + socket); }

private:
    uint32_t next_ = 1;
};

template <class P>
P2pPacketPtr shared(const P& packet) {
    return std::make_shared<P>(packet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool driven = (ustd::Clock::drive(1000, 0), true);
    (void)driven;
    cybs::natp2p::Natp2pserverhelper helper(std::make_shared<NullTransport>());
    cybs::natp2p::HelperConfig config;
    config.register_host = config.session_host = kCloud;
    config.register_port = kRegister;
    config.session_port = kSession;
    helper.configure(config);
    helper.set_local_ips([](std::vector<std::string>& out) {
        out = {"127.0.0.1"};
        return true;
    });
    helper.open_socket();
    const uint32_t own = helper.socket_id();
    helper.start_nat_test();
    Packet<NatTypeTestAck, kNatTypeTest | kAckBit> nat;
    nat.observed_address = "127.0.0.1";
    nat.observed_port = static_cast<uint16_t>(20000 + own);
    P2pPacketPtr p = shared(nat);
    helper.on_packet(own, p, kCloud, kRegister);
    // One connected session, notified by the register server.
    Packet<NotifySessionId, kNotifySessionId> notice;
    notice.session_id = "K";
    p = shared(notice);
    helper.on_packet(own, p, kCloud, kRegister);
    // Notified sessions share sockets: the first shared one is the next socket made.
    const uint32_t session_socket = own + 1;
    Packet<NotifySessionInfo, kNotifySessionInfo> info;
    info.session_id = "K";
    info.second_address.set_text("127.0.0.1");
    info.second_port = kPeerPort;
    p = shared(info);
    helper.on_packet(session_socket, p, kCloud, kSession);
    Packet<P2pPunchingTestAck, kP2pPunchingTest | kAckBit> punched;
    punched.session_id = "K";
    p = shared(punched);
    helper.on_packet(session_socket, p, "127.0.0.1", kPeerPort);
    const uint32_t session = helper.sessions().empty() ? 0 : helper.sessions().front()->id();

    // Each record: u8 route, u16 length, then a packet of that many bytes.
    size_t pos = 0;
    while (pos + 3 <= size) {
        const uint8_t route = data[pos];
        const size_t n = (size_t{data[pos + 1]} << 8 | data[pos + 2]);
        pos += 3;
        if (n > size - pos) break;
        P2pPacketPtr packet;
        if (PacketIo::read(reinterpret_cast<const char*>(data + pos), static_cast<uint32_t>(n), packet)) {
            const uint32_t socket = route & 1 ? session_socket : own;
            static const char* const ips[] = {"127.0.0.9", "127.0.0.9", "127.0.0.1", "127.0.0.2"};
            static const uint16_t ports[] = {kRegister, kSession, kPeerPort, 7};
            helper.on_packet(socket, packet, ips[(route >> 1) & 3], ports[(route >> 1) & 3]);
        }
        if (route & 0x40) helper.on_timer(10 + (route >> 7));  // stream or idle timer
        if (route & 0x20) ustd::Clock::advance(5000);
        pos += n;
        const cybs::natp2p::P2pParam& param = cybs::natp2p::P2pParam::instance();
        if (helper.session_count() > param.max_sessions + param.max_notified_sessions ||
            helper.notified_key_count() > param.max_notified_keys) {
            std::abort();
        }
        if (auto s = helper.find_session(session)) {
            if (s->recv_window().held() > param.max_ahead) std::abort();
        }
    }
    return 0;
}
