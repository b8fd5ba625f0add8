/*
 * Decides which commands a selection of packages allows and carries them out, from download and
 * removal to path changes and the import tool. A command looks packages up by id in the model,
 * talks to the operator through the ui_ callbacks and sends its request through requests_. The
 * model and the action log change only after the request concerned has left, so a lost link leaves
 * them as they were. The loops for download, removal and update skip ids the model no longer
 * knows.
 */
#include "Dlg/DlgResourceModule/ResourceCommands.h"

#include <map>

#include "Dlg/DlgResourceModule/ResourceRules.h"
#include "base/net_util.h"
#include "base/path_util.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/NotifyMgr.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace lumisk::resource {

namespace {

// menu_state compares the status text of the rows with this, so it has to match what the rows
// carry character for character.
constexpr const char* kNotDownloaded = "未下载";
// This text and the next are compared with the paths the operator's choice returns; they are
// choices, not folders.
constexpr const char* kAutoConfigured = "自动配置";
constexpr const char* kNotConfigured = "不配置";

uint32_t server_key_of(const std::string& dotted) {
    // Preset so that the key has a defined value even if the parser writes none.
    uint32_t key = 0xFFFFFFFF;
    base::parse_ipv4(dotted, &key);
    return key;
}

}  // namespace

ResourceCommands::ResourceCommands(cy::bv::DataMgr& model, cy::bv::PkgProgressStore& progress,
                                   ResourceRequests& requests, cy::msg::Notifier& bus, CommandUi ui,
                                   std::string import_program)
    : model_(model), progress_(progress), requests_(requests), bus_(bus), ui_(std::move(ui)),
      import_program_(std::move(import_program)) {}

// Starts from what the number of rows permits and then only withdraws: one blocking row is enough
// to disable a command for the whole selection.
MenuState ResourceCommands::menu_state(const std::vector<SelectedRow>& rows) {
    MenuState state;
    state.download = state.remove = !rows.empty();
    if (rows.size() == 1) {
        pkt::bsbv::PkgInfoItem pkg;
        state.open_folder = model_.get_pkg_info(rows[0].pkg_id, pkg) && !pkg.pkg_down_path.empty();
        if (rows[0].status_text != kNotDownloaded) state.download = false;
    }
    bool remove_blocked = false, download_blocked = false;
    for (const SelectedRow& row : rows) {
        // Packages with lower ids never block anything in this loop.
        if (row.pkg_id < kFirstCentrePkgId) continue;
        pkt::bsbv::PkgInfoItem pkg;
        if (!remove_blocked && model_.get_pkg_info(row.pkg_id, pkg)) {
            uint32_t progress = 0;
            const bool has_progress = progress_.get_download_state(row.pkg_id, progress);
            // Removal is blocked by the deleted version, by differing versions while the download
            // status is 0, or by a progress state of 0 to 4 or 8 to 10. State 3 blocks, for
            // example, while 7 does not.
            if (pkg.pkg_local_version == kDeletedVersion ||
                (pkg.pkg_local_version != pkg.pkg_idc_version && pkg.pkg_down_status == 0) ||
                (has_progress && (progress <= 4 || (progress >= 8 && progress <= 10)))) {
                remove_blocked = true;
            }
        }
        if (row.status_text != kNotDownloaded) download_blocked = true;
        // Once both commands are blocked, further rows cannot change the result.
        if (remove_blocked && download_blocked) break;
    }
    if (remove_blocked) state.remove = false;
    if (download_blocked) state.download = false;
    return state;
}

void ResourceCommands::run(int command, const std::vector<uint32_t>& ids) {
    switch (command) {
    case kCmdDownloadDefault: download_default(ids); break;
    case kCmdDownloadChosen: download_chosen(ids); break;
    case kCmdRemoveFromList: remove(ids, false); break;
    case kCmdRemoveWithFiles: remove(ids, true); break;
    case kCmdAutoUpdate: static_cast<void>(set_update_mode(ids, true)); break;  // the page shows the stored mode
    case kCmdManualUpdate: static_cast<void>(set_update_mode(ids, false)); break;
    case kCmdOpenFolder: open_folder(ids); break;
    case kCmdRefreshList: refresh(); break;
    default: break;
    }
}

