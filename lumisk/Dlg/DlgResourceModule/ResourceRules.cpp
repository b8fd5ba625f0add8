/*
 * Turns package records, progress states and list selections into what the resource pages show and
 * offer, keeping nothing between calls. The view filters pick the packages of a tree node, and the
 * status functions give each row its text and image. In those status functions a progress state is
 * consulted only while the record's pkg_down_status is 1; the other values decide the cell alone.
 * The queue and class planners compare the rows on screen with the current data and hand back
 * edits for the caller to apply. Path checks return the text to show the operator, empty when the
 * path passes.
 */
#include "Dlg/DlgResourceModule/ResourceRules.h"

#include <algorithm>
#include <set>

#include "base/day_count.h"
#include "base/string_util.h"
#include "common/WireTextLimit.h"
#include "platform/gbk_scan.h"
#include "platform/path_guard.h"

namespace lumisk::resource {

// Several kinds may share a view: 1 and 2 both give 3, and 8 and 9 both give 9, so a kind cannot
// be read back from its view id.
int view_id_of_kind(int kind, int current) {
    static const std::map<int, int> views = {{0, 2}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6},
                                             {6, 7}, {7, 8}, {8, 9}, {9, 9}, {10, 10}, {11, 11}};
    auto found = views.find(kind);
    return found == views.end() ? current : found->second;
}

int centre_page_id(int kind) {
    switch (kind) {
    case 0: return 2;
    case 1:
    case 2: return 3;
    case 3: return 4;
    case 4: return 5;
    default: return 0;
    }
}

bool is_running_state(uint32_t state) {
    return (state >= 1 && state <= 4) || (state >= 8 && state <= 10);
}

namespace {

// The base filter of centre kinds 0, 1, 2 and 4. Its set must agree with excluded_special, which
// does the same job for the local views.
bool in_all_view(const pkt::bsbv::PkgInfoItem& pkg) {
    static const std::set<uint32_t> excluded = {3, 4, 5, 6, 7, 8, 10};
    return pkg.pkg_id >= kFirstCentrePkgId && !excluded.count(pkg.pkg_specialtype);
}

// The deleted version counts as not downloaded whatever the status. Otherwise the versions must
// differ and the status must be 0, 2 or 3, so a package with status 1 is left out even while its
// local version is behind.
bool not_downloaded(const pkt::bsbv::PkgInfoItem& pkg) {
    if (pkg.pkg_local_version == kDeletedVersion) return true;
    return pkg.pkg_local_version != pkg.pkg_idc_version &&
           (pkg.pkg_down_status == 0 || pkg.pkg_down_status == 2 || pkg.pkg_down_status == 3);
}

}  // namespace

bool in_centre_view(int kind, uint32_t class_id, const pkt::bsbv::PkgInfoItem& pkg,
                    const std::function<bool(uint32_t, uint32_t)>& in_class, int64_t now) {
    // Kind -1 is folded into 0 before the switch, so it shows the same packages as kind 0.
    if (kind == -1) kind = 0;
    switch (kind) {
    case 0: return in_all_view(pkg);
    case 1: return in_all_view(pkg) && not_downloaded(pkg);
    // An empty in_class is tested before the call, because calling an empty std::function throws;
    // without a class lookup the view has no packages.
    case 2: return in_all_view(pkg) && not_downloaded(pkg) && in_class && in_class(class_id, pkg.pkg_id);
    // This view does not go through in_all_view, so ids below kFirstCentrePkgId can appear here
    // too.
    case 3: return pkg.pkg_specialtype == 2 || pkg.pkg_specialtype > 10;
    // Both limits must hold: version 2 changed 6 days ago is shown, while version 3, or a change 7
    // days ago, is not.
    case 4: return in_all_view(pkg) && pkg.pkg_idc_version <= 2 && base::days_since(pkg.change_time, now) < 7;
    default: return false;
    }
}

