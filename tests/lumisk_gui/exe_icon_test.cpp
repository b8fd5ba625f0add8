// The executable icon reader and the .ico writer, checked against the Debian icoutils
// programs (wrestool extracts the group from the same PE, icotool lists our file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "controls/ExeIconGroup.h"
#include "pe_fixture.h"

using namespace lumisk::controls;
using namespace lumisk_test;
namespace fs = std::filesystem;

namespace {

class ExeIcon : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("lumisk_icon_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Seeds for the fuzz target, written only on request.
        if (const char* seeds = std::getenv("LUMISK_WRITE_PE_SEEDS")) {
            write(fs::path(seeds) / "three_sizes.exe", BuildPe(three_sizes()));
            write(fs::path(seeds) / "png_256.exe", BuildPe({BitmapFixture(16, 4, 1), PngFixture(256)}));
            write(fs::path(seeds) / "no_icons.exe", BuildPe({}));
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::vector<IconImageFixture> three_sizes() {
        return {BitmapFixture(32, 4, 1), BitmapFixture(16, 4, 2), BitmapFixture(32, 8, 3)};
    }
    static void write(const fs::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<uint8_t> read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static bool have(const char* program) {
        return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
    }
    fs::path dir_;
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

// Sizes 744, 296 and 2216 bytes give the offsets 54, 798 and 1094.
TEST_F(ExeIcon, reads_three_sizes_and_lays_out_the_ico) {
    auto group = ParseExeIconGroup(BuildPe(three_sizes()));
    ASSERT_TRUE(group);
    ASSERT_EQ(group->images.size(), 3u);
    EXPECT_EQ(group->images[0].data.size(), 744u);
    EXPECT_EQ(group->images[1].data.size(), 296u);
    EXPECT_EQ(group->images[2].data.size(), 2216u);
    EXPECT_EQ(group->images[1].width, 16u);
    EXPECT_EQ(group->images[1].height, 16u);
    EXPECT_EQ(group->images[1].depth, 4u);
    EXPECT_EQ(group->images[1].color_offset, 40u + 64u);
    EXPECT_EQ(group->images[1].mask_offset, 40u + 64u + 128u);
    const auto ico = EncodeIcoFile(*group);
    EXPECT_EQ(le32(ico, 6 + 12), 54u);
    EXPECT_EQ(le32(ico, 22 + 12), 798u);
    EXPECT_EQ(le32(ico, 38 + 12), 1094u);
    EXPECT_EQ(ico[6 + 2], 16);  // colour count of a 4-bit image
    EXPECT_EQ(ico[38 + 2], 0);  // 8 bits and more: 0
    EXPECT_EQ(ico.size(), 1094u + 2216u);
}

// The writer sets a bitmap image's image-size field to 0 and leaves PNG images untouched;
// a 256-pixel image is written as 0.
TEST_F(ExeIcon, png_copied_unaltered_and_256_written_as_zero) {
    IconImageFixture bitmap = BitmapFixture(16, 4, 9);
    bitmap.data[20] = 0x40;  // a stored image size
    const IconImageFixture png = PngFixture(256);
    auto group = ParseExeIconGroup(BuildPe({bitmap, png}));
    ASSERT_TRUE(group);
    EXPECT_TRUE(group->images[1].png);
    EXPECT_EQ(group->images[1].width, 256u);
    const auto ico = EncodeIcoFile(*group);
    EXPECT_EQ(ico[22], 0);
    EXPECT_EQ(ico[23], 0);
    const size_t bitmap_at = le32(ico, 6 + 12);
    EXPECT_EQ(le32(ico, bitmap_at + 20), 0u);
    const size_t png_at = le32(ico, 22 + 12);
    EXPECT_TRUE(std::equal(png.data.begin(), png.data.end(), ico.begin() + static_cast<long>(png_at)));
}

// Our .ico equals, byte for byte, what wrestool extracts from the same executable, and
// icotool lists every image. (wrestool 0.32 pads its output with as many zero bytes as the
// group directory is long; everything before that padding must be equal.)
TEST_F(ExeIcon, matches_wrestool_and_icotool_lists_it) {
    if (!have("wrestool") || !have("icotool")) GTEST_SKIP() << "icoutils not installed";
    for (const auto& images : {three_sizes(), std::vector<IconImageFixture>{BitmapFixture(48, 8, 4), PngFixture(256)}}) {
        const fs::path exe = dir_ / "game.exe", ours = dir_ / "ours.ico", theirs = dir_ / "theirs.ico";
        write(exe, BuildPe(images));
        auto group = LoadExeIconGroup(exe.string());
        ASSERT_TRUE(group);
        EXPECT_EQ(group->path, exe.string());
        ASSERT_TRUE(SaveExeIconToFile(*group, ours.string()));
        const std::string extract = "wrestool -x --type=14 -o " + theirs.string() + " " + exe.string() + " 2>/dev/null";
        ASSERT_EQ(std::system(extract.c_str()), 0);
        const auto our_bytes = read(ours);
        auto their_bytes = read(theirs);
        const size_t padding = 6 + 14 * images.size();
        ASSERT_EQ(their_bytes.size(), our_bytes.size() + padding);
        EXPECT_TRUE(std::all_of(their_bytes.end() - static_cast<long>(padding), their_bytes.end(),
                                [](uint8_t b) { return b == 0; }));
        their_bytes.resize(our_bytes.size());
        EXPECT_EQ(our_bytes, their_bytes);
        const fs::path listing = dir_ / "list.txt";
        ASSERT_EQ(std::system(("icotool -l " + ours.string() + " > " + listing.string()).c_str()), 0);
        std::ifstream in(listing);
        size_t lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        EXPECT_EQ(lines, images.size());
    }
}

TEST_F(ExeIcon, executable_without_icons_gives_nothing) {
    const fs::path exe = dir_ / "plain.exe";
    write(exe, BuildPe({}));
    EXPECT_FALSE(LoadExeIconGroup(exe.string()));
    EXPECT_FALSE(LoadExeIconGroup((dir_ / "missing.exe").string()));
}

// Damaged files: cut short, counts beyond the input, offsets outside the file.
TEST_F(ExeIcon, damaged_files_are_refused) {
    const auto good = BuildPe(three_sizes());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"dos header only", std::vector<uint8_t>(good.begin(), good.begin() + 64)});
    cases.push_back({"cut in the resources", std::vector<uint8_t>(good.begin(), good.begin() + 0x260)});
    auto bad_lfanew = good;
    bad_lfanew[0x3C] = 0xF0;
    bad_lfanew[0x3F] = 0x7F;
    cases.push_back({"PE header beyond the file", bad_lfanew});
    auto huge_sections = good;
    huge_sections[0x46] = 0xFF;
    huge_sections[0x47] = 0xFF;
    cases.push_back({"65535 sections", huge_sections});
    auto bad_raw = good;
    bad_raw[0x44 + 20 + 224 + 20 + 3] = 0x7F;  // raw data beyond the file
    cases.push_back({"raw data beyond the file", bad_raw});
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseExeIconGroup(c.bytes)) << c.what;
    }
    // The group names an image count far beyond its own size.
    auto group_bytes = good;
    auto parsed = ParseExeIconGroup(group_bytes);
    ASSERT_TRUE(parsed);
    for (size_t i = 0x200; i + 6 < group_bytes.size(); ++i) {
        if (group_bytes[i] == 0 && group_bytes[i + 1] == 0 && group_bytes[i + 2] == 1 && group_bytes[i + 3] == 0 &&
            group_bytes[i + 4] == 3 && group_bytes[i + 5] == 0) {
            group_bytes[i + 4] = 0xFF;
            group_bytes[i + 5] = 0xFF;
            break;
        }
    }
    EXPECT_FALSE(ParseExeIconGroup(group_bytes));
}