// Either a main server with a game path or an enabled universal disk is enough. With neither, the
// operator is told and the callers return before sending anything.
bool ResourceCommands::check_download_disk() {
    cy::bv::DataMgr::ServerItem main;
    const bool has_main = model_.get_main_diskless_server(main);
    if ((!has_main || main.game_path.empty()) && model_.get_bar_param_info().universal_disk_enable != 1) {
        if (ui_.inform)
            ui_.inform("提示", "检测到您未设置下载盘，请先在'系统设置->下载设置'中设置下载盘符信息");
        return false;
    }
    return true;
}

bool ResourceCommands::start_download(const pkt::bsbv::PkgInfoItem& pkg, const std::string& path) {
    // Shown as downloading only once the request left; with no link the package stays as it was.
    if (!requests_.download_option(pkg.pkg_id, 3, path)) return false;
    pkt::bsbv::PkgInfoItem record;
    // The stored record is read again so that only its status changes; the caller's copy serves
    // when the model has none.
    if (!model_.get_pkg_info(pkg.pkg_id, record)) record = pkg;
    record.pkg_down_status = 1;
    // Stored before the notification, so that a listener reading the model finds the new status.
    model_.update_pkg_info(record);
    bus_.notify(kNotifyPkgRecordChanged, pkg.pkg_id, 0);
    return true;
}

bool ResourceCommands::send_sync(uint32_t server, const pkt::bsbv::PkgInfoItem& pkg, const std::string& path) {
    pkt::bsbv::UpdatePkgSyncOptionInfo record;
    record.server_ip = server;
    record.pkg_id = pkg.pkg_id;
    record.value = pkg.pkg_idc_version;
    record.operation = 5;
    record.path = path;
    return requests_.sync_option(record);
}

// The class folder lies under the base and the package folder inside it: base "D:", class "RPG"
// and name "Foo" lead to Foo within RPG on D:.
std::string ResourceCommands::joined_download_path(const std::string& base, const pkt::bsbv::PkgInfoItem& pkg) {
    return base::path_join(base::path_join(base, model_.get_pkg_class_name(pkg)), pkg.pkg_name);
}

// Sends empty paths throughout, so no folder is chosen here, neither for the download nor for the
// copies on the other servers.
void ResourceCommands::download_default(const std::vector<uint32_t>& ids) {
    if (!check_download_disk()) return;
    const pkt::bsbv::BarParamInfoAck params = model_.get_bar_param_info();
    const bool universal = params.universal_disk_enable == 1 && !params.universal_disk_path.empty();
    std::map<std::string, cy::bv::DataMgr::ServerItem> servers;
    model_.get_diskless_server_map(servers);
    for (uint32_t id : ids) {
        pkt::bsbv::PkgInfoItem pkg;
        if (!model_.get_pkg_info(id, pkg)) continue;
        uint32_t state = 0;
        // Read before the request, to tell a download already in progress from a new one. The
        // request is sent in both cases, but the servers are asked for copies only for a new one.
        const bool running = progress_.get_download_state(id, state) && state != 0;
        if (!start_download(pkg, "") || running) continue;
        for (const auto& [address, server] : servers) {
            // Servers of type 1 are asked only when the universal disk is enabled and also has a
            // path.
            if (server.type == 1 && !universal) continue;
            // The copies show in the sync list when the servers report them; nothing is
            // stored here, and the rest are not tried once one did not leave.
            if (!send_sync(server_key_of(address), pkg, "")) return;
        }
    }
}