StatusCell centre_status(const pkt::bsbv::PkgInfoItem& pkg, bool auto_update, std::optional<uint32_t> progress) {
    StatusCell cell;
    // This text survives only for a status outside 0 to 3, since each case below overwrites the
    // cell. With automatic update on, such a row keeps an empty text and no image.
    if (!auto_update && !pkg.pkg_down_path.empty() && pkg.pkg_local_version != pkg.pkg_idc_version &&
        pkg.pkg_local_version != kDeletedVersion) {
        cell = {"未更新", kImageWaiting};
    }
    switch (pkg.pkg_down_status) {
    case 0: cell = {"未下载", kImageNotDownloaded}; break;
    case 1:
        cell = {"等待更新", kImageWaiting};
        // Versions are compared only when there is no progress record. With one, the state wins:
        // state 0 matches no branch and keeps the waiting cell even if both versions are equal.
        if (!progress) {
            if (pkg.pkg_idc_version == pkg.pkg_local_version) cell = {"最新", kImageNewest};
        } else if (is_running_state(*progress)) {
            cell = {"正在更新", kImageRunning};
        } else if (*progress == 6) {
            cell = {"更新失败", kImageFailed};
        } else if (*progress == 7) {
            cell = {"暂停更新", kImagePaused};
        } else if (*progress == 5) {
            cell = {"最新", kImageNewest};
        }
        break;
    case 2: cell = {"暂停更新", kImagePaused}; break;
    case 3: cell = {"更新失败", kImageFailed}; break;
    default: break;
    }
    return cell;
}

namespace {

bool excluded_special(uint32_t special) {
    return (special >= 3 && special <= 8) || special == 10;
}

bool present(const pkt::bsbv::PkgInfoItem& pkg) {
    // The signed cast makes kDeletedVersion -1, so a deleted package counts as present only while
    // it still has a folder. The same goes for version 0.
    return static_cast<int32_t>(pkg.pkg_local_version) > 0 || !pkg.pkg_down_path.empty();
}

}  // namespace

bool in_local_view(int kind, uint32_t class_id, const pkt::bsbv::PkgInfoItem& pkg,
                   const std::function<bool(uint32_t, uint32_t)>& in_class, std::optional<uint32_t> progress) {
    const uint32_t special = pkg.pkg_specialtype;
    // The shared test of kinds 8 and 9: present, at the server's version and not in the middle of
    // a download. The deleted version needs its own test because both version fields could hold
    // that value and compare equal. Status 3 is let through, and a progress record must be in
    // state 5.
    auto updated = [&] {
        return pkg.pkg_id >= kFirstCentrePkgId && present(pkg) && !excluded_special(special) &&
               pkg.pkg_down_status != 0 && pkg.pkg_down_status != 2 && pkg.pkg_local_version != kDeletedVersion &&
               pkg.pkg_local_version == pkg.pkg_idc_version && (!progress || *progress == 5);
    };
    switch (kind) {
    case 7: return present(pkg) && !excluded_special(special);
    case 8: return updated();
    case 9:
        if (!updated()) return false;
        // Class 0 means no class filter, which makes this view the same as kind 8. For another
        // class only special types 0, 1 and 9 are looked up.
        if (class_id == 0) return true;
        return (special == 0 || special == 1 || special == 9) && in_class && in_class(class_id, pkg.pkg_id);
    case 10: return present(pkg) && (special == 2 || special > 10);
    case 11: return pkg.pkg_id <= kFirstCentrePkgId && !excluded_special(special) && !pkg.pkg_down_path.empty();
    default: return false;
    }
}

StatusCell local_status(const pkt::bsbv::PkgInfoItem& pkg, bool auto_update, std::optional<uint32_t> progress) {
    StatusCell cell{"未更新", kImageWaiting};
    // The newest cell is the starting point unless the package has a folder, lags behind and is
    // not updated automatically. Status 0, status 1 without progress and progress state 5 all
    // leave this starting cell in place.
    if (auto_update || pkg.pkg_down_path.empty() || pkg.pkg_local_version == pkg.pkg_idc_version ||
        pkg.pkg_local_version == kDeletedVersion)
        cell = {"最新", kImageNewest};
    // Returning here keeps a withdrawn package from being relabelled by its old download status or
    // progress below.
    if (pkg.pkg_local_version == kDeletedVersion) return {"已下架", kImageWithdrawn};
    switch (pkg.pkg_down_status) {
    case 1:
        if (progress) {
            if (*progress == 0) cell = {"等待更新", kImageWaiting};
            else if (is_running_state(*progress)) cell = {"正在更新", kImageRunning};
            else if (*progress == 6) cell = {"更新失败", kImageFailed};
            else if (*progress == 7) cell = {"暂停更新", kImagePaused};
        }
        break;
    case 2: cell = {"暂停更新", kImagePaused}; break;
    case 3: cell = {"更新失败", kImageFailed}; break;
    default: break;
    }
    return cell;
}

