// Block transfer inside NAT sessions: without a NAT layer sends fail and start still succeeds;
// with one, a packet goes out framed and comes back through the receive path as the same
// packet; a datagram that does not decode is dropped; the task manager answers over both
// transports.
#include <gtest/gtest.h>

#include "down_net_tcp/TaskManager.h"
#include "down_net_tcp/UdpTransport.h"

namespace {

using namespace pkt::down;

class FakeLayer : public down::udp::NatSessionLayer {
public:
    bool start(const down::udp::Endpoints& e, DatagramCallback datagram, down::udp::ConnectedCallback,
               down::udp::ClosedCallback) override {
        endpoints = e;
        on_datagram = std::move(datagram);
        return false;  // start reports true whatever the layer says
    }
    bool send(uint32_t session, const std::vector<char>& b) override {
        last_session = session;
        bytes = b;
        return true;
    }
    down::udp::Endpoints endpoints;
    DatagramCallback on_datagram;
    uint32_t last_session = 0;
    std::vector<char> bytes;
};

TEST(DownUdp, without_layer_sends_fail) {
    down::udp::set_layer(nullptr);
    EXPECT_TRUE(down::udp::start({}, {}, {}, {}));
    Packet<QueryBlock, kQueryBlock> query;
    EXPECT_FALSE(down::udp::send_packet(5, query));
}

TEST(DownUdp, packets_round_trip_through_the_layer) {
    auto layer = std::make_shared<FakeLayer>();
    down::udp::set_layer(layer);
    std::vector<std::pair<uint32_t, uint32_t>> got;  // (session, block)
    down::udp::Endpoints endpoints;
    endpoints.session_host = "127.0.0.1";
    endpoints.p2p_id = 42;
    std::vector<std::string> from;
    ASSERT_TRUE(down::udp::start(endpoints, [&](uint32_t session, down::udp::PacketPtr& p, const std::string& ip,
                                                uint16_t port) {
        from.push_back(ip + ":" + std::to_string(port));
        if (auto* q = pkt::codec::packet_cast<Packet<QueryBlock, kQueryBlock>>(*p)) got.emplace_back(session, q->block_index);
    }, {}, {}));
    EXPECT_EQ(layer->endpoints.p2p_id, 42u);
    Packet<QueryBlock, kQueryBlock> query;
    query.block_index = 77;
    ASSERT_TRUE(down::udp::send_packet(9, query));
    EXPECT_EQ(layer->last_session, 9u);
    ASSERT_GE(layer->bytes.size(), 12u);
    EXPECT_EQ(static_cast<uint8_t>(layer->bytes[0]), 0xF0);  // general frame mark
    // Two frames in one datagram, then a cut one.
    std::vector<char> datagram = layer->bytes;
    datagram.insert(datagram.end(), layer->bytes.begin(), layer->bytes.end());
    layer->on_datagram(3, datagram.data(), static_cast<uint32_t>(datagram.size()), "127.0.0.9", 4000);
    datagram.resize(datagram.size() - 1);
    layer->on_datagram(4, datagram.data(), static_cast<uint32_t>(datagram.size()), "127.0.0.9", 4000);
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 77}, {3, 77}, {4, 77}}));
    EXPECT_EQ(from, std::vector<std::string>(3, "127.0.0.9:4000"));  // each with the session's peer
    down::udp::set_layer(nullptr);
}

}  // namespace

namespace {

// A BindDowningLink for a package that downloads nothing here is refused at once with result 1,
// on a block server link (TCP) and inside a peer session (UDP) alike.
TEST(DownUdp, downing_bind_without_a_task_is_refused_on_both_transports) {
    auto layer = std::make_shared<FakeLayer>();
    down::udp::set_layer(layer);
    std::vector<std::pair<uint32_t, uint32_t>> udp_answers;  // (session, result)
    ASSERT_TRUE(down::udp::start({}, [&](uint32_t session, down::udp::PacketPtr& p, const std::string&, uint16_t) {
        if (auto* a = pkt::codec::packet_cast<Packet<BindDowningLinkAck, kBindDowningLink | kAckBit>>(*p)) {
            udp_answers.emplace_back(session, a->result);
        }
    }, {}, {}));
    std::vector<std::pair<uint32_t, uint32_t>> tcp_answers;  // (link, result)
    down::TaskManager manager;
    down::tcp::LinkerTransport::PeerHooks hooks;
    hooks.accepted_send = [&](uint32_t link, const PacketHead& p) {
        if (auto* a = pkt::codec::packet_cast<Packet<BindDowningLinkAck, kBindDowningLink | kAckBit>>(p)) {
            tcp_answers.emplace_back(link, a->result);
        }
        return true;
    };
    manager.set_peer_hooks(hooks);
    auto bind = std::make_shared<Packet<BindDowningLink, kBindDowningLink>>();
    bind->pkg_id = 4711;

    manager.on_accepted_bind(21, bind);
    manager.on_udp_packet(31, bind);
    ASSERT_EQ(layer->last_session, 31u);
    layer->on_datagram(31, layer->bytes.data(), static_cast<uint32_t>(layer->bytes.size()), "127.0.0.9", 4000);

    EXPECT_EQ(tcp_answers, (std::vector<std::pair<uint32_t, uint32_t>>{{21, 1}}));
    EXPECT_EQ(udp_answers, (std::vector<std::pair<uint32_t, uint32_t>>{{31, 1}}));
    down::udp::set_layer(nullptr);
}

}  // namespace
