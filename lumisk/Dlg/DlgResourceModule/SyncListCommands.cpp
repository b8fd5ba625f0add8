/*
 * Decides which sync-list commands are available for a selection and carries them out as
 * sync-option requests to one server. Availability comes from two sources: the package's sync
 * record in the data model and its live state in the progress store. A command goes through run,
 * which sends one request per package and stops at the first that does not leave; only after a
 * successful send are marks cleared, user actions logged and records dropped. Changing a path and
 * moving or copying go through the ui callbacks, which may be unset.
 */
#include "Dlg/DlgResourceModule/SyncListCommands.h"

#include "Dlg/DlgResourceModule/ResourceRules.h"
#include "base/net_util.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/Observer.h"

namespace lumisk::resource {

namespace {

constexpr uint32_t kSyncLogKind = 1;

// The states in which no sync is under way: done, failed and paused. Waiting (0) is not among
// them, so run refuses to remove a waiting package.
bool finished_state(uint32_t state) {
    return state == 5 || state == 6 || state == 7;
}

}  // namespace

SyncListCommands::SyncListCommands(cy::bv::DataMgr& model, cy::bv::PkgProgressStore& progress,
                                   ResourceRequests& requests, cy::msg::Notifier& bus, CommandUi ui)
    : model_(model), progress_(progress), requests_(requests), bus_(bus), ui_(std::move(ui)) {}

bool SyncListCommands::sync_record(uint32_t server, uint32_t pkg_id, pkt::bsbv::PkgInfoItem& out) {
    return model_.get_sync_pkg(server, pkg_id, out);
}

// A package without a progress state is not syncing. The caller decides whether state 0, waiting,
// counts too.
bool SyncListCommands::syncing(uint32_t server, uint32_t pkg_id, bool waiting_counts) {
    uint32_t state = 0;
    if (!progress_.get_sync_state(server, pkg_id, state)) return false;
    return (state == 0 && waiting_counts) || is_running_state(state);
}

bool SyncListCommands::pending(uint32_t server, uint32_t pkg_id) {
    pkt::bsbv::PkgInfoItem record;
    return sync_record(server, pkg_id, record) && record.pkg_down_status == 0 && !record.pkg_down_path.empty();
}

// In the full view a waiting package does not count as syncing, so its entries stay enabled; in
// the other view it blocks them like a running one.
SyncListCommands::MenuState SyncListCommands::menu_state(uint32_t server, const std::vector<uint32_t>& ids,
                                                         bool full_view) {
    const bool waiting_counts = !full_view;
    MenuState state;
    const bool any = !ids.empty();
    state.start = state.pause = state.repair = state.move = state.copy = state.remove = any;
    state.now = ids.size() <= 1;
    if (ids.size() == 1) {
        state.start = state.repair = state.move = state.copy = state.remove = state.remove_files = state.set_path = true;
        // Pause is left on, since it is what a running sync needs.
        if (syncing(server, ids[0], waiting_counts)) {
            state.start = state.repair = state.move = state.copy = state.remove = state.remove_files = state.set_path =
                false;
            if (full_view) state.now = false;
        }
        // Applied after the syncing test and only switches entries off. Both remove entries keep
        // the value they had, so a pending package can still be taken off the list.
        if (pending(server, ids[0])) state.start = state.pause = state.repair = state.move = state.copy = state.now =
            state.set_path = false;
        return state;
    }
    state.set_path = false;
    if (ids.empty()) return state;  // nothing selected: what needs a package stays grey
    bool any_syncing = false, any_pending = false;
    for (uint32_t id : ids) {
        any_syncing = any_syncing || syncing(server, id, waiting_counts);
        any_pending = any_pending || pending(server, id);
    }
    // One syncing package blocks moving, copying and removing for the whole selection, but not
    // start, pause or repair.
    state.move = state.copy = state.remove = state.remove_files = !any_syncing;
    // Must follow the line above, which would otherwise switch move and copy back on.
    if (any_pending) state.start = state.pause = state.repair = state.move = state.copy = false;
    return state;
}

SyncListCommands::ButtonState SyncListCommands::button_state(uint32_t server, const std::vector<uint32_t>& ids) {
    ButtonState state;
    if (ids.empty()) {
        state.start = state.pause = state.remove = false;
    } else if (ids.size() == 1) {
        uint32_t progress = 0;
        pkt::bsbv::PkgInfoItem record;
        if (sync_record(server, ids[0], record) && progress_.get_sync_state(server, ids[0], progress) &&
            (progress <= 2 || progress == 4)) {
            state.start = state.remove = state.set_path = false;
        }
    } else {
        state.set_path = false;
        bool some_idle = false;
        for (uint32_t id : ids) {
            uint32_t progress = 0;
            pkt::bsbv::PkgInfoItem record;
            // A package with no record or no progress state counts as idle. One idle package is
            // enough to enable the buttons for the selection; on removal, run passes over those
            // still syncing.
            if (!sync_record(server, id, record) || !progress_.get_sync_state(server, id, progress) ||
                finished_state(progress)) {
                some_idle = true;
                break;
            }
        }
        state.start = state.remove = some_idle;
    }
    return state;
}

// An unknown server and a server without a game path are treated alike: the operator is told to
// set the game disk and the command does not go on.
bool SyncListCommands::require_game_disk(uint32_t server) {
    cy::bv::DataMgr::ServerItem record;
    if (model_.get_diskless_server(base::format_ipv4(server), record) && !record.game_path.empty()) return true;
    if (ui_.inform) ui_.inform("提示", "请先在'服务器设置'中设置游戏盘！");
    return false;
}

// Looks up with find because this method is const and operator[] would insert; a missing entry
// reads as kNone.
SyncListCommands::Mark SyncListCommands::mark(uint32_t server, uint32_t pkg_id) const {
    const auto by_server = marks_.find(server);
    if (by_server == marks_.end()) return Mark::kNone;
    const auto found = by_server->second.find(pkg_id);
    return found == by_server->second.end() ? Mark::kNone : found->second;
}

void SyncListCommands::set_mark(uint32_t server, uint32_t pkg_id, Mark mark) {
    // kNone is stored as absence, which is how mark reads it back.
    if (mark == Mark::kNone) marks_[server].erase(pkg_id);
    else marks_[server][pkg_id] = mark;
}

bool SyncListCommands::send(uint32_t server, uint32_t pkg_id, uint32_t option, uint32_t version,
                            const std::string& path) {
    pkt::bsbv::UpdatePkgSyncOptionInfo record;
    record.server_ip = server;
    record.pkg_id = pkg_id;
    record.value = version;
    record.operation = option;
    record.path = path;
    return requests_.sync_option(record);
}

void SyncListCommands::log_action(uint32_t server, uint32_t pkg_id, const std::string& text) {
    bus_.notify(kNotifyUserAction, 0, 0, cy::msg::make_payload(UserActionLogItem{pkg_id, server, kSyncLogKind, text}));
}

// Returns the ids whose records were deleted from the model here, while left, if given, receives
// the ids whose request went out. The two differ: a pause fills left and returns nothing.
std::vector<uint32_t> SyncListCommands::run(int command, uint32_t server, const std::vector<uint32_t>& ids,
                                            std::vector<uint32_t>* left) {
    // Marks, the sync log and the console's list change only for what left; the first request
    // that does not leave (no link) ends the command, and the unsent box tells the operator.
    std::vector<uint32_t> dropped;
    // Cleared before the server check, so the caller never sees ids from an earlier command.
    if (left) left->clear();
    if (server == 0) return dropped;
    auto sent = [&](uint32_t id, uint32_t option, uint32_t version = 0, const std::string& path = {}) {
        if (!send(server, id, option, version, path)) return false;
        if (left) left->push_back(id);
        return true;
    };
    switch (command) {
    case kCmdStart:
    case kCmdNow:
    case kCmdRepair: {
        if (!require_game_disk(server)) break;
        const uint32_t option = command == kCmdStart ? 3 : command == kCmdNow ? 10 : 6;
        for (uint32_t id : ids) {
            pkt::bsbv::PkgInfoItem record;
            // Without a record there is no version or path to send, so the package is skipped and
            // the rest go on.
            if (!sync_record(server, id, record)) continue;
            // This leaves the loop only, not the command's cleanup; packages already sent keep
            // their effects.
            if (!sent(id, option, record.pkg_local_version, record.pkg_down_path)) break;
            set_mark(server, id, Mark::kNone);
            if (command == kCmdNow) log_action(server, id, "用户已触发立即同步");
            if (command == kCmdRepair) log_action(server, id, "用户已触发强制修复");
        }
        break;
    }
    case kCmdPause:
        for (uint32_t id : ids) {
            if (!sent(id, 2)) break;
            set_mark(server, id, Mark::kNone);
            log_action(server, id, "用户已触发暂停同步");
        }
        break;
    case kCmdRemove:
    case kCmdRemoveFiles:
        for (uint32_t id : ids) {
            uint32_t state = 0;
            // A skipped package is in neither left nor the result. No progress state at all means
            // nothing is running, so removal goes ahead.
            if (progress_.get_sync_state(server, id, state) && !finished_state(state)) continue;  // still syncing
            if (!sent(id, command == kCmdRemove ? 1 : 13)) break;
            set_mark(server, id, Mark::kNone);
            // Only ids below kFirstCentrePkgId are dropped at once: 9999 is deleted from the model
            // below, while 10000 keeps its record here.
            if (id < kFirstCentrePkgId) dropped.push_back(id);
            log_action(server, id,
                       command == kCmdRemove ? "用户已触发删除游戏(仅从列表中删除)" : "用户已触发删除游戏(并删除磁盘文件)");
        }
        // Also runs when the loop above stopped early, so the packages whose request did leave are
        // still deleted.
        for (uint32_t id : dropped) model_.delete_sync_pkg(server, id);
        break;
    case kCmdSetPath: {
        if (ids.empty() || !ui_.edit_game_path || !require_game_disk(server)) break;
        pkt::bsbv::PkgInfoItem record;
        if (!sync_record(server, ids[0], record)) record = {};
        // Only the first selected package is edited. The callback keeps this and the raw left
        // pointer, so both must live until the editor has finished with it; the id is copied.
        // Returning false means the path was not taken, because of a folder clash or because the
        // request did not leave.
        ui_.edit_game_path(record.pkg_down_path, [this, server, id = ids[0], left](const std::string& path) {
            // On that server, a folder around or inside another of its packages' is refused.
            std::map<uint32_t, pkt::bsbv::PkgInfoItem> synced;
            // Read when the operator confirms rather than when the editor opens, so the check uses
            // the packages known at that moment.
            model_.get_sync_pkg_map(server, synced);
            if (const std::string nested = nested_pkg_folder_refusal(synced, id, path); !nested.empty()) {
                if (ui_.inform) ui_.inform("提示", nested);
                return false;
            }
            if (!send(server, id, 4, 0, path)) return false;
            if (left) left->push_back(id);
            log_action(server, id, "用户已触发修改游戏路径:" + path);
            return true;
        });
        break;
    }
    case kCmdMove:
    case kCmdCopy:
        // The callback takes over from here, so left stays empty for these two commands even if
        // packages are moved.
        if (!ids.empty() && ui_.move_packages) ui_.move_packages(ids, command == kCmdMove, server);
        break;
    case kCmdTop:
    case kCmdBottom:
        for (uint32_t id : ids) {
            // Requests go out in the order of ids. Reordering changes no mark and writes no log
            // line.
            if (!sent(id, command == kCmdTop ? 11 : 12)) break;
        }
        break;
    default: break;
    }
    return dropped;
}

}  // namespace lumisk::resource
