/*
 * Turns client records and disk counters into the texts, colours, images and widths of the client
 * list. One static column table feeds the descriptors, headers and sort types, and a view's forced
 * hiding is laid over the descriptors to give the widths. A row is built from one record plus
 * lookups in the data model, with an online client's live cells only marked keep. Counter texts
 * take a second path: SumCurrentInfo adds up disk items per address, then CurrentCells formats one
 * sum.
 */
#include "client/ClientRows.h"

#include <cstdio>

#include "base/net_util.h"
#include "common/formatters.h"
#include "datamgr/DataMgr.h"

namespace lumisk::client {

namespace {

// Rows of kColumns fill these fields by position, so reordering them here means changing each row
// of the table.
struct ColumnDef {
    uint32_t index;
    const char* header;
    uint32_t width;
    uint32_t format;
    uint32_t visible;
    int sort_type;
};

// In the order of creation.
const ColumnDef kColumns[kClientColumnCount] = {
    {0, "名称", 100, 0, 1, 1},           {1, "启动类型", 70, 0, 1, 0},       {2, "状态", 60, 0, 1, 0},
    {3, "分组", 80, 2, 1, 0},            {4, "IP地址", 120, 2, 1, 1},        {5, "MAC地址", 140, 2, 1, 0},
    {6, "网卡速率(Mbps)", 100, 2, 1, 2}, {13, "启动镜像", 160, 2, 1, 0},     {14, "默认镜像", 160, 2, 1, 0},
    {15, "第二镜像", 80, 2, 0, 0},       {16, "第三镜像", 80, 2, 0, 0},      {17, "第四镜像", 80, 2, 0, 0},
    {18, "系统启动服务器", 120, 2, 1, 0}, {19, "游戏启动服务器", 120, 2, 1, 0}, {7, "系统读取量", 80, 2, 1, 0},
    {8, "游戏读取量", 80, 2, 1, 2},      {9, "回写量", 80, 2, 1, 2},         {10, "在线时长", 100, 2, 1, 0},
    {11, "下行速度", 90, 2, 1, 2},       {12, "上行速度", 90, 2, 1, 2},
};

// Searches by index because the table is in creation order: kColumns[7] holds column 13, not
// column 7. Returns null for an index the table lacks, which both callers test for.
const ColumnDef* column_def(uint32_t index) {
    for (const ColumnDef& def : kColumns) {
        if (def.index == index) return &def;
    }
    return nullptr;
}

const char* const kNone = "----";

}  // namespace

std::vector<ClientColumnDesc> DefaultClientColumns() {
    std::vector<ClientColumnDesc> out;
    for (const ColumnDef& def : kColumns)
        out.push_back({def.index, def.index == kColMac ? "IPMAC" : def.header, def.visible, def.width, def.format});
    return out;
}

std::string ClientColumnHeader(uint32_t index) {
    const ColumnDef* def = column_def(index);
    return def ? def->header : "";
}

int ClientColumnSortType(uint32_t index) {
    const ColumnDef* def = column_def(index);
    return def ? def->sort_type : 0;
}

std::set<uint32_t> ForcedHiddenColumns(int view_kind) {
    switch (view_kind) {
    case kViewGroups: return {15, 16, 17};
    case kViewSnapshot: return {kColGroup, kColSystemServer, kColGameServer};
    // Both server views share the set below: the four image slots are hidden and the server
    // columns stay.
    case kViewSystemServer:
    case kViewGameServer: return {14, 15, 16, 17};
    default: return {};
    }
}

// Starts from zeros, so a column without a descriptor stays hidden; if two descriptors share an
// index, the later one wins. In the snapshot view column 3 gets 0 even when visible with width 80,
// while column 4 keeps its 120.
std::array<int, kClientColumnCount> ClientColumnWidths(int view_kind, const std::vector<ClientColumnDesc>& columns) {
    std::array<int, kClientColumnCount> widths{};
    const std::set<uint32_t> hidden = ForcedHiddenColumns(view_kind);
    for (const ClientColumnDesc& desc : columns) {
        // Keeps the array write below in bounds when a descriptor carries an index above 19.
        if (desc.index >= kClientColumnCount) continue;
        widths[desc.index] = desc.visible && hidden.count(desc.index) == 0 ? static_cast<int>(desc.width) : 0;
    }
    return widths;
}

// A missing image or configuration blanks only its own half: image "A" without a known node gives
// "A<---->".
std::string SnapshotText(cy::bv::DataMgr& model, uint32_t restore_point) {
    if (restore_point == 0) return kNone;
    cy::bv::SnapshotInfo snapshot;
    if (!model.get_snapshot(restore_point, snapshot)) return kNone;
    cy::bv::ImageInfo image;
    std::string image_name, node_name;
    if (model.get_image(snapshot.image_id, image)) image_name = image.name;
    cy::bv::ConfigNodeInfo node;
    // A node is found by image and node id together, each cut to its low 16 bits for the call.
    if (model.get_config_node(static_cast<uint16_t>(snapshot.image_id), static_cast<uint16_t>(snapshot.node_id), node))
        node_name = node.name;
    return (image_name.empty() ? kNone : image_name) + "<" + (node_name.empty() ? kNone : node_name) + ">";
}

ClientRowView MakeClientRow(cy::bv::DataMgr& model, const Client& c) {
    ClientRowView row;
    row.key = c.client_ip;
    row.name = c.client_name;
    auto& cells = row.cells;
    cells[kColName].text = c.client_name;
    const bool online = is_online(c);
    cells[kColState].text = online ? "在线" : "离线";
    // Online gives 0, or 1 when disabled; offline gives 2, or 3 when disabled. The administrator
    // branch below replaces this with 4 or 5, so it must run later.
    row.image = online ? (is_disabled(c) ? 1 : 0) : (is_disabled(c) ? 3 : 2);
    // Columns 7 to 12 do not come from the record. Offline rows get "--", which replaces counters
    // left from the last session.
    for (int col = kColSystemRead; col <= kColUpSpeed; ++col) {
        if (online) cells[static_cast<size_t>(col)].keep = true;
        else cells[static_cast<size_t>(col)].text = "--";
    }
    // Tested before disabled, so a client that is both shows as administrator in text and image.
    if (is_admin(c)) {
        cells[kColKind] = {"超管", kAdminOrange};
        row.admin = true;
        row.image = online ? 4 : 5;
    } else if (is_disabled(c)) {
        cells[kColKind] = {"禁用", kDisabledBlue};
    } else {
        cells[kColKind].text = "普通";
    }
    std::string group;
    // A group name the model does not know is shown like an empty one, as a red "----".
    if (!c.client_group_name.empty() && model.get_group_by_name(c.client_group_name, group))
        cells[kColGroup].text = c.client_group_name;
    else
        cells[kColGroup] = {kNone, kWarningRed};
    cells[kColIp].text = base::format_ipv4(c.client_ip);
    cells[kColMac].text = cy::bv::format_mac_text(c.client_mac.empty() ? std::string("000000000000") : c.client_mac);
    // Appends to the MAC text set just above, so the two lines must keep their order.
    if (is_loan(c)) cells[kColMac] = {cells[kColMac].text + " (DHCP临时分配)", kAdminOrange};
    char speed[16];
    std::snprintf(speed, sizeof speed, "%d", static_cast<int>(nic_speed_of(c)));
    cells[kColNicSpeed] = {speed, nic_speed_of(c) < 1000 ? kWarningRed : kListTextColor};
    cells[kColBootImage].text = SnapshotText(model, c.client_startup_system_id);
    // A record with fewer than four disk ids shows "----" in the remaining slots; ids past the
    // fourth are not shown.
    for (size_t slot = 0; slot < 4; ++slot) {
        cells[kColSlot0 + slot].text = slot < c.disk_ids.size() ? SnapshotText(model, c.disk_ids[slot]) : kNone;
    }
    cells[kColSystemServer].text = base::format_ipv4(c.client_server_id);
    cells[kColGameServer].text = base::format_ipv4(game_server_of(c));
    return row;
}

std::string FormatOnlineTime(uint32_t now, uint32_t since) {
    // Must come before the subtraction, which is unsigned and would wrap to a huge duration.
    if (now < since) return "服务器时间错误";
    const uint32_t diff = now - since;
    // With a difference of 7325 s, 2 hours leave a rest of 125, shown as 2 minutes; a rest of 60
    // still shows 0.
    const uint32_t rest = diff % 3600;
    char text[64];
    std::snprintf(text, sizeof text, "%d小时%d分钟", static_cast<int>(diff / 3600),
                  static_cast<int>(rest <= 60 ? 0 : rest / 60));
    return text;
}

std::map<uint32_t, ClientCurrentSums> SumCurrentInfo(const std::vector<pkt::bsbv::ClientCurrentItem>& items) {
    std::map<uint32_t, ClientCurrentSums> sums;
    for (const auto& item : items) {
        ClientCurrentSums& s = sums[item.client_ip];
        if (item.disk_id > 300) {
            s.system_read += item.read_kb;
            // Only system disks set the start time, and the last such item wins. A client with
            // game disks alone keeps 0, meaning unknown.
            s.online_since = item.start_time;
        } else {
            s.game_read += item.read_kb;
        }
        // Write-back counts for both kinds of disk.
        s.write_back += item.written_kb;
    }
    return sums;
}

std::map<int, std::string> CurrentCells(const ClientCurrentSums& sums, uint32_t now) {
    // The shift drops the fraction: 2047 KB shows as "1 MB".
    auto mb = [](uint32_t kb) {
        char text[32];
        std::snprintf(text, sizeof text, "%d MB", static_cast<int>(kb >> 10));
        return std::string(text);
    };
    std::map<int, std::string> cells = {
        {kColSystemRead, mb(sums.system_read)}, {kColGameRead, mb(sums.game_read)}, {kColWriteBack, mb(sums.write_back)}};
    // Without a start time the map has no entry for this column, rather than a duration counted
    // from 1970.
    if (sums.online_since != 0) cells[kColOnlineTime] = FormatOnlineTime(now, sums.online_since);
    return cells;
}

}  // namespace lumisk::client