// Works in two passes. Packages that already have a folder or are busy are requested at once; the
// others are gathered for a single path question. Cancelling that question therefore does not take
// back the first group.
void ResourceCommands::download_chosen(const std::vector<uint32_t>& ids) {
    if (!check_download_disk()) return;
    std::vector<uint32_t> need_place;
    for (uint32_t id : ids) {
        pkt::bsbv::PkgInfoItem pkg;
        if (!model_.get_pkg_info(id, pkg)) continue;
        uint32_t state = 0;
        // States 0 and 7 do not count as busy, so a package in one of them that has no folder goes
        // to the path question.
        const bool busy = progress_.get_download_state(id, state) && state != 0 && state != 7;
        if (busy || !pkg.pkg_down_path.empty()) {
            if (!start_download(pkg, "")) return;  // the link is down: the rest would not leave either
        } else {
            need_place.push_back(id);
        }
    }
    if (need_place.empty() || !ui_.choose_paths) return;
    const std::optional<PathChoice> choice = ui_.choose_paths(need_place);
    if (!choice) return;
    const pkt::bsbv::BarParamInfoAck params = model_.get_bar_param_info();
    const bool universal = params.universal_disk_enable == 1;
    cy::bv::DataMgr::ServerItem main;
    const bool has_main = model_.get_main_diskless_server(main);
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
    model_.get_pkg_info_map(pkgs);
    for (uint32_t id : need_place) {
        pkt::bsbv::PkgInfoItem pkg;
        if (!model_.get_pkg_info(id, pkg)) continue;
        // Stays empty when the universal disk is enabled or no drive was picked. Otherwise the
        // first two characters are taken as the drive: "E: 120GB" is cut to "E:" before the class
        // and package folders are added.
        std::string path;
        // "不配置" leaves the place to the main server like "自动配置" (its first two bytes are no drive).
        if (!universal && !choice->down_path.empty() && choice->down_path != kAutoConfigured &&
            choice->down_path != kNotConfigured)
            path = joined_download_path(choice->down_path.substr(0, 2), pkg);
        // A folder onto, around or inside another package's is told and not sent, nor its copies.
        if (const std::string nested = path.empty() ? std::string() : nested_pkg_folder_refusal(pkgs, id, path);
            !nested.empty()) {
            if (ui_.inform) ui_.inform("提示", nested);
            continue;
        }
        if (!start_download(pkg, path)) continue;  // nothing left: no copies are asked for either
        // An empty main_path asks the main server for no copy, whereas the automatic choice asks
        // for one with an empty path.
        if (!choice->main_path.empty() && universal && has_main) {
            const std::string main_path = choice->main_path == kAutoConfigured
                                              ? std::string()
                                              : joined_download_path(choice->main_path.substr(0, 2), pkg);
            if (!send_sync(server_key_of(main.server_ip), pkg, main_path)) break;
        }
        // Carries a failed send out of the inner loop so that the outer one ends too; with no
        // servers chosen it stays true.
        bool left = true;
        for (const auto& [server, server_path] : choice->servers) {
            left = send_sync(server, pkg, server_path.empty() ? std::string() : joined_download_path(server_path, pkg));
            if (!left) break;
        }
        if (!left) break;
    }
    // Sent even if the loop broke off, since earlier packages may have been requested by then.
    bus_.notify(kNotifyUpdateQueueChanged, 0, 0);
}

void ResourceCommands::log_action(uint32_t pkg_id, const std::string& text) {
    bus_.notify(kNotifyUserAction, 0, 0, cy::msg::make_payload(UserActionLogItem{pkg_id, 0, 0, text}));
}

// Asks only when files are to be deleted, naming the package if it is the only one. Without a
// confirm callback nothing is removed, as if the answer were No.
void ResourceCommands::remove(const std::vector<uint32_t>& ids, bool with_files) {
    if (with_files) {
        std::string question = "您确定要删除所有选中的资源文件吗？";
        if (ids.size() == 1) {
            pkt::bsbv::PkgInfoItem pkg;
            model_.get_pkg_info(ids[0], pkg);
            question = "您确定的要删除[" + pkg.pkg_name + "]的资源文件吗？";
        }
        if (!ui_.confirm || !ui_.confirm("游戏删除", question)) return;
    }
    // This number is for download_option only. local_pkg below has its own: 4 with files and 3
    // without, so the two must not be mixed.
    const uint32_t option = with_files ? 4 : 1;
    for (uint32_t id : ids) {
        pkt::bsbv::PkgInfoItem pkg;
        if (!model_.get_pkg_info(id, pkg)) continue;
        // The list and the action log change only for what left; the unsent box tells the rest.
        const bool left = id >= kFirstCentrePkgId ? requests_.download_option(id, option, "")
                                                  : requests_.local_pkg(with_files ? 4 : 3, pkg);
        // Ends the whole batch, so the packages after the one that failed stay untouched.
        if (!left) return;
        // A single package, or one only taken off the list, keeps its model entry here, unlike in
        // remove_on_local_page.
        if (id < kFirstCentrePkgId && with_files && ids.size() > 1) model_.delete_pkg_info(id);
        log_action(id, with_files ? "用户已触发删除游戏(并删除磁盘文件)" : "用户已触发删除游戏(仅从列表中删除)");
    }
}

