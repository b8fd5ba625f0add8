#include "base/string_util.h"

#include <gtest/gtest.h>

namespace {

// The formatted text has exactly its length, however long.
TEST(StringUtil, format_to_string_has_no_length_limit) {
    EXPECT_EQ(base::format_to_string("%s-%d", "a", 7), "a-7");
    EXPECT_EQ(base::format_to_string("%s", ""), "");
    std::string long_text(100000, 'x');
    EXPECT_EQ(base::format_to_string("[%s]", long_text.c_str()), "[" + long_text + "]");
}

// Splitting keeps empty pieces where the delimiters put them.
TEST(StringUtil, split_string_keeps_empty_pieces) {
    struct Case {
        std::string text, delimiter;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b,", ",", {"a", "b", ""}}, {"a", ",", {"a"}},          {"", ",", {""}},
        {",,", ",", {"", "", ""}},     {"a::b", "::", {"a", "b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out{"kept"};
        base::split_string(c.text, c.delimiter, out);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(out, expected) << c.text;
    }
}

// Trims, replacement scanning on after the inserted text, and an empty pattern that changes nothing.
TEST(StringUtil, trims_and_replaces) {
    std::string s = "\\\\a\\b\\\\";
    base::trim_right(s, "\\");
    EXPECT_EQ(s, "\\\\a\\b");
    base::trim_left_chars(s, "\\");
    EXPECT_EQ(s, "a\\b");
    std::string all = "xxx";
    base::trim_right(all, "x");
    EXPECT_EQ(all, "");
    std::string r = "aaa";
    base::replace_all(r, "a", "aa");
    EXPECT_EQ(r, "aaaaaa");
    base::replace_all(r, "", "b");
    EXPECT_EQ(r, "aaaaaa");
    std::string p = "C:/a/b";
    base::replace_all(p, "/", "\\");
    EXPECT_EQ(p, "C:\\a\\b");
}

// Case changes leave GBK characters (whose second byte may be a letter) alone.
TEST(StringUtil, case_changes_keep_gbk_text) {
    EXPECT_EQ(base::to_lower("Orvandel.EXE"), "orvandel.exe");
    EXPECT_EQ(base::to_upper("abc"), "ABC");
    EXPECT_EQ(base::to_upper("\xb3"
                             "a"
                             "b"),
              "\xb3"
              "aB");
    EXPECT_EQ(base::to_lower("\x81"
                             "A"
                             "A"),
              "\x81"
              "Aa");
}

// Comparison by upper-cased signed bytes; the string that ends first is the smaller.
TEST(StringUtil, stricmp_string_orders_like_the_original) {
    EXPECT_EQ(base::stricmp_string("abc", "ABD"), -1);
    EXPECT_EQ(base::stricmp_string("ab", "AB"), 0);
    EXPECT_EQ(base::stricmp_string("ab", "abc"), -1);
    EXPECT_EQ(base::stricmp_string("abc", "ab"), 1);
    EXPECT_EQ(base::stricmp_string("\xb3", "a"), -1);  // 0xB3 is negative as a signed byte
    EXPECT_EQ(base::stricmp_string("", ""), 0);
}

// Hex text both ways; odd lengths and non-hex characters give nothing.
TEST(StringUtil, hex_round_trip_and_refusals) {
    EXPECT_EQ(base::bytes_to_hex(std::string("\x00\x7f\xb3\xff", 4)), "007fb3ff");
    EXPECT_EQ(base::hex_to_bytes("007fb3ff"), std::string("\x00\x7f\xb3\xff", 4));
    EXPECT_EQ(base::hex_to_bytes("0A0b"), "\x0a\x0b");
    std::string out = "x";
    EXPECT_FALSE(base::hex_to_bytes("abc", &out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(base::hex_to_bytes("zz", &out));
    EXPECT_TRUE(base::hex_to_bytes("", &out));
}

}  // namespace