// State 5 is answered before the sizes are looked at, so a finished task shows 100 even with a
// total of zero. In state 4 with 1000 bytes in total and 250 left the result is 750 * 100 / 1000 =
// 75; division rounds down, so 100 is not shown while enough bytes remain.
uint32_t queue_progress(uint32_t state, uint64_t bytes_total, uint64_t bytes_left) {
    if (state == 5) return 100;
    if (bytes_total != 0 && (state == 4 || state == 10)) {
        // More bytes left than the total would wrap the unsigned subtraction into a huge number,
        // so that case counts as nothing done.
        const uint64_t done = bytes_left > bytes_total ? 0 : bytes_total - bytes_left;
        return static_cast<uint32_t>(done * 100 / bytes_total);
    }
    return 0;
}

// Works in float from megabytes left and kilobytes per second. For 10485760 bytes left at 1024
// bytes per second that is 10 * 1024 / 1 = 10240 seconds, shown as 2 hours, 50 minutes and 40
// seconds.
std::string time_left_text(uint64_t bytes_left, uint32_t speed_bytes) {
    const float left_mb = static_cast<float>(bytes_left) * (1.0f / 1048576.0f);
    const float speed_kb = static_cast<float>(speed_bytes) * (1.0f / 1024.0f);
    if (!(left_mb > 0) || speed_kb == 0) return "-----";
    const float seconds_f = left_mb * 1024.0f / speed_kb;
    // Must come before the cast: converting a float that does not fit in uint32_t is undefined
    // behaviour.
    if (seconds_f >= 4294967296.0f) return ">9999小时";
    const uint32_t seconds = static_cast<uint32_t>(seconds_f);
    const uint32_t hours = seconds / 3600, minutes = seconds % 3600 / 60, rest = seconds % 60;
    if (hours > 9999) return ">9999小时";
    if (hours != 0) return base::format_to_string("%d小时%d分钟%d秒", hours, minutes, rest);
    if (minutes != 0) return base::format_to_string("%d分钟%d秒", minutes, rest);
    return base::format_to_string("%d秒", rest);
}

// Walks the rows once and crosses off each task that may stay; what remains in left has to be
// inserted. With rows 7, 8, 9 in states 0, 1, 2 and one slot, row 1 (id 8) is removed and put in
// insert_top, while 9 stays because the slot is taken, giving 8, 7, 9. Row numbers refer to the
// list as passed in, before removals or insertions.
QueuePlan plan_queue(const std::vector<uint32_t>& rows, const std::map<uint32_t, uint32_t>& states, uint32_t slots) {
    QueuePlan plan;
    std::map<uint32_t, uint32_t> left = states;
    uint32_t active_seen = 0;
    // Only waiting (0) and paused (7) are inactive here, so states 5 and 6 also take up a head
    // slot.
    auto active = [](uint32_t state) { return state != 0 && state != 7; };
    for (size_t i = 0; i < rows.size(); ++i) {
        auto found = left.find(rows[i]);
        // Catches ids without a task and also a second row of an id already kept, since keeping a
        // row erases its id from left.
        if (found == left.end()) {
            plan.removals.push_back(static_cast<int>(i));
        } else if (active(found->second) && i + 1 <= slots) {
            ++active_seen;
            plan.refill.emplace_back(static_cast<int>(i), rows[i]);
            left.erase(found);
        } else if (active(found->second) && i + 1 > slots && active_seen < slots) {
            // A running task below the head moves up: it comes back at the top.
            plan.removals.push_back(static_cast<int>(i));
            // The id stays in left on purpose: the final loop finds it there and puts it in
            // insert_top. Counting it now stops more rows from moving up than there are slots.
            ++active_seen;
        } else {
            plan.refill.emplace_back(static_cast<int>(i), rows[i]);
            left.erase(found);
        }
    }
    // Holds both the tasks moved up above and those that had no row yet. The map's order gives the
    // ascending ids.
    for (const auto& [id, state] : left) (active(state) ? plan.insert_top : plan.append).push_back(id);
    return plan;
}

