// The pure parts of the client agent service: the wake-on-LAN packet and its destination, the
// boot-task file extension rule and the session MAC text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "bc/AgentContext.h"
#include "bc/BtClient.h"
#include "bc/WakeOnLan.h"

namespace {

using cybs::client::WakeOnLan;

// The magic packet for 00-11-22-33-44-55 is six 0xFF and the MAC sixteen times (bytes by hand).
TEST(WakeOnLanTest, magic_packet_is_six_ff_and_sixteen_macs) {
    std::vector<uint8_t> expected = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 16; ++i) {
        for (uint8_t b : {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}) expected.push_back(b);
    }
    ASSERT_EQ(expected.size(), 102u);
    EXPECT_EQ(WakeOnLan::magic_packet({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}), expected);
}

// The destination is the PC's subnet broadcast (ip OR NOT mask).
TEST(WakeOnLanTest, destination_is_the_directed_broadcast_of_the_subnet) {
    struct Case {
        const char* ip;
        const char* mask;
        const char* expected;
    };
    const Case cases[] = {{"192.168.1.20", "255.255.255.0", "192.168.1.255"},
                          {"192.168.1.20", "255.255.0.0", "192.168.255.255"},
                          {"10.1.2.3", "255.255.255.255", "10.1.2.3"}};
    for (const Case& c : cases) {
        const uint32_t b = WakeOnLan::directed_broadcast(cybs::client::parse_client_ip(c.ip),
                                                         cybs::client::parse_client_ip(c.mask));
        EXPECT_EQ(cybs::client::ip_text(b), c.expected) << c.ip << "/" << c.mask;
    }
}

// A boot-task file's extension counts only when a '\' stands before its last dot.
TEST(BootTaskTest, extension_needs_a_backslash_before_the_last_dot) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {{"D:\\tools\\run.bat", "bat"}, {"D:\\tools\\a.b.cmd", "cmd"}, {"run.bat", ""},
                          {"D:\\tools.d\\run", "d\\run"}, {"D:\\tools\\run", ""}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(cybs::client::BtClient::boot_file_extension(c.name), c.expected) << c.name;
}

// Unparsable peer addresses become 0xFFFFFFFF; the MAC text is 12 upper-case digits and 4 NULs.
TEST(AgentContextTest, address_parse_and_mac_text) {
    EXPECT_EQ(cybs::client::parse_client_ip("127.0.0.1"), 0x7F000001u);
    EXPECT_EQ(cybs::client::parse_client_ip("::1"), 0xFFFFFFFFu);
    EXPECT_EQ(cybs::client::parse_client_ip(""), 0xFFFFFFFFu);
    const uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    EXPECT_EQ(cybs::client::session_mac_text(cs::ClientMac::from_bytes(mac)), std::string("001A2B3C4D5E\0\0\0\0", 16));
}

}  // namespace

namespace {

// The wake-on-LAN target comes from the ini; absent or invalid values keep the defaults.
TEST(WakeOnLanTest, settings_come_from_the_ini_with_defaults) {
    char pattern[] = "/tmp/bc-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string ini = dir + "/orvandel.ini";
    auto write = [&](const std::string& text) {
        FILE* f = std::fopen(ini.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    write("[WakeOnLan]\r\nHost=127.0.0.1\r\nPort=4000\r\n");
    auto s = cybs::client::WakeOnLanSettings::from_ini(ini);
    EXPECT_EQ(s.host, "127.0.0.1");
    EXPECT_EQ(s.port, 4000);
    write("[WakeOnLan]\r\nPort=70000\r\n");
    s = cybs::client::WakeOnLanSettings::from_ini(ini);
    EXPECT_EQ(s.host, "");
    EXPECT_EQ(s.port, 40000);
    std::remove(ini.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