// A failed write leaves the old icon in place.
TEST_F(ExeIcon, failed_save_keeps_the_old_file) {
    auto group = ParseExeIconGroup(BuildPe(three_sizes()));
    ASSERT_TRUE(group);
    EXPECT_FALSE(SaveExeIconToFile(*group, (dir_ / "no_such_dir" / "pkg.ico").string()));
    const fs::path target = dir_ / "pkg.ico";
    write(target, {1, 2, 3});
    fs::create_directories(dir_ / "pkg.ico.tmp");  // the temporary cannot be written
    EXPECT_FALSE(SaveExeIconToFile(*group, target.string()));
    EXPECT_EQ(read(target), (std::vector<uint8_t>{1, 2, 3}));
}

// A group may name one image in each of its 65,535 entries; the copies would take far more
// memory than the file (here about 145 MB from a file below 1 MB), so such a group is refused
// before anything is copied. A group naming an image twice stays readable.
TEST_F(ExeIcon, group_naming_one_image_over_and_over_is_refused) {
    const IconImageFixture image = BitmapFixture(32, 8, 3);
    const auto crafted = BuildPeRepeatingGroup(image, 65535);
    ASSERT_LT(crafted.size(), 1u << 20);
    EXPECT_FALSE(ParseExeIconGroup(crafted));
    // Fewer entries naming a larger image: about 20 MB of copies from 70 KB (the fuzz seed).
    const auto small_crafted = BuildPeRepeatingGroup(BitmapFixture(128, 32, 5), 300);
    if (const char* seeds = std::getenv("LUMISK_WRITE_PE_SEEDS")) write(fs::path(seeds) / "repeating_group.exe", small_crafted);
    EXPECT_FALSE(ParseExeIconGroup(small_crafted));
    const fs::path exe = dir_ / "repeating.exe";
    write(exe, crafted);
    EXPECT_FALSE(LoadExeIconGroup(exe.string()));

    auto twice = ParseExeIconGroup(BuildPeRepeatingGroup(image, 2));
    ASSERT_TRUE(twice);
    ASSERT_EQ(twice->images.size(), 2u);
    EXPECT_EQ(twice->images[1].data, image.data);
}

// A group of 65,535 entries that all name the last of 65,535 directory entries: each look-up
// would walk the whole directory. No real icon has more than a few dozen images, so a group
// with more than 256 entries is refused before any look-up; a group of 256 naming the last
// entry is read.
TEST_F(ExeIcon, group_with_more_entries_than_any_icon_is_refused) {
    const IconImageFixture image = BitmapFixture(16, 1, 7);
    const struct {
        size_t images, entries;
        bool read;
    } cases[] = {
        {65535, 65535, false},
        {2048, 257, false},
        {65535, 256, true},
    };
    for (const auto& c : cases) {
        const auto crafted = BuildPeGroupNamingTheLast(image, c.images, c.entries);
        ASSERT_LT(c.entries * image.data.size(), kMaxIconGroupBytes);  // the byte limit alone lets it through
        auto group = ParseExeIconGroup(crafted);
        ASSERT_EQ(group.has_value(), c.read) << c.images << " " << c.entries;
        if (group) {
            EXPECT_EQ(group->images.size(), c.entries);
            EXPECT_EQ(group->images.back().data, image.data);
        }
    }
}
