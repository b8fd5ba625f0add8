// Block transfer inside NAT sessions: without a NAT layer sends fail and start still succeeds;
// with one, a packet goes out framed and comes back through the receive path as the same
// packet; a datagram that does not decode is dropped.
#include <gtest/gtest.h>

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
    ASSERT_TRUE(down::udp::start(endpoints, [&](uint32_t session, down::udp::PacketPtr& p) {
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
    down::udp::set_layer(nullptr);
}

}  // namespace
