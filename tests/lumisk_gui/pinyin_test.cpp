// The pinyin helpers and the search rule of the list pages, over GBK bytes (this file's
// literals are compiled to GBK).
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "controls/CPYChar.h"
#include "controls/PinyinMatcher.h"
#include "controls/pinyin_helpers.h"

using namespace lumisk::controls;

namespace {

std::string half(std::string_view text) {
    std::string out;
    FullWidthToHalfWidth(text, out);
    return out;
}

}  // namespace

TEST(Pinyin, full_width_to_half_width) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ＡＢＣ", "ABC"},
        {"ｚｇ", "zg"},
        {"！", "!"},
        {"\xA1\xA1", " "},
        {"中文", "中文"},
        {"abc 12", "abc 12"},
        {"、", "、"},
        {"", ""},
        {"\xA3", "\xA3"},    // a lone lead byte at the end is taken alone
        {"a\xB0", "a\xB0"},
    };
    for (const auto& c : cases) EXPECT_EQ(half(c.in), c.out) << c.in;
}

TEST(Pinyin, latin_letter_test) {
    EXPECT_TRUE(IsNoLatinLetter(""));
    EXPECT_TRUE(IsNoLatinLetter("中文"));
    EXPECT_TRUE(IsNoLatinLetter("123.4"));
    EXPECT_FALSE(IsNoLatinLetter("ab"));
    EXPECT_FALSE(IsNoLatinLetter("中a"));
}

TEST(Pinyin, initials_and_syllables) {
    struct Case {
        std::string in, initials, full;
    } cases[] = {
        {"中国abc", "ZGabc", "ZGabc"},
        {"、", "?", "?"},
        {"亍", "C", "C"},
        {"中国", "ZG", "ZG"},
        {"网吧", "WB", "WB"},
        {"澄屿", "CY", "CY"},
        {"\xD6", "", ""},           // lone lead byte at the end
        {"a\x81\x40z", "a@z", "a@z"},  // a lead below 0xA1 is skipped alone; its trail is read as ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToPinyinInitials(c.in), c.initials) << c.in;
        EXPECT_EQ(ToPinyinFull(c.in), c.full) << c.in;
    }
}

TEST(Pinyin, initial_table_edges) {
    const CPYChar& table = CPYChar::instance();
    struct Case {
        unsigned lead, trail;
        char letter;
    } cases[] = {
        {0xD7, 0xFA, '?'}, {0xB0, 0xA1, 'A'}, {0xC6, 0xD9, 'P'}, {0xC6, 0xDA, 'Q'}, {0xF8, 0xA1, '?'},
        {0xB0, 0xA0, '?'}, {0xD7, 0xF9, 'Z'}, {0xD8, 0xA1, 'C'}, {0xA1, 0xA2, '?'}, {0xF7, 0xFE, CPYChar::Level2Row(31)[93]},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.GetInitial(static_cast<unsigned char>(c.lead), static_cast<unsigned char>(c.trail)), c.letter)
            << std::hex << c.lead << " " << c.trail;
    EXPECT_EQ(GetPinyinSyllable(5601), "CHU");
    EXPECT_EQ(GetPinyinSyllable(1601), "A");
    EXPECT_EQ(GetPinyinSyllable(1695), "?");  // cell 95 of a row is no character
    EXPECT_EQ(GetPinyinSyllable(300), "?");
}

// The level-2 letters are upper-case initials without I, U and V.
TEST(Pinyin, level2_table_holds_only_initials) {
    for (int k = 0; k < 32; ++k) {
        const std::string row = CPYChar::Level2Row(k);
        ASSERT_EQ(row.size(), 94u);
        for (char c : row) {
            EXPECT_TRUE(c >= 'A' && c <= 'Z' && c != 'I' && c != 'U' && c != 'V') << k << " " << c;
        }
    }
}

TEST(Pinyin, search_rule) {
    struct Case {
        std::string typed, name, second, third;
        bool has_third, kept;
    } cases[] = {
        {"zg", "中国游戏", "x", "", false, true},
        {"ZG", "中国游戏", "x", "", false, true},
        {"ＺＧ", "中国游戏", "x", "", false, true},
        {"ｚｇ", "中国游戏", "x", "", false, true},
        {"中国", "中国游戏", "x", "", false, true},
        {"192.168", "PC01", "192.168.0.7", "", false, true},
        {"yx", "中国游戏", "", "", false, true},
        {"wb", "中国游戏", "", "", false, false},
        {"游", "网吧", "", "", false, false},
        {"10023", "网吧", "b", "10023", true, true},
        {"WB", "game", "网吧", "1", true, true},   // initials of the second text, third-text pages only
        {"WB", "game", "网吧", "", false, false},
        {"pc", "pc01", "", "", false, true},       // case folded
        {"", "anything", "", "", false, true},
    };
    for (const auto& c : cases) {
        PinyinMatcher matcher(c.typed);
        EXPECT_EQ(matcher.matches(c.name, c.second, c.third, c.has_third), c.kept) << c.typed << " / " << c.name;
    }
    EXPECT_TRUE(PinyinMatcher("").matches_all());
}

// "contains" starts matches on character boundaries only: 0xD6D0 0xB9FA (中国) holds the bytes
// 0xD0 0xB9 in the middle, which must not match a text that is exactly those bytes.
TEST(Pinyin, contains_respects_character_boundaries) {
    EXPECT_FALSE(MbContains("中国", "\xD0\xB9"));
    EXPECT_TRUE(MbContains("中国", "国"));
    EXPECT_EQ(MbUpper("abｚ中"), "ABＺ中");
}

// Random GBK-like bytes in exactly sized heap buffers: AddressSanitizer catches any read past
// the end.
TEST(Pinyin, random_bytes_never_read_past_their_end) {
    std::mt19937 random(20261212);
    for (int round = 0; round < 3000; ++round) {
        const size_t size = random() % 12;
        std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
        for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<char>(0x80 + random() % 0x80);
        if (size > 0 && random() % 3 == 0) buffer[size - 1] = static_cast<char>(0xA3);
        const std::string_view text(buffer.get(), size);
        std::string out;
        FullWidthToHalfWidth(text, out);
        (void)ToPinyinInitials(text);
        (void)ToPinyinFull(text);
        (void)MbUpper(text);
        (void)MbContains(text, "\xA3");
        PinyinMatcher(text).matches(text, text, text, true);
    }
}