// Writes message only when it returns true. A different log kind leaves abnormal untouched as
// well, while an unknown event kind has already reset it to 0.
bool update_event_message(const pkt::bsbv::NotifyPkgUpdateLogInfo& event, const std::string& pkg_name,
                          std::string& message, uint32_t& abnormal) {
    // Field 2 of the event names the log; only the update log (0) is shown on this page.
    if (event.value2 != 0) return false;
    const float megabytes = static_cast<float>(event.bytes_to_download) * (1.0f / 1048576.0f);
    const char* name = pkg_name.c_str();
    const uint32_t id = event.pkg_id;
    abnormal = 0;
    switch (event.kind) {
    case 0: message = base::format_to_string("[%u:%s]开始更新。", id, name); break;
    case 1: message = base::format_to_string("[%u:%s]正在更新，需要更新%.2f(MB)", id, name, megabytes); break;
    case 2: message = base::format_to_string("[%u:%s]更新已完成", id, name); break;
    case 3:
        message = base::format_to_string("[%u:%s]更新失败:%s", id, name, event.reason.c_str());
        abnormal = 1;
        break;
    case 4: message = base::format_to_string("[%u:%s]开始预更新。", id, name); break;
    case 5: message = base::format_to_string("[%u:%s]正在预更新，需要预更新%.2f(MB)", id, name, megabytes); break;
    case 6: message = base::format_to_string("[%u:%s]预更新已完成", id, name); break;
    case 7:
        message = base::format_to_string("[%u:%s]预更新失败:%s", id, name, event.reason.c_str());
        abnormal = 1;
        break;
    case kUpdateEventNote:
        // A deleted package is no longer listed: the note carries its name.
        if (pkg_name.empty()) name = event.text.c_str();
        message = base::format_to_string("[%u:%s]%s", id, name, event.reason.c_str());
        break;
    default: return false;
    }
    return true;
}

bool is_unsynced_special_type(uint32_t special) {
    return (special >= 3 && special <= 8) || special == 10;
}

// Unlike centre_status, the version comparison comes first and progress may then override it:
// equal versions read as synced, but progress state 0 puts the row back to waiting. States 5 and 7
// match no branch and keep the record's answer.
std::optional<SyncRecordCell> sync_record_cell(const pkt::bsbv::PkgInfoItem& record, std::optional<uint32_t> progress) {
    SyncRecordCell out;
    out.cell = {"", 1};
    switch (record.pkg_down_status) {
    case 0:
    case 4: return std::nullopt;
    case 1:
        out.cell = {"等待同步", kImageWaiting};
        if (record.pkg_idc_version == record.pkg_local_version) out.cell = {"已同步", kImageNewest};
        if (progress) {
            if (*progress == 0) out.cell = {"等待同步", kImageWaiting};
            else if (*progress == 6) out.cell = {"同步失败", kImageFailed};
            else if (is_running_state(*progress)) out.progress_owned = true;
        }
        break;
    case 2: out.cell = {"暂停同步", kImagePaused}; break;
    case 3: out.cell = {"同步失败", kImageFailed}; break;
    case 5: out.cell = {"等待删除", 1}; break;
    default: break;
    }
    return out;
}

// Sets a message for every event kind and does not look at value2, so the caller must choose the
// sync events itself. A note uses pkg_name as given, even when it is empty.
void sync_event_message(const pkt::bsbv::NotifyPkgUpdateLogInfo& event, const std::string& pkg_name,
                        std::string& message, uint32_t& failed) {
    const uint32_t id = event.pkg_id;
    const char* name = pkg_name.c_str();
    failed = 0;
    switch (event.kind) {
    case 0: message = base::format_to_string("[%u:%s]开始同步。", id, name); break;
    case 1:
        message = base::format_to_string("[%u:%s]正在同步，需要同步%.2f(MB)", id, name,
                                         static_cast<double>(static_cast<float>(event.bytes_to_download) * (1.0f / 1048576.0f)));
        break;
    case 2: message = base::format_to_string("[%u:%s]已同步完成", id, name); break;
    case 3:
        message = base::format_to_string("[%u:%s]同步失败:%s", id, name, event.reason.c_str());
        failed = 1;
        break;
    case kUpdateEventNote: message = base::format_to_string("[%u:%s]%s", id, name, event.reason.c_str()); break;
    default: message = base::format_to_string("[%u:%s]", id, name); break;
    }
}

