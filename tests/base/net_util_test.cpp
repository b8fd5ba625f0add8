/*
 * Checks IPv4 text parsing and formatting, name resolution and the listing of local addresses.
 * Parsing and formatting are tested against fixed values, while the other tests depend on the
 * resolver and network setup of the machine they run on.
 */
#include "base/net_util.h"

#include <gtest/gtest.h>

namespace {

// Dotted text of four 0..255 fields only; the value is most significant byte first.
TEST(NetUtil, parse_ipv4_accepts_only_four_octets) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"192.168.1.10", true, 0xC0A8010A},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"010.0.0.1", true, 0x0A000001},
        {"192.168.1", false, 0},
        {"10.0.0.300", false, 0},
        {"256.0.0.1", false, 0},
        {"1.2.3.4x", false, 0},
        {"1.2.3.4 ", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1..3.4", false, 0},
        {"+1.2.3.4", false, 0},
        {"1.2.3.0004", false, 0},
        {"abc", false, 0},
        {"", false, 0},
    };
    // A leading zero does not mean octal: "010" is read as 10, giving 0x0A. A field of four digits
    // is refused even when its value is small, as in "0004".
    for (const auto& c : cases) {
        // The preset value shows that a refused text leaves the output untouched.
        uint32_t value = 0x12345678;
        EXPECT_EQ(base::parse_ipv4(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 0x12345678u) << c.text;
    }
}

// In 0xC0A8010A the bytes C0, A8, 01 and 0A become 192, 168, 1 and 10.
TEST(NetUtil, format_ipv4_most_significant_byte_first) {
    EXPECT_EQ(base::format_ipv4(0xC0A8010A), "192.168.1.10");
    EXPECT_EQ(base::format_ipv4(0), "0.0.0.0");
    EXPECT_EQ(base::format_ipv4(0xFFFFFFFF), "255.255.255.255");
}

// Names resolve through the resolver (loopback only); unknown names give "".
TEST(NetUtil, host_to_ip_resolves_loopback_names) {
    EXPECT_EQ(base::host_to_ip("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(base::host_to_ip("localhost"), "127.0.0.1");
    // The .invalid top-level domain is reserved, so this name never resolves in public DNS.
    EXPECT_EQ(base::host_to_ip("no-such-host.invalid"), "");
    EXPECT_EQ(base::host_to_ip(""), "");
}

// The local addresses are dotted IPv4 texts; the first one is get_local_ip.
TEST(NetUtil, local_addresses_are_dotted_ipv4) {
    EXPECT_FALSE(base::get_host_name().empty());
    std::vector<std::string> all;
    // A machine without an IPv4 address skips the rest instead of failing.
    if (!base::get_local_ips(all)) GTEST_SKIP() << "no IPv4 address on this machine";
    for (const auto& ip : all) {
        uint32_t value;
        EXPECT_TRUE(base::parse_ipv4(ip, &value)) << ip;
    }
    EXPECT_EQ(base::get_local_ip(), all.front());
}

}  // namespace
