// The server-to-server listener of the real server program: a stand-in secondary server from
// 127.0.0.2 logs in on Bslistenport, a change made by a stand-in console reaches it, and its
// report reaches the console with its address in the right word; a log-in naming another
// address is closed without an answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bs2bs/bs2bs_packet_io.h"
#include "bsbv/bsbv_packet_io.h"
#include "bv/bv_server.h"
#include "peers/console_standin.h"
#include "peers/secondary_server_standin.h"

namespace {

using peers::Bs2bsBody;
using peers::ConsoleBody;
using peers::ConsoleReader;
using peers::ConsoleStandin;
using peers::SecondaryServerStandin;
namespace bsbv = pkt::bsbv;
namespace bs2bs = pkt::bs2bs;

constexpr uint16_t kBsPort = 8890;
constexpr uint32_t kSecondary = 0x7F000002;

class BsLinkE2E : public bv_server::ServerFixture {
protected:
    void SetUp() override {
        // The two stand-ins are the café's servers.
        test_server_.options.ini = orvtest::ServerIni{.allow = "127.0.0.2;127.0.0.3"};
        ServerFixture::SetUp();
    }
};

TEST_F(BsLinkE2E, console_changes_reach_the_secondary_and_its_reports_the_console) {
    start("server");
    if (HasFatalFailure()) return;

    SecondaryServerStandin secondary;
    ASSERT_TRUE(secondary.connect(kBsPort, "127.0.0.2")) << dir_.read(out_);
    ASSERT_TRUE(secondary.login(kSecondary));
    std::vector<char> packet;
    ASSERT_TRUE(secondary.read_packet(packet)) << dir_.read(out_);
    ASSERT_EQ(SecondaryServerStandin::cmd_of(packet), bs2bs::kLogin | bs2bs::kAckBit);
    EXPECT_EQ(SecondaryServerStandin::body_of(packet), Bs2bsBody().u32(0).bytes());

    // A log-in naming another address than the peer's: closed, no answer.
    {
        SecondaryServerStandin liar;
        ASSERT_TRUE(liar.connect(kBsPort, "127.0.0.3"));
        ASSERT_TRUE(liar.login(0x0A000005));
        EXPECT_TRUE(liar.wait_closed());
    }

    ConsoleStandin console;
    console_login(console);
    if (HasFatalFailure()) return;
    // The console changes the client groups: the secondary gets the new list.
    ASSERT_TRUE(console.send_packet(bsbv::kUpdateGroupInfo, ConsoleBody().u32(2).text("Hall").text("VIP")));
    ASSERT_TRUE(secondary.read_until(bs2bs::kQueryGroupList | bs2bs::kAckBit, packet)) << dir_.read(out_);
    EXPECT_EQ(SecondaryServerStandin::body_of(packet), Bs2bsBody().u32(2).text("Hall").text("VIP").bytes());

    // The secondary's move progress reaches the console with its address as the sixth number.
    ASSERT_TRUE(secondary.send_packet(bs2bs::kPkgMoveInfo | bs2bs::kAckBit,
                                      Bs2bsBody().u32(1001).u32(2).u32(3).u32(40).u32(1).u32(0)
                                                      .text("").text("moving")));
    ASSERT_TRUE(console.wait_for(bsbv::kPkgMoveInfo | bsbv::kAckBit, packet)) << dir_.read(out_);
    ConsoleReader r(packet);
    EXPECT_EQ(r.u32(), 1001u);
    r.u32();
    r.u32();
    EXPECT_EQ(r.u32(), 40u);
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), kSecondary);
    EXPECT_EQ(r.text(), "");
    EXPECT_EQ(r.text(), "moving");

    // The console asks for the disk types: the secondary's report is in the answer.
    ASSERT_TRUE(secondary.send_common(bs2bs::kReportDiskTypeInfo, Bs2bsBody().u32(1).u32('E').text("")));
    ASSERT_TRUE(console.wait_for(bsbv::kQueryDiskTypeInfo | bsbv::kAckBit, packet));
    ConsoleReader d(packet);
    EXPECT_EQ(d.u32(), 1u);
    EXPECT_EQ(d.u32(), kSecondary);
    stop();
}

// A secondary server logging in again on a new link while its first one still looks open here
// (its network dropped, its program restarted): the first link is closed at once and nothing more
// is sent on it; a console's change reaches the new link.
TEST_F(BsLinkE2E, a_second_login_of_a_server_replaces_its_first_link) {
    start("server");
    if (HasFatalFailure()) return;

    std::vector<char> packet;
    SecondaryServerStandin first;
    ASSERT_TRUE(first.connect(kBsPort, "127.0.0.2")) << dir_.read(out_);
    ASSERT_TRUE(first.login(kSecondary));
    ASSERT_TRUE(first.read_packet(packet));
    ASSERT_EQ(SecondaryServerStandin::cmd_of(packet), bs2bs::kLogin | bs2bs::kAckBit);
    SecondaryServerStandin second;
    ASSERT_TRUE(second.connect(kBsPort, "127.0.0.2"));
    ASSERT_TRUE(second.login(kSecondary));
    ASSERT_TRUE(second.read_packet(packet));
    ASSERT_EQ(SecondaryServerStandin::cmd_of(packet), bs2bs::kLogin | bs2bs::kAckBit);

    ConsoleStandin console;
    console_login(console);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(console.send_packet(bsbv::kUpdateGroupInfo, ConsoleBody().u32(1).text("Hall")));
    ASSERT_TRUE(second.read_until(bs2bs::kQueryGroupList | bs2bs::kAckBit, packet)) << dir_.read(out_);
    EXPECT_EQ(SecondaryServerStandin::body_of(packet), Bs2bsBody().u32(1).text("Hall").bytes());
    // The first link got nothing after the second log-in and is closed (its reads end at once,
    // not at the stand-in's time-out).
    while (first.read_packet(packet)) {
        EXPECT_NE(SecondaryServerStandin::cmd_of(packet), bs2bs::kQueryGroupList | bs2bs::kAckBit);
    }
    EXPECT_TRUE(first.wait_closed()) << dir_.read(out_);
    stop();
}

}  // namespace