// Takes classes by value because matching uses the map up. Children 3, 5, 3 against classes 3 and
// 4 give a rename of child 0, removals of 1 and 2, and an append of class 4; the second child 3
// goes because its class was already claimed.
ClassNodePlan plan_class_nodes(const std::vector<uint32_t>& child_class_ids, std::map<uint32_t, std::string> classes) {
    ClassNodePlan plan;
    for (size_t i = 0; i < child_class_ids.size(); ++i) {
        auto found = classes.find(child_class_ids[i]);
        if (found != classes.end()) {
            plan.renames.emplace_back(static_cast<int>(i), found->second);
            classes.erase(found);
        } else {
            plan.removals.push_back(static_cast<int>(i));
        }
    }
    for (auto& [id, name] : classes) plan.appends.emplace_back(id, name);
    return plan;
}

std::string game_path_refusal(const std::string& path) {
    if (path.empty()) return "游戏路径不能为空，请重新设置！";
    // A backslash counts only as a character of its own, not as the trail byte of a GBK one.
    if (path.find(':') == std::string::npos || platform::gbk::find_char(path, '\\') == std::string::npos)
        return "不是有效的游戏路径，请重新设置！";
    // Three bytes is a bare drive root such as D:\, so at least one character must follow it.
    if (path.size() <= 3) return "不是完整的游戏路径，请重新设置！";
    return common::too_long_text("游戏路径", path, common::kServerTextBytes);
}

std::string nested_pkg_folder_refusal(const std::map<uint32_t, pkt::bsbv::PkgInfoItem>& pkgs, uint32_t pkg_id,
                                      const std::string& folder) {
    for (const auto& [id, pkg] : pkgs) {
        // The package's own folder is skipped so that it can keep or change its path without
        // clashing with itself. Packages without a folder have nothing to overlap.
        if (id == pkg_id || pkg.pkg_down_path.empty()) continue;
        platform::FolderRelation relation;
        // The relation is read only after the call reports success; a pair it cannot relate does
        // not block the choice.
        if (!platform::relate_windows_folders(folder, pkg.pkg_down_path, &relation)) continue;
        const char* name = pkg.pkg_name.c_str();
        const char* other = pkg.pkg_down_path.c_str();
        switch (relation) {
        case platform::FolderRelation::kSame:
            return base::format_to_string("游戏[%s]已使用该目录(%s)，请选择其他目录！", name, other);
        case platform::FolderRelation::kAround:
            return base::format_to_string("所选目录包含游戏[%s]的目录(%s)，请选择其他目录！", name, other);
        case platform::FolderRelation::kInside:
            return base::format_to_string("所选目录位于游戏[%s]的目录(%s)之内，请选择其他目录！", name, other);
        case platform::FolderRelation::kApart: break;
        }
    }
    return {};
}

// Entries are first enabled for the view and then withdrawn by the selected rows. Rows below
// kFirstCentrePkgId withdraw nothing, and the first row that does ends the loop, so list order
// matters.
QueueMenuState queue_menu_state(int view, const std::vector<QueueRowState>& rows) {
    QueueMenuState state;
    if (rows.empty()) return state;
    state.start = state.remove = state.now = true;
    if (view == 6) {
        state.repair = true;
        for (const QueueRowState& row : rows) {
            if (row.pkg_id < kFirstCentrePkgId || !row.busy) continue;
            state.remove = state.now = false;
            break;
        }
    } else {
        state.pause = true;
        state.top = state.bottom = true;
        for (const QueueRowState& row : rows) {
            if (row.pkg_id < kFirstCentrePkgId) continue;
            // Matches the displayed text, so this literal must stay identical, encoding included,
            // to the one the queue list puts in its status cell.
            if (row.status_text == "等待下载") {
                state.now = true;
                state.remove = false;
                break;
            }
            if (row.busy) {
                state.remove = state.now = state.start = state.top = state.bottom = false;
                break;
            }
        }
    }
    // Comes last so that it overrides the branches above: this entry acts on a single row only.
    if (rows.size() > 1) state.now = false;
    return state;
}

}  // namespace lumisk::resource
