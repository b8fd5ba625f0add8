// Formatters, conversions and shared tables of the console, and the primary-adapter choice in a
// network namespace made by the test.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/console_tables.h"
#include "common/formatters.h"
#include "gbk_fixtures.h"
#include "platform/net_adapters.h"

namespace {

using namespace cy::bv;

// The value is a float because the unit steps under test are done in single precision.
struct SizeCase {
    float value;
    const char* text;
};

// The single-precision unit steps: a unit is taken only while the quotient is at least 1.
TEST(Formatters, size_and_speed_steps) {
    // The input counts megabytes: 1024 gives 1 GB and 1024 × 1024 = 1048576 gives 1 TB. TB is the
    // last unit, so larger values just grow, as 4096.00 TB shows.
    for (const SizeCase& c : {SizeCase{1023, "1023.00 MB"}, SizeCase{1024, "1.00 GB"}, SizeCase{1048576, "1.00 TB"},
                              SizeCase{0, "0.00 MB"}, SizeCase{1073741824.0f * 4, "4096.00 TB"}}) {
        EXPECT_EQ(format_size(c.value), c.text) << c.value;
    }
    // The same steps starting from bytes. The large inputs are multiples of powers of two, which a
    // float holds exactly, so the expected texts do not depend on rounding.
    for (const SizeCase& c : {SizeCase{1536, "1.50 KB"}, SizeCase{5, "5.00 B"}, SizeCase{1024.0f * 1024, "1.00 MB"},
                              SizeCase{1099511627776.0f * 2048, "2048.00 TB"}}) {
        EXPECT_EQ(format_size64(c.value), c.text) << c.value;
    }
    for (const SizeCase& c : {SizeCase{1048576, "1.00 GB/S"}, SizeCase{1536, "1.50 MB/S"}, SizeCase{512, "512.00 KB/S"}}) {
        EXPECT_EQ(format_speed(c.value), c.text) << c.value;
    }
    // This variant keeps to MB whatever the size: 1048576 bytes are 1.00, and 0 stays in MB too.
    EXPECT_EQ(format_speed_mb(1048576), "1.00 MB/S");
    EXPECT_EQ(format_speed_mb(0), "0.00 MB/S");
}

TEST(Formatters, duration_texts) {
    EXPECT_EQ(format_duration(59), "59分");
    EXPECT_EQ(format_duration(60), "1小时 0分");
    EXPECT_EQ(format_duration(1439), "23小时 59分");
    // 1500 minutes are 1440 + 60: one day, one hour, no minutes. Larger units are left out while
    // they are zero, but once one is shown the smaller ones follow, even at 0.
    EXPECT_EQ(format_duration(1500), "1天 1小时 0分");
    EXPECT_EQ(format_duration(0), "0分");
}

TEST(Formatters, mac_texts) {
    // Dashes go, the case of the letters stays. Input that does not yield exactly twelve digits
    // gives empty text, which callers can take as the sign of a bad address.
    EXPECT_EQ(normalize_mac_text("00-1a-2B-3c-4D-5e"), "001a2B3c4D5e");
    EXPECT_EQ(normalize_mac_text("00:11:22"), "");
    EXPECT_EQ(normalize_mac_text(nullptr), "");
    EXPECT_EQ(normalize_mac_text("001A2B3C4D5E6"), "");  // thirteen digits
    EXPECT_EQ(format_mac_text(""), "");
    EXPECT_EQ(format_mac_text("AB"), "AB");
    EXPECT_EQ(format_mac_text("ABC"), "AB-C");
    EXPECT_EQ(format_mac_text("001A2B3C4D5E"), "00-1A-2B-3C-4D-5E");
    // A client record's MAC as the server sends it: twelve digits and four zero bytes.
    EXPECT_EQ(format_mac_text(std::string("025243010101\0\0\0\0", 16)), "02-52-43-01-01-01");
}

// A time formatted in a fixed zone: every field two digits, the given separators.
TEST(Formatters, time_text_in_utc) {
    const char* old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv. Afterwards old serves
    // only to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(format_time_text(1457341501, "-", ":"), "2016-03-07 09:05:01");
    EXPECT_EQ(format_time_text(0, "/", "."), "1970/01/01 00.00.00");
    if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
}

// Upper-casing folds ASCII letters only: the trail bytes of GBK characters stay.
TEST(Formatters, upper_case_keeps_gbk_trail_bytes) {
    EXPECT_EQ(to_upper_text("abc默认xyz"), "ABC默认XYZ");
    EXPECT_EQ(to_upper_text(""), "");
    for (const std::string& text : lumisk_test::gbk_trail_fixtures()) {
        std::string expected = text;
        for (size_t i = 0; i < expected.size(); ++i) {
            // A byte from 0x81 up leads a two-byte character, so its trail byte is skipped. Trail
            // bytes can fall within 'a' to 'z', and folding one would turn the character into
            // another.
            if (static_cast<unsigned char>(expected[i]) >= 0x81) { ++i; continue; }
            if (expected[i] >= 'a' && expected[i] <= 'z') expected[i] = static_cast<char>(expected[i] - 32);
        }
        EXPECT_EQ(to_upper_text(text), expected);
    }
}

TEST(Formatters, wide_text_decodes_gbk) {
    EXPECT_EQ(to_wstring(""), L"");
    EXPECT_EQ(to_wstring("A默认"), L"A\u9ED8\u8BA4");
    EXPECT_EQ(to_wstring("\x81\x5C").size(), 1u);
    // One bad byte empties the whole result; the valid "ab" before it is not kept.
    EXPECT_EQ(to_wstring("ab\xFF"), L"");      // a lead byte without its trail
    EXPECT_EQ(to_wstring("\x81\x7F"), L"");    // 0x7F is never a trail byte
    for (const std::string& text : lumisk_test::gbk_trail_fixtures()) EXPECT_FALSE(to_wstring(text).empty());
}

// The tables as the pages read them: values, labels and the lookup of a stored setting.
TEST(ConsoleTables, values_and_labels) {
    // Width and height are packed into one word: 0x0780 = 1920 in the high half, 0x0438 = 1080 in
    // the low half.
    EXPECT_STREQ(tables::label_of(tables::kResolutions, 0x07800438), "1920×1080 (16:9宽屏)");
    EXPECT_STREQ(tables::kResolutions[0].label, "1920×1080 (16:9宽屏)");
    EXPECT_NE(std::string(tables::kResolutions[0].label).find("\xA1\xC1"), std::string::npos);
    for (const auto& entry : tables::kResolutions) {
        const std::string label = entry.label;
        // Rebuilds the start of the label from the packed value, with the two GBK bytes of the ×
        // sign between the numbers, so a mistyped row cannot pass.
        const std::string size = std::to_string(entry.value >> 16) + "\xA1\xC1" + std::to_string(entry.value & 0xFFFF);
        EXPECT_EQ(label.rfind(size, 0), 0u) << label;
    }
    EXPECT_STREQ(tables::label_of(tables::kCacheSizes, 0), "<自动分配>");
    EXPECT_STREQ(tables::label_of(tables::kNetmasks, 0xFFFFFF00), "255.255.255.0(可容纳254台机器)");
    EXPECT_STREQ(tables::label_of(tables::kNetmasks, 0xFFFF0000), "255.255.0.0 (可容纳65534台机器)");
    // An unknown value gives a null pointer, so a caller must test the result before using it as
    // text.
    EXPECT_EQ(tables::label_of(tables::kSwitches, 7), nullptr);
    EXPECT_STREQ(tables::kShortcutKindLabels[2], "打开文件夹");
    EXPECT_STREQ(tables::kBuiltinMenuClassNames[1], "网吧热门");
    EXPECT_EQ(std::string(tables::kDefaultGroupName), "\xC4\xAC\xC8\xCF\xB7\xD6\xD7\xE9");  // GBK bytes
    // Probes both edges of the range: 25655 and 25669 are inside, their outer neighbours 25654 and
    // 25670 outside.
    EXPECT_TRUE(tables::carries_owned_payload(25655));
    EXPECT_TRUE(tables::carries_owned_payload(25669));
    EXPECT_FALSE(tables::carries_owned_payload(25654));
    EXPECT_FALSE(tables::carries_owned_payload(25670));
}

TEST(NetAdapters, route_table_gives_default_gateways) {
    // The kernel prints addresses as hex words in little-endian order, so 0102A8C0 has to be
    // turned round to 0xC0A80201. The second row has a destination other than 0 and is no default
    // route; the malformed last row must be skipped without losing the others.
    const std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "bad line\n";
    std::vector<std::pair<std::string, uint32_t>> gateways;
    platform::parse_default_gateways(table, gateways);
    ASSERT_EQ(gateways.size(), 2u);
    EXPECT_EQ(gateways[0].first, "eth0");
    EXPECT_EQ(gateways[0].second, 0xC0A80201u);  // 192.168.2.1
    EXPECT_EQ(gateways[1].first, "wlan0");
    EXPECT_EQ(gateways[1].second, 0xC0A80101u);
}

// The skip codes lie above the step numbers 10 to 20 and fit into an eight-bit exit status, so the
// parent can tell them from a failed step.
constexpr int kSkipNoNamespace = 77;
constexpr int kSkipNoInterface = 78;

// Tries fixed places instead of PATH, which may lack the sbin directories for ordinary users.
// Empty means that no executable was found.
std::string ip_program() {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return {};
}

bool run(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// In the child, inside a new network namespace: loopback alone gives false; a veth with an
// address and a default route is chosen.
int primary_adapter_in_namespace() {
    // Moves just this process into the new namespace; the commands started through run inherit it,
    // so the host's interfaces are not touched.
    if (::unshare(CLONE_NEWNET) != 0) return kSkipNoNamespace;
    const std::string ip = ip_program();
    if (ip.empty()) return kSkipNoInterface;
    if (!run(ip + " link set lo up")) return 10;
    // Recognisable values, so that a write to the outputs by a call that returns false shows up in
    // the next check.
    uint32_t a = 1, m = 2, g = 3;
    uint8_t hw[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    if (get_primary_adapter(a, m, g, hw)) return 11;
    if (a != 1 || m != 2 || g != 3 || hw[0] != 9) return 12;  // outputs untouched on false
    if (!run(ip + " link add v0 type veth peer name v1")) return kSkipNoInterface;
    if (!run(ip + " link set v0 address 02:11:22:33:44:55")) return 13;
    // Both ends are brought up because a veth has no carrier while its peer is down.
    if (!run(ip + " link set v0 up") || !run(ip + " link set v1 up")) return 14;
    if (!run(ip + " addr add 192.0.2.10/24 dev v0")) return 15;
    if (get_primary_adapter(a, m, g, hw)) return 16;  // no gateway yet
    if (!run(ip + " route add default via 192.0.2.1 dev v0")) return 17;
    if (!get_primary_adapter(a, m, g, hw)) return 18;
    if (a != 0xC000020A || m != 0xFFFFFF00 || g != 0xC0000201) return 19;
    // Six address bytes and two zeros; the last two must replace the 9s set above, so the whole
    // field of eight is written.
    const uint8_t expected[8] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0};
    for (int i = 0; i < 8; ++i) {
        if (hw[i] != expected[i]) return 20;
    }
    return 0;
}

TEST(PrimaryAdapter, veth_with_default_route_is_chosen_loopback_never) {
    // Empties the stdio buffers before the fork, so the child does not start with a copy of
    // pending output.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The scenario runs in a child so that the test process keeps its own network namespace. _exit
    // ends the child without running exit handlers or the rest of the test program there.
    if (pid == 0) ::_exit(primary_adapter_in_namespace());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    if (code == kSkipNoNamespace) GTEST_SKIP() << "cannot make a network namespace here (needs CAP_SYS_ADMIN)";
    if (code == kSkipNoInterface) GTEST_SKIP() << "cannot make a veth interface in the namespace";
    EXPECT_EQ(code, 0) << "step " << code << " of the namespace scenario failed";
}

}  // namespace
