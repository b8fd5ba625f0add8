/*
 * Keeps what policy code sends in plain containers, so a test can check it without a server or a
 * clock. The request recorder appends one element per call while its link flag is set and returns
 * that flag, so a failed send leaves no trace in the lists. The two shortcut helpers work at
 * either end of the model's store: one builds an item to load, the other reads a group back by
 * position. The timer map only notes what is running; the test itself must call the timer handler.
 */
#pragma once
// Recording stand-ins for the policy pages' requests and timers.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "datamgr/DataMgr.h"
#include "policy/P2pTest.h"
#include "policy/PolicyRequests.h"

namespace lumisk_test {

struct RecordedPolicyRequests : lumisk::policy::PolicyRequests {
    std::vector<pkt::bsbv::UpdateProcessSafeInfo> safety;
    std::vector<std::vector<pkt::bsbv::AutoRunTaskItem>> tasks;
    std::vector<std::pair<uint32_t, uint16_t>> port_tests;
    std::vector<uint32_t> reach_tests;
    std::vector<pkt::bsbv::BarParamInfoAck> bar_params;
    std::vector<std::vector<pkt::bsbv::BarclientParamItem>> options;
    std::vector<std::vector<pkt::bsbv::PkgPathItem>> paths;
    std::vector<uint32_t> removed;  // cloud ids, then local ids, as sent
    bool link_up = true;  // false: no request leaves
    bool update_safety_rules(const pkt::bsbv::UpdateProcessSafeInfo& b) override {
        if (link_up) safety.push_back(b);
        return link_up;
    }
    bool update_autorun_tasks(const std::vector<pkt::bsbv::AutoRunTaskItem>& t) override {
        if (link_up) tasks.push_back(t);
        return link_up;
    }
    bool p2p_port_test(uint32_t type, uint16_t port) override {
        if (link_up) port_tests.emplace_back(type, port);
        return link_up;
    }
    bool p2p_reach_test(uint32_t type) override {
        if (link_up) reach_tests.push_back(type);
        return link_up;
    }
    bool update_bar_params(const pkt::bsbv::BarParamInfoAck& p) override {
        if (link_up) bar_params.push_back(p);
        return link_up;
    }
    bool update_barclient_options(const std::vector<pkt::bsbv::BarclientParamItem>& o) override {
        if (link_up) options.push_back(o);
        return link_up;
    }
    bool update_pkg_paths(const std::vector<pkt::bsbv::PkgPathItem>& i) override {
        if (link_up) paths.push_back(i);
        return link_up;
    }
    // Shares one list with remove_local_pkg, in call order: cloud id 7 and then local id 9 leave
    // {7, 9}, with nothing to tell the kinds apart.
    bool remove_cloud_pkg(uint32_t id) override {
        if (link_up) removed.push_back(id);
        return link_up;
    }
    bool remove_local_pkg(const pkt::bsbv::PkgInfoItem& p) override {
        if (link_up) removed.push_back(p.pkg_id);
        return link_up;
    }
    std::vector<std::vector<pkt::bsbv::DeskTopShortCutItem>> shortcuts;
    std::function<void()> on_shortcuts;  // runs as the list leaves (or fails to)
    bool update_shortcuts(const std::vector<pkt::bsbv::DeskTopShortCutItem>& s) override {
        // Runs before the flag is read and the list is stored, so a hook that clears link_up makes
        // this very call fail, and one that looks at shortcuts sees only the earlier lists.
        if (on_shortcuts) on_shortcuts();
        if (link_up) shortcuts.push_back(s);
        return link_up;
    }
};

// A custom shortcut with its memberships {group key, position}.
inline pkt::bsbv::DeskTopShortCutItem shortcut_item(uint32_t id, const char* name,
                                                    std::vector<std::pair<std::string, uint32_t>> groups) {
    pkt::bsbv::DeskTopShortCutItem w;
    w.shortcut_id = id;
    w.shortcut_type = 3;
    w.shortcut_name = name;
    // The shortcut's own id is repeated in each membership: id 1 with {A, 1} and {B, 2} gives {1,
    // A, 1} and {1, B, 2}.
    for (const auto& [group, pos] : groups) w.groups.push_back({id, group, pos});
    return w;
}

// The ids of the shortcuts the model keeps in `group`, in their order there.
inline std::vector<uint32_t> group_shortcut_ids(cy::bv::DataMgr& model, const std::string& group) {
    // The map's ascending keys give the order of the result; it can hold only one entry per
    // position.
    std::map<uint32_t, cy::bv::ShortCutGroupEntry> by_pos;
    model.shortcut_store().get_group_items_by_pos(group, by_pos);
    std::vector<uint32_t> out;
    for (const auto& [pos, e] : by_pos) out.push_back(e.shortcutgroup_id);
    return out;
}

// Timers a test fires by hand: the running ones and their periods.
struct DrivenTimers : lumisk::policy::P2pTimers {
    std::map<int, int> running;
    // Starting a running id again replaces its period and leaves one entry.
    void start(int id, int period) override { running[id] = period; }
    // Erasing an id that is not running changes nothing.
    void stop(int id) override { running.erase(id); }
};

}  // namespace lumisk_test
