// A stand-in client agent frames a log-in and requests over loopback; the client
// agent family's codec decodes them on the far side through the TCP transport,
// and the agent decodes the server's answer with its own hand decoder.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bcbs/bcbs_packet_io.h"
#include "net/tcp_framework.h"
#include "net/udp_framework.h"
#include "peers/agent_standin.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace pkt::bcbs;
using Framework = cy::net::TcpFramework<PacketHead, PacketIo, 0>;

// The server side: records every packet and answers a log-in with LoginAck.
class AgentListener : public Framework {
 public:
  ~AgentListener() override { detach(); }

  void on_packet(uint32_t id, PacketPtr& packet) override {
    if (auto login = pkt::codec::packet_cast<Packet<Login, kLogin>>(packet)) {
      Packet<LoginAck, kLogin | kAckBit> ack;
      ack.bar_id = "40961";
      ack.bar_name = login->text2;
      ack.league_id = "7";
      ack.city_id = "21";
      ack.reserved = 0;
      ack.result = 0;
      static_cast<void>(send_packet(id, ack));
    }
    std::lock_guard<std::mutex> guard(lock_);
    packets_.push_back(packet);
    changed_.notify_all();
  }
  void on_closed(uint32_t) override {
    std::lock_guard<std::mutex> guard(lock_);
    ++closed_;
    changed_.notify_all();
  }

  // Waits (with a generous guard, never a timing assertion) for n packets.
  bool wait_packets(size_t n) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return packets_.size() >= n; });
  }
  bool wait_closed(int n) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return closed_ >= n; });
  }
  std::vector<PacketPtr> packets() {
    std::lock_guard<std::mutex> guard(lock_);
    return packets_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<PacketPtr> packets_;  // guarded by lock_
  int closed_ = 0;                  // guarded by lock_
};

class BcbsTcpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ustd::net::asio::tcp_init()); }
  void TearDown() override { ustd::net::asio::tcp_release(); }

  static uint16_t port_of(uint32_t link) {
    std::string ip;
    uint16_t port = 0;
    ustd::net::asio::tcp_get_local_address(link, ip, port);
    return port;
  }
};

// Proves a log-in and two requests framed by an independent encoder (one of them
// split over two sends) reach on_packet decoded field by field, and the agent
// reads the server's LoginAck with its own decoder.
TEST_F(BcbsTcpTest, agent_login_and_requests_decode_through_the_tcp_transport) {
  AgentListener server;
  const uint32_t listener = server.listen("127.0.0.1", 0);
  ASSERT_NE(listener, 0u);
  peers::AgentStandin agent;
  ASSERT_TRUE(agent.connect(port_of(listener)));

  auto stream = peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, "12:34", "bar-name", "v1"));
  auto special = peers::AgentStandin::frame(peers::AgentStandin::u32_request(kQuerySpecialPkg, 10));
  auto index = peers::AgentStandin::frame(peers::AgentStandin::empty_request(kMenuInfoIndex));
  stream.insert(stream.end(), special.begin(), special.begin() + 7);
  ASSERT_TRUE(agent.send_bytes(stream));
  std::vector<char> rest(special.begin() + 7, special.end());
  rest.insert(rest.end(), index.begin(), index.end());

  std::vector<char> reply;
  ASSERT_TRUE(agent.read_packet(reply));  // the answer to the log-in arrives before the rest is sent
  ASSERT_TRUE(agent.send_bytes(rest));
  ASSERT_TRUE(server.wait_packets(3));

  auto got = server.packets();
  ASSERT_EQ(got.size(), 3u);
  auto login = pkt::codec::packet_cast<Packet<Login, kLogin>>(got[0]);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->client_kind, kClientBarclient);
  EXPECT_EQ(login->text1, "12:34");
  EXPECT_EQ(login->text2, "bar-name");
  EXPECT_EQ(login->text3, "v1");
  auto query = pkt::codec::packet_cast<Packet<QuerySpecialPkg, kQuerySpecialPkg>>(got[1]);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->special_type, 10u);
  EXPECT_EQ(got[2]->cmd_id, static_cast<uint32_t>(kMenuInfoIndex));
  EXPECT_EQ(got[2]->total_length, 16u);

  size_t pos = 8;
  uint32_t id = 0, total = 0, reserved = 1, result = 1;
  std::string bar_id, bar_name, league, city;
  ASSERT_TRUE(peers::AgentStandin::get_u32(reply, pos, id));
  ASSERT_TRUE(peers::AgentStandin::get_u32(reply, pos, total));
  EXPECT_EQ(id, kLogin | kAckBit);
  EXPECT_EQ(total, reply.size());
  ASSERT_TRUE(peers::AgentStandin::get_text(reply, pos, bar_id));
  ASSERT_TRUE(peers::AgentStandin::get_text(reply, pos, bar_name));
  ASSERT_TRUE(peers::AgentStandin::get_text(reply, pos, league));
  ASSERT_TRUE(peers::AgentStandin::get_text(reply, pos, city));
  ASSERT_TRUE(peers::AgentStandin::get_u32(reply, pos, reserved));
  ASSERT_TRUE(peers::AgentStandin::get_u32(reply, pos, result));
  EXPECT_EQ(pos, reply.size());
  EXPECT_EQ(bar_id, "40961");
  EXPECT_EQ(bar_name, "bar-name");
  EXPECT_EQ(result, 0u);
}

