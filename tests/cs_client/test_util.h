#pragma once
// Small builders shared by the registry tests.
#include <array>
#include <cstdint>
#include <string>

#include "clients/client_info.h"

namespace cs_test {

inline uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

using Mac = std::array<uint8_t, 6>;

inline Mac mac_of(uint8_t last) {
    return Mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, last};
}

// A free address slot (no card) with network settings.
inline cs::ClientInfo free_slot(uint32_t address, const std::string& name = "") {
    cs::ClientInfo record;
    record.client_ip = address;
    record.client_mask = ip(255, 255, 255, 0);
    record.client_gate_way = ip(192, 168, 0, 1);
    record.client_dns1 = ip(8, 8, 8, 8);
    record.client_dns2 = ip(8, 8, 4, 4);
    record.set_name(name);
    return record;
}

// A registered client holding `mac` with a system disk (301, 5).
inline cs::ClientInfo registered(uint32_t address, const Mac& mac, const std::string& name = "PC") {
    cs::ClientInfo record = free_slot(address, name);
    record.client_mac = cs::ClientMac::from_bytes(mac.data());
    record.disks[0] = cs::DiskSlot{301, 5};
    return record;
}

}  // namespace cs_test
