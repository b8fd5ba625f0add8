/*
 * Turns the shortcut store into editable tab rows and writes the edited rows back as items, icon
 * files and group memberships. Fill or the row builders read the store, and the tabs change only
 * their own rows until OnOK, which deletes and creates items and stages icons. Commit hands the
 * staged and stale icon files to the store, while Rollback deletes the staged ones. Ticked gives
 * usable item ids only after OnOK; CollectChecked turns them into memberships, and
 * ApplyGroupMemberships stores those for the group.
 */
#include "policy/ShortcutSettings.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <system_error>

#include "common/WireTextLimit.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"
#include "policy/BootTasks.h"

namespace lumisk::policy {

namespace {

// The error_code form makes an unreadable path count as missing where the other overload would
// throw. A folder is not a regular file, so it counts as missing too.
bool file_exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// A new item with the store's highest id + 1.
ShortCutItem add_new_item(cy::bv::DataMgr& model, ShortCutItem item) {
    // The id is cleared so that the call gives a new number; it comes back in the same item, and
    // callers read it from the returned copy.
    item.shortcut_id = 0;
    model.alloc_shortcut_id(item);
    return item;
}

}  // namespace

std::array<Memberships, 4> SplitByType(cy::bv::DeskTopShortCutStore& store,
                                       const std::vector<ShortCutGroupEntry>& memberships) {
    std::array<Memberships, 4> out;
    for (const ShortCutGroupEntry& entry : memberships) {
        ShortCutItem item;
        if (!store.get_item(entry.shortcutgroup_id, item)) continue;
        // Guards the array index below: type 3 goes to out[2], while type 0 or 5 would fall
        // outside the four slots.
        if (item.shortcut_type < 1 || item.shortcut_type > 4) continue;
        out[item.shortcut_type - 1][entry.shortcutgroup_id] = entry;
    }
    return out;
}

// With a tab holding item 5 and ticks {5, 9}, item 5 keeps its stored position and 9 gets a fresh
// entry at position 0. The fresh entry also stays in the tab, so a second call finds it there.
void CollectChecked(const std::string& key, Memberships& tab, const std::vector<uint32_t>& ticked, Memberships& result) {
    for (uint32_t id : ticked) {
        auto found = tab.find(id);
        if (found == tab.end()) {
            ShortCutGroupEntry entry;
            entry.shortcutgroup_id = id;
            entry.shortcutgroup_name = key;
            entry.shortcutgroup_pos = 0;
            found = tab.emplace(id, entry).first;
        }
        result[id] = found->second;
    }
}

std::string ShortcutIcons::new_staged_icon_path(uint32_t type, int32_t id) const {
    // One counter serves all shortcuts of the process, and being atomic it gives no number twice.
    // For own icon "7.ico" in process 1200 the third call gives "7.ico.1200-3.staged".
    static std::atomic<uint64_t> made{0};
    const std::string own = icon_path(type, id);
    if (own.empty()) return own;
    return own + "." + std::to_string(::getpid()) + "-" + std::to_string(++made) + ".staged";
}

std::string OwnIcon(const ShortcutIcons& icons, cy::bv::DeskTopShortCutStore& store, uint32_t type, int32_t id) {
    const std::string own = icons.icon_path(type, id);
    const std::string staged = own.empty() ? own : store.staged_file(own);
    // A staged path whose file has gone falls back to the own icon, so a lost staged file does not
    // blank the view.
    return file_exists(staged) ? staged : own;
}

std::string ShownIcon(const ShortcutIcons& icons, cy::bv::DeskTopShortCutStore& store, uint32_t type, int32_t id,
                      int32_t sub_type) {
    const std::string own = OwnIcon(icons, store, type, id);
    if (file_exists(own)) return own;
    return icons.default_icon_path(type, sub_type);
}

// Each case leaves own empty when the item's application type or package does not fit; the file
// test at the end then fails and the default icon is used.
std::string PageIcon(cy::bv::DataMgr& model, const ShortcutIcons& icons, const ShortCutItem& item) {
    const auto id = static_cast<int32_t>(item.shortcut_id);
    std::string own;
    switch (item.shortcut_type) {
    case kTypePkgClass:
        if (item.shortcut_app_type != 1) break;
        own = OwnIcon(icons, model.shortcut_store(), kTypePkgClass, id);
        if (!file_exists(own)) {
            pkt::bsbv::PkgInfoItem special;
            own.clear();
            if (model.get_special_pkg(special) && !special.pkg_down_path.empty()) {
                // Class icons lie in the special package's folder under the class number, which is
                // the item's application id and not its item id: class 12 gives
                // "...\PkgClass\12.ico".
                own = icons.local_path(special.pkg_down_path + "\\PkgClass\\" + std::to_string(item.shortcut_app_id) + ".ico");
            }
        }
        break;
    case kTypePkg: {
        pkt::bsbv::PkgInfoItem pkg;
        // The package is looked up only to learn whether the model holds it; its fields are not
        // used.
        if (item.shortcut_app_type == 2 && model.get_pkg_info(item.shortcut_app_id, pkg))
            own = OwnIcon(icons, model.shortcut_store(), kTypePkg, id);
        break;
    }
    case kTypeCustom: own = OwnIcon(icons, model.shortcut_store(), kTypeCustom, id); break;
    case kTypeSystemTool:
        if (item.shortcut_app_type == 3)
            own = OwnIcon(icons, model.shortcut_store(), kTypeSystemTool, static_cast<int32_t>(item.shortcut_app_id));
        break;
    default: break;
    }
    if (file_exists(own)) return own;
    return icons.default_icon_path(item.shortcut_type, static_cast<int32_t>(item.shortcut_sub_type));
}

// Building the rows also writes: missing items enter the store and missing icon files are copied
// at once, before any OK. A caller must not treat this as a pure read.
std::vector<ShortcutTabRow> ClassRows(cy::bv::DataMgr& model, const ShortcutIcons& icons, const Memberships& tab,
                                      std::map<uint32_t, std::string>* failed) {
    pkt::bsbv::PkgInfoItem special;
    std::string class_folder;
    if (model.get_special_pkg(special) && !special.pkg_down_path.empty()) {
        class_folder = special.pkg_down_path + "\\PkgClass";
    }
    std::map<uint32_t, pkt::bsbv::MenuInfoItem> classes;
    model.get_menu_info(classes, true, true);
    std::vector<ShortcutTabRow> rows;
    for (const auto& [class_id, menu] : classes) {
        ShortCutItem item;
        if (!model.shortcut_store().find_app_item(kTypePkgClass, 1, 1, class_id, item)) {
            // The item is made now because the row's id is an item id, and a tick on the row could
            // not be stored without one.
            ShortCutItem made;
            made.shortcut_type = kTypePkgClass;
            made.shortcut_name = menu.menu_name;
            made.shortcut_app_type = 1;
            made.shortcut_app_id = class_id;
            item = add_new_item(model, made);
        }
        const auto id = static_cast<int32_t>(item.shortcut_id);
        // Tests the own file itself and not the staged one. Once that file exists the class icon
        // is not copied over it again.
        if (!file_exists(icons.icon_path(kTypePkgClass, id)) && !class_folder.empty()) {
            const std::string source =
                icons.local_path(class_folder + "\\" + std::to_string(class_id) + ".ico");
            // The order of the tests matters: a missing source is no failure, the write is tried
            // whether or not the caller wants a report, and only a failed write is recorded.
            if (file_exists(source) && !icons.replace_icon(kTypePkgClass, id, source) && failed != nullptr)
                (*failed)[item.shortcut_id] = source;
        }
        // The text is the menu's current name, not the one saved in the item, so a renamed class
        // shows its new name.
        rows.push_back({item.shortcut_id, menu.menu_name, ShownIcon(icons, model.shortcut_store(), kTypePkgClass, id, 0),
                        tab.count(item.shortcut_id) != 0});
    }
    return rows;
}

std::vector<ShortcutTabRow> SystemToolRows(cy::bv::DataMgr& model, const ShortcutIcons& icons, const Memberships& tab) {
    static const std::pair<uint32_t, const char*> kTools[] = {{1, "挂机锁"}, {2, "个人磁盘"}};
    std::vector<ShortcutTabRow> rows;
    for (const auto& [tool, name] : kTools) {
        ShortCutItem item;
        if (!model.shortcut_store().find_app_item(kTypeSystemTool, 3, 3, tool, item)) {
            ShortCutItem made;
            made.shortcut_type = kTypeSystemTool;
            made.shortcut_name = name;
            made.shortcut_app_type = 3;
            made.shortcut_app_id = tool;
            item = add_new_item(model, made);
        }
        // Two numbers are in play: the icon is found by tool number, while the row id and the tick
        // go by item id.
        rows.push_back({item.shortcut_id, item.shortcut_name,
                        ShownIcon(icons, model.shortcut_store(), kTypeSystemTool, static_cast<int32_t>(tool), 0),
                        tab.count(item.shortcut_id) != 0});
    }
    return rows;
}

// ---- game tab ----

bool OwedIcons::Stage(const ShortcutIcons& icons, uint32_t type, int32_t number, uint32_t item,
                      const std::string& source) {
    // The new file is written before earlier picks are touched, so when staging fails the earlier
    // pick stays in force.
    std::string file = icons.stage_icon(type, number, source);
    if (file.empty()) return false;
    const std::string own = icons.icon_path(type, number);
    for (auto earlier = staged.begin(); earlier != staged.end();) {
        // Picks are matched by their own icon path, the file they would replace. At most one
        // staged file per own icon is left, and the superseded one is deleted from disk; a failed
        // deletion is ignored.
        if (earlier->own != own) {
            ++earlier;
            continue;
        }
        std::error_code ec;
        std::filesystem::remove(earlier->staged, ec);
        earlier = staged.erase(earlier);
    }
    staged.push_back({item, own, std::move(file)});
    return true;
}

void OwedIcons::Discard() {
    for (const Staged& icon : staged) {
        std::error_code ec;
        std::filesystem::remove(icon.staged, ec);
    }
    Clear();
}

void OwedIcons::OweTo(cy::bv::DeskTopShortCutStore& store) {
    // The strings are moved out, so the lists hold emptied paths after these loops; the Clear that
    // follows keeps a second call from handing those over.
    for (auto& [id, file] : stale) store.remove_file_once_sent(id, std::move(file));
    for (Staged& icon : staged) store.replace_file_once_sent(icon.id, std::move(icon.own), std::move(icon.staged));
    Clear();
}

GameShortcutTab::GameShortcutTab(cy::bv::DataMgr& model, const ShortcutIcons& icons, std::string key, Memberships tab)
    : model_(model), icons_(icons), key_(std::move(key)), tab_(std::move(tab)) {}

// Finding an icon has a side effect: the path goes into icon_sources_, from which OnOK stages the
// item's own icon. The default icon is not recorded, so it is shown without being copied.
std::string GameShortcutTab::PkgIcon(const pkt::bsbv::PkgInfoItem& pkg) {
    const std::string& folder = pkg.pkg_down_path;
    if (!folder.empty()) {
        // The first file found wins. The program names are joined to the folder without a
        // separator, so they must begin with their own backslash to form a path inside it.
        for (const std::string& candidate :
             {folder + "\\Pkgicons\\pkg.ico", folder + pkg.pkg_run_exe, folder + pkg.pkg_main_exe}) {
            const std::string local = icons_.local_path(candidate);
            if (file_exists(local)) {
                icon_sources_[pkg.pkg_id] = local;
                return local;
            }
        }
    }
    return icons_.default_icon_path(kTypePkg, 0);
}

void GameShortcutTab::Fill() {
    rows_.clear();
    icon_sources_.clear();
    std::map<uint32_t, ShortCutItem> items;
    model_.shortcut_store().get_items_of_type(kTypePkg, items);
    for (const auto& [id, item] : items) {
        pkt::bsbv::PkgInfoItem pkg;
        if (!model_.get_pkg_info(item.shortcut_app_id, pkg)) continue;
        const std::string own = OwnIcon(icons_, model_.shortcut_store(), kTypePkg, static_cast<int32_t>(id));
        // PkgIcon runs only when the own icon is missing. A package that already has one gets no
        // entry in icon_sources_, and OnOK leaves its icon alone.
        const std::string icon = file_exists(own) ? own : PkgIcon(pkg);
        // The row is keyed by package id although the tick is looked up by item id; Ticked makes
        // the translation back after OnOK.
        rows_.push_back({pkg.pkg_id, pkg.pkg_name, icon, tab_.count(id) != 0});
    }
}

bool GameShortcutTab::Add(uint32_t pkg_id) {
    pkt::bsbv::PkgInfoItem pkg;
    if (!model_.get_pkg_info(pkg_id, pkg)) return false;
    for (ShortcutTabRow& row : rows_) {
        // A package has at most one row, so adding a listed one only ticks it. OnOK relies on this
        // to make one item for each package.
        if (row.id == pkg_id) {
            row.ticked = true;
            return true;
        }
    }
    rows_.push_back({pkg_id, pkg.pkg_name, PkgIcon(pkg), true});
    return true;
}

void GameShortcutTab::Remove(std::vector<int> rows, const std::function<bool()>& confirm) {
    // Highest index first, so an erase does not shift rows still to be handled: {1, 4, 4} becomes
    // {4, 1}.
    std::sort(rows.rbegin(), rows.rend());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    int answer = -1;  // not asked yet
    for (int index : rows) {
        if (index < 0 || static_cast<size_t>(index) >= rows_.size()) continue;
        ShortCutItem item;
        if (model_.shortcut_store().find_app_item(kTypePkg, 2, 2, rows_[index].id, item) &&
            model_.shortcut_store().is_in_other_group(key_, item.shortcut_id)) {
            // The answer is asked at the first shared row and reused for the rest: -1 not asked, 0
            // refused, 1 agreed. Without a confirm function it counts as refused. A package that
            // has no item yet is removed without a question.
            if (answer < 0) answer = confirm && confirm() ? 1 : 0;
            if (answer == 0) {
                rows_[index].ticked = false;
                continue;
            }
        }
        rows_.erase(rows_.begin() + index);
    }
}

std::vector<std::string> GameShortcutTab::OnOK() {
    std::vector<std::string> failed;
    // Clear only forgets the records and deletes no file; the staged files of a run that was put
    // back are deleted by Rollback.
    owed_icons_.Clear();
    cy::bv::DeskTopShortCutStore& store = model_.shortcut_store();
    std::set<uint32_t> listed;
    for (const ShortcutTabRow& row : rows_) listed.insert(row.id);
    std::map<uint32_t, ShortCutItem> items;
    store.get_items_of_type(kTypePkg, items);
    std::vector<uint32_t> gone;
    for (const auto& [id, item] : items) {
        // Package items of another application type have no place in this list, so their absence
        // from it must not delete them.
        if (item.shortcut_app_type != 2) continue;
        const std::string own = icons_.icon_path(kTypePkg, static_cast<int32_t>(id));
        if (listed.count(item.shortcut_app_id) == 0) {
            // A package the model does not hold (yet) has no row: its shortcut stays as it is.
            pkt::bsbv::PkgInfoItem pkg;
            if (!model_.get_pkg_info(item.shortcut_app_id, pkg)) continue;
            owed_icons_.stale.emplace_back(id, own);
            gone.push_back(id);
        }
    }
    // The item and its memberships go together, or groups would keep entries pointing at an item
    // that no longer exists. Positions are closed up once for the whole batch.
    for (uint32_t id : gone) {
        store.delete_item(id);
        store.remove_from_all_groups(id);
    }
    if (!gone.empty()) store.renumber_all_groups();
    for (ShortcutTabRow& row : rows_) {
        ShortCutItem item;
        if (!store.find_app_item(kTypePkg, 2, 2, row.id, item)) {
            ShortCutItem made;
            made.shortcut_type = kTypePkg;
            made.shortcut_name = row.name;
            made.shortcut_app_type = 2;
            made.shortcut_app_id = row.id;
            item = add_new_item(model_, made);
        }
        const auto source = icon_sources_.find(row.id);
        // Staging comes after the item is found or made because the icon's file name needs the
        // item id. A failure is reported, but the item and its row stay.
        if (source != icon_sources_.end() &&
            !owed_icons_.Stage(icons_, kTypePkg, static_cast<int32_t>(item.shortcut_id), item.shortcut_id, source->second))
            failed.push_back(source->second);
        // From here Ticked can translate the row: a row of package 40 stored as item 7 gives 40
        // before this entry exists and 7 after it.
        items_[row.id] = item.shortcut_id;
    }
    return failed;
}

// To be called once the store's edits are to stay. Until then the icon files of deleted items are
// untouched and the staged ones are known only to this tab.
void GameShortcutTab::Commit() {
    owed_icons_.OweTo(model_.shortcut_store());
}

void GameShortcutTab::Rollback() {
    owed_icons_.Discard();
    // The item ids of the undone run may no longer exist in the store, so Ticked must go back to
    // package ids.
    items_.clear();
}

std::vector<uint32_t> GameShortcutTab::Ticked() const {
    std::vector<uint32_t> out;
    for (const ShortcutTabRow& row : rows_) {
        if (!row.ticked) continue;
        const auto item = items_.find(row.id);
        out.push_back(item == items_.end() ? row.id : item->second);
    }
    return out;
}

// ---- custom tab ----

std::string MakeCustomParam(const std::string& path, const std::string& args) {
    // Both parts are written even when args is empty: "E:\a.exe" without arguments gives
    // "Path=E:\a.exe;CmdParam=".
    return "Path=" + path + ";CmdParam=" + args;
}

// The outputs are cleared before param is read, so neither may be the same string as param. A
// missing part leaves its output empty, unknown parts are skipped, and of a repeated part the last
// one counts.
void SplitCustomParam(const std::string& param, std::string& path, std::string& args) {
    path.clear();
    args.clear();
    size_t start = 0;
    // For "Path=a;CmdParam=b", 17 bytes long, the first part is bytes 0 to 5 and the second starts
    // at 7 and runs to the end. start then becomes 18, which is past the size and ends the loop.
    while (start <= param.size()) {
        size_t end = param.find(';', start);
        if (end == std::string::npos) end = param.size();
        const std::string part = param.substr(start, end - start);
        if (part.rfind("Path=", 0) == 0) path = part.substr(5);
        else if (part.rfind("CmdParam=", 0) == 0) args = part.substr(9);
        start = end + 1;
    }
}

namespace {

// The name and the whole parameter text as sent are each stored in a column of the server's:
// the message names the box to shorten (where), or both boxes when arguments were typed too.
std::string TooLongForServer(int kind, const std::string& name, const std::string& param, const std::string& where,
                             const std::string& arguments) {
    static const char* const kNames[] = {"文件名称", "文件夹名称", "网页名称"};
    static const char* const kWhere[] = {"文件路径", "文件夹路径", "网页地址"};
    // kind indexes both tables, so it must be 1 to 3; Check has returned for other kinds before it
    // calls this.
    const std::string name_fault = common::too_long_text(kNames[kind - 1], name, common::kServerTextBytes);
    if (!name_fault.empty()) return name_fault;
    if (arguments.empty()) return common::too_long_text(kWhere[kind - 1], param.size(), where, common::kServerTextBytes);
    return common::too_long_text(std::string(kWhere[kind - 1]) + "和运行参数", param.size(), where + arguments,
                                 common::kServerTextBytes);
}

}  // namespace

// The first fault found is returned, and out is written only after every test has passed, so a
// refused input leaves the caller's shortcut unchanged.
std::string CustomShortcutInput::Check(CustomShortcut& out) const {
    if (kind == 0) return "请选择快捷方式的类型！";
    std::string value = path;
    std::string arguments = args;
    switch (kind) {
    case 1:
        if (name.empty()) return "文件名称不能为空，请填写！";
        if (path.empty() || GetFileExtension(path).empty()) return "执行文件路径不正确，请重新填写！";
        break;
    case 2:
        if (name.empty()) return "文件夹名称不能为空，请填写！";
        if (path.empty() || !GetFileExtension(path).empty()) return "文件夹路径不正确，请重新填写！";
        // Folders and pages take no arguments. Dropping them here keeps text left over from
        // another kind out of the stored value and out of the checks below.
        arguments.clear();
        break;
    case 3:
        if (name.empty()) return "网页名称不能为空，请填写！";
        if (address.empty()) return "网页地址不正确，请重新填写！";
        value = prefix + address;
        arguments.clear();
        break;
    default: return "未知类型错误！";
    }
    // The stored text is "Path=...;CmdParam=...": these two characters would break it.
    if (value.find_first_of(";=") != std::string::npos || arguments.find_first_of(";=") != std::string::npos) {
        return "路径和运行参数中不能包含“;”或“=”，请重新填写！";
    }
    const std::string param = MakeCustomParam(value, arguments);
    if (const std::string fault = TooLongForServer(kind, name, param, kind == 3 ? address : path, arguments);
        !fault.empty())
        return fault;
    out.name = name;
    out.param = param;
    out.kind = static_cast<uint32_t>(kind);
    return "";
}

CustomShortcutInput CustomShortcutInput::From(const CustomShortcut& row) {
    CustomShortcutInput in;
    // A stored kind outside 1 to 3 is opened as a file, so the editor starts with a kind that
    // Check knows.
    in.kind = row.kind >= 1 && row.kind <= 3 ? static_cast<int>(row.kind) : 1;
    in.name = row.name;
    std::string path;
    SplitCustomParam(row.param, path, in.args);
    if (in.kind == 3) {
        for (const char* prefix : {"http://", "https://"}) {
            if (path.rfind(prefix, 0) == 0) {
                in.prefix = prefix;
                path = path.substr(std::string(prefix).size());
                break;
            }
        }
        in.address = path;
    } else {
        in.path = path;
    }
    return in;
}

CustomShortcutTab::CustomShortcutTab(cy::bv::DataMgr& model, const ShortcutIcons& icons, std::string key,
                                     Memberships tab)
    : model_(model), icons_(icons), key_(std::move(key)), tab_(std::move(tab)) {}

void CustomShortcutTab::Fill() {
    rows_.clear();
    std::map<uint32_t, ShortCutItem> items;
    model_.shortcut_store().get_items_of_type(kTypeCustom, items);
    for (const auto& [id, item] : items) {
        // Rows here carry item ids from the start, unlike those of the game tab. The empty icon
        // file means that no new icon has been picked, so OnOK leaves the current one.
        rows_.push_back({id, item.shortcut_sub_type, item.shortcut_name, item.shortcut_param, "", tab_.count(id) != 0});
    }
}

std::string CustomOwnIcon(const ShortcutIcons& icons, cy::bv::DeskTopShortCutStore& store, const CustomShortcut& row) {
    if (file_exists(row.icon_file)) return row.icon_file;
    return OwnIcon(icons, store, kTypeCustom, static_cast<int32_t>(row.id));
}

std::string CustomShortcutTab::RowIcon(const CustomShortcut& row) const {
    const std::string own = CustomOwnIcon(icons_, model_.shortcut_store(), row);
    return file_exists(own) ? own : icons_.default_icon_path(kTypeCustom, static_cast<int32_t>(row.kind));
}

void CustomShortcutTab::Delete(std::vector<int> rows, const std::function<bool()>& confirm) {
    std::sort(rows.rbegin(), rows.rend());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    int answer = -1;
    for (int index : rows) {
        if (index < 0 || static_cast<size_t>(index) >= rows_.size()) continue;
        const uint32_t id = rows_[index].id;
        // Id 0 marks a row that is not in the store yet; no other group can use it, so it goes
        // without a question.
        if (id != 0 && model_.shortcut_store().is_in_other_group(key_, id)) {
            if (answer < 0) answer = confirm && confirm() ? 1 : 0;
            if (answer == 0) {
                rows_[index].ticked = false;
                continue;
            }
        }
        rows_.erase(rows_.begin() + index);
    }
}

std::vector<std::string> CustomShortcutTab::OnOK() {
    std::vector<std::string> failed;
    owed_icons_.Clear();
    cy::bv::DeskTopShortCutStore& store = model_.shortcut_store();
    std::set<uint32_t> kept;
    for (const CustomShortcut& row : rows_) {
        if (row.id != 0) kept.insert(row.id);
    }
    std::map<uint32_t, ShortCutItem> items;
    store.get_items_of_type(kTypeCustom, items);
    std::vector<uint32_t> gone;
    for (const auto& [id, item] : items) {
        // What is deleted is decided by comparison with the rows: a stored custom item without a
        // row is taken as removed. Fill must therefore have run before, or OnOK would delete all
        // of them.
        if (kept.count(id) != 0) continue;
        owed_icons_.stale.emplace_back(id, icons_.icon_path(kTypeCustom, static_cast<int32_t>(id)));
        gone.push_back(id);
    }
    for (uint32_t id : gone) {
        store.delete_item(id);
        store.remove_from_all_groups(id);
    }
    store.renumber_all_groups();
    for (CustomShortcut& row : rows_) {
        ShortCutItem stored;
        // A row may name an item the store no longer holds, for instance one made by a run that
        // was put back. With id 0 it is stored as new, which is why Rollback need not reset the
        // row ids.
        if (row.id != 0 && !store.get_item(row.id, stored)) row.id = 0;
        ShortCutItem item;
        item.shortcut_id = row.id;
        item.shortcut_type = kTypeCustom;
        item.shortcut_sub_type = row.kind;
        item.shortcut_name = row.name;
        item.shortcut_param = row.param;
        // One call serves both cases: an item with an id keeps it and an item with id 0 gets a new
        // one.
        model_.alloc_shortcut_id(item);
        if (!row.icon_file.empty() &&
            !owed_icons_.Stage(icons_, kTypeCustom, static_cast<int32_t>(item.shortcut_id), item.shortcut_id, row.icon_file))
            failed.push_back(row.icon_file);
        // Written back so that Ticked returns real ids and a further OnOK updates this item where
        // it would otherwise add another.
        row.id = item.shortcut_id;
    }
    return failed;
}

void CustomShortcutTab::Commit() {
    owed_icons_.OweTo(model_.shortcut_store());
}

std::vector<uint32_t> CustomShortcutTab::Ticked() const {
    std::vector<uint32_t> out;
    for (const CustomShortcut& row : rows_) {
        // A new row still has id 0 before OnOK, so the result can be used for memberships only
        // after it.
        if (row.ticked) out.push_back(row.id);
    }
    return out;
}

void ApplyGroupMemberships(cy::bv::DataMgr& model, const std::string& key, const Memberships& result,
                           cy::msg::NotifyMgr* bus) {
    // The kept memberships are renumbered first, so every new one comes after all of them even
    // where the group's positions had gaps.
    Memberships kept;
    cy::bv::DeskTopShortCutStore::GroupMap held;
    model.shortcut_store().get_group_items(key, held);
    for (const auto& [id, entry] : result) {
        // The entry is copied from the store and not from result: OnOK may have renumbered the
        // group since the tab took its copy, and the store's position is the current one.
        if (held.count(id) != 0) kept[id] = held[id];
    }
    model.shortcut_store().set_group_items(key, kept);
    model.shortcut_store().set_group_items(key, result);
    // Announced after both writes, so a listener that reads the group on this notice finds the
    // final memberships.
    if (bus != nullptr) bus->notify(cy::msg::kNotifyShortcuts, 0, 0);
}

}  // namespace lumisk::policy