// Proves a packet the family does not know (id 0x19) closes the agent's link
// and is never delivered.
TEST_F(BcbsTcpTest, unknown_command_from_an_agent_closes_the_link) {
  AgentListener server;
  const uint32_t listener = server.listen("127.0.0.1", 0);
  ASSERT_NE(listener, 0u);
  peers::AgentStandin agent;
  ASSERT_TRUE(agent.connect(port_of(listener)));
  ASSERT_TRUE(agent.send_bytes(peers::AgentStandin::frame(peers::AgentStandin::empty_request(0x00000019))));
  ASSERT_TRUE(server.wait_closed(1));
  std::vector<char> reply;
  EXPECT_FALSE(agent.read_packet(reply));
  EXPECT_TRUE(server.packets().empty());
}

// The server's UDP socket: answers UdpLogin with the agents' TCP port.
class DiscoveryHelper : public cy::net::UdpFramework<PacketHead, PacketIo, 0> {
 public:
  ~DiscoveryHelper() override { detach(); }
  void on_closed(uint32_t) override {}
  void on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) override {
    if (packet->cmd_id != kUdpLogin) return;
    Packet<UdpLoginAck, kUdpLogin | kAckBit> ack;
    ack.port = 8805;
    static_cast<void>(send_packet(id, ack, ip, port));
  }
};

// Proves the discovery pair over loopback UDP: the agent's framed UdpLogin
// decodes on the server's socket, and the 18-byte answer carries the port as a u16.
TEST(BcbsUdpTest, udp_login_is_answered_with_the_tcp_port_as_a_u16) {
  ASSERT_TRUE(ustd::net::asio::udp_init());
  {
    DiscoveryHelper helper;
    const uint32_t socket = helper.udp_create("127.0.0.1", 0);
    ASSERT_NE(socket, 0u);
    std::string ip;
    uint16_t port = 0;
    ASSERT_TRUE(ustd::net::asio::udp_get_local_address(socket, ip, port));
    std::vector<char> answer;
    ASSERT_TRUE(peers::AgentStandin::udp_login(port, answer));
    const std::vector<char> want = {0, 0, 0, 0, 0, 0, 0, 0, char(0x80), 1, 0, 1, 0, 0, 0, 0x12, 0x22, 0x65};
    EXPECT_EQ(answer, want);
    DiscoveryHelper::close(socket);
  }
  ustd::net::asio::udp_release();
}

}  // namespace
