// ControlServer.ini read into the control server's settings: the IP key written back from the
// machine's addresses, the other keys with their defaults, and the port section.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "kit/Config.h"
#include "orvandel/temp_dir.h"

namespace {

using cs::Config;

// Without the file, start-up still works and the file is made holding only IP (mode 0600).
TEST(CsConfigTest, missing_file_is_made_with_ip_only) {
    orvtest::TempDir dir;
    Config c;
    c.load(dir.file("ControlServer.ini"), {"127.0.0.1", "0.0.0.0", "192.0.2.5", "192.0.2.6"});
    EXPECT_EQ(c.ip, "192.0.2.5");
    const std::string text = dir.read("ControlServer.ini");
    EXPECT_NE(text.find("[General]"), std::string::npos);
    EXPECT_NE(text.find("IP=192.0.2.5"), std::string::npos);
    // The default password asserted below exists only in memory: loading must not write defaults
    // into the new file.
    EXPECT_EQ(text.find("Password"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("ControlServer.ini").c_str(), &st), 0);
    // st_mode also carries the file type bits, so the mask leaves just the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(c.password, "579");
    EXPECT_EQ(c.quick_shut_down, 0);
    EXPECT_EQ(c.tool_port, 915);
    EXPECT_EQ(c.dhcp_port, 67);
    EXPECT_EQ(c.dhcp_broadcast, "255.255.255.255");
}

// A stored IP is overwritten by the first usable address; with only loopback addresses it stays
// and the file is not touched.
TEST(CsConfigTest, ip_written_back_only_when_the_machine_has_an_address) {
    orvtest::TempDir dir;
    // The CRLF line ends matter: the comparison below is byte for byte, so even a rewrite that
    // kept the values but changed the line ends would fail.
    const std::string original = "[General]\r\nIP=198.51.100.1\r\nPassword=\r\n";
    dir.write("ControlServer.ini", original);
    Config c;
    c.load(dir.file("ControlServer.ini"), {"127.0.0.1", "0.0.0.0"});
    EXPECT_EQ(c.ip, "198.51.100.1");
    EXPECT_EQ(dir.read("ControlServer.ini"), original);
    // With neither a file nor a usable address there is no IP to store, so load must not create
    // the file.
    Config none;
    none.load(dir.file("absent.ini"), {"127.0.0.1"});
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent.ini")));

    c.load(dir.file("ControlServer.ini"), {"192.0.2.9"});
    EXPECT_EQ(c.ip, "192.0.2.9");
    EXPECT_NE(dir.read("ControlServer.ini").find("IP=192.0.2.9"), std::string::npos);
}

TEST(CsConfigTest, key_table) {
    struct Case {
        std::string ini;
        std::function<void(const Config&)> check;
    };
    // Both Letter rows fit taking every second character without checking the separator: "C,D,E"
    // gives positions 0, 2 and 4, while "CDE" gives 0 and 2, which drops D.
    const Case cases[] = {
        {"[Debug]\nLetter=C,D,E\n", [](const Config& c) { EXPECT_EQ(c.letters, (std::vector<char>{'C', 'D', 'E'})); }},
        {"[Debug]\nLetter=CDE\n", [](const Config& c) { EXPECT_EQ(c.letters, (std::vector<char>{'C', 'E'})); }},
        {"[General]\nPassword=\n", [](const Config& c) { EXPECT_EQ(c.password, "579"); }},
        {"[General]\nPassword=abc\nQuickShutDown=7\nMainBarServerIP=1.2.3.4\n",
         [](const Config& c) {
             EXPECT_EQ(c.password, "abc");
             // The number is kept as written, not reduced to 0 or 1.
             EXPECT_EQ(c.quick_shut_down, 7);
             EXPECT_EQ(c.main_bar_server_ip, "1.2.3.4");
         }},
        {"[ServerInfor]\nVersionID=x\nKey=k\n",
         [](const Config& c) {
             EXPECT_EQ(c.version_id, 0);
             EXPECT_EQ(c.key, "k");
         }},
        {"[Ports]\nToolPort=12345\nCsPort=0\nDhcpPort=70000\nTftpPort=6969\nDhcpBroadcast=10.200.0.255\n",
         [](const Config& c) {
             EXPECT_EQ(c.tool_port, 12345);
             // Ports outside 1 to 65535 fall back to their defaults. 70000 cut to 16 bits would be
             // 4464, so the check for 67 also catches a silent wrap.
             EXPECT_EQ(c.cs_port, 916);
             EXPECT_EQ(c.dhcp_port, 67);
             EXPECT_EQ(c.tftp_port, 6969);
             EXPECT_EQ(c.dhcp_broadcast, "10.200.0.255");
         }},
        {"[Ports]\nDhcpBroadcast=everyone\n", [](const Config& c) { EXPECT_EQ(c.dhcp_broadcast, "255.255.255.255"); }},
    };
    for (const Case& k : cases) {
        // A new folder and Config for each row keep one row's values from hiding a missing default
        // in the next.
        orvtest::TempDir dir;
        dir.write("ControlServer.ini", k.ini);
        Config c;
        c.load(dir.file("ControlServer.ini"), {});
        // The checks run inside lambdas, so the trace adds the row's ini text to a failure to show
        // which row it was.
        SCOPED_TRACE(k.ini);
        k.check(c);
    }
}

}  // namespace
