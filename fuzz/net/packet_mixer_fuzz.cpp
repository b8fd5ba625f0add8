// Feeds arbitrary bytes to the TCP frame cutter, split into receives at points taken from the
// input itself, with a small body limit so that the limit path is reached too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "net/packet_mixer.h"

namespace {

struct PacketHead {
    uint32_t cmd_id = 0;
    std::vector<char> payload;
};

// u32 big-endian command id (never 0), then the payload.
struct PacketIo {
    static bool write(const PacketHead& p, std::vector<char>& out) {
        if (p.cmd_id == 0) return false;
        // Sized once and filled in place: GCC 12 at -O3 takes an insert after push_back for a
        // read past the new buffer (stringop-overread).
        const size_t at = out.size();
        out.resize(at + 4 + p.payload.size());
        for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>(p.cmd_id >> (24 - 8 * i));
        if (!p.payload.empty()) std::memcpy(out.data() + at + 4, p.payload.data(), p.payload.size());
        return true;
    }
    static bool read(const char* data, uint32_t length, std::shared_ptr<PacketHead>& out) {
        if (length < 4) return false;
        const auto* u = reinterpret_cast<const unsigned char*>(data);
        uint32_t cmd = (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
        if (cmd == 0) return false;
        auto p = std::make_shared<PacketHead>();
        p->cmd_id = cmd;
        p->payload.assign(data + 4, data + length);
        out = std::move(p);
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the receive size (1 to 256 bytes).
    const size_t step = size_t{data[0]} + 1;
    cy::net::PacketMixer<PacketHead, PacketIo> mixer(0x1234, 4096);
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    while (left > 0) {
        uint32_t n = static_cast<uint32_t>(left < step ? left : step);
        bool over = false;
        bool ok = mixer.receive(bytes, n, over);
        std::shared_ptr<PacketHead> p;
        while (mixer.pop_packet(p)) {
            // Whatever is delivered must re-encode to a frame of its own size.
            std::vector<char> frame;
            if (!decltype(mixer)::pack(*p, frame) || frame.size() != 12 + 4 + p->payload.size()) __builtin_trap();
        }
        if (!ok) break;  // the transport closes the link here
        bytes += n;
        left -= n;
    }
    std::vector<char> rest;
    mixer.take_buffer(rest);
    return 0;
}
