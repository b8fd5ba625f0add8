#pragma once
// Two NAT helpers (servers A and B) on the in-process network, brought to NAT type 0 and to one
// connected session by playing the register and session servers' packets at them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_net.h"
#include "natp2p/Natp2pserverhelper.h"
#include "natp2p/Natp2ptask.h"

namespace natp2p_test {

using namespace pkt::net_p2p;
using cybs::natp2p::Natp2pserverhelper;

inline const std::string kCloud = "127.0.0.9";  // the register and session servers (never reached)
constexpr uint16_t kRegisterPort = 9014;
constexpr uint16_t kSessionPort = 9003;

struct Node {
    uint32_t bar_id = 0;
    std::shared_ptr<FakeTransport> transport;
    std::unique_ptr<Natp2pserverhelper> helper;
    std::mutex mutex;
    std::vector<std::string> records;  // stream data received, in order
    std::vector<uint32_t> connected, closed;

    Node(FakeNet& net, uint32_t id) : bar_id(id), transport(std::make_shared<FakeTransport>(net)) {
        helper = std::make_unique<Natp2pserverhelper>(transport);
        cybs::natp2p::HelperConfig config;
        config.bar_id = id;
        config.register_host = kCloud;
        config.register_port = kRegisterPort;
        config.session_host = kCloud;
        config.session_port = kSessionPort;
        config.session_connected = [this](uint32_t s, uint32_t, uint32_t, uint32_t) {
            std::lock_guard<std::mutex> g(mutex);
            connected.push_back(s);
        };
        config.session_closed = [this](uint32_t s, uint32_t) {
            std::lock_guard<std::mutex> g(mutex);
            closed.push_back(s);
        };
        config.stream_data = [this](uint32_t, const char* p, uint32_t n, const std::string&, uint16_t) {
            std::lock_guard<std::mutex> g(mutex);
            records.emplace_back(p, n);
        };
        helper->configure(config);
        helper->set_local_ips([](std::vector<std::string>& out) {
            out = {"127.0.0.1"};
            return true;
        });
    }
    ~Node() { helper.reset(); }
};

// Runs the NAT test to type 0: step 1 answered with the socket's own address, report answered.
inline void make_nonat(FakeNet& net, Node& node) {
    ASSERT_TRUE(node.helper->open_socket());
    node.helper->start_nat_test();
    Packet<NatTypeTestAck, kNatTypeTest | kAckBit> ack;
    ack.observed_address = "127.0.0.1";
    ack.observed_port = FakeNet::port_of(node.helper->socket_id());
    net.inject(node.helper->socket_id(), ack, kCloud, kRegisterPort);
    Packet<NatReportAck, kNatReport | kAckBit> report_ack;
    net.inject(node.helper->socket_id(), report_ack, kCloud, kRegisterPort);
    int32_t type = -1;
    ASSERT_TRUE(node.helper->get_nat_type(type));
    ASSERT_EQ(type, 0);
    net.take_outside();
}

// The register server's answer giving a requested session its key.
inline void give_key(FakeNet& net, Node& node, uint32_t session, const std::string& key) {
    Packet<RequestSessionIdAck, kRequestSessionId | kAckBit> ack;
    ack.session_id = key;
    const std::shared_ptr<cybs::natp2p::Natp2ptask> asking = node.helper->find_session(session);
    ack.key = asking ? asking->request_key() : 0;
    net.inject(node.helper->socket_id(), ack, kCloud, kRegisterPort);
}

// The newest session of a helper (ids count up: a notified session's above any asked one's).
inline uint32_t newest_session(Node& node) {
    uint32_t best = 0;
    for (const auto& session : node.helper->sessions()) best = std::max(best, session->id());
    return best;
}

// The socket a session sends and receives on (its id, unless it shares a socket).
inline uint32_t socket_of(Node& node, uint32_t session) {
    const std::shared_ptr<cybs::natp2p::Natp2ptask> found = node.helper->find_session(session);
    return found ? found->socket_id() : 0;
}

inline NotifySessionInfo info_for(const std::string& key, uint32_t other_socket) {
    NotifySessionInfo info;
    info.session_id = key;
    info.first_address.set_text("127.0.0.1");
    info.second_address.set_text("127.0.0.1");
    info.second_port = FakeNet::port_of(other_socket);
    return info;
}

// A asks for a session with B; the cloud's part is played here. Returns false on failure.
inline bool connect_pair(FakeNet& net, Node& a, Node& b, uint32_t& sa, uint32_t& sb, const std::string& key) {
    if (!a.helper->open_session(b.bar_id, sa)) return false;
    give_key(net, a, sa, key);
    Packet<NotifySessionId, kNotifySessionId> notice;
    notice.session_id = key;
    notice.value = a.bar_id;
    net.inject(b.helper->socket_id(), notice, kCloud, kRegisterPort);
    sb = newest_session(b);
    if (sb == 0) return false;
    Packet<NotifySessionInfo, kNotifySessionInfo> to_a;
    static_cast<NotifySessionInfo&>(to_a) = info_for(key, socket_of(b, sb));
    net.inject(sa, to_a, kCloud, kSessionPort);
    Packet<NotifySessionInfo, kNotifySessionInfo> to_b;
    static_cast<NotifySessionInfo&>(to_b) = info_for(key, sa);
    net.inject(socket_of(b, sb), to_b, kCloud, kSessionPort);
    net.pump();
    net.take_outside();
    auto ta = a.helper->find_session(sa);
    auto tb = b.helper->find_session(sb);
    return ta && tb && ta->state() == 6 && tb->state() == 6;
}

}  // namespace natp2p_test
