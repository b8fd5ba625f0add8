// Personal-disk family: every message against its hand-written layout, the byte examples of
// the protocol, and counts of 0xFFFFFFFF refused before any storage is reserved.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "client2pds/client2pds_packet_io.h"
#include "pkt_be/be_layout.h"

namespace {
std::atomic<std::size_t> g_largest{0};
std::atomic<bool> g_watch{false};
}  // namespace

// Records the largest single allocation while a test watches.
void* operator new(std::size_t n) {
  if (g_watch.load(std::memory_order_relaxed)) {
    std::size_t prev = g_largest.load();
    while (n > prev && !g_largest.compare_exchange_weak(prev, n)) {
    }
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

using namespace pkt::client2pds;
using be_test::hex;
using be_test::hexdump;

const std::string kParam = "4 4 4 4 4 4 s s";
const std::string kUsers = "[ s s s 4 4 4 4 s s s ]";
const std::map<uint32_t, std::string> kLayouts = {
    {kDriversLogin, "1 1*32 1*32"}, {kDriversLoginAck, "1 4*7"}, {kDriversRead, "4 4 4"},
    {kDriversReadAck, "1 4 b"}, {kDriversKeepAlive, ""}, {kDriversWriteData, "4 4 b"}, {kDriversWriteDataAck, "1 4"},
    {kBvLogin, "s"}, {kBvLoginAck, "4 s s 4"}, {kQueryParamInfo, ""}, {kQueryParamInfoAck, kParam},
    {kUpdateParamInfo, kParam}, {kQueryUserInfo, ""}, {kQueryUserInfoAck, kUsers},
    {kUpdateUserInfoClearType, "[ s 4 ]"}, {kDeleteUserInfoList, "[ s ]"}, {kBvKeepAlive, ""},
    {kBvKeepAliveAck, ""}, {kNotifyUserInfo, kUsers}, {kNotifyUserInfoAck, ""}, {kBcLogin, "s"},
    {kBcLoginAck, "4"}, {kBcUserLogin, "s s s 4"}, {kBcUserLoginAck, "4 4 s s"}, {kBcQueryParamInfo, ""},
    {kBcQueryParamInfoAck, kParam}, {kBcKeepAlive, ""}, {kBcKeepAliveAck, ""}, {kBcReportUserDiskSizeInfo, "s s s"},
    {kBcReportUserDiskSizeInfoAck, "4"}, {kUdpLogin, "s 4"}, {kUdpLoginAck, "4 2"},
};

// Proves the 32 messages encode, decode, refuse every strict prefix and a size off by one.
TEST(Client2pdsCodec, every_message_matches_its_table_layout) { be_test::check_family<PacketIo>(kLayouts); }

// Proves ids outside the table fail both ways; 0x80000003 is not the read answer.
TEST(Client2pdsCodec, ids_outside_the_table_fail_in_write_and_read) {
  be_test::check_unknown_ids<PacketIo>(kLayouts, {0x80000003});
  EXPECT_FALSE(be_test::decodes<PacketIo>(hex("00000000 00000000 80000003 00000019 01 00000002 00000000")));
  EXPECT_TRUE(be_test::decodes<PacketIo>(hex("00000000 00000000 80000002 00000019 01 00000002 00000000")));
}

// The protocol's own examples.
TEST(Client2pdsCodec, golden_bytes) {
  const struct {
    const char* what;
    std::vector<char> bytes;
    std::vector<char> want;
  } cases[] = {
      {"QueryUserInfo", be_test::encode<PacketIo>(Packet<QueryUserInfo, kQueryUserInfo>{}),
       hex("00 00 00 00 00 00 00 00 00 00 50 03 00 00 00 10")},
      {"BvLogin", [] {
         Packet<BvLogin, kBvLogin> p;
         p.token = kDefaultLoginToken;
         return be_test::encode<PacketIo>(p);
       }(),
       hex("00000000 00000000 00005000 0000001f 0000000b 766c6b5f7472656e6f7175")},
      {"UdpLoginAck", [] {
         Packet<UdpLoginAck, kUdpLoginAck> p;
         p.value = 1;
         p.tcp_port = 8819;
         return be_test::encode<PacketIo>(p);
       }(),
       hex("00000000 00000000 80100001 00000016 00000001 2273")},
      {"empty QueryUserInfoAck", be_test::encode<PacketIo>(Packet<QueryUserInfoAck, kQueryUserInfoAck>{}),
       hex("00000000 00000000 80005003 00000014 00000000")},
  };
  for (const auto& c : cases) EXPECT_EQ(hexdump(c.bytes), hexdump(c.want)) << c.what;
}

// The encoder writes a counted block's real size, whatever else the packet holds.
TEST(Client2pdsCodec, counted_block_written_with_its_real_size) {
  Packet<DriversWriteData, kDriversWriteData> p;
  p.data = {'a', 'b', 'c'};
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(p)),
            hexdump(hex("00000000 00000000 00000013 0000001f 00000000 00000000 00000003 616263")));
}

// A user list pushed and one answered decode to the same users.
TEST(Client2pdsCodec, push_and_answer_carry_the_same_users) {
  Packet<QueryUserInfoAck, kQueryUserInfoAck> ack;
  UserInfo u;
  u.user_key = "k1";
  u.user_name = "张三";
  u.never_clean = 1;
  u.last_ip = 0xC0A80102;
  u.total_mb = "1024";
  ack.users = {u, u};
  std::vector<char> bytes = be_test::encode<PacketIo>(ack);
  bytes[10] = 0x50;  // 0x80005003 -> 0x00005007
  bytes[8] = 0;
  bytes[11] = 0x07;
  std::shared_ptr<PacketHead> out;
  ASSERT_TRUE(PacketIo::read(bytes.data(), static_cast<uint32_t>(bytes.size()), out));
  auto push = pkt::codec::packet_cast<Packet<NotifyUserInfo, kNotifyUserInfo>>(out);
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->users, ack.users);
}

// Counts of 0xFFFFFFFF (string, vector, counted block) are refused before storage is reserved.
TEST(Client2pdsCodec, huge_counts_refused_before_allocation) {
  const char* packets[] = {
      "00000000 00000000 00005000 00000014 ffffffff",
      "00000000 00000000 80005003 00000014 ffffffff",
      "00000000 00000000 00005005 00000018 ffffffff 00000000",
      "00000000 00000000 80000002 00000019 01 00000002 ffffffff",
      "00000000 00000000 00000013 0000001c 00000000 00000000 ffffffff",
  };
  for (const char* text : packets) {
    const std::vector<char> bytes = hex(text);
    g_largest = 0;
    g_watch = true;
    const bool ok = be_test::decodes<PacketIo>(bytes);
    g_watch = false;
    EXPECT_FALSE(ok) << text;
    EXPECT_LT(g_largest.load(), 4096u) << text;
  }
}

}  // namespace
