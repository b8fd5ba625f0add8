#pragma once
// The hardware page's rows without widgets: one row per client with its five hardware cells,
// red where the client reported a description other than the confirmed one, and the rows of
// the details dialog. Pure over copies of the data model; UI thread.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"

namespace cy::bv {
class DataMgr;
}

namespace lumisk::client {

struct HardwareCell {
    std::string text;
    bool changed = false;  // drawn red
};

// Columns "机器名称", "MAC", then the types in the page's column order.
struct HardwareRow {
    std::string name;
    std::string mac;  // normalised
    std::array<HardwareCell, 5> cells;  // 主板, CPU, 内存, 显卡, 网卡
};

// Column (0..4 after MAC) of a hardware type, -1 for a type the page ignores.
int HardwareColumn(uint32_t type);
// "主板", "显卡", "CPU", "内存", "网卡" or "未知硬件".
std::string HardwareTypeName(uint32_t type);

// The row of a record whose MAC names a known client; nothing otherwise.
std::optional<HardwareRow> MakeHardwareRow(cy::bv::DataMgr& model, const pkt::bsbv::ClientHardwareItem& record);

struct HardwareDetail {
    std::string name, value, new_value;
    bool changed = false;
};
std::vector<HardwareDetail> HardwareDetails(const pkt::bsbv::ClientHardwareItem& record);

}  // namespace lumisk::client
