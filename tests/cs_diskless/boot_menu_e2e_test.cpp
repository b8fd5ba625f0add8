// The real server program answers a booting PC from what its stand-in peers told it: the boot
// menu names come from a stand-in disk server's image list, drawn with the boot folder's dot
// fonts (synthetic ones here, so every byte of the bitmap is known), and a driver request that
// teaches the store a new device pushes the device list to a logged-in stand-in console.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bs2ds/bs2ds_packet_io.h"
#include "bsbv/bsbv_packet_io.h"
#include "bv/bv_server.h"
#include "commudp/commudp_packet_io.h"
#include "peers/boot_loader_standin.h"
#include "peers/control_disk_server_standin.h"
#include "peers/disk_server_standin.h"
#include "support/eventually.h"

namespace {

using peers::BootAnswer;
using peers::BootLoaderStandin;
using peers::ControlDiskServerStandin;
using peers::LeBytes;
using peers::LeReader;
using peers::StandinImage;
namespace bs2ds = pkt::bs2ds;
namespace bsbv = pkt::bsbv;
namespace commudp = pkt::commudp;

constexpr uint32_t kLocalIp = 0x7F000001;
constexpr uint32_t kPcIp = 0x7F000015;  // 127.0.0.21
constexpr uint32_t kGb2312Rows = 87;
constexpr uint32_t kGb2312Columns = 94;

// An ASCII glyph is 16 bytes of its own character code.
std::string ascii_font() {
    std::string font;
    for (int c = 32; c <= 126; ++c) font += std::string(16, static_cast<char>(c));
    return font;
}

// A GB2312 glyph is 32 bytes counting up from its own index.
std::string hanzi_glyph(uint32_t index) {
    std::string glyph(32, '\0');
    for (uint32_t k = 0; k < 32; ++k) glyph[k] = static_cast<char>((index * 3 + k) & 0xFF);
    return glyph;
}
std::string hanzi_font() {
    std::string font;
    for (uint32_t i = 0; i < kGb2312Rows * kGb2312Columns; ++i) font += hanzi_glyph(i);
    return font;
}

// The boot menu draws a GB2312 character column by column: the glyph's even bytes, then its odd.
std::string hanzi_dots(uint8_t b1, uint8_t b2) {
    const std::string glyph = hanzi_glyph((b1 - 0xA1u) * kGb2312Columns + (b2 - 0xA1u));
    std::string dots;
    for (size_t k = 0; k < 32; k += 2) dots += glyph[k];
    for (size_t k = 1; k < 32; k += 2) dots += glyph[k];
    return dots;
}
std::string ascii_dots(const std::string& text) {
    std::string dots;
    for (char c : text) dots += std::string(16, c);
    return dots;
}

class BootMenuE2E : public bv_server::ServerFixture {
protected:
    void SetUp() override {
        test_server_.options.ini = orvtest::ServerIni{.enable_server = 0, .local_ip = "127.0.0.1"};
        ServerFixture::SetUp();
        diskless_port_ = orvtest::free_loopback_port();
        common_udp_port_ = orvtest::free_loopback_port();
        ASSERT_NE(diskless_port_, 0);
        ASSERT_NE(common_udp_port_, 0);
        dir_.write("ControlServer.ini", "[Ports]\nToolPort=" + std::to_string(orvtest::free_loopback_port()) +
                                            "\nDisklessPort=" + std::to_string(diskless_port_) +
                                            "\nCommonUdpPort=" + std::to_string(common_udp_port_) + "\n");
        std::filesystem::create_directories(dir_.file("pnp/boot"));
        dir_.write("pnp/boot/EZK16", ascii_font());
        dir_.write("pnp/boot/HZK16", hanzi_font());
    }

