#pragma once
// A tiny packet family for the transport tests: u32 big-endian command id (never 0),
// then the payload up to the end of the body.
#include <cstdint>
#include <memory>
#include <vector>

namespace nettest {

struct PacketHead {
    uint32_t cmd_id = 0;
    std::vector<char> payload;
};

struct PacketIo {
    static bool write(const PacketHead& packet, std::vector<char>& out) {
        if (packet.cmd_id == 0) return false;
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(packet.cmd_id >> shift));
        out.insert(out.end(), packet.payload.begin(), packet.payload.end());
        return true;
    }
    static bool read(const char* data, uint32_t length, std::shared_ptr<PacketHead>& out) {
        if (length < 4) return false;
        const auto* u = reinterpret_cast<const unsigned char*>(data);
        uint32_t cmd = (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
        if (cmd == 0) return false;
        auto packet = std::make_shared<PacketHead>();
        packet->cmd_id = cmd;
        packet->payload.assign(data + 4, data + length);
        out = std::move(packet);
        return true;
    }
};

}  // namespace nettest
