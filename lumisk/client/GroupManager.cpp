/*
 * Collects the edits of the group dialog and applies them in one go. Add, Rename and Delete change
 * only the copied rows and the pending renames and deletions; they validate no names, so the Check
 * and Refusal functions have to be asked first. Commit then sends the group list, the clients, the
 * boot tasks and the shortcuts in that order and stops at the first request that does not leave.
 * The edits stay collected, so calling it again starts over from the group list. The bus hears of
 * the change only after the last step succeeded.
 */
#include "client/GroupManager.h"

#include <algorithm>

#include "client/ClientRecord.h"
#include "common/WireTextLimit.h"
#include "common/console_tables.h"
#include "datamgr/DataMgr.h"
#include "msg/Observer.h"
#include "msg/notify_ids.h"
#include "platform/gbk_scan.h"

namespace lumisk::client {

namespace {
const std::string kDefault = cy::bv::tables::kDefaultGroupName;
constexpr uint32_t kNotifyShowView = 25613;
}  // namespace

GroupManager::GroupManager(cy::bv::DataMgr& model, ClientRequests& requests, cy::msg::Notifier& bus)
    : model_(model), requests_(requests), bus_(bus) {
    // A copy, so edits stay out of the model until Commit. Groups the model gains later do not
    // appear in these rows, but held() reads the model afresh and still refuses their names.
    model_.get_group_list(rows_);
}

// Searches the model's groups and the edited rows, ignoring letter case: with "Lab" stored, "lab"
// counts as taken. The model still lists a group deleted in the dialog, so its name stays taken
// until a commit has replaced the stored list.
bool GroupManager::held(const std::string& name, const std::string* except) const {
    std::vector<std::string> stored;
    model_.get_group_list(stored);
    const std::vector<std::string>* lists[] = {&stored, &rows_};
    for (const std::vector<std::string>* list : lists) {
        for (const std::string& g : *list) {
            if (except && platform::gbk::iequals(g, *except)) continue;
            if (platform::gbk::iequals(g, name)) return true;
        }
    }
    return false;
}

// A group name goes into a column of the server's (and names boot tasks' and shortcuts' groups).
GroupManager::Check GroupManager::too_long(const std::string& name) {
    std::string fault = common::too_long_text("分组名称", name, common::kServerTextBytes);
    // Braced initialisers are evaluated left to right, so the text is tested before it is moved
    // from.
    return {fault.empty(), std::move(fault), false};
}

// Only a taken name sets the close flag; after an empty or overlong name the editor may stay open
// for another try.
GroupManager::Check GroupManager::CheckAdd(const std::string& name) const {
    if (name.empty()) return {false, "分组名称不能为空，请重新输入！", false};
    if (held(name, nullptr)) return {false, "当前已存在该名称的分组, 请重修添加!", true};
    return too_long(name);
}

GroupManager::Check GroupManager::CheckRename(const std::string& current, const std::string& name) const {
    if (name.empty()) return {false, "分组名称不能为空，请重试！", false};
    // The unchanged name is refused too; other rows and stored groups may not be taken.
    if (platform::gbk::iequals(name, current) || held(name, &current))
        return {false, "当前已存在该名称的分组, 请重修修改!", false};
    return too_long(name);
}

std::string GroupManager::RenameRefusal(const std::string& name) {
    return name == kDefault ? "不允许修改“默认分组”!" : "";
}
std::string GroupManager::DeleteRefusal(const std::string& name) {
    return name == kDefault ? "不允许删除“默认分组”!" : "";
}

void GroupManager::Add(const std::string& name) { rows_.push_back(name); }

void GroupManager::Rename(size_t row, const std::string& name) {
    if (row >= rows_.size()) return;
    // A row renamed twice keeps one entry from its stored name.
    std::string original = rows_[row];
    // Members in the model still carry the stored name, so a chain of renames has to start there:
    // A to B, then B to C, leaves the single entry A to C.
    for (const auto& [from, to] : renames_) {
        if (to == rows_[row]) original = from;
    }
    renames_[original] = name;
    rows_[row] = name;
}

void GroupManager::Delete(size_t row) {
    if (row >= rows_.size()) return;
    std::string original = rows_[row];
    // Drops a pending rename and deletes under the stored name. If A became B and B is deleted,
    // the list gets A, the name Commit finds on the members.
    for (auto it = renames_.begin(); it != renames_.end(); ++it) {
        if (it->second == original) {
            original = it->first;
            renames_.erase(it);
            break;
        }
    }
    deleted_.push_back(original);
    rows_.erase(rows_.begin() + static_cast<long>(row));
}

bool GroupManager::Commit() {
    std::vector<std::string> names;
    for (const std::string& row : rows_) {
        // Exact duplicates collapse into their first place. The default group is appended if
        // absent, because members of deleted groups move there: A, B, A goes out as A, B and the
        // default.
        if (std::find(names.begin(), names.end(), row) == names.end()) names.push_back(row);
    }
    if (std::find(names.begin(), names.end(), kDefault) == names.end()) names.push_back(kDefault);
    if (!requests_.update_groups(names)) return false;
    model_.set_group_list(names);

    // Each later request changes the model only once it left; one that did not keeps the
    // dialog's edits, and the next commit finds in the model what is still to be moved.
    auto move_members = [&](const std::string& from, const std::string& to, std::vector<pkt::bsbv::ModifyClientInforItem>& out) {
        // The map is a copy, so each move in a batch is matched against the groups stored before
        // it. An item carries the whole client record with just the group replaced.
        ClientMap clients;
        model_.get_client_map(clients);
        for (auto& [name, client] : clients) {
            if (client.client_group_name != from) continue;
            client.client_group_name = to;
            out.push_back({client.client_ip, client});
        }
    };
    auto store_members = [&](const std::vector<pkt::bsbv::ModifyClientInforItem>& items) {
        for (const auto& item : items) model_.set_client_group_name(item.client.client_name, item.client.client_group_name);
    };
    if (!renames_.empty()) {
        std::vector<pkt::bsbv::ModifyClientInforItem> items;
        for (const auto& [from, to] : renames_) move_members(from, to, items);
        if (!requests_.modify_clients(items)) return false;
        store_members(items);
    }
    if (!deleted_.empty()) {
        std::vector<pkt::bsbv::ModifyClientInforItem> items;
        for (const std::string& name : deleted_) move_members(name, kDefault, items);
        if (!requests_.modify_clients(items)) return false;
        // The groups leave the model only after the request for their members did.
        for (const std::string& name : deleted_) model_.delete_group(name);
        store_members(items);
    }

    if (!renames_.empty() || !deleted_.empty()) {
        std::map<uint32_t, pkt::bsbv::AutoRunTaskItem> tasks;
        model_.get_autorun_tasks(tasks);
        std::vector<pkt::bsbv::AutoRunTaskItem> list;
        for (auto& [id, task] : tasks) {
            auto& groups = task.target_client_group;
            for (const auto& [from, to] : renames_) {
                auto it = std::find(groups.begin(), groups.end(), from);
                if (it == groups.end()) continue;
                groups.erase(it);
                groups.push_back(to);
            }
            // A deleted group is dropped from the task and not replaced by the default group,
            // which therefore gains no boot task through a deletion.
            for (const std::string& name : deleted_) {
                auto it = std::find(groups.begin(), groups.end(), name);
                if (it != groups.end()) groups.erase(it);
            }
            // Untouched tasks are listed too, so the request and the model both receive the
            // complete list.
            list.push_back(task);
        }
        if (!requests_.update_autorun_tasks(list)) return false;
        model_.set_autorun_task_list(list);
    }

    auto& store = model_.shortcut_store();
    // Unlike clients, shortcuts are moved in the store itself before the request goes out, so this
    // copy is needed to restore them if it does not leave.
    std::vector<pkt::bsbv::DeskTopShortCutItem> before;
    store.export_items(before);
    bool moved_shortcuts = false;
    // Every entry of the group moves, whatever its kind, so no shortcut is lost with its group.
    auto move_shortcuts = [&](const std::string& from, const std::string& to) {
        cy::bv::DeskTopShortCutStore::GroupMap entries;
        if (!store.get_group_items(from, entries)) return;
        moved_shortcuts = true;
        // The loop walks the local map, so taking entries out of the store does not disturb it.
        for (auto& [id, entry] : entries) {
            store.remove_from_group(from, id);
            entry.shortcutgroup_name = to;
            store.add_group_entry(to, entry);
        }
    };
    for (const auto& [from, to] : renames_) move_shortcuts(from, to);
    for (const std::string& name : deleted_) move_shortcuts(name, kDefault);
    if (moved_shortcuts) {
        std::vector<pkt::bsbv::DeskTopShortCutItem> items;
        store.export_items(items);
        store.place_staged_files(items);  // the icons saved for the list are in place as it arrives
        if (!requests_.update_shortcuts(items)) {
            store.unplace_staged_files();
            store.put_back(before);  // the store keeps what it had
            return false;
        }
        store.sent(items);
    }
    bus_.notify(cy::msg::kNotifyGroups, 0, 0);
    bus_.notify(kNotifyShowView, 0, 0);
    return true;
}

}  // namespace lumisk::client
