#pragma once
// The rows of the client list: its twenty columns, what one client record shows in them
// (texts, colours, image), the restore-point text, the live counters that diskless servers
// report for online clients, and which columns a view hides. Pure functions over copies taken
// from the data model; any thread (the page's search worker builds rows too).
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/ClientRecord.h"

namespace cy::bv {
class DataMgr;
}

namespace lumisk::client {

using ColorRef = uint32_t;  // 0x00BBGGRR
inline constexpr ColorRef kListTextColor = 0xFFFFFFFF;  // the list's own text colour
inline constexpr ColorRef kAdminOrange = 0x00C8FF;
inline constexpr ColorRef kDisabledBlue = 0xFF0000;
inline constexpr ColorRef kWarningRed = 0x0000FF;

inline constexpr int kClientColumnCount = 20;
enum ClientColumn : int {
    kColName = 0, kColKind = 1, kColState = 2, kColGroup = 3, kColIp = 4, kColMac = 5, kColNicSpeed = 6,
    kColSystemRead = 7, kColGameRead = 8, kColWriteBack = 9, kColOnlineTime = 10, kColDownSpeed = 11,
    kColUpSpeed = 12, kColBootImage = 13, kColSlot0 = 14, kColSlot3 = 17, kColSystemServer = 18,
    kColGameServer = 19,
};

// One column of the list as the column chooser edits it.
struct ClientColumnDesc {
    uint32_t index = 0;
    std::string caption;
    uint32_t visible = 1;
    uint32_t width = 0;
    uint32_t format = 0;  // 0 left, 2 centred
    bool operator==(const ClientColumnDesc&) const = default;
};

// The twenty descriptors in their order of creation; each holds its final column index.
std::vector<ClientColumnDesc> DefaultClientColumns();
// The header text of a column (the descriptor of column 5 carries "IPMAC" instead).
std::string ClientColumnHeader(uint32_t index);
// Sort type by column index (1 short text first, 2 leading integer); 0 by bytes.
int ClientColumnSortType(uint32_t index);

// The view kinds of the page's tree (item data of its fixed nodes).
enum ViewKind : int { kViewNone = -1, kViewGroups = 18, kViewSnapshot = 19, kViewSystemServer = 20,
                      kViewGameServer = 21, kViewHardware = 22 };
// Columns a view kind hides whatever the chooser says.
std::set<uint32_t> ForcedHiddenColumns(int view_kind);
// Width of each column index under a kind and the descriptors (0 hides).
std::array<int, kClientColumnCount> ClientColumnWidths(int view_kind, const std::vector<ClientColumnDesc>& columns);

struct RowCell {
    std::string text;
    ColorRef color = kListTextColor;
    bool keep = false;  // an online client's live cell: left as it is until the next live update
};

struct ClientRowView {
    uint32_t key = 0;   // client_ip: the row key, rewritten on every fill
    std::string name;   // client_name: matches rows across refreshes
    int image = 0;      // index in the six row images
    bool admin = false; // super-administrator mode: orange kind text
    std::array<RowCell, kClientColumnCount> cells;
};

// "----" for id 0 or an unknown restore point; else "<image name><<configuration name>>".
std::string SnapshotText(cy::bv::DataMgr& model, uint32_t restore_point);

// One row from one record.
ClientRowView MakeClientRow(cy::bv::DataMgr& model, const Client& client);

// "%d小时%d分钟" since `since` (seconds since 1970), "服务器时间错误" when now is before it. The
// remainder below one hour counts 0 minutes up to 60 s, whole minutes above.
std::string FormatOnlineTime(uint32_t now, uint32_t since);

struct ClientCurrentSums {
    uint32_t online_since = 0;
    uint32_t game_read = 0;
    uint32_t write_back = 0;
    uint32_t system_read = 0;
};
// Per client address: disks above 300 are system-image disks.
std::map<uint32_t, ClientCurrentSums> SumCurrentInfo(const std::vector<pkt::bsbv::ClientCurrentItem>& items);
// The live cells 7..10 of one sum ("%d MB" of KB >> 10; online time when known).
std::map<int, std::string> CurrentCells(const ClientCurrentSums& sums, uint32_t now);

}  // namespace lumisk::client
