// Who may open the privileged links of the real server program: the server-to-server listener,
// the disk servers' status port and their control link, and local-sync binds (link kind 3) on
// the block server. A PC of the café's subnet (127.0.0.2 here) is refused, with a log line naming
// the setting that admits it; an address of orvandel.ini [Peers] Allow (127.0.0.3) and a card of
// this server's own (127.0.0.4, a ServerIP of disklesscfg.ini) are taken. A secondary's report of
// its cards adds its own to the list, never this machine's address or another server's, and a
// card it reports admits nobody: a café PC with that address is refused on every privileged
// port while the secondary and the disk servers its cards match to it are served.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bs2bs/bs2bs_packet_io.h"
#include "bs2ds/bs2ds_packet_io.h"
#include "bsbv/bsbv_packet_io.h"
#include "bv/bv_server.h"
#include "peers/block_peer_standin.h"
#include "peers/control_disk_server_standin.h"
#include "peers/disk_server_standin.h"
#include "peers/secondary_server_standin.h"
#include "support/eventually.h"

namespace {

using peers::BlockPeerStandin;
using peers::Bs2bsBody;
using peers::ConsoleReader;
using peers::ConsoleStandin;
using peers::ControlDiskServerStandin;
using peers::DiskServerBody;
using peers::DiskServerStandin;
using peers::SecondaryServerStandin;
namespace bsbv = pkt::bsbv;
namespace bs2bs = pkt::bs2bs;
namespace bs2ds = pkt::bs2ds;

constexpr uint16_t kBsPort = 8890;
constexpr uint16_t kDsPort = 8809;

// The addresses of the server list's record of `server` in a list the console was sent.
std::vector<uint32_t> cards_in_list(const std::vector<char>& packet, const std::string& server) {
    ConsoleReader r(packet);
    const uint32_t count = r.u32();
    for (uint32_t i = 0; r.ok() && i < count; ++i) {
        const std::string ip = r.text();
        r.text();
        std::vector<uint32_t> cards(r.u32());
        for (uint32_t& card : cards) card = r.u32();
        for (int k = 0; k < 5; ++k) r.u32();
        for (int k = 0; k < 5; ++k) r.text();
        r.u32();
        if (r.ok() && ip == server) return cards;
    }
    return {};
}

class BsPeersE2E : public bv_server::ServerFixture {
protected:
    void SetUp() override {
        test_server_.options.ini = orvtest::ServerIni{.local_ip = "127.0.0.1", .allow = allow_};
        ServerFixture::SetUp();
        block_port_ = test_server_.config.bsp2p_port;
        dir_.write("disklesscfg.ini", "[ServerIP]\n127.0.0.4=0\n");
        diskless_port_ = orvtest::free_loopback_port();
        ASSERT_NE(diskless_port_, 0);
        dir_.write("ControlServer.ini", "[Ports]\nToolPort=" + std::to_string(orvtest::free_loopback_port()) +
                                            "\nDisklessPort=" + std::to_string(diskless_port_) + "\n");
    }

    // True when the server's output holds `text` within a generous deadline.
    bool wait_output(const std::string& text) {
        return support::eventually([&] { return dir_.read(out_).find(text) != std::string::npos; },
                                   std::chrono::seconds(20), std::chrono::milliseconds(50));
    }

    // Served on the disk servers' status port: its log-in is answered.
    bool status_served(const char* source) {
        DiskServerStandin status;
        std::vector<char> p;
        return status.connect(kDsPort, source) &&
               status.send_packet(bs2ds::kLogin, DiskServerBody().text("a").text("b").text("c")) &&
               status.read_packet(p) && DiskServerStandin::cmd_of(p) == (bs2ds::kLogin | bs2ds::kAckBit);
    }

    // Served on the disk servers' control link: its log-in naming `named` is answered.
    bool control_served(const char* source, uint32_t named) {
        ControlDiskServerStandin control;
        return control.connect(diskless_port_, source) && control.login(named) != 0xFFFFFFFFu;
    }

