#pragma once
// The wake-on-LAN magic packet and where it goes. Pure functions and one blocking send on a
// socket of its own; any thread.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cybs::client {

// Where magic packets go. With an empty host the packet goes to the directed broadcast address
// of the PC's subnet; a set host replaces it (tests use the loopback address). Configured in
// orvandel.ini, section "WakeOnLan", keys "Host" and "Port".
struct WakeOnLanSettings {
    std::string host;
    uint16_t port = 40000;

    // Reads the section; absent or invalid values keep the defaults.
    static WakeOnLanSettings from_ini(const std::string& ini_path);
};

class WakeOnLan {
public:
    static constexpr size_t kMagicPacketSize = 102;

    // Six 0xFF bytes, then the MAC sixteen times.
    static std::vector<uint8_t> magic_packet(const std::array<uint8_t, 6>& mac);
    // ip OR NOT mask (host order).
    static uint32_t directed_broadcast(uint32_t ip, uint32_t mask);
    // Opens a UDP socket bound to 0.0.0.0:0 with broadcasting on, sends once and closes it.
    // open_failed is set when no socket could be made (nothing is sent then).
    [[nodiscard]] static bool send(const std::vector<uint8_t>& packet, const std::string& host, uint16_t port,
                                   bool& open_failed);
};

}  // namespace cybs::client
