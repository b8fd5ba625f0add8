#pragma once
// The online client PCs bound to one disk server, as the bound-clients dialog lists them:
// mode 1 those booting their system from it, mode 2 those booting their games from it, mode 3
// those assigned to it or booting their games from it. Pure; any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"

namespace lumisk::diskless {

struct AssocClientRow {
    uint32_t address = 0;
    std::string cells[5];  // address, name, MAC, group, speed
    bool group_missing = false;  // "----" in red
    bool slow = false;           // speed 999 or less in red
};

// Rows in the map's key order.
std::vector<AssocClientRow> assoc_client_rows(const std::map<std::string, pkt::bsbv::ClientInfor>& clients,
                                              uint32_t mode, uint32_t server,
                                              const std::function<bool(const std::string&)>& group_known);
// "AA-BB-CC-DD-EE-FF"; an empty text is all zeros.
std::string dashed_mac(const std::string& mac);
// "客户机信息(%u台)".
std::string assoc_caption(size_t count);

}  // namespace lumisk::diskless
