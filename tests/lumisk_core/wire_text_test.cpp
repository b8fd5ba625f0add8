// The measure of a text against what the bar server stores: GBK bytes without a terminator, and
// the message that names the field and what to remove.
#include <gtest/gtest.h>

#include <string>

#include "common/WireTextLimit.h"

namespace {

using namespace lumisk::common;

// "汉" is one double-byte GBK character (the sources are compiled to GBK).
std::string han(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "汉";
    return text;
}

struct OverCase {
    std::string text;
    size_t limit;
    size_t bytes_over;
    size_t chars_to_remove;
};

TEST(WireTextLimit, counts_gbk_bytes_and_the_characters_to_remove) {
    const OverCase cases[] = {
        {std::string(255, 'a'), 255, 0, 0},            // exactly at the limit
        {std::string(256, 'a'), 255, 1, 1},            // one byte over
        {"", 255, 0, 0},
        {han(127) + "a", 255, 0, 0},                   // 255 bytes, 128 characters
        {han(128), 255, 1, 1},                         // 128 characters are 256 bytes: one to go
        {std::string(250, 'a') + han(5), 255, 5, 3},   // 260 bytes: three double-byte ones from the end
        {han(125) + std::string(10, 'a'), 255, 5, 5},  // the end is single-byte
        {"\x81\x5C\x81\x5C", 2, 2, 1},                 // a trail byte that is '\' stays with its lead
        {"abc", 0, 3, 3},
    };
    for (const OverCase& c : cases) {
        EXPECT_EQ(wire_bytes_over(c.text, c.limit), c.bytes_over) << c.text.size() << " of " << c.limit;
        EXPECT_EQ(chars_to_remove(c.text, c.bytes_over), c.chars_to_remove) << c.text.size() << " of " << c.limit;
    }
}

// A text shorter than what must go gives all its characters.
TEST(WireTextLimit, a_short_text_gives_all_its_characters) {
    EXPECT_EQ(chars_to_remove("ab" + han(1), 10), 3u);
    EXPECT_EQ(chars_to_remove("", 4), 0u);
}

TEST(WireTextLimit, message_names_the_field_and_what_to_remove) {
    EXPECT_EQ(too_long_text("网页名称", std::string(255, 'a'), kServerTextBytes), "");
    EXPECT_EQ(too_long_text("网页名称", std::string(256, 'a'), kServerTextBytes),
              "网页名称过长：最多可保存255个字节（一个汉字占2个字节），现超出1个字节，请删去末尾的1个字符！");
    EXPECT_EQ(too_long_text("游戏名称", han(130), kServerTextBytes),
              "游戏名称过长：最多可保存255个字节（一个汉字占2个字节），现超出5个字节，请删去末尾的3个字符！");
}

// A composed text counts as sent: the fixed parts take their bytes, and the operator's part is
// told the room left to it and the characters to remove.
TEST(WireTextLimit, composed_text_counts_its_fixed_parts) {
    const std::string address(230, 'a');
    const std::string sent = "Path=http://" + address + ";CmdParam=";  // 5 + 7 + 230 + 10 = 252
    EXPECT_EQ(too_long_text("网页地址", sent.size(), address, kServerTextBytes), "");
    const std::string longer(240, 'a');
    const std::string sent_longer = "Path=http://" + longer + ";CmdParam=";  // 262
    EXPECT_EQ(too_long_text("网页地址", sent_longer.size(), longer, kServerTextBytes),
              "网页地址过长：最多可保存233个字节（一个汉字占2个字节），现超出7个字节，请删去末尾的7个字符！");
}

// A record's texts in the order its editor checks them: the first too long is named.
TEST(WireTextLimit, first_too_long_names_the_first_field) {
    size_t which = 99;
    EXPECT_EQ(first_too_long({{"名称", "a"}, {"参数", std::string(255, 'p')}}, kServerTextBytes, &which), "");
    EXPECT_EQ(which, 99u);
    const std::string long_name = han(128);
    EXPECT_EQ(first_too_long({{"名称", "a"}, {"路径", long_name}, {"参数", std::string(300, 'p')}}, kServerTextBytes,
                             &which),
              too_long_text("路径", long_name, kServerTextBytes));
    EXPECT_EQ(which, 1u);
}

}  // namespace
