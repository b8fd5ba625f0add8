/*
 * Turns a chosen tree node into a view, a view into the clients that belong to it, and a set of
 * clients into the child nodes the tree should have. Selecting a child node sets the field its
 * parent root stands for and resets the others, so the collector reads just the field that the
 * current kind names. The two diff functions compare the children the tree has with the ones
 * wanted and leave the editing of the tree to the caller.
 */
#include "client/ClientView.h"

#include <algorithm>

#include "common/console_tables.h"
#include "datamgr/DataMgr.h"
#include "platform/gbk_scan.h"

namespace lumisk::client {

const char* const kAllClientsText = "所有客户机";

// Compares with the old state before overwriting it; a caller refreshes the list on changed and
// the column widths on kind_changed.
ClientViewState::Change ClientViewState::select(uint32_t node_data, bool has_parent, uint32_t parent_data,
                                                const std::string& node_text) {
    Change change;
    const int old_kind = kind;
    // The hardware root leaves the earlier view in place, so going from a group to hardware and
    // back to that group reports no change.
    if (!has_parent && node_data == kViewHardware) return change;
    if (!has_parent) {
        // A root's item data is itself the view kind. Choosing a root reports a change even if it
        // was the view already.
        kind = static_cast<int>(node_data);
        group = kAllClientsText;
        snapshot_filter = system_server_filter = game_server_filter = 0xFFFFFFFF;
        change.changed = true;
    } else if (parent_data == kViewGroups) {
        // Group nodes are told apart by their text, not by item data.
        change.changed = old_kind != kViewGroups || !platform::gbk::iequals(group, node_text);
        kind = kViewGroups;
        group = node_text;
        snapshot_filter = system_server_filter = game_server_filter = 0xFFFFFFFF;
    } else if (parent_data == kViewSnapshot || parent_data == kViewSystemServer || parent_data == kViewGameServer) {
        // Example: node 5 under the snapshot root finds the filter at 0xFFFFFFFF, so changed is
        // true. The three filters are then cleared and 5 is written last; clearing after the write
        // would lose it.
        uint32_t* filter = parent_data == kViewSnapshot       ? &snapshot_filter
                           : parent_data == kViewSystemServer ? &system_server_filter
                                                              : &game_server_filter;
        change.changed = old_kind != static_cast<int>(parent_data) || *filter != node_data;
        kind = static_cast<int>(parent_data);
        snapshot_filter = system_server_filter = game_server_filter = 0xFFFFFFFF;
        *filter = node_data;
        group = kAllClientsText;
    } else {
        return change;
    }
    change.kind_changed = kind != old_kind;
    return change;
}

ClientViewState::Change ClientViewState::select_none() {
    Change change;
    change.kind_changed = kind != kViewGroups;
    kind = kViewGroups;
    group = kAllClientsText;
    snapshot_filter = system_server_filter = 0xFFFFFFFF;
    change.changed = true;
    return change;
}

ClientMap CollectViewClients(cy::bv::DataMgr& model, const ClientViewState& view) {
    ClientMap all;
    model.get_client_map(all);
    // Filters a copy of the model's map, so the result stays valid when the model changes later.
    auto keep_if = [&](auto pred) {
        ClientMap out;
        for (const auto& [name, client] : all) {
            if (pred(client)) out.emplace(name, client);
        }
        return out;
    };
    switch (view.kind) {
    case kViewGroups:
        if (view.group == kAllClientsText) return all;
        return keep_if([&](const Client& c) { return c.client_group_name == view.group; });
    case kViewSnapshot:
        if (view.snapshot_filter == 0xFFFFFFFF) return all;
        return keep_if([&](const Client& c) { return c.client_startup_system_id == view.snapshot_filter; });
    case kViewSystemServer:
        if (view.system_server_filter == 0xFFFFFFFF) return all;
        return keep_if([&](const Client& c) { return c.client_server_id == view.system_server_filter; });
    case kViewGameServer:
        if (view.game_server_filter == 0xFFFFFFFF) return all;
        return keep_if([&](const Client& c) { return game_server_of(c) == view.game_server_filter; });
    default: return all;
    }
}

namespace {
// Zero counts as no value and gets no node. The set drops repeats and sorts: 7, 0, 3, 7 gives 3,
// 7.
template <class Get>
std::set<uint32_t> non_zero(const ClientMap& clients, Get get) {
    std::set<uint32_t> out;
    for (const auto& entry : clients) {
        const uint32_t value = get(entry.second);
        if (value != 0) out.insert(value);
    }
    return out;
}
}  // namespace

std::set<uint32_t> SnapshotIds(const ClientMap& clients) {
    return non_zero(clients, [](const Client& c) { return c.client_startup_system_id; });
}
std::set<uint32_t> SystemServers(const ClientMap& clients) {
    return non_zero(clients, [](const Client& c) { return c.client_server_id; });
}
std::set<uint32_t> GameServers(const ClientMap& clients) {
    return non_zero(clients, [](const Client& c) { return game_server_of(c); });
}

// Groups matched by an existing child are struck from rest, and what remains is added. Existing A,
// B against groups B, C removes A and adds C. The default group is passed over on both sides,
// since the page creates that node itself.
GroupNodeDiff DiffGroupNodes(const std::vector<std::string>& existing, const std::vector<std::string>& groups) {
    GroupNodeDiff diff;
    const std::string fixed = cy::bv::tables::kDefaultGroupName;
    std::vector<std::string> rest = groups;
    for (const std::string& text : existing) {
        if (text == fixed) continue;
        auto it = std::find(rest.begin(), rest.end(), text);
        if (it == rest.end()) diff.remove.push_back(text);
        else rest.erase(it);
    }
    for (const std::string& name : rest) {
        if (name != fixed) diff.add.push_back(name);
    }
    return diff;
}

// Existing 3, 5 against wanted 5, 9 removes 3, keeps 5 and adds 9.
ValueNodeDiff DiffValueNodes(const std::vector<uint32_t>& existing, const std::set<uint32_t>& wanted) {
    ValueNodeDiff diff;
    std::set<uint32_t> rest = wanted;
    for (uint32_t value : existing) {
        if (rest.erase(value) != 0) diff.keep.push_back(value);
        else diff.remove.push_back(value);
    }
    diff.add.assign(rest.begin(), rest.end());
    return diff;
}

}  // namespace lumisk::client
