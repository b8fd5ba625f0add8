// Boot-file scrambling and the disk-name bitmaps over synthetic fonts in a boot folder whose
// name differs in case from "PNP\boot".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/DiskNamePrase.h"
#include "kit/ScrambleBootFileData.h"
#include "orvandel/temp_dir.h"

namespace {

using cs::DiskInfoMap;
using cs::DiskNamePrase;

TEST(ScrambleTest, zero_bytes_give_the_key_and_twice_gives_the_input) {
    std::vector<uint8_t> zeros(11, 0), out(11);
    cs::ScrambleBootFileData(zeros.data(), out.data(), out.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string("vorpantgem\0", 11));
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> once(data.size()), twice(data.size());
    cs::ScrambleBootFileData(data.data(), once.data(), data.size());
    EXPECT_NE(once, data);
    EXPECT_EQ(once[10], data[10]);  // every eleventh byte meets the key's zero
    cs::ScrambleBootFileData(once.data(), twice.data(), data.size());
    EXPECT_EQ(twice, data);
}

// GBK of the character 网 (a GB2312 character) and its glyph index in HZK16.
const std::string kWang = "网";
constexpr uint32_t kWangIndex = (0xCD - 0xA1) * 94 + (0xF8 - 0xA1);

class DotChart : public ::testing::Test {
protected:
    void SetUp() override {
        boot_ = dir_.path() + "/pnp/BOOT";
        std::filesystem::create_directories(boot_);
        write_fonts(0);
    }
    // EZK16: glyph of character c is 16 bytes of c + salt; HZK16: byte k of glyph g is (g + k + salt).
    void write_fonts(uint8_t salt) {
        std::ofstream e(boot_ + "/Ezk16", std::ios::binary | std::ios::trunc);
        for (int c = 32; c < 127; ++c) e << std::string(16, static_cast<char>(c + salt));
        std::ofstream h(boot_ + "/hzk16", std::ios::binary | std::ios::trunc);
        for (uint32_t g = 0; g <= kWangIndex; ++g) {
            for (uint32_t k = 0; k < 32; ++k) h.put(static_cast<char>(g + k + salt));
        }
    }
    std::vector<uint8_t> dots(DiskNamePrase& p, uint32_t id) {
        uint8_t buf[512];
        uint16_t len = 0;
        if (!p.GetDotChartData(id, buf, &len)) return {};
        return std::vector<uint8_t>(buf, buf + len);
    }
    static DiskInfoMap disk(uint32_t id, const std::string& name) {
        DiskInfoMap d;
        d.disk_id = id;
        d.disk_name = name;
        return d;
    }

    orvtest::TempDir dir_;
    std::string boot_;
};

TEST_F(DotChart, renders_ascii_gb2312_and_blanks) {
    DiskNamePrase p;
    EXPECT_FALSE(p.UpdateDotChartInformation(disk(1, "ABC")));  // before Initial
    ASSERT_TRUE(p.Initial(dir_.path()));
    EXPECT_FALSE(p.UpdateDotChartInformation(disk(0, "ABC")));

    ASSERT_TRUE(p.UpdateDotChartInformation(disk(1, "ABC")));
    std::vector<uint8_t> expected;
    for (char c : std::string("ABC")) expected.insert(expected.end(), 16, static_cast<uint8_t>(c));
    EXPECT_EQ(dots(p, 1), expected);

    ASSERT_TRUE(p.UpdateDotChartInformation(disk(2, kWang + "1")));
    expected.clear();
    for (uint32_t k = 0; k < 32; k += 2) expected.push_back(static_cast<uint8_t>(kWangIndex + k));
    for (uint32_t k = 1; k < 32; k += 2) expected.push_back(static_cast<uint8_t>(kWangIndex + k));
    expected.insert(expected.end(), 16, '1');
    EXPECT_EQ(dots(p, 2), expected);

    // A GBK character outside GB2312, a control character and a cut double-byte character give
    // blank columns; a GB2312 code past the end of the font file too.
    ASSERT_TRUE(p.UpdateDotChartInformation(disk(3, std::string("\x81\x40", 2) + "\x01" + "A" + "\xF7\xFE" + "\xB0")));
    expected.assign(32 + 32, 0);
    expected.insert(expected.end(), 16, 'A');
    expected.insert(expected.end(), 32 + 32, 0);
    EXPECT_EQ(dots(p, 3), expected);
    EXPECT_TRUE(dots(p, 9).empty());
}

TEST_F(DotChart, rename_renders_only_a_new_name) {
    DiskNamePrase p;
    ASSERT_TRUE(p.Initial(dir_.path()));
    ASSERT_TRUE(p.UpdateDotChartInformation(disk(1, "AB")));
    write_fonts(1);
    ASSERT_TRUE(p.UpdateDotChartInformation(disk(1, "AB")));
    EXPECT_EQ(dots(p, 1)[0], 'A');  // not rendered again
    ASSERT_TRUE(p.UpdateDotChartInformation(disk(1, "AC")));
    EXPECT_EQ(dots(p, 1)[0], 'A' + 1);
    EXPECT_EQ(dots(p, 1)[16], 'C' + 1);
    p.RemoveOtherDisks({2});
    EXPECT_TRUE(dots(p, 1).empty());
}

TEST(DiskInfoMapTest, name_lengths) {
    DiskInfoMap d;
    d.SetDiskName(std::string(31, 'x'));
    EXPECT_EQ(d.disk_name.size(), 31u);
    d.SetDiskName(std::string(32, 'y'));
    EXPECT_EQ(d.disk_name, std::string(31, 'x'));
    d.SetDiskName("");
    EXPECT_EQ(d.disk_name, std::string(31, 'x'));
    EXPECT_FALSE(d.AllocDotChartData(0));
    EXPECT_FALSE(d.AllocDotChartData(513));
    EXPECT_TRUE(d.AllocDotChartData(512));
    EXPECT_EQ(d.dot_data.size(), 512u);
}

TEST(DiskNamePraseTest, missing_fonts_fail_initial) {
    orvtest::TempDir dir;
    DiskNamePrase p;
    EXPECT_FALSE(p.Initial(dir.path()));
    std::filesystem::create_directories(dir.path() + "/PNP/boot");
    std::ofstream(dir.path() + "/PNP/boot/HZK16") << "x";
    EXPECT_FALSE(p.Initial(dir.path()));  // EZK16 missing
}

}  // namespace