    // A first run makes data.db; the PC's row goes in while the server is down.
    void register_pc(const std::string& disk_id) {
        ASSERT_NO_FATAL_FAILURE(start("first"));
        ASSERT_NO_FATAL_FAILURE(stop());
        ASSERT_EQ(sqlite("insert into cs_client_info(client_name, client_mac, client_ip, client_state, disk_id) "
                         "values ('pc21', '020000000021', " +
                         std::to_string(kPcIp) + ", 0, " + disk_id + ");"),
                  "");
    }

    BootAnswer ask(uint32_t cmd, const std::string& body) {
        BootLoaderStandin pc("127.0.0.21");
        EXPECT_TRUE(pc.ok());
        EXPECT_TRUE(pc.send(common_udp_port_, cmd, body, 7, 9));
        BootAnswer a;
        EXPECT_TRUE(pc.receive(a)) << std::hex << cmd << "\n" << dir_.read(out_);
        return a;
    }

    uint16_t diskless_port_ = 0;
    uint16_t common_udp_port_ = 0;
};

TEST_F(BootMenuE2E, menu_names_come_from_the_disk_servers_image_list) {
    // Image 301, its configuration 10 and a restore point 11 under it; the PC boots node 11.
    ASSERT_NO_FATAL_FAILURE(register_pc(std::to_string((301u << 16) + 11)));
    ASSERT_NO_FATAL_FAILURE(start("menu"));

    // Before any disk server has told its list, the menu names the disk but draws nothing.
    BootAnswer a = ask(commudp::kGetMutipleImages, "");
    {
        LeReader r(a.body);
        EXPECT_EQ(r.u32(), kLocalIp);
        EXPECT_EQ(r.u16(), common_udp_port_);
        EXPECT_EQ(r.u16(), common_udp_port_);
        r.u32();  // wait seconds
        ASSERT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.u32(), (301u << 16) + 11);
        EXPECT_EQ(r.text(), "");
        EXPECT_TRUE(r.ok() && r.at_end());
    }