// Requests the packages again into their stored folders, with option 5 when files are to be
// compared and 3 otherwise. Ids below kFirstCentrePkgId are passed over.
void ResourceCommands::update_packages(const std::vector<uint32_t>& ids, bool compare_files) {
    if (!check_download_disk()) return;
    const char* const who = compare_files ? "OnMenuPkgUpdateByCompareFile" : "OnMenuPkgUpdate";
    for (uint32_t id : ids) {
        if (id < kFirstCentrePkgId) continue;
        ustd::log::print(4, __FILE__, __LINE__, __func__, "%s start pkg update:%u", who, id);
        pkt::bsbv::PkgInfoItem pkg;
        if (!model_.get_pkg_info(id, pkg)) {
            ustd::log::print(4, __FILE__, __LINE__, __func__, "%s failed find no pkg info:%u", who, id);
            continue;
        }
        if (pkg.pkg_local_version == kDeletedVersion) {
            // A package chosen alone gets a box and ends the command without the reload
            // notification; within a larger selection it is logged and skipped.
            if (ids.size() == 1) {
                if (ui_.inform) ui_.inform("提示", "该游戏已下架，无法进行更新！");
                ustd::log::print(4, __FILE__, __LINE__, __func__, "%s start pkg update failed:%u已下架", who, id);
                return;
            }
            ustd::log::print(4, __FILE__, __LINE__, __func__, "%s start pkg update failed:%u已下架,不下载", who, id);
            continue;
        }
        // Shown as downloading, and logged, only once the request left.
        if (!requests_.download_option(id, compare_files ? 5 : 3, pkg.pkg_down_path)) break;
        pkg.pkg_down_status = 1;
        model_.update_pkg_info(pkg);
        if (compare_files) log_action(id, "用户已触发强制修复");
    }
    // Sent once after the loop, also when a failed send cut it short, so that packages already
    // marked as downloading are shown.
    bus_.notify(kNotifyLocalReload, 0, 0);
}

// Differs from remove in two ways: a single package gone from the model ends the command before
// any question, and local packages leave the model with or without their files.
void ResourceCommands::remove_on_local_page(const std::vector<uint32_t>& ids, bool with_files) {
    if (with_files) {
        std::string question = "您确定要删除所有选中的资源文件吗？";
        if (ids.size() == 1) {
            pkt::bsbv::PkgInfoItem pkg;
            if (!model_.get_pkg_info(ids[0], pkg)) return;
            question = "您确定的要删除[" + pkg.pkg_name + "]的资源文件吗？";
        }
        if (!ui_.confirm || !ui_.confirm("游戏删除", question)) return;
    }
    for (uint32_t id : ids) {
        pkt::bsbv::PkgInfoItem pkg;
        if (!model_.get_pkg_info(id, pkg)) continue;
        const bool left = id >= kFirstCentrePkgId ? requests_.download_option(id, with_files ? 4 : 1, "")
                                                  : requests_.local_pkg(with_files ? 4 : 3, pkg);
        if (!left) return;  // the package stays listed; the unsent box tells why
        // Comes after the send, which uses the copy in pkg; a centre package's entry is not
        // deleted here.
        if (id < kFirstCentrePkgId) model_.delete_pkg_info(id);
        log_action(id, with_files ? "用户已删除游戏(并删除磁盘文件)" : "用户已触发删除游戏(仅从列表中删除)");
    }
}

