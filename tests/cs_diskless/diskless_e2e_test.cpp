// The real server program with stand-in disk servers on 127.0.0.1 (the local one) and 127.0.0.2
// and up, and a stand-in console: log-ins with their list types, the local image list reaching
// the console, the relays, and a refused log-in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "ctr2dls/ctr2dls_packet_io.h"
#include "ctr2upd/ctr2upd_packet_io.h"
#include "bv/bv_server.h"
#include "orvandel/server_net.h"
#include "peers/control_disk_server_standin.h"
#include "peers/tool_standin.h"
#include "support/eventually.h"

namespace {

using peers::ControlDiskServerStandin;
using peers::LeBody;
using peers::StandinImage;
namespace bsbv = pkt::bsbv;
namespace ctr2dls = pkt::ctr2dls;
namespace ctr2upd = pkt::ctr2upd;

constexpr uint32_t kLocalIp = 0x7F000001;

class DisklessE2E : public bv_server::ServerFixture {
protected:
    void SetUp() override {
        test_server_.options.ini =
            orvtest::ServerIni{.enable_server = 0, .local_ip = "127.0.0.1", .allow = "127.0.0.2;127.0.0.3"};
        ServerFixture::SetUp();
        diskless_port_ = orvtest::free_loopback_port();
        ASSERT_NE(diskless_port_, 0);
        dir_.write("ControlServer.ini", "[Ports]\nToolPort=" + std::to_string(orvtest::free_loopback_port()) +
                                            "\nDisklessPort=" + std::to_string(diskless_port_) + "\n");
    }

    uint32_t login(ControlDiskServerStandin& ds, const std::string& source, uint32_t address) {
        if (!ds.connect(diskless_port_, source)) return 0xEEEEEEEE;
        return ds.login(address);
    }

    uint16_t diskless_port_ = 0;
};

TEST_F(DisklessE2E, disk_servers_and_a_console) {
    start("diskless");
    peers::ConsoleStandin console;
    console_login(console);

    ControlDiskServerStandin local, second, third, liar;
    EXPECT_EQ(login(local, "127.0.0.1", kLocalIp), 1u) << dir_.read(out_);
    EXPECT_EQ(login(second, "127.0.0.2", 0x7F000002), 2u);
    EXPECT_EQ(login(third, "127.0.0.3", 0x7F000003), 2u);
    ASSERT_TRUE(liar.connect(diskless_port_, "127.0.0.4"));
    ASSERT_TRUE(liar.send_packet(ControlDiskServerStandin::kLogin, LeBody().u32(0x7F000005)));
    EXPECT_TRUE(liar.wait_closed());

    // The local list: every other server is asked for its list to compare.
    StandinImage image;
    image.image_id = 301;
    image.number = 4;
    image.name = "win7";
    image.path = "E:\\img\\win7.vhd";
    image.groups = {{{10, 1, 3, 0, 11, "base", "n"}, {11, 2, 3, 0, 0, "r11", ""}, {12, 2, 3, 1, 0, "hid", ""}}};
    ASSERT_TRUE(local.send_images({image}, kLocalIp, 1));
    std::vector<char> p;
    for (ControlDiskServerStandin* other : {&second, &third}) {
        ASSERT_TRUE(other->wait_for(ControlDiskServerStandin::kGetImageInfor, p));
        EXPECT_EQ(ControlDiskServerStandin::word(p, 5), 2u);
    }
    ASSERT_TRUE(console.wait_for(bsbv::kQueryDiskInfors | bsbv::kAckBit, p));
    // The console asks for the list itself.
    ASSERT_TRUE(console.send_packet(bsbv::kQueryDiskInfors));
    ASSERT_TRUE(console.wait_for(bsbv::kQueryDiskInfors | bsbv::kAckBit, p)) << dir_.read(out_);
    peers::ConsoleReader r(p);
    EXPECT_EQ(r.u32(), kLocalIp);
    ASSERT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 301u);
    EXPECT_EQ(r.text(), "win7");
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 4u);
    EXPECT_EQ(r.text(), "E:\\img");
    ASSERT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 10u);
    EXPECT_EQ(r.u32(), 11u);
    EXPECT_EQ(r.u32(), 2u);  // the hidden node left out

    // The second server lacks the image: it gets its jobs.
    ASSERT_TRUE(second.send_images({}, 0x7F000002, 2));
    ASSERT_TRUE(second.wait_for(ctr2dls::kQueryDsDiskSyncInfors, p));

    // Relays of a disk server's answers.
    ASSERT_TRUE(third.send_packet(ctr2dls::kQueryClientCurrentInfor | ctr2dls::kAckBit,
                                  LeBody().u32(0).u32(1).u32(1).u32(2).u32(3).u32(4).u32(5)));
    ASSERT_TRUE(console.wait_for(bsbv::kClientCurrentInfor | bsbv::kAckBit, p));
    ASSERT_TRUE(
        third.send_packet(ctr2dls::kQueryHardDiskInfors | ctr2dls::kAckBit, LeBody().u32(0).u32(0x7F000003)));
    ASSERT_TRUE(console.wait_for(bsbv::kDiskInfo | bsbv::kAckBit, p));

    // The local server leaves: the console's list is empty (earlier pushes come first).
    local.disconnect();
    bool emptied = false;
    while (!emptied && console.wait_for(bsbv::kQueryDiskInfors | bsbv::kAckBit, p)) {
        peers::ConsoleReader list(p);
        emptied = list.u32() == 0 && list.u32() == 0;
    }
    EXPECT_TRUE(emptied);
    stop();
}

