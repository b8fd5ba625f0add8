/*
 * Filters the client map down to the online PCs tied to one server and turns each into display
 * text. The row builder lets bound() pick the server field that counts for the mode, then formats
 * the cells and sets the two flags. The caption is made apart from this, from a count the caller
 * passes in. No state is kept between calls.
 */
#include "Dlg/DlgDisklessModule/AssocClients.h"

#include "base/net_util.h"
#include "base/string_util.h"

namespace lumisk::diskless {

namespace {

bool bound(const pkt::bsbv::ClientInfor& c, uint32_t mode, uint32_t server) {
    switch (mode) {
    case 1: return c.client_server_id == server;  // current system boot server
    case 2: return c.registry_value1 == server;   // current game boot server
    // Either field is enough, and a client matching on both still gives one row.
    case 3: return c.ds_server_ip == server || c.registry_value1 == server;
    default: return false;
    }
}

}  // namespace

std::string dashed_mac(const std::string& mac) {
    const std::string digits = mac.empty() ? "000000000000" : mac;
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        out.push_back(digits[i]);
        // The second test keeps a dash off the end: "AABBCC" gives "AA-BB-CC". Input is expected
        // without separators.
        if (i % 2 == 1 && i + 1 < digits.size()) out.push_back('-');
    }
    return out;
}

std::string assoc_caption(size_t count) {
    return base::format_to_string("客户机信息(%u台)", static_cast<unsigned>(count));
}

std::vector<AssocClientRow> assoc_client_rows(const std::map<std::string, pkt::bsbv::ClientInfor>& clients,
                                              uint32_t mode, uint32_t server,
                                              const std::function<bool(const std::string&)>& group_known) {
    std::vector<AssocClientRow> rows;
    // Without this, server 0 would match clients whose compared field is 0.
    if (server == 0) return rows;
    for (const auto& [key, c] : clients) {
        if (c.registry_value2 == 0 || !bound(c, mode, server)) continue;  // offline, or not this server's
        AssocClientRow row;
        row.address = c.client_ip;
        row.cells[0] = base::format_ipv4(c.client_ip);
        row.cells[1] = c.client_name;
        row.cells[2] = dashed_mac(c.client_mac);
        // An empty group_known marks the group missing in every row.
        row.group_missing = !(group_known && group_known(c.client_group_name));
        row.cells[3] = row.group_missing ? "----" : c.client_group_name;
        row.cells[4] = base::format_to_string("%d", static_cast<int>(c.registry_value3));
        row.slow = c.registry_value3 <= 999;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace lumisk::diskless
