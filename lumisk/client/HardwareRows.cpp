/*
 * Turns a client's hardware record into a page row or into the lines of the details dialog,
 * marking descriptions whose two values differ. Two separate switches map the type numbers to
 * columns and names and have to agree.
 */
#include "client/HardwareRows.h"

#include "common/formatters.h"
#include "datamgr/DataMgr.h"

namespace lumisk::client {

// Column order is not type order: type 2 lands in column 3, behind type 4 in column 2.
int HardwareColumn(uint32_t type) {
    switch (type) {
    case 1: return 0;  // 主板
    case 3: return 1;  // CPU
    case 4: return 2;  // 内存
    case 2: return 3;  // 显卡
    case 5: return 4;  // 网卡
    default: return -1;
    }
}

std::string HardwareTypeName(uint32_t type) {
    switch (type) {
    case 1: return "主板";
    case 2: return "显卡";
    case 3: return "CPU";
    case 4: return "内存";
    case 5: return "网卡";
    default: return "未知硬件";
    }
}

std::optional<HardwareRow> MakeHardwareRow(cy::bv::DataMgr& model, const pkt::bsbv::ClientHardwareItem& record) {
    const std::string mac = cy::bv::normalize_mac_text(record.mac.c_str());
    pkt::bsbv::ClientInfor client;
    if (mac.empty() || !model.find_client_by_mac(mac, client)) return std::nullopt;
    HardwareRow row;
    row.name = client.client_name;
    row.mac = mac;
    for (const auto& item : record.items) {
        const int column = HardwareColumn(item.type);
        // Has to come before the cast, since -1 would index far outside the five cells.
        if (column < 0) continue;
        row.cells[static_cast<size_t>(column)] = {item.value, item.value != item.new_value};
    }
    return row;
}

// Keeps items of unknown type too, under the fallback name, where the page row skips them.
std::vector<HardwareDetail> HardwareDetails(const pkt::bsbv::ClientHardwareItem& record) {
    std::vector<HardwareDetail> out;
    for (const auto& item : record.items)
        out.push_back({HardwareTypeName(item.type), item.value, item.new_value, item.value != item.new_value});
    return out;
}

}  // namespace lumisk::client