// A stop with a disk server, an uploader and a tool linked ends the control server's services
// while the network still runs: each peer sees its link closed, the control server says it has
// stopped, and the program ends cleanly (the pool's timers no longer reach the network library).
TEST_F(DisklessE2E, stop_with_disk_server_uploader_and_tool_linked) {
    const uint16_t tool_port = orvtest::free_loopback_port();
    const uint16_t uploader_port = orvtest::free_loopback_port();
    ASSERT_NE(tool_port, 0);
    ASSERT_NE(uploader_port, 0);
    dir_.write("ControlServer.ini", "[General]\nPassword=579pw\n[Ports]\nToolPort=" + std::to_string(tool_port) +
                                        "\nDisklessPort=" + std::to_string(diskless_port_) +
                                        "\nUploaderPort=" + std::to_string(uploader_port) + "\n");
    start("stop_linked");
    ControlDiskServerStandin disk_server, uploader;
    EXPECT_EQ(login(disk_server, "127.0.0.1", kLocalIp), 1u) << dir_.read(out_);
    ASSERT_TRUE(uploader.connect(uploader_port, "127.0.0.2"));
    std::vector<char> field(32, '\0');
    const std::string password = "579pw";
    std::copy(password.begin(), password.end(), field.begin());
    ASSERT_TRUE(uploader.send_packet(ctr2upd::kLogin, LeBody().raw(field)));
    std::vector<char> p;
    ASSERT_TRUE(uploader.wait_for(ctr2upd::kLogin | ctr2upd::kAckBit, p)) << dir_.read(out_);
    peers::ToolStandin tool;
    ASSERT_TRUE(tool.connect(tool_port));
    ASSERT_TRUE(tool.send_packet(peers::ToolStandin::kLogin));
    ASSERT_TRUE(tool.read_packet(p));
    stop();
    EXPECT_TRUE(disk_server.wait_closed());
    EXPECT_TRUE(uploader.wait_closed());
    EXPECT_TRUE(tool.wait_closed());
    const std::string out = dir_.read(out_);
    const size_t stopped = out.find("control server stopped");
    EXPECT_NE(stopped, std::string::npos) << out;
    EXPECT_LT(stopped, out.find("]|server stopped")) << out;
}

// A fresh install has no diskless administrator password: an uploader's empty password is
// refused (4096) and the log says why.
TEST_F(DisklessE2E, uploader_with_empty_password_refused_until_one_is_set) {
    const uint16_t uploader_port = orvtest::free_loopback_port();
    ASSERT_NE(uploader_port, 0);
    dir_.write("ControlServer.ini", "[Ports]\nToolPort=" + std::to_string(orvtest::free_loopback_port()) +
                                        "\nDisklessPort=" + std::to_string(diskless_port_) +
                                        "\nUploaderPort=" + std::to_string(uploader_port) + "\n");
    start("uploader");
    if (HasFatalFailure()) return;
    ControlDiskServerStandin up;
    ASSERT_TRUE(up.connect(uploader_port, "127.0.0.2"));
    ASSERT_TRUE(up.send_packet(ctr2upd::kLogin, LeBody().raw(std::vector<char>(32, '\0'))));
    std::vector<char> p;
    ASSERT_TRUE(up.wait_for(ctr2upd::kLogin | ctr2upd::kAckBit, p)) << dir_.read(out_);
    EXPECT_EQ(ControlDiskServerStandin::word(p, 4), 4096u);
    EXPECT_TRUE(support::eventually(
        [&] { return dir_.read(out_).find("no diskless administrator password is set") != std::string::npos; },
        std::chrono::seconds(20), std::chrono::milliseconds(50)))
        << dir_.read(out_);
    stop();
}

}  // namespace