    ControlDiskServerStandin local;
    ASSERT_TRUE(local.connect(diskless_port_, "127.0.0.1"));
    ASSERT_EQ(local.login(kLocalIp), 1u) << dir_.read(out_);
    StandinImage image;
    image.image_id = 301;
    image.number = 4;
    image.name = "系统";  // GBK CF B5 CD B3
    image.path = "E:\\img\\sys.vhd";
    image.groups = {{{10, 1, 3, 0, 11, "Win7", ""}, {11, 2, 3, 0, 0, "r11", ""}}};
    ASSERT_TRUE(local.send_images({image}, kLocalIp, 1));
    // The list is taken on the disk server's link, apart from everything the test could wait
    // for: the menu is asked again until it draws something.
    // "系统[Win7]": the configuration's name is the one drawn for every node under it.
    const std::string drawn = hanzi_dots(0xCF, 0xB5) + hanzi_dots(0xCD, 0xB3) + ascii_dots("[Win7]");
    std::string text;
    uint32_t entries = 0;
    support::eventually(
        [&] {
            a = ask(commudp::kGetMutipleImages, "");
            LeReader r(a.body);
            EXPECT_EQ(r.u32(), kLocalIp);
            r.raw(8);
            entries = r.u32();
            if (entries != 1u) return true;  // a wrong menu: no use asking again
            EXPECT_EQ(r.u32(), (301u << 16) + 11);
            text = r.text();
            EXPECT_TRUE(r.ok() && r.at_end());
            return !text.empty();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(50));
    ASSERT_EQ(entries, 1u);
    EXPECT_EQ(text, drawn) << dir_.read(out_);

    // The PC picks it (kept for the boot that follows); an address without a record is refused.
    EXPECT_EQ(ask(commudp::kSetSelectImage, LeBytes().u32((301u << 16) + 11).bytes()).words[4], 0u);
    BootLoaderStandin stranger("127.0.0.99");
    ASSERT_TRUE(stranger.send(common_udp_port_, commudp::kSetSelectImage, LeBytes().u32(1).bytes()));
    ASSERT_TRUE(stranger.receive(a));
    EXPECT_EQ(a.words[4], 1u);
    ASSERT_NO_FATAL_FAILURE(stop());
}

TEST_F(BootMenuE2E, a_driver_request_pushes_the_device_list_to_consoles) {
    std::filesystem::create_directories(dir_.file("PNP/6.1_x64/drv"));
    dir_.write("PNP/6.1_x64/PnpFirst.xml",
               "<PNPInfoFirst><VenDev><VenDevID>283935080</VenDevID><SubVenDevID>0</SubVenDevID><RevisionID>0"
               "</RevisionID><NetworkCarName>RTL8168</NetworkCarName><ID>7</ID></VenDev></PNPInfoFirst>");
    dir_.write("PNP/6.1_x64/PnpSecond.xml",
               "<PNPInfoSecond><SecondIndex><ID>7</ID><RegFileNameNod></RegFileNameNod><DevInfor><ServerName>rt"
               "</ServerName><GroupName>NDIS</GroupName><SysFileName><FileName>drv\\rt.sys</FileName></SysFileName>"
               "</DevInfor></SecondIndex></PNPInfoSecond>");
    dir_.write("PNP/6.1_x64/drv/rt.sys", "driver");
    ASSERT_NO_FATAL_FAILURE(register_pc("0"));
    ASSERT_NO_FATAL_FAILURE(start("pnp"));
    peers::ConsoleStandin console;
    ASSERT_NO_FATAL_FAILURE(console_login(console));

    // 0x10EC:0x8168, no subsystem, revision 0, 6.1 64-bit.
    const BootAnswer a =
        ask(commudp::kPnpGetDeviceInfor, BootLoaderStandin::pnp_device(0x10EC, 0x8168, 0, 0, 6, 1, 64));
    EXPECT_EQ(a.words[4], 0u);
    LeReader answer(a.body);
    EXPECT_EQ(answer.text(), "RTL8168");
    std::vector<char> p;
    ASSERT_TRUE(console.wait_for(bsbv::kQueryClientPnpInfo | bsbv::kAckBit, p)) << dir_.read(out_);
    peers::ConsoleReader r(p);
    ASSERT_EQ(r.u32(), 1u);
    // Wire order: driver flag, last client, name, system, revision, subsystem, vendor/device.
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), kPcIp);
    EXPECT_EQ(r.text(), "RTL8168");
    r.u32();
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), 283935080u);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(dir_.read("LPNP/6.1_x64/10EC8168000000/rt.sys"), "driver");
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The first discover of a booting PC against the real program, the café's only server and the
// disk server (EnableServer 2) of the image that a stand-in disk server reports complete: a known
// PC and one in admin mode get whole golden answers, a disabled and an unknown PC nothing.
TEST_F(BootMenuE2E, discovers_of_known_admin_disabled_and_unknown_pcs) {
    const uint16_t status_port = orvtest::free_loopback_port();
    dir_.write("orvandel.ini", "[Main]\nType=1\nConverType=0\nEnableServer=2\nServerState=2\nLocalServerIp=127.0.0.1\n"
                               "Dslistenport=" + std::to_string(status_port) + "\n");
    dir_.write("disklesscfg.ini", "[ServerIP]\n127.0.0.1=0\n");
    ASSERT_NO_FATAL_FAILURE(register_pc(std::to_string((301u << 16) + 11)));
    ASSERT_EQ(sqlite("insert into cs_client_info(client_name, client_mac, client_ip, client_state, client_type, disk_id) "
                     "values ('pc22', '020000000022', " + std::to_string(kPcIp + 1) + ", 1, 0, " +
                     std::to_string((301u << 16) + 11) + "), ('pc23', '020000000023', " + std::to_string(kPcIp + 2) +
                     ", 0, 1, " + std::to_string((301u << 16) + 11) + ");"),
              "");
    ASSERT_NO_FATAL_FAILURE(start("discover"));
    ControlDiskServerStandin local;
    ASSERT_TRUE(local.connect(diskless_port_, "127.0.0.1"));
    ASSERT_EQ(local.login(kLocalIp), 1u) << dir_.read(out_);
    StandinImage image;
    image.image_id = 301;
    image.number = 4;
    image.name = "win7";
    image.path = "E:\\img\\win7.vhd";
    image.groups = {{{10, 1, 3, 0, 11, "base", ""}, {11, 2, 3, 0, 0, "r11", ""}}};
    ASSERT_TRUE(local.send_images({image}, kLocalIp, 1));
    peers::ConsoleStandin console;
    ASSERT_NO_FATAL_FAILURE(console_login(console));
    std::vector<char> p;
    ASSERT_TRUE(console.send_packet(bsbv::kQueryDiskInfors));
    ASSERT_TRUE(console.wait_for(bsbv::kQueryDiskInfors | bsbv::kAckBit, p)) << dir_.read(out_);
    // The disk server reports on its status link that it runs: this server takes the state of its ini.
    peers::DiskServerStandin status;
    ASSERT_TRUE(status.connect(status_port));
    ASSERT_TRUE(status.send_packet(bs2ds::kLogin, peers::DiskServerBody().text("ds").text("b").text("c")));
    ASSERT_TRUE(status.read_packet(p));
    ASSERT_TRUE(
        status.send_packet(bs2ds::kReportDisklessState, peers::DiskServerBody().u32(0).u32(0).text("")));

    // An entry: address, the two ports, six reserved bytes.
    const auto entry = [](uint32_t ip, uint16_t port) { return LeBytes().u32(ip).u16(port).u16(port).fixed("", 6).bytes(); };
    const struct {
        const char* from;
        char mac_last;
        uint32_t flags;  // 0: no answer
    } cases[] = {{"127.0.0.21", 0x21, 0x80}, {"127.0.0.23", 0x23, 0x81}, {"127.0.0.22", 0x22, 0}, {"127.0.0.99", 0x77, 0}};
    for (const auto& c : cases) {
        BootLoaderStandin pc(c.from);
        std::string mac("\x02\0\0\0\0\0", 6);
        mac[5] = c.mac_last;
        ASSERT_TRUE(pc.send(common_udp_port_, commudp::kClientDiscover1,
                            BootLoaderStandin::discover(mac, 0, 2048), 7, 9));
        if (c.flags == 0) {
            // Disabled and unknown PCs get nothing: the next datagram answers a tool discover.
            ASSERT_TRUE(pc.send(common_udp_port_, commudp::kDisklessServerDiscover, ""));
            BootAnswer a;
            ASSERT_TRUE(pc.receive(a));
            EXPECT_EQ(a.words[1], commudp::kDisklessServerDiscover | commudp::kAckBit) << c.from;
            continue;
        }
        // The state report is taken on the server's own thread: ask again until it has been.
        BootAnswer a;
        bool answered = pc.receive(a, 1000);
        for (int attempt = 0; !answered && attempt < 10; ++attempt) {
            ASSERT_TRUE(pc.send(common_udp_port_, commudp::kClientDiscover1,
                                BootLoaderStandin::discover(mac, 0, 2048), 7, 9));
            answered = pc.receive(a, 1000);
        }
        ASSERT_TRUE(answered) << c.from << "\n" << dir_.read(out_);
        // Flags, the boot disk, this control server, then the one disk server's card.
        const std::string body = LeBytes()
                                     .u32(c.flags)
                                     .u32(301)
                                     .u32(11)
                                     .raw(entry(kLocalIp, common_udp_port_))
                                     .u32(1)
                                     .raw(entry(kLocalIp, 910))
                                     .bytes();
        EXPECT_EQ(a.datagram, LeBytes().u32(7).u32(0x80000002).u32(static_cast<uint32_t>(24 + body.size())).u32(0)
                                  .u32(0).u32(9).raw(body).bytes())
            << c.from;
    }
    ASSERT_NO_FATAL_FAILURE(stop());
}

}  // namespace
