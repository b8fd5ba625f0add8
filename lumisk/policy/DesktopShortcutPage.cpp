/*
 * Edits shortcut groups in the model's store and keeps rows_ as a display copy of the selected
 * group, which the editing methods rebuild through Refresh. Removals are sent at once and moves
 * after a delay that a further move restarts, while UseTemplate leaves sending to its caller. Save
 * sends the shortcuts and then the options; unsent_ stays true until both have left, and SendOffer
 * depends on it.
 */
#include "policy/DesktopShortcutPage.h"

#include <cstdlib>


namespace lumisk::policy {

// Decides by data, not by text, so a client group that happens to be named "所有分组" (data 3) still
// yields its own name as key.
std::string ShortcutGroupEntry::key() const {
    if (data == 1) return kTemplateKey;
    if (data == 2) return kAllGroupsKey;
    return text;
}

std::vector<ShortcutGroupEntry> shortcut_group_entries(const std::vector<std::string>& groups) {
    std::vector<ShortcutGroupEntry> entries{{"所有分组", 2}};
    for (const std::string& group : groups) entries.push_back({group, 3});
    entries.push_back({"<---模板配置--->", 1});
    return entries;
}

// superadmin_show_ is initialised through a method that reads model_, so model_ must stay declared
// before it.
DesktopShortcutPage::DesktopShortcutPage(cy::bv::DataMgr& model, PolicyRequests& requests, P2pTimers& timers)
    : model_(model), requests_(requests), timers_(timers), superadmin_show_(StoredSuperadminShow()) {}

void DesktopShortcutPage::SelectGroup(const std::string& key) {
    key_ = key;
    Refresh();
}

void DesktopShortcutPage::Refresh() {
    rows_.clear();
    if (key_.empty()) return;
    std::map<uint32_t, cy::bv::ShortCutGroupEntry> by_pos;
    model_.shortcut_store().get_group_items_by_pos(key_, by_pos);
    for (const auto& [pos, entry] : by_pos) {
        cy::bv::ShortCutItem item;
        if (!model_.shortcut_store().get_item(entry.shortcutgroup_id, item)) continue;
        rows_.push_back({item.shortcut_id, item.shortcut_name});
    }
}

void DesktopShortcutPage::Remove(const std::vector<uint32_t>& ids) {
    if (key_.empty() || ids.empty()) return;
    for (uint32_t id : ids) model_.shortcut_store().remove_from_group(key_, id);
    model_.shortcut_store().renumber_group(key_);
    Refresh();
    // A removal that did not leave stays in the store; the dialog's close sends it again.
    static_cast<void>(Save());
}

bool DesktopShortcutPage::Move(uint32_t id, bool up) {
    if (key_.empty() || id == 0) return false;
    if (!model_.shortcut_store().move_in_group(key_, id, up)) return false;
    Refresh();
    // Restarting pushes the save back: moves at 0 s and 3 s lead to one save at 8 s.
    timers_.stop(kSaveTimer);
    timers_.start(kSaveTimer, kSaveDelayMs);
    return true;
}

void DesktopShortcutPage::OnTimer(int id) {
    if (id != kSaveTimer) return;
    // Stopped before saving, so one run of moves gives one save and the timer does not repeat a
    // failed one.
    timers_.stop(kSaveTimer);
    static_cast<void>(Save());  // what did not leave goes with the dialog's close
}

bool DesktopShortcutPage::Save() {
    std::vector<pkt::bsbv::DeskTopShortCutItem> items;
    model_.shortcut_store().export_items(items);
    // Set before the first request so that either early return below leaves it true.
    unsent_ = true;
    cy::bv::DeskTopShortCutStore& store = model_.shortcut_store();
    store.place_staged_files(items);
    if (!requests_.update_shortcuts(items)) {
        store.unplace_staged_files();
        return false;
    }
    store.sent(items);
    const std::string shown = superadmin_show_ ? "1" : "0";
    std::vector<pkt::bsbv::BarclientParamItem> options;
    model_.get_barclient_params(options);
    bool found = false;
    for (pkt::bsbv::BarclientParamItem& option : options) {
        if (option.key != kSuperAdminShowKey) continue;
        option.value = shown;
        found = true;
    }
    // A list without the option gets it appended; the other options go out unchanged.
    if (!found) options.push_back({kSuperAdminShowKey, shown});
    // The stored option changes only once it left.
    if (!requests_.update_barclient_options(options)) return false;
    model_.set_barclient_param(kSuperAdminShowKey, shown);
    unsent_ = false;
    return true;
}

bool DesktopShortcutPage::SendOffer() {
    if (!unsent_ || model_.get_connection_state() != cy::bv::DataMgr::kLoggedIn) return false;
    cy::bv::DeskTopShortCutStore& store = model_.shortcut_store();
    return (store.server_list_held() && store.has_edits()) || superadmin_show_ != StoredSuperadminShow();
}

bool DesktopShortcutPage::StoredSuperadminShow() {
    std::string value;
    // A missing value, or one that atoi reads as 0, counts as off.
    return model_.get_barclient_param(kSuperAdminShowKey, value) && std::atoi(value.c_str()) != 0;
}

void DesktopShortcutPage::DropEdits() {
    // Also without edits of the list: icons staged for it are given up with them.
    model_.shortcut_store().drop_edits();
    Refresh();
}

bool DesktopShortcutPage::UseTemplate(TemplateChoice choice, bool confirm_empty) {
    if (key_.empty()) return false;
    cy::bv::DeskTopShortCutStore& store = model_.shortcut_store();
    cy::bv::DeskTopShortCutStore::GroupMap working;
    if (choice == TemplateChoice::kKeep) store.get_group_items(key_, working);
    cy::bv::DeskTopShortCutStore::GroupMap from_template;
    store.get_group_items(kTemplateKey, from_template);
    if (from_template.empty() && !confirm_empty) return false;
    for (const auto& [id, entry] : from_template) {
        // An entry the group already has wins: with group 1, 2 and template 2, 3, kKeep ends with
        // 1, 2, 3 and the group's own 2; kOverwrite starts empty and ends with 2, 3.
        if (working.count(id)) continue;
        cy::bv::ShortCutGroupEntry added = entry;
        added.shortcutgroup_name = key_;
        working[id] = added;
    }
    store.set_group_items(key_, working);
    Refresh();
    return true;
}

}  // namespace lumisk::policy
