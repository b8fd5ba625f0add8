#pragma once
// One of the café's servers as the server list keeps it. Plain records, copied by value.
#include <cstdint>
#include <string>
#include <vector>

namespace cybs::bs {

// One address under which a server offers its diskless services, with the two counts its disk
// server last reported for it (in report order).
struct ServerIpInfo {
    uint32_t ip = 0;  // host order; 0xFFFFFFFF when the ini key was not an address
    uint32_t first_count = 0;
    uint32_t second_count = 0;

    friend bool operator==(const ServerIpInfo&, const ServerIpInfo&) = default;
};

struct BarServerInfo {
    static constexpr uint32_t kStateNotReported = 3;
    static constexpr uint32_t kTypeSecondary = 0;
    static constexpr uint32_t kTypeMain = 1;
    static constexpr uint32_t kTypeTempMain = 2;

    uint32_t ip = 0;                 // host order; the key of the list
    std::string name;                // host name, "(主)" in front on a main server
    std::vector<ServerIpInfo> server_ip_list;
    std::string disk_path;
    std::string game_path;           // ";"-separated disk names; the first character is the drive
    std::string temp_data_path;
    uint32_t auto_allocate_cache = 0;
    uint32_t system_cache_size = 0;
    uint32_t cache_size = 0;
    uint32_t load = 0;               // sum of both counts of the last count report
    uint32_t enable_server = 0;      // bit 0 DHCP and TFTP, bit 1 system disk, bit 2 game disk
    uint32_t type = 0;               // kTypeSecondary, kTypeMain, kTypeTempMain
    uint32_t server_state = 0;       // ServerState; kStateNotReported until reported
    bool is_local = false;
    std::string product_version;
    std::string file_version;

    friend bool operator==(const BarServerInfo&, const BarServerInfo&) = default;
};

}  // namespace cybs::bs