    // A secondary at `source` logs in and reports `reported` as its cards; `taken` gets the cards
    // of its record once a console is sent a list that has its record with cards.
    void secondary_reports(ConsoleStandin& console, SecondaryServerStandin& secondary, const std::string& source,
                           const std::vector<uint32_t>& reported, std::vector<uint32_t>& taken) {
        uint32_t address = 0;
        for (size_t at = 0, part = 0; part < 4; ++part) {
            const size_t dot = source.find('.', at);
            address = address << 8 | static_cast<uint32_t>(std::stoul(source.substr(at, dot - at)));
            at = dot + 1;
        }
        ASSERT_TRUE(secondary.connect(kBsPort, source));
        ASSERT_TRUE(secondary.login(address));
        std::vector<char> p;
        ASSERT_TRUE(secondary.read_packet(p)) << dir_.read(out_);
        Bs2bsBody report;
        report.u32(0).u32(static_cast<uint32_t>(reported.size()));
        for (uint32_t card : reported) report.u32(card);
        report.u32(0).text("").u32(0).text("").u32(address).text("secondary").text("").u32(0).u32(0).u32(2);
        ASSERT_TRUE(secondary.send_packet(bs2bs::kReportLocalServerInfo, report));
        taken.clear();
        while (taken.empty() && console.wait_for(bsbv::kQueryDisklessServerInfo | bsbv::kAckBit, p)) {
            taken = cards_in_list(p, source);
        }
    }

