#pragma once
// The 12-byte frame head in front of every TCP message and every framed UDP datagram,
// all fields big-endian:
//   u16 mark      0xF0F0 general data frame, 0xFDFD diskless data frame, 0xFEFE keep-alive
//   u16 flags     0x01 refuse the frame, 0x02 checksum is the CRC-32 of the body,
//                 0x10 body scrambled (undone in place on receipt); other bits ignored
//   u32 length    body bytes that follow the head
//   u32 checksum  CRC-32 of the body with flag 0x02, else the body length again
// The functions keep no state, never log and never throw; any thread may call them.
#include <cstdint>
#include <vector>

namespace cy::net {

constexpr uint32_t kNetHeadSize = 12;
constexpr uint16_t kMarkGeneral = 0xF0F0;
constexpr uint16_t kMarkDiskless = 0xFDFD;
constexpr uint16_t kMarkKeepAlive = 0xFEFE;
constexpr uint16_t kFlagRefused = 0x01;
constexpr uint16_t kFlagCrc = 0x02;
constexpr uint16_t kFlagScrambled = 0x10;

struct NetHead {
    uint16_t mark = kMarkGeneral;
    uint16_t flags = 0;
    uint32_t length = 0;
    uint32_t checksum = 0;
};

// A head with its body.
struct NetFrame : NetHead {
    std::vector<char> body;
};

// CRC-32 of IEEE 802.3 (reflected, initial 0xFFFFFFFF, final complement); 0 for no bytes.
uint32_t crc32(const char* data, uint32_t count);

// Writes the 12 head bytes to out[0..11].
void put_net_head(char* out, const NetHead& head);
// Appends the 12 head bytes. Always true.
bool write_net_head(std::vector<char>& out, const NetHead& head);
// Reads a head at pos and advances pos by 12; false when fewer than 12 bytes remain.
bool read_net_head(const char* data, uint32_t count, uint32_t& pos, NetHead& head);
// Writes length and checksum at offsets 4 and 8; false when out is too short for them.
bool patch_net_head(std::vector<char>& out, uint32_t length, uint32_t checksum);
// Encodes frame into the empty vector out: refused (false, nothing written) when the
// flags hold 0x10 or 0x01. Length and checksum are computed from the body.
bool pack_frame(std::vector<char>& out, const NetFrame& frame);
// Decodes one frame at pos: reads the head (pos moves past it), needs the whole body,
// checks the CRC with flag 0x02, appends the body to frame.body, descrambles it with
// flag 0x10; false for a short or incomplete frame, a CRC mismatch or flag 0x01.
bool unpack_frame(const char* data, uint32_t count, uint32_t& pos, NetFrame& frame);
// Undoes the body scramble in place.
void descramble_body(char* data, uint32_t count);

}  // namespace cy::net
