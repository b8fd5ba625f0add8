// Who may open the privileged links of the real server program: the server-to-server listener,
// the disk servers' status port and their control link, and local-sync binds (link kind 3) on
// the block server. A PC of the café's subnet (127.0.0.2 here) is refused, with a log line naming
// the setting that admits it; an address of orvandel.ini [Peers] Allow (127.0.0.3) and a card of
// the server list (127.0.0.4, a ServerIP of disklesscfg.ini) are taken.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bv/bv_server.h"
#include "peers/block_peer_standin.h"
#include "peers/control_disk_server_standin.h"
#include "peers/disk_server_standin.h"
#include "peers/secondary_server_standin.h"

namespace {

using peers::BlockPeerStandin;
using peers::ControlDiskServerStandin;
using peers::DiskServerBody;
using peers::DiskServerStandin;
using peers::SecondaryServerStandin;

constexpr uint16_t kBsPort = 8890;
constexpr uint16_t kDsPort = 8809;

class BsPeersE2E : public bv_server::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        orvtest::LoopbackConfig config;
        ASSERT_TRUE(orvtest::make_loopback_config(config));
        console_port_ = config.console_port;
        block_port_ = config.bsp2p_port;
        dir_.write("config.xml", config.xml);
        dir_.write("orvandel.ini",
                   "[Main]\nType=1\nConverType=0\nLocalServerIp=127.0.0.1\n[Peers]\nAllow=127.0.0.3\n");
        dir_.write("disklesscfg.ini", "[ServerIP]\n127.0.0.4=0\n");
        diskless_port_ = orvtest::free_loopback_port();
        ASSERT_NE(diskless_port_, 0);
        dir_.write("ControlServer.ini", "[Ports]\nToolPort=" + std::to_string(orvtest::free_loopback_port()) +
                                            "\nDisklessPort=" + std::to_string(diskless_port_) + "\n");
    }

    // True when the server's output holds `text` within a generous deadline.
    bool wait_output(const std::string& text) {
        for (int i = 0; i < 400; ++i) {
            if (dir_.read(out_).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    uint16_t diskless_port_ = 0;
    uint16_t block_port_ = 0;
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
            EXPECT_EQ(SecondaryServerStandin::cmd_of(p), 0x80000001u);
        } else {
            EXPECT_TRUE(server.wait_closed()) << dir_.read(out_);
        }

        DiskServerStandin status;
        ASSERT_TRUE(status.connect(kDsPort, c.source));
        if (c.admitted) {
            ASSERT_TRUE(status.send_packet(0x1, DiskServerBody().text("a").text("b").text("c")));
            ASSERT_TRUE(status.read_packet(p)) << dir_.read(out_);
            EXPECT_EQ(DiskServerStandin::cmd_of(p), 0x80000001u);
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

}  // namespace