    std::string allow_ = "127.0.0.3";
    uint16_t diskless_port_ = 0;
    uint16_t block_port_ = 0;
};

// The secondary at 127.0.0.2 is the one the operator admitted.
class BsReportedCardsE2E : public BsPeersE2E {
protected:
    BsReportedCardsE2E() { allow_ = "127.0.0.2"; }
};

TEST_F(BsPeersE2E, only_allowed_peers_log_in_on_the_privileged_ports) {
    start("peers");
    if (HasFatalFailure()) return;
    struct Case {
        const char* source;
        uint32_t address;
        bool admitted;
    };
    const Case cases[] = {{"127.0.0.2", 0x7F000002, false}, {"127.0.0.3", 0x7F000003, true},
                          {"127.0.0.4", 0x7F000004, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        std::vector<char> p;

        SecondaryServerStandin server;
        ASSERT_TRUE(server.connect(kBsPort, c.source));
        if (c.admitted) {
            ASSERT_TRUE(server.login(c.address));
            ASSERT_TRUE(server.read_packet(p)) << dir_.read(out_);
            EXPECT_EQ(SecondaryServerStandin::cmd_of(p), bs2bs::kLogin | bs2bs::kAckBit);
        } else {
            EXPECT_TRUE(server.wait_closed()) << dir_.read(out_);
        }

        DiskServerStandin status;
        ASSERT_TRUE(status.connect(kDsPort, c.source));
        if (c.admitted) {
            ASSERT_TRUE(status.send_packet(bs2ds::kLogin, DiskServerBody().text("a").text("b").text("c")));
            ASSERT_TRUE(status.read_packet(p)) << dir_.read(out_);
            EXPECT_EQ(DiskServerStandin::cmd_of(p), bs2ds::kLogin | bs2ds::kAckBit);
        } else {
            EXPECT_TRUE(status.wait_closed()) << dir_.read(out_);
        }

        ControlDiskServerStandin control;
        ASSERT_TRUE(control.connect(diskless_port_, c.source));
        if (c.admitted) {
            EXPECT_NE(control.login(c.address), 0xFFFFFFFFu) << dir_.read(out_);
        } else {
            EXPECT_TRUE(control.wait_closed()) << dir_.read(out_);
        }

        // A local-sync bind of a package the server lacks: refused (5) from a PC before the
        // package is looked up; from a server, the package is unknown (2).
        BlockPeerStandin sync;
        ASSERT_TRUE(sync.connect(block_port_, c.source));
        uint8_t result = 0;
        uint32_t reason = 0;
        ASSERT_TRUE(sync.bind(424242, 1, 3, result, reason)) << dir_.read(out_);
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(reason, c.admitted ? 2u : 5u);
    }
    // The refusal says how to admit the peer.
    EXPECT_TRUE(wait_output("link from 127.0.0.2 refused: not an allowed peer (orvandel.ini [Peers] Allow"))
        << dir_.read(out_);
    stop();
}

// A server missing from the allow-list links again and again (a secondary every 2 s): on each
// port its first refusal is a Warning naming it, the rest are counted (here in one line written
// at the stop, all within the minute).
TEST_F(BsPeersE2E, a_peer_refused_again_and_again_is_told_once_then_counted) {
    start("again");
    if (HasFatalFailure()) return;
    constexpr int kLinks = 5;
    for (int i = 0; i < kLinks; ++i) {
        SecondaryServerStandin server;
        ASSERT_TRUE(server.connect(kBsPort, "127.0.0.2"));
        EXPECT_TRUE(server.wait_closed()) << dir_.read(out_);
        DiskServerStandin status;
        ASSERT_TRUE(status.connect(kDsPort, "127.0.0.2"));
        EXPECT_TRUE(status.wait_closed()) << dir_.read(out_);
    }
    stop();
    const std::string log = dir_.read(out_);
    const auto count = [&log](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    for (const char* what : {"server-to-server", "disk server"}) {
        SCOPED_TRACE(what);
        const std::string refused = std::string(what) + " link from 127.0.0.2 refused: not an allowed peer";
        EXPECT_EQ(count(refused), 1u) << log;
        EXPECT_EQ(orvtest::log_level_of(log, refused), "Warning") << log;
        // The rest counted: in one line at the stop (in more should the links have taken over a minute).
        const std::string counted = std::string(what) + " links from 127.0.0.2 refused ";
        unsigned long total = 0;
        for (size_t at = log.find(counted); at != std::string::npos; at = log.find(counted, at + 1)) {
            total += std::stoul(log.substr(at + counted.size()));
        }
        EXPECT_EQ(total, static_cast<unsigned long>(kLinks - 1)) << log;
    }
}

TEST_F(BsPeersE2E, reported_cards_never_take_this_machines_or_another_servers_address) {
    start("cards");
    if (HasFatalFailure()) return;
    ConsoleStandin console;
    console_login(console);
    if (HasFatalFailure()) return;
    SecondaryServerStandin secondary;
    // Its own address and a second card, this machine's address and the local server's card.
    const std::vector<uint32_t> reported = {0x7F000003, 0x7F000009, 0x7F000001, 0x7F000004};
    std::vector<uint32_t> cards;
    ASSERT_NO_FATAL_FAILURE(secondary_reports(console, secondary, "127.0.0.3", reported, cards));
    std::printf("reported %zu cards, %zu taken\n", reported.size(), cards.size());
    EXPECT_EQ(cards, (std::vector<uint32_t>{0x7F000003, 0x7F000009})) << dir_.read(out_);
    stop();
}

TEST_F(BsReportedCardsE2E, a_reported_card_admits_nobody) {
    start("reported");
    if (HasFatalFailure()) return;
    ConsoleStandin console;
    console_login(console);
    if (HasFatalFailure()) return;
    SecondaryServerStandin secondary;
    // The secondary reports a second card, 127.0.0.9: the address of a PC of the café.
    std::vector<uint32_t> cards;
    ASSERT_NO_FATAL_FAILURE(secondary_reports(console, secondary, "127.0.0.2", {0x7F000002, 0x7F000009}, cards));
    std::vector<char> p;
    ASSERT_EQ(cards, (std::vector<uint32_t>{0x7F000002, 0x7F000009})) << dir_.read(out_);

    // The PC logs in as a secondary and asks for the PC list.
    SecondaryServerStandin pc;
    const bool pc_on_link = pc.connect(kBsPort, "127.0.0.9") && pc.login(0x7F000009) &&
                            pc.send_packet(bs2bs::kQueryClientInfo) &&
                            pc.read_until(bs2bs::kQueryClientInfo | bs2bs::kAckBit, p);
    std::printf("PC at the reported card: server-to-server link %s\n", pc_on_link ? "served" : "refused");
    EXPECT_FALSE(pc_on_link) << dir_.read(out_);

    // Disk servers on the status port and the control link: the PC is refused; the secondary's own
    // disk server, naming the card, and this server's, from its own card, are served.
    struct Case {
        const char* source;
        uint32_t named;
        bool served;
    };
    const Case cases[] = {{"127.0.0.9", 0x7F000009, false},
                          {"127.0.0.9", 0x7F000002, false},
                          {"127.0.0.2", 0x7F000009, true},
                          {"127.0.0.4", 0x7F000001, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " naming " + std::to_string(c.named & 0xFF));
        const bool status = status_served(c.source);
        const bool control = control_served(c.source, c.named);
        std::printf("%s naming .%u: status %s, control %s\n", c.source, c.named & 0xFF,
                    status ? "served" : "refused", control ? "served" : "refused");
        EXPECT_EQ(status, c.served) << dir_.read(out_);
        EXPECT_EQ(control, c.served) << dir_.read(out_);
    }

    // The secondary itself is still served on its link.
    ASSERT_TRUE(secondary.send_packet(bs2bs::kQueryClientInfo));
    EXPECT_TRUE(secondary.read_until(bs2bs::kQueryClientInfo | bs2bs::kAckBit, p)) << dir_.read(out_);
    stop();
}

}  // namespace