// The ids travel in one request, so the mode changes for the whole selection or, when false is
// returned, for none of it.
bool ResourceCommands::set_update_mode(const std::vector<uint32_t>& ids, bool automatic) {
    const cy::bv::PkgDownAttributeUpdate update{ids, static_cast<uint8_t>(automatic ? 1 : 0)};
    std::vector<pkt::bsbv::PkgDownAttributeItem> items;
    for (uint32_t id : ids) items.push_back(model_.updated_down_attribute(id, update.flag));
    // The stored mode changes only once the request left.
    if (!requests_.down_attributes(items)) return false;
    model_.update_pkg_down_attributes(update);
    return true;
}

// Only the first id counts, even when several are selected.
void ResourceCommands::open_folder(const std::vector<uint32_t>& ids) {
    if (ids.empty()) return;
    pkt::bsbv::PkgInfoItem pkg;
    if (!model_.get_pkg_info(ids[0], pkg) || pkg.pkg_down_path.empty()) {
        if (ui_.inform) ui_.inform("提示", "没有该游戏的路径信息！");
        return;
    }
    // A missing callback is logged just like a folder that failed to open; neither shows a box.
    if (!ui_.open_folder || !ui_.open_folder(pkg.pkg_down_path))
        ustd::log::print(32, __FILE__, __LINE__, __func__, "open folder failed:%s", pkg.pkg_down_path.c_str());
}

void ResourceCommands::refresh() {
    // The list changes when the server's new one arrives; the unsent box tells a lost link.
    static_cast<void>(requests_.refresh_pkg_info());
}

// Id 0 selects option 1 and other ids option 2, fixed before the dialog opens. The callback uses
// this object, which must therefore live as long as the dialog may call it; its result tells
// whether the request left.
void ResourceCommands::edit_local_pkg(uint32_t pkg_id) {
    if (!ui_.edit_local_pkg) return;
    const uint32_t option = pkg_id == 0 ? 1 : 2;
    ui_.edit_local_pkg(pkg_id, [this, option](const pkt::bsbv::PkgInfoItem& pkg) { return requests_.local_pkg(option, pkg); });
}

void ResourceCommands::import_tool() {
    // A missing callback counts as a failed start. Its -1 goes through the unsigned cast and
    // appears in the log as 4294967295.
    const int error = ui_.start_program ? ui_.start_program(import_program_) : -1;
    if (error == 0) return;
    ustd::log::print(32, __FILE__, __LINE__, __func__, "OnBnClickedButtonImport:import run failed:%s:%u",
                     platform::log_name(import_program_).c_str(), static_cast<unsigned>(error));
    if (ui_.inform) ui_.inform("提示", "游戏导入工具启动失败！");
}

void ResourceCommands::set_pkg_path(uint32_t pkg_id) {
    if (!ui_.edit_game_path) return;
    pkt::bsbv::PkgInfoItem pkg;
    // Reset in case the failed lookup left something in it; the dialog then opens with an empty
    // path.
    if (!model_.get_pkg_info(pkg_id, pkg)) pkg = {};
    // The row and the model wait for the server's answer.
    ui_.edit_game_path(pkg.pkg_down_path, [this, pkg_id](const std::string& path) {
        // A folder around or inside another package's is refused; the dialog keeps it for another try.
        std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
        // Fetched on each attempt rather than when the dialog opens, so the check uses the folders
        // known at that moment.
        model_.get_pkg_info_map(pkgs);
        if (const std::string nested = nested_pkg_folder_refusal(pkgs, pkg_id, path); !nested.empty()) {
            if (ui_.inform) ui_.inform("提示", nested);
            return false;
        }
        // An unsent request also returns false, and the action is not logged.
        if (!requests_.pkg_path({{pkg_id, path}})) return false;
        log_action(pkg_id, "用户已触发游戏路径修改:" + path);
        return true;
    });
}

void ResourceCommands::move_packages(const std::vector<uint32_t>& ids, bool move) {
    // An empty selection opens nothing, so the callback receives at least one id.
    if (!ids.empty() && ui_.move_packages) ui_.move_packages(ids, move, 0);
}

}  // namespace lumisk::resource
