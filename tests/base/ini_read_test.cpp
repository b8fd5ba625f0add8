#include "base/ini_read.h"

#include <gtest/gtest.h>

#include "platform/test_temp_dir.h"

namespace {

// The string read clears its output, keeps at most 4095 bytes and reports empty as nothing read.
TEST(IniRead, ini_read_string_limits_and_results) {
    orv_test::TempDir dir;
    const std::string path = dir.file("orvandel.ini");
    orv_test::write_bytes(path,
                          "[Main]\nMainServerIp=10.0.0.1\nEmpty=\nLong=" + std::string(5000, 'x') + "\n");
    std::string out = "old";
    EXPECT_TRUE(base::ini_read_string(path, "main", "mainserverip", out));
    EXPECT_EQ(out, "10.0.0.1");
    EXPECT_FALSE(base::ini_read_string(path, "Main", "Empty", out));
    EXPECT_EQ(out, "");
    out = "old";
    EXPECT_FALSE(base::ini_read_string(path, "Main", "Missing", out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(base::ini_read_string(path, "Main", "Long", out));
    EXPECT_EQ(out.size(), 4095u);
}

// Section keys are appended in file order, within the 64 KiB list buffer.
TEST(IniRead, ini_read_section_keys_appends_in_order_within_buffer) {
    orv_test::TempDir dir;
    const std::string path = dir.file("safecentercfg.ini");
    std::string text = "[ProcessDeny]\n\xd3\xce\xcf\xb7.exe=\nb.exe=\n[Big]\n";
    for (int i = 0; i < 10000; ++i) text += "key" + std::to_string(100000 + i) + "=\n";  // 10 bytes each
    orv_test::write_bytes(path, text);
    std::vector<std::string> keys{"kept"};
    base::ini_read_section_keys(path, "processdeny", keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"kept", "\xd3\xce\xcf\xb7.exe", "b.exe"}));
    std::vector<std::string> big;
    base::ini_read_section_keys(path, "Big", big);
    EXPECT_EQ(big.size(), 6553u);  // 6553 * 10 bytes + final terminator fit in 65535
    EXPECT_EQ(big.back(), "key106552");
}

}  // namespace
