#pragma once
// The values of disklesscfg.ini for this server's entry in the list of the café's servers.
// The server list copies them into and out of its own record.
#include <cstdint>
#include <string>
#include <vector>

namespace cybs::config {

struct DsServerIp {
    uint32_t ip = 0;  // a.b.c.d as (a << 24) | ... | d; 0xFFFFFFFF when the key is not an address
    uint32_t value2 = 0;
    uint32_t value3 = 0;
};

struct DsIniRecord {
    std::string disk_path;
    std::string temp_data_path;
    int32_t auto_allocate_cache = 0;
    int32_t cache_size = 0;
    int32_t system_cache_size = 0;
    std::string game_path;
    std::vector<DsServerIp> server_ips;  // section ServerIP, in key order
};

}  // namespace cybs::config
