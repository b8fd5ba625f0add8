// Cutting a byte stream into frames: partial frames, keep-alives, refused frames, limits.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "diskless_net_framework/packet_mixer.h"
#include "net/packet_mixer.h"
#include "test_codec.h"

namespace {

using Mixer = cy::net::PacketMixer<nettest::PacketHead, nettest::PacketIo>;
using Bytes = std::vector<unsigned char>;

// A general frame carrying command cmd and the payload bytes.
Bytes frame(uint32_t cmd, const Bytes& payload, uint16_t mark = 0xF0F0) {
    uint32_t length = 4 + static_cast<uint32_t>(payload.size());
    Bytes out = {static_cast<unsigned char>(mark >> 8), static_cast<unsigned char>(mark), 0, 0,
                 static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                 static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length),
                 static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                 static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length),
                 static_cast<unsigned char>(cmd >> 24), static_cast<unsigned char>(cmd >> 16),
                 static_cast<unsigned char>(cmd >> 8), static_cast<unsigned char>(cmd)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Feeds the pieces one receive at a time; returns the command ids delivered and whether the stream stayed good.
struct Result {
    std::vector<uint32_t> cmds;
    bool ok = true;
    size_t left = 0;
};
Result feed(Mixer& mixer, const std::vector<Bytes>& pieces) {
    Result r;
    for (const Bytes& piece : pieces) {
        bool over = false;
        r.ok = mixer.receive(reinterpret_cast<const char*>(piece.data()), static_cast<uint32_t>(piece.size()), over);
        std::shared_ptr<nettest::PacketHead> p;
        while (mixer.pop_packet(p)) r.cmds.push_back(p->cmd_id);
        if (!r.ok) break;
    }
    std::vector<char> rest;
    mixer.take_buffer(rest);
    r.left = rest.size();
    return r;
}

// The cutting rules, one case per row.
TEST(PacketMixer, cuts_stream_into_frames) {
    const Bytes keep_alive_500 = {0xFE, 0xFE, 0, 0, 0, 0, 0x01, 0xF4, 0, 0, 0, 0};
    const Bytes third = frame(3, {9, 9, 9});
    const Bytes split = frame(7, {1, 2, 3, 4, 5});
    const Bytes bad_crc = {0xF0, 0xF0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1};
    const Bytes absurd = {0xF0, 0xF0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0};
    const Bytes codec_refuses = frame(0, {1});
    struct Case {
        const char* what;
        std::vector<Bytes> pieces;
        std::vector<uint32_t> cmds;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"two frames and half of a third", {frame(1, {}) + frame(2, {5}) + Bytes(third.begin(), third.begin() + 9)}, {1, 2}, true},
        {"half frame completes later",
         {frame(1, {}) + Bytes(third.begin(), third.begin() + 9), Bytes(third.begin() + 9, third.end())}, {1, 3}, true},
        {"split 1, 11, rest",
         {Bytes(split.begin(), split.begin() + 1), Bytes(split.begin() + 1, split.begin() + 12),
          Bytes(split.begin() + 12, split.end())},
         {7}, true},
        {"keep-alive takes 12 bytes whatever its length", {keep_alive_500 + frame(4, {1})}, {4}, true},
        {"any mark is a data frame", {frame(5, {}, 0x1234)}, {5}, true},
        {"good frame then wrong crc", {frame(6, {}) + bad_crc}, {6}, false},
        {"length 0x80000000 fails at once", {absurd}, {}, false},
        {"codec refuses body", {codec_refuses}, {}, false},
    };
    for (const Case& c : cases) {
        Mixer mixer(0x10);
        Result r = feed(mixer, c.pieces);
        EXPECT_EQ(r.cmds, c.cmds) << c.what;
        EXPECT_EQ(r.ok, c.ok) << c.what;
    }
}

// A head announcing more than the limit is refused as soon as the head is in, before any body byte.
TEST(PacketMixer, refuses_head_longer_than_limit) {
    Mixer mixer(0x20, 1024);
    Bytes head = {0xF0, 0xF0, 0, 0, 0, 0, 0x04, 0x01, 0, 0, 0x04, 0x01};  // 1025 body bytes
    Result r = feed(mixer, {head});
    EXPECT_FALSE(r.ok);
    Mixer exact(0x21, 1024);
    Bytes at_limit = {0xF0, 0xF0, 0, 0, 0, 0, 0x04, 0x00, 0, 0, 0x04, 0x00};
    EXPECT_TRUE(feed(exact, {at_limit}).ok);
}

// parse_all/append (the two-step path) give the same result as receive.
TEST(PacketMixer, parse_all_keeps_unfinished_tail) {
    Mixer mixer(1);
    Bytes all = frame(1, {1}) + frame(2, {2, 2});
    ASSERT_TRUE(mixer.append(reinterpret_cast<const char*>(all.data()), static_cast<uint32_t>(all.size() - 3)));
    EXPECT_TRUE(mixer.parse_all());
    std::shared_ptr<nettest::PacketHead> p;
    ASSERT_TRUE(mixer.pop_packet(p));
    EXPECT_EQ(p->cmd_id, 1u);
    EXPECT_FALSE(mixer.pop_packet(p));
    ASSERT_TRUE(mixer.append(reinterpret_cast<const char*>(all.data() + all.size() - 3), 3));
    EXPECT_TRUE(mixer.parse_all());
    ASSERT_TRUE(mixer.pop_packet(p));
    EXPECT_EQ(p->cmd_id, 2u);
    EXPECT_EQ(p->payload, std::vector<char>({2, 2}));
}

// The receive buffer refuses new bytes once it holds more than 104857599 bytes.
TEST(PacketMixer, buffer_refuses_bytes_over_cap) {
    Mixer mixer(1, 0xFFFFFFFF);  // limit clamped to the cap: a huge announced frame is buffered
    Bytes head = {0xF0, 0xF0, 0, 0, 0x07, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    ASSERT_TRUE(mixer.append(reinterpret_cast<const char*>(head.data()), 12));
    std::vector<char> chunk(104857599 - 12 + 1, 0);
    ASSERT_TRUE(mixer.append(chunk.data(), static_cast<uint32_t>(chunk.size())));
    EXPECT_FALSE(mixer.append(chunk.data(), 1));
    bool over = false;
    EXPECT_FALSE(mixer.receive(chunk.data(), 1, over));
    EXPECT_TRUE(over);
}

// The general mixer frames with 0xF0F0, the diskless one with 0xFDFD and refuses packets over 0x1E00000 bytes.
TEST(PacketMixer, pack_marks_by_variant) {
    nettest::PacketHead packet;
    packet.cmd_id = 0x01020304;
    std::vector<char> out;
    ASSERT_TRUE(Mixer::pack(packet, out));
    EXPECT_EQ(out, std::vector<char>({'\xF0', '\xF0', 0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 1, 2, 3, 4}));
    using DisklessMixer = cy::net::diskless::PacketMixer<nettest::PacketHead, nettest::PacketIo>;
    out.clear();
    ASSERT_TRUE(DisklessMixer::pack(packet, out));
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xFD);
    EXPECT_EQ(static_cast<unsigned char>(out[1]), 0xFD);
    packet.payload.assign(0x1E00000 - 4, 'x');  // exactly the limit
    out.clear();
    EXPECT_TRUE(DisklessMixer::pack(packet, out));
    packet.payload.push_back('x');
    out.clear();
    EXPECT_FALSE(DisklessMixer::pack(packet, out));
}

}  // namespace
