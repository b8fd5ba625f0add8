#pragma once
// One diskless client PC as the registry holds it, and the packing of a disk slot into one
// number. Records are copied by value; plain data, any thread.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/client_mac.h"

namespace cs {

// Image ids up to this one are game disks; above it they are system images.
inline constexpr uint32_t kLastGameImageId = 300;
inline constexpr uint32_t kFirstSystemImageId = 301;
inline constexpr size_t kDiskSlotCount = 4;
inline constexpr size_t kClientNameSize = 64;

// A disk of a client: an image and a node of it (a configuration point or restore point).
struct DiskSlot {
    uint32_t image_id = 0;
    uint32_t node_id = 0;

    bool operator==(const DiskSlot&) const = default;
};

// The one-number form of a slot that disk servers, consoles, boot messages and the database use.
inline uint32_t make_disk_id(uint32_t image_id, uint32_t node_id) {
    return (image_id << 16) + node_id;
}
inline uint32_t make_disk_id(const DiskSlot& slot) {
    return make_disk_id(slot.image_id, slot.node_id);
}
inline DiskSlot split_disk_id(uint32_t disk_id) {
    return DiskSlot{disk_id >> 16, disk_id & 0xFFFF};
}

// Addresses are IPv4 in host order; times are seconds since 1970. A new record is all zero with
// an empty group name and the zero MAC.
struct ClientInfo {
    // 1 while the record is a free address slot that the DHCP look-up lent to an unknown card;
    // never stored, so a lent slot is free again after a restart.
    uint32_t dhcp_assigned = 0;
    char client_name[kClientNameSize] = {};  // NUL-terminated
    ClientMac client_mac;                    // zero: no card holds the slot (a free address slot)
    uint32_t client_ip = 0;                  // key of the registry
    uint32_t client_mask = 0;
    uint32_t client_gate_way = 0;
    uint32_t client_dns1 = 0;
    uint32_t client_dns2 = 0;
    uint32_t client_write_mem = 0;
    uint32_t client_write_speed = 0;
    uint32_t client_resolution = 0;
    uint32_t client_rate_color = 0;
    uint32_t client_type = 0;          // 1 while the client runs in admin mode
    uint32_t client_server_id = 0;     // disk server of the last system-disk start
    uint32_t game_server_ip = 0;       // not stored
    uint32_t client_more_write = 0;
    uint32_t client_state = 0;         // 1 = disabled
    uint32_t online_status = 0;        // not stored; 1 while the client agent is connected
    uint32_t client_startup_system_id = 0;  // a disk id; 0 = none chosen
    std::string client_group_name;
    std::array<DiskSlot, kDiskSlotCount> disks{};  // slot 0 is the system disk; ends at image id 0
    uint32_t machine_online_time = 0;
    uint32_t bc_online_time = 0;
    uint32_t net_card_speed = 0;       // not stored
    uint32_t client_cache_mb = 0;      // 0 = automatic
    uint32_t client_hot_backup = 0;
    uint32_t ds_server_ip = 0;         // 0 = chosen by load
    uint32_t gs_server_ip = 0;         // 0 = chosen by load

    // The name up to its first NUL (at most 64 bytes).
    std::string name() const { return std::string(client_name, strnlen(client_name, kClientNameSize)); }
    // Stores at most 63 bytes of `text`, NUL-terminated, the rest zero.
    void set_name(const std::string& text) {
        std::memset(client_name, 0, sizeof(client_name));
        std::memcpy(client_name, text.data(), text.size() < kClientNameSize ? text.size() : kClientNameSize - 1);
    }
    // A free address slot: lent by DHCP or held by no card.
    bool is_free_slot() const { return dhcp_assigned == 1 || client_mac.is_zero(); }

    bool operator==(const ClientInfo& other) const {
        return dhcp_assigned == other.dhcp_assigned &&
               std::memcmp(client_name, other.client_name, sizeof(client_name)) == 0 &&
               client_mac == other.client_mac && client_ip == other.client_ip &&
               client_mask == other.client_mask && client_gate_way == other.client_gate_way &&
               client_dns1 == other.client_dns1 && client_dns2 == other.client_dns2 &&
               client_write_mem == other.client_write_mem && client_write_speed == other.client_write_speed &&
               client_resolution == other.client_resolution && client_rate_color == other.client_rate_color &&
               client_type == other.client_type && client_server_id == other.client_server_id &&
               game_server_ip == other.game_server_ip && client_more_write == other.client_more_write &&
               client_state == other.client_state && online_status == other.online_status &&
               client_startup_system_id == other.client_startup_system_id &&
               client_group_name == other.client_group_name && disks == other.disks &&
               machine_online_time == other.machine_online_time && bc_online_time == other.bc_online_time &&
               net_card_speed == other.net_card_speed && client_cache_mb == other.client_cache_mb &&
               client_hot_backup == other.client_hot_backup && ds_server_ip == other.ds_server_ip &&
               gs_server_ip == other.gs_server_ip;
    }
};

}  // namespace cs
