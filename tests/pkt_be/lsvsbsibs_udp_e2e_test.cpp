// The data server family's speed test over loopback UDP: the bar server's side
// sends UdpPacketTest through the framed UDP transport, a stand-in data server
// (a second instantiation of the same transport) answers UdpPacketTestAck, and
// both ends decode with the family's codec.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "lsvsbsibs/lsvsbsibs_packet_io.h"
#include "net/udp_framework.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace pkt::lsvsbsibs;

// Stand-in data server: answers every speed test with its time echoed and a score.
class DataServerStandin : public cy::net::UdpFramework<PacketHead, PacketIo, 1> {
 public:
  ~DataServerStandin() override { detach(); }
  void on_closed(uint32_t) override {}
  void on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) override {
    if (packet->cmd_id != kUdpPacketTest) return;
    Packet<UdpPacketTestAck, kUdpPacketTest | kAckBit> ack;
    ack.time = 1234;
    ack.score = 17;
    static_cast<void>(send_packet(id, ack, ip, port));
  }
};

// The bar server's side: keeps the answer it gets.
class SpeedTester : public cy::net::UdpFramework<PacketHead, PacketIo, 0> {
 public:
  ~SpeedTester() override { detach(); }
  void on_closed(uint32_t) override {}
  void on_packet(uint32_t, PacketPtr& packet, const char*, uint16_t) override {
    std::lock_guard<std::mutex> guard(lock_);
    answer_ = pkt::codec::packet_cast<Packet<UdpPacketTestAck, kUdpPacketTest | kAckBit>>(packet);
    changed_.notify_all();
  }
  std::shared_ptr<Packet<UdpPacketTestAck, kUdpPacketTest | kAckBit>> wait_answer() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(60), [&] { return answer_ != nullptr; });
    return answer_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::shared_ptr<Packet<UdpPacketTestAck, kUdpPacketTest | kAckBit>> answer_;  // guarded by lock_
};

// Proves the UDP pair of the family travels framed and decodes on both ends.
TEST(LsvsbsibsUdpTest, speed_test_is_answered_over_loopback) {
  ASSERT_TRUE(ustd::net::asio::udp_init());
  {
    DataServerStandin server;
    SpeedTester tester;
    const uint32_t server_socket = server.udp_create("127.0.0.1", 0);
    const uint32_t tester_socket = tester.udp_create("127.0.0.1", 0);
    ASSERT_NE(server_socket, 0u);
    ASSERT_NE(tester_socket, 0u);
    std::string ip;
    uint16_t port = 0;
    ASSERT_TRUE(ustd::net::asio::udp_get_local_address(server_socket, ip, port));
    Packet<UdpPacketTest, kUdpPacketTest> test;
    ASSERT_TRUE(SpeedTester::send_packet(tester_socket, test, "127.0.0.1", port));
    auto answer = tester.wait_answer();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->time, 1234u);
    EXPECT_EQ(answer->score, 17u);
    SpeedTester::close(tester_socket);
    DataServerStandin::close(server_socket);
  }
  ustd::net::asio::udp_release();
}

}  // namespace
