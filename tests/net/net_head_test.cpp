// Frame head codec and body scramble, against bytes written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/net_head.h"

namespace {

using cy::net::NetFrame;
using cy::net::NetHead;

std::vector<char> bytes(std::initializer_list<int> values) {
    std::vector<char> out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// A general frame of four body bytes is the 12 big-endian head bytes (length repeated as checksum) and the body.
TEST(NetHead, packs_general_frame_with_length_as_checksum) {
    NetFrame frame;
    frame.mark = 0xF0F0;
    frame.body = bytes({1, 2, 3, 4});
    std::vector<char> out;
    ASSERT_TRUE(cy::net::pack_frame(out, frame));
    EXPECT_EQ(out, bytes({0xF0, 0xF0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 1, 2, 3, 4}));
}

// An empty body gives a 12-byte frame with checksum 0 that unpacks to an empty body.
TEST(NetHead, empty_body_round_trip) {
    NetFrame frame;
    std::vector<char> out;
    ASSERT_TRUE(cy::net::pack_frame(out, frame));
    EXPECT_EQ(out, bytes({0xF0, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    NetFrame back;
    uint32_t pos = 0;
    ASSERT_TRUE(cy::net::unpack_frame(out.data(), static_cast<uint32_t>(out.size()), pos, back));
    EXPECT_TRUE(back.body.empty());
    EXPECT_EQ(pos, 12u);
}

// Flag 0x02 puts the CRC-32 of the body in the checksum field (check value of "123456789" is 0xCBF43926).
TEST(NetHead, crc_flag_writes_crc_of_body) {
    NetFrame frame;
    frame.flags = 0x02;
    std::string text = "123456789";
    frame.body.assign(text.begin(), text.end());
    std::vector<char> out;
    ASSERT_TRUE(cy::net::pack_frame(out, frame));
    std::vector<char> head(out.begin(), out.begin() + 12);
    EXPECT_EQ(head, bytes({0xF0, 0xF0, 0, 2, 0, 0, 0, 9, 0xCB, 0xF4, 0x39, 0x26}));
    EXPECT_EQ(cy::net::crc32(nullptr, 0), 0u);
}

// The writer refuses heads carrying the scramble or refuse flags and writes nothing.
TEST(NetHead, writer_refuses_scramble_and_refuse_flags) {
    for (uint16_t flags : {0x10, 0x01, 0x11}) {
        NetFrame frame;
        frame.flags = flags;
        frame.body = bytes({1});
        std::vector<char> out;
        EXPECT_FALSE(cy::net::pack_frame(out, frame)) << flags;
        EXPECT_TRUE(out.empty());
    }
}

// Received frames: a table of good and bad inputs.
TEST(NetHead, unpack_table) {
    struct Case {
        const char* what;
        std::vector<char> input;
        bool ok;
        std::vector<char> body;
    };
    const std::vector<Case> cases = {
        {"short head", bytes({0xF0, 0xF0, 0, 0, 0, 0, 0, 1, 0, 0, 0}), false, {}},
        {"body one byte short", bytes({0xF0, 0xF0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 3, 7, 7}), false, {}},
        {"good crc", bytes({0xF0, 0xF0, 0, 2, 0, 0, 0, 9, 0xCB, 0xF4, 0x39, 0x26, '1', '2', '3', '4', '5', '6', '7', '8', '9'}),
         true, bytes({'1', '2', '3', '4', '5', '6', '7', '8', '9'})},
        {"wrong crc", bytes({0xF0, 0xF0, 0, 2, 0, 0, 0, 9, 0xCB, 0xF4, 0x39, 0x27, '1', '2', '3', '4', '5', '6', '7', '8', '9'}),
         false, {}},
        {"refuse flag", bytes({0xF0, 0xF0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 5}), false, bytes({5})},
        {"other mark decoded alike", bytes({0x12, 0x34, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 5}), true, bytes({5})},
        {"trailing bytes ignored", bytes({0xF0, 0xF0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7}), true, bytes({5})},
        {"absurd length", bytes({0xF0, 0xF0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 1}), false, {}},
        // "abc" scrambled, m = 3 mod 127 + 1 = 4: 61^7F=1E, key 0x61%4=1: 62^01=63, key 0x62%4=2: 63^02=61.
        {"scrambled abc", bytes({0xF0, 0xF0, 0, 0x10, 0, 0, 0, 3, 0, 0, 0, 3, 'a', 'b', 'c'}), true, bytes({0x1E, 0x63, 0x61})},
        // 0x11: descrambled (0x7F ^ 0x7F = 0), then refused.
        {"scrambled and refused", bytes({0xF0, 0xF0, 0, 0x11, 0, 0, 0, 1, 0, 0, 0, 1, 0x7F}), false, bytes({0})},
    };
    for (const Case& c : cases) {
        NetFrame frame;
        uint32_t pos = 0;
        EXPECT_EQ(cy::net::unpack_frame(c.input.data(), static_cast<uint32_t>(c.input.size()), pos, frame), c.ok) << c.what;
        if (c.ok || !c.body.empty()) {
            EXPECT_EQ(frame.body, c.body) << c.what;
        }
    }
}

// The scramble examples: signed remainder keys, m = 1 for 127 bytes, m = 74 for 200 bytes.
TEST(NetHead, descramble_golden_bytes) {
    std::vector<char> b = bytes({0x86, 0x10});  // m = 3; 0x86 is -122, -122 % 3 = -2 -> key 0xFE
    cy::net::descramble_body(b.data(), 2);
    EXPECT_EQ(b, bytes({0xF9, 0xEE}));

    std::vector<char> flat(127, 0x05);  // m = 1: every key after the first is 0
    cy::net::descramble_body(flat.data(), 127);
    EXPECT_EQ(flat[0], 0x05 ^ 0x7F);
    for (size_t i = 1; i < flat.size(); ++i) EXPECT_EQ(flat[i], 0x05) << i;

    // 200 bytes: m = 200 % 127 + 1 = 74. First 0x50 (80): 80^7F = 2F, key 80 % 74 = 6; then 0x50 ^ 6 = 0x56.
    std::vector<char> big(200, 0x50);
    cy::net::descramble_body(big.data(), 200);
    EXPECT_EQ(big[0], 0x2F);
    EXPECT_EQ(big[1], 0x56);
}

// Head fields read back big-endian; patch refuses a vector too short for its fields.
TEST(NetHead, read_and_patch_head) {
    std::vector<char> out;
    NetHead head;
    head.mark = 0xFEFE;
    head.flags = 0x0102;
    head.length = 0x03040506;
    head.checksum = 0x0708090A;
    cy::net::write_net_head(out, head);
    EXPECT_EQ(out, bytes({0xFE, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    NetHead back;
    uint32_t pos = 0;
    ASSERT_TRUE(cy::net::read_net_head(out.data(), 12, pos, back));
    EXPECT_EQ(back.mark, 0xFEFE);
    EXPECT_EQ(back.flags, 0x0102);
    EXPECT_EQ(back.length, 0x03040506u);
    EXPECT_EQ(back.checksum, 0x0708090Au);
    std::vector<char> short_vector(7);
    EXPECT_FALSE(cy::net::patch_net_head(short_vector, 1, 2));
    std::vector<char> ten(10);
    EXPECT_FALSE(cy::net::patch_net_head(ten, 1, 2));
    EXPECT_EQ(ten, bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
}

}  // namespace
