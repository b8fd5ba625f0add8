#pragma once
// What the client page shows: the view chosen in its tree (kind, group, one of three filters),
// the clients of that view, the children the tree's view roots need, and the search rule over
// a view. Pure state and functions over copies of the data model; UI thread for the state,
// any thread for the functions.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "client/ClientRecord.h"
#include "client/ClientRows.h"

namespace cy::bv {
class DataMgr;
}

namespace lumisk::client {

extern const char* const kAllClientsText;  // "所有客户机"

struct ClientViewState {
    int kind = kViewNone;
    std::string group = kAllClientsText;
    uint32_t snapshot_filter = 0xFFFFFFFF;
    uint32_t system_server_filter = 0xFFFFFFFF;
    uint32_t game_server_filter = 0xFFFFFFFF;

    // A tree node chosen: its item data and, when it has a parent, the parent's item data and
    // the node's text. Returns whether the view's contents changed; kind_changed tells the
    // page to apply the column widths again. A node of kind 22 (hardware) changes nothing here.
    struct Change {
        bool changed = false;
        bool kind_changed = false;
    };
    Change select(uint32_t node_data, bool has_parent, uint32_t parent_data, const std::string& node_text);
    // No node selected.
    Change select_none();
};

// The clients of the view, by name.
ClientMap CollectViewClients(cy::bv::DataMgr& model, const ClientViewState& view);

// The non-zero values of the three view roots' children, ascending.
std::set<uint32_t> SnapshotIds(const ClientMap& clients);
std::set<uint32_t> SystemServers(const ClientMap& clients);
std::set<uint32_t> GameServers(const ClientMap& clients);

// Group nodes to keep and to add: `existing` are the texts of the group root's children.
struct GroupNodeDiff {
    std::vector<std::string> remove;  // existing children no longer among the groups
    std::vector<std::string> add;     // groups without a child yet, in the model's order
};
GroupNodeDiff DiffGroupNodes(const std::vector<std::string>& existing, const std::vector<std::string>& groups);

// Children of a view root: `existing` their item data, `wanted` the set the clients give.
struct ValueNodeDiff {
    std::vector<uint32_t> remove;
    std::vector<uint32_t> keep;  // texts rewritten
    std::vector<uint32_t> add;   // ascending
};
ValueNodeDiff DiffValueNodes(const std::vector<uint32_t>& existing, const std::set<uint32_t>& wanted);

}  // namespace lumisk::client
