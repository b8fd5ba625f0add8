// The report list's sort rules per column type.
#include <gtest/gtest.h>

#include "controls/XListSort.h"

using lumisk::controls::CompareText;

TEST(XListSort, rules_by_type) {
    struct Case {
        int type;
        std::string a, b;
        int result;
    } cases[] = {
        {0, "10", "9", -1},          // byte-wise: 10 before 9
        {1, "9", "10", -1},          // shorter first: 9 before 10
        {1, "ab", "aa", 1},
        {2, "-3", "1", -4},          // integer difference
        {2, "12abc", "3", 9},
        {3, "-3", "0", 0},           // a sign ends the numeric prefix
        {3, "1.5GB", "12GB", -1},
        {3, "2.0", "1.99", 1},
        {0, "\xB0\xA1", "a", 1},     // unsigned bytes: GBK after ASCII
        {7, "a", "b", 0},            // unknown type: all equal
    };
    for (const auto& c : cases) EXPECT_EQ(CompareText(c.type, c.a, c.b), c.result) << c.type << " " << c.a << " " << c.b;
    EXPECT_EQ(CompareText(0, "10", "9", false), 1);
}
