/*
 * Converts frame heads and whole frames between structs and big-endian bytes. Packing writes a
 * provisional head, appends the body, then patches in the length and checksum measured from the
 * output. Unpacking reads the head, waits for nothing (a short body fails), checks the CRC over
 * the body as received and only then unscrambles the copy.
 */
#include "net/net_head.h"

#include <zlib.h>

namespace cy::net {

namespace {
void put_u16(char* p, uint16_t v) {
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}
void put_u32(char* p, uint32_t v) {
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}
uint16_t get_u16(const char* p) {
    // Through a signed char, a byte such as 0xF0 would widen to a negative int and spoil the bits
    // above it.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>((u[0] << 8) | u[1]);
}
uint32_t get_u32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}
}  // namespace

uint32_t crc32(const char* data, uint32_t count) {
    if (count == 0 || data == nullptr) return 0;
    return static_cast<uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(data), count));
}

void put_net_head(char* out, const NetHead& head) {
    put_u16(out, head.mark);
    put_u16(out + 2, head.flags);
    put_u32(out + 4, head.length);
    put_u32(out + 8, head.checksum);
}

bool write_net_head(std::vector<char>& out, const NetHead& head) {
    char bytes[kNetHeadSize];
    put_net_head(bytes, head);
    out.insert(out.end(), bytes, bytes + kNetHeadSize);
    return true;
}

bool read_net_head(const char* data, uint32_t count, uint32_t& pos, NetHead& head) {
    // The first test keeps the unsigned subtraction from wrapping when pos lies past the end.
    if (pos > count || count - pos < kNetHeadSize) return false;
    const char* p = data + pos;
    head.mark = get_u16(p);
    head.flags = get_u16(p + 2);
    head.length = get_u32(p + 4);
    head.checksum = get_u32(p + 8);
    pos += kNetHeadSize;
    return true;
}

bool patch_net_head(std::vector<char>& out, uint32_t length, uint32_t checksum) {
    // With 8 to 11 bytes the length is still written, although the result is false.
    if (out.size() < 8) return false;
    put_u32(out.data() + 4, length);
    if (out.size() < kNetHeadSize) return false;
    put_u32(out.data() + 8, checksum);
    return true;
}

bool pack_frame(std::vector<char>& out, const NetFrame& frame) {
    if (frame.flags & (kFlagScrambled | kFlagRefused)) return false;
    write_net_head(out, frame);
    out.insert(out.end(), frame.body.begin(), frame.body.end());
    // Counts everything after the first 12 bytes, so out must start empty for the patch to hit
    // this frame's head.
    uint32_t length = static_cast<uint32_t>(out.size() - kNetHeadSize);
    uint32_t checksum = (frame.flags & kFlagCrc) ? crc32(out.data() + kNetHeadSize, length) : length;
    return patch_net_head(out, length, checksum);
}

bool unpack_frame(const char* data, uint32_t count, uint32_t& pos, NetFrame& frame) {
    uint32_t start = pos;
    if (!read_net_head(data, count, pos, static_cast<NetHead&>(frame))) return false;
    if (pos - start != kNetHeadSize) return false;
    if (count - pos < frame.length) return false;
    const char* body = data + pos;
    if ((frame.flags & kFlagCrc) && crc32(body, frame.length) != frame.checksum) return false;
    size_t old = frame.body.size();
    frame.body.insert(frame.body.end(), body, body + frame.length);
    if (frame.flags & kFlagScrambled) descramble_body(frame.body.data() + old, frame.length);
    // A refused frame has its body appended all the same, and pos stays at the body's first byte
    // even on success.
    return (frame.flags & kFlagRefused) == 0;
}

void descramble_body(char* data, uint32_t count) {
    // Between 1 and 127, so the remainder below never divides by zero.
    const int m = static_cast<int>(count % 127) + 1;
    int8_t key = 0x7F;
    for (uint32_t i = 0; i < count; ++i) {
        const int8_t c = static_cast<int8_t>(data[i]);
        data[i] = static_cast<char>(c ^ key);
        // The next key comes from the scrambled byte, not the decoded one: with count 3, m is 4,
        // and 0x7E decodes to 0x01 and leaves key 2.
        key = static_cast<int8_t>(c % m);  // C++ division truncates: the remainder keeps c's sign
    }
}

}  // namespace cy::net
