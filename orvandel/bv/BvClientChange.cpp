// The change requests of a console session: they write the data cache (and through it the
// database) or the safety-centre ini file, and push what changed to every logged-in console.
#include <sys/stat.h>

#include "base/net_util.h"
#include "bs/BarServerList.h"
#include "bv/BvClient.h"
#include "bv/BvClientMgr.h"
#include "config/Inicfghelper.h"
#include "config/ProcessSafeInicfghelper.h"
#include "clients/client_manager.h"
#include "common/peer_log.h"
#include "clients/client_wire_records.h"
#include "dbcache/pkg_second_path.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "platform/ini_document.h"
#include "platform/native_name.h"
#include "platform/path_guard.h"
#include "platform/spawn.h"
#include "services/BarserverclientService.h"
#include "services/BsClientMgrService.h"
#include "services/BsP2pSSNMgrService.h"
#include "services/ClientAgentConsoleService.h"
#include "services/LssservertcpmgrService.h"
#include "services/PkgDownCacheMgrService.h"
#include "services/PkgresourcemgrService.h"
#include "services/TaskManagerService.h"
#include "ustd/log.h"

namespace cybs::bv {

namespace b = pkt::bsbv;
namespace db = cy::dbdatacache;

namespace {

// The clock narrowed to the 32 bits in which this file hands change stamps to the cache.
uint32_t now_u32() { return static_cast<uint32_t>(now_seconds()); }

// Longest texts the tables' columns hold (varchar(255)); a console text beyond it is refused.
constexpr size_t kColumnText = 255;

// Rewrites the head of the package index in a package folder (Windows form) to the given id
// and version; false when the folder does not map, leads off its drive through a link, or the
// index does not load or save.
bool rewrite_pkg_idx(const std::string& folder, uint32_t pkg_id, uint32_t version) {
    // The index path is built in Windows form first, because the drive letter, its first
    // character, is what selects the drive root below. A folder D:\Games\Foo becomes
    // D:\Games\Foo\cyqndspkg.idx; a folder that already ends in a slash of either kind gets no
    // second one.
    std::string windows = folder;
    // Needed before back() and windows[0] below, neither of which has a character to return for an
    // empty folder.
    if (windows.empty()) return false;
    if (windows.back() != '\\' && windows.back() != '/') windows.push_back('\\');
    windows += "cyqndspkg.idx";
    std::string root;
    std::string mapped;
    std::string native;
    std::string reason;
    platform::DriveMap& drives = platform::DriveMap::instance();
    // Three steps, stopped at the first that fails, so reason tells of that one: map the Windows
    // path to a native one, find the root of its drive, then resolve links and check that the
    // result still lies under that root. The load and save below use native, the path that came
    // out of the check, and not mapped; going back to mapped would follow a link again after it
    // was checked.
    if (!drives.to_native(windows, &mapped, &reason) || !drives.drive_root(windows[0], &root, &reason) ||
        !platform::confine_resolved(root, mapped, &native, &reason)) {
        USTD_LOG(ustd::log::kWarning, "package folder %s refused: %s", folder.c_str(), reason.c_str());
        return false;
    }
    pkt::pkgidx::PkgIdxHead head;
    // The head is loaded before it is saved so that its other values survive; just the id and the
    // version are replaced. The index must therefore exist already: a folder without one makes the
    // whole call fail, and with it the add or edit of the package.
    if (!pkt::pkgidx::load_pkg_idx(native, head)) {
        USTD_LOG(ustd::log::kWarning, "package index %s cannot be loaded",
                 platform::log_name(native).c_str());
        return false;
    }
    head.package_id = pkg_id;
    head.version = version;
    if (!pkt::pkgidx::save_pkg_idx(native, head)) {
        USTD_LOG(ustd::log::kWarning, "package index %s cannot be saved", platform::log_name(native).c_str());
        return false;
    }
    return true;
}

// A local package record made anew from a console's item.
db::PkgInfo local_pkg_from_item(const b::PkgInfoItem& item) {
    // Leaves the id and both versions for the caller to fill, since an add and an edit take them
    // from different places. A column that is neither set here nor by the caller keeps the default
    // of a new record.
    db::PkgInfo pkg;
    pkg.pkg_resource_type = 1;
    pkg.pkg_name = item.pkg_name;
    pkg.pkg_run_exe = item.pkg_run_exe;
    pkg.pkg_main_exe = item.pkg_main_exe;
    pkg.pkg_run_param = item.pkg_run_param;
    pkg.pkg_down_path = item.pkg_down_path;
    pkg.pkg_size = item.pkg_size;
    pkg.pkg_idc_time = item.change_time;
    pkg.pkg_source = item.pkg_source;
    pkg.pkg_down_status = 1;
    pkg.pkg_idc_delete_status = false;
    return pkg;
}

}  // namespace

// Adds (1), edits (2) or deletes (3 keeping the files, 4 with them) a local package. An add or
// edit passes the length check, then the folder check, then the rewrite of the index in the
// folder, and is stored last; a failure at one step keeps the later ones from running. Consoles
// are shown what the cache holds, not what was asked for.
void BvClient::on_packet_update_local_pkg_info(const PacketPtr& p) {
    auto req = pkt::codec::packet_cast<b::Packet<b::UpdateLocalPkgInfo, b::kUpdateLocalPkgInfo>>(p);
    if (!req) return;
    auto& cache = mgr_.cache();
    const b::PkgInfoItem& item = req->pkg;
    // Just an add or an edit stores these texts; a deletion uses nothing but the id, so it is not
    // refused for a long text it happens to carry. The chain ends at the first overlong text,
    // which is the one that gets logged.
    if ((req->operation == 1 || req->operation == 2) &&
        (text_too_long(item.pkg_name, kColumnText, "package name") ||
         text_too_long(item.pkg_run_exe, kColumnText, "package program") ||
         text_too_long(item.pkg_main_exe, kColumnText, "package main program") ||
         text_too_long(item.pkg_run_param, kColumnText, "package parameters") ||
         text_too_long(item.pkg_down_path, kColumnText, "package folder") ||
         text_too_long(item.pkg_source, kColumnText, "package source"))) {
        return;
    }
    switch (req->operation) {
        case 1:
        case 2: {
            db::PkgInfo pkg = local_pkg_from_item(req->pkg);
            // An add has no id yet and passes 0, so no existing package is exempted from the
            // comparison. An edit passes its own id, as its present folder would otherwise count
            // as taken.
            if (folder_of_another_pkg(req->operation == 1 ? 0 : req->pkg.pkg_id, pkg.pkg_down_path, "游戏路径")) {
                db::PkgInfo stored;
                // After a refused edit the stored record goes out again, so that consoles fall
                // back from the values the operator typed to those in force. A refused add has no
                // record to show.
                if (req->operation == 2 && cache.get_pkg_info(req->pkg.pkg_id, stored)) {
                    mgr_.notify_all_pkg_info_item(stored);
                }
                break;
            }
            if (req->operation == 1) {
                // A new package starts with cloud and local version both at 1. An edit, below,
                // sets both to the version the console sent. Either way the two are equal, so the
                // record does not look behind its cloud version.
                pkg.pkg_id = cache.next_sequence();
                pkg.pkg_idc_version = pkg.pkg_local_version = 1;
            } else {
                pkg.pkg_id = req->pkg.pkg_id;
                pkg.pkg_idc_version = pkg.pkg_local_version = req->pkg.pkg_idc_version;
            }
            // Consoles see the record only once it is stored; otherwise they get the stored one
            // again (an add that was not stored has none).
            if (rewrite_pkg_idx(pkg.pkg_down_path, pkg.pkg_id, pkg.pkg_idc_version) && cache.set_pkg_info(pkg)) {
                mgr_.notify_all_pkg_info_item(pkg);
            } else {
                // Reached when the index could not be rewritten, in which case the cache was not
                // touched, or when the index was rewritten but the record was not stored.
                USTD_LOG(ustd::log::kError, "[ID=0x%08x] local package %u not stored", link_, pkg.pkg_id);
                db::PkgInfo stored;
                if (cache.get_pkg_info(pkg.pkg_id, stored)) mgr_.notify_all_pkg_info_item(stored);
            }
            break;
        }
        case 3:
        case 4: {
            const uint32_t id = req->pkg.pkg_id;
            delete_pkg(id, req->operation == 4);
            // Read after the deletion: if the cache still has a record under this id, consoles get
            // it as it now stands; if it has none, nothing is pushed.
            db::PkgInfo left;
            if (cache.get_pkg_info(id, left)) mgr_.notify_all_pkg_info_item(left);
            relay_pkg_deletion(id, 13);
            break;
        }
        default:
            break;
    }
    cache.set_data_time_info(db::kDataLocalPkg, now_u32(), true);
}

// Asks the cache for two texts about the same clash: the returned reason goes to the log, and
// told, put behind the caller's prefix, goes to this console. An empty folder is not refused,
// because callers use it to mean that no folder was given. The answer is true even if the console
// could not be told, since the refusal stands regardless.
bool BvClient::folder_of_another_pkg(uint32_t pkg_id, const std::string& folder, const char* what) {
    if (folder.empty()) return false;
    std::string told;
    const std::string refusal = mgr_.cache().pkg_folder_refusal(folder, pkg_id, &told);
    if (refusal.empty()) return false;
    USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] folder %s for package %u refused: %s", link_, folder.c_str(), pkg_id,
             refusal.c_str());
    if (!send(BvClientMgr::pkg_update_log_notice(PkgUpdateLog{pkg_id, 3, 0, what + told, {}}))) {
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x] refusal of folder %s not told: the console left", link_,
                 folder.c_str());
    }
    return true;
}

// Marks the package as wanted and then hands it to the update queue. The record is changed first,
// because the queue gets the values that change_pkg returned; when the folder is refused or the
// change is not stored, nothing is queued. kind_two becomes queue type 2, otherwise 0.
void BvClient::start_update_pkg(uint32_t pkg_id, const std::string& path, bool kind_two) {
    db::PkgInfo pkg;
    if (folder_of_another_pkg(pkg_id, path, "下载路径")) return;
    if (!change_pkg(pkg_id, pkg, "start update pkg falied", [&path](db::PkgInfo& p) {
            p.pkg_down_status = 1;
            p.pkg_idc_delete_status = false;
            // An empty path means that the request names no new folder, so the package stays where
            // it is.
            if (!path.empty()) p.pkg_down_path = path;
            // A package that is already current is set one version back so that it counts as
            // outdated: cloud 7 and local 7 become cloud 7 and local 6. If the local version
            // already differs, it is left alone. Version 0 is excluded because there is nothing
            // below it to step back to.
            if (p.pkg_idc_version == p.pkg_local_version && p.pkg_idc_version != 0) --p.pkg_local_version;
        })) {
        return;
    }
    if (auto* queue = down::PkgresourcemgrService::get()) {
        queue->start_update_pkg_from_other(pkg.pkg_globaldp, pkg_id, pkg.pkg_idc_version, 1, kind_two ? 2u : 0u);
        return;
    }
    USTD_LOG(ustd::log::kWarning,
             "[ID=0x%08x] package %u (kind %u) needs the update queue, which this server does not run", link_,
             pkg_id, kind_two ? 2u : 0u);
}

// Unlike start_update_pkg it takes no folder and does not step the local version back; it restores
// the wanted status, clears the withdrawn mark and asks the queue to run the package ahead of its
// turn.
void BvClient::start_update_pkg_now(uint32_t pkg_id) {
    db::PkgInfo pkg;
    // Runs the queued update at once: the versions stay as they are.
    if (!change_pkg(pkg_id, pkg, "start update pkg now falied", [](db::PkgInfo& p) {
            p.pkg_down_status = 1;
            p.pkg_idc_delete_status = false;
        })) {
        return;
    }
    if (auto* queue = down::PkgresourcemgrService::get()) {
        queue->start_update_pkg_right_now(pkg_id, pkg.pkg_idc_version);
        return;
    }
    USTD_LOG(ustd::log::kWarning,
             "[ID=0x%08x] package %u to update now (version %u) needs the update queue, which this server does "
             "not run",
             link_, pkg_id, pkg.pkg_idc_version);
}

// An unknown package is left alone. Otherwise the queue is told first, and then status 2 replaces
// the status 1 that the start functions set. The status is changed inside the cache's record
// rather than by writing back the copy read above, which could undo a change made in between.
void BvClient::stop_update_pkg(uint32_t pkg_id) {
    auto& cache = mgr_.cache();
    db::PkgInfo pkg;
    if (!cache.get_pkg_info(pkg_id, pkg)) return;
    if (auto* queue = down::PkgresourcemgrService::get()) queue->stop_update_pkg(pkg_id);
    const bool stored = cache.update_pkg_info(pkg_id, [](db::PkgInfo& p) {
        p.pkg_down_status = 2;
        return true;
    });
    if (!stored) USTD_LOG(ustd::log::kError, "[ID=0x%08x] package %u not stored, still updating", link_, pkg_id);
}

// Turns the cache's three outcomes into a yes or no for the start functions. They go on to the
// queue on true alone, so that no update runs for a record that was not stored. A package that is
// not listed is an ordinary refusal, logged with the caller's text, while a failed store is logged
// as an error.
bool BvClient::change_pkg(uint32_t pkg_id, db::PkgInfo& stored, const char* refusal,
                          const std::function<void(db::PkgInfo&)>& edit) {
    // The record changes in place under the cache's lock: a download ending meanwhile keeps its version.
    switch (mgr_.cache().update_listed_pkg_info(pkg_id, edit, &stored)) {
        case db::DbDataCache::ListedPkgChange::kStored:
            return true;
        case db::DbDataCache::ListedPkgChange::kNotListed:
            USTD_LOG(ustd::log::kInfo, "%s: [%u]", refusal, pkg_id);
            return false;
        case db::DbDataCache::ListedPkgChange::kNotStored:
            break;
    }
    USTD_LOG(ustd::log::kError, "[ID=0x%08x] package %u not stored, update not started", link_, pkg_id);
    return false;
}

// True means refused, so callers chain it with || and leave. The size is counted in bytes, not
// characters: in UTF-8, where a common Chinese character takes 3 bytes, 85 of them make 255 and
// pass, while 86 make 258 and are refused. A text of exactly the limit is accepted.
bool BvClient::text_too_long(const std::string& text, size_t limit, const char* what) {
    if (text.size() <= limit) return false;
    USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] request refused: %s of %zu bytes (at most %zu)", link_, what,
             text.size(), limit);
    return true;
}

// Builds the answer from the cache rather than from a request, so consoles that show values which
// were not stored return to the real ones. Both the parameter change and the peer-to-peer switch
// use it when their store fails.
void BvClient::push_stored_bar_param() {
    b::Packet<b::BarParamInfoAck, b::kBarParamInfo | b::kAckBit> stored;
    build_bar_param_ack(mgr_.cache(), stored);
    mgr_.send_packet_to_all(stored);
}

// Carries out one operation on a package from the download list. Deletions are done here first and
// then relayed to the other servers, the start and stop operations go through the functions above,
// and a change of place in the waiting line goes straight to the queue.
void BvClient::on_packet_update_pkg_down_load_option_info(const PacketPtr& p) {
    auto req =
        pkt::codec::packet_cast<b::Packet<b::UpdatePkgDownLoadOptionInfo, b::kUpdatePkgDownLoadOptionInfo>>(p);
    if (!req) return;
    if (text_too_long(req->folder, kColumnText, "package folder")) return;
    auto& cache = mgr_.cache();
    switch (req->operation) {
        // The relayed option has to match what was done here: operation 1 keeps the files and is
        // relayed as 1, operation 4 deletes them and is relayed as 13.
        case 1:
            delete_pkg(req->pkg_id, false);
            relay_pkg_deletion(req->pkg_id, 1);
            break;
        case 4:
            delete_pkg(req->pkg_id, true);
            relay_pkg_deletion(req->pkg_id, 13);
            break;
        case 2: stop_update_pkg(req->pkg_id); break;
        // Operations 3 and 5 differ in the queue type alone: 3 queues the package with type 0, 5
        // with type 2. Both may bring a new folder.
        case 3: start_update_pkg(req->pkg_id, req->folder, false); break;
        case 5: start_update_pkg(req->pkg_id, req->folder, true); break;
        case 6: start_update_pkg_now(req->pkg_id); break;
        case 7:
        case 8:
            // Put on top (7) or first in line (8); a package that does not wait is left alone.
            if (auto* queue = down::PkgresourcemgrService::get()) {
                queue->move_task_to_top(req->pkg_id, req->operation == 7);
            } else {
                not_available(p, "update queue");
            }
            break;
        default: break;
    }
    // Runs after each operation, whether it succeeded, was refused or is unknown, so consoles end
    // up with the record as it stands. After a deletion that left no record nothing is pushed.
    db::PkgInfo pkg;
    if (cache.get_pkg_info(req->pkg_id, pkg)) mgr_.notify_all_pkg_info_item(pkg);
}

void BvClient::on_packet_bar_param_info_ack(const PacketPtr& p) {
    auto req = pkt::codec::packet_cast<b::Packet<b::BarParamInfoAck, b::kSetBarParamInfo>>(p);
    if (!req) return;
    if (text_too_long(req->game_path, kColumnText, "game path") ||
        text_too_long(req->user_local_password, kColumnText, "console password") ||
        text_too_long(req->ds_admin_pwd, kColumnText, "disk-server password") ||
        text_too_long(req->universal_disk_path, kColumnText, "universal disk path")) {
        return;
    }
    auto& cache = mgr_.cache();
    // Changed in place: the cloud account (user_name, user_password, changed only through its own
    // request) stored meanwhile by the data-server link stays. The stamp of kind 2 goes back when
    // nothing was stored.
    db::BarParamInfo old;
    // Both copies are taken inside the edit: old before the first assignment and now after the
    // last. The steps after the store compare and use these two, so they see exactly the change
    // that was made here and not one that came later.
    db::BarParamInfo now;
    const bool stored = cache.stamp_and_set(db::kDataBarParam, now_u32(), [&] {
        return cache.update_bar_param_info([&](db::BarParamInfo& param) {
            old = param;
            param.down_load_speed = req->down_load_speed;
            param.up_load_speed = req->up_load_speed;
            param.sync_speed = req->sync_speed;
            param.net_type = req->net_type;
            param.p2p_enable = req->p2p_enable;
            param.p2p_nat_type = req->p2p_nat_type;
            param.bc_show_type = req->bc_show_type;
            param.bv_remote_login = req->bv_remote_login;
            param.down_task_count = req->down_task_count;
            param.sync_task_count = req->sync_task_count;
            param.game_path = req->game_path;
            param.user_local_password = req->user_local_password;
            param.ds_admin_pwd = req->ds_admin_pwd;
            param.universal_disk_enable = req->universal_disk_enable;
            param.universal_disk_path = req->universal_disk_path;
            param.sync_enable = req->sync_enable;
            now = param;
        });
    });
    if (!stored) {
        USTD_LOG(ustd::log::kError, "[ID=0x%08x] bar parameters not stored; the stored ones are sent again", link_);
        push_stored_bar_param();
        return;
    }
    // The queue runs only speeds that are stored (and shown to the consoles).
    if (auto* queue = down::PkgresourcemgrService::get()) {
        // The speeds come from now, the record that was stored, which is why this stands after the
        // failure branch: a refused change must not reach the running queue.
        queue->set_speed_param(now.down_load_speed, now.up_load_speed, now.sync_speed);
    } else {
        not_available(p, "update module (download, upload and sync speeds)");
    }
    // With the universal disk switch unchanged, the secondary servers are told of the new
    // parameters and the work is done. A changed switch goes on to the conversion below: from off
    // (0) to on (1) asks for conversion 1, from on to off for conversion 2.
    if (now.universal_disk_enable == old.universal_disk_enable) {
        if (auto* link = cybs::bs::BsClientMgrService::get()) link->notify_all_bar_param_info();
        return;
    }
    // A switch of the universal disk is this server's own: the secondary servers are not told.
    // The parameters are stored before ConverType asks the next start to convert.
    cybs::config::Inicfghelper::instance().set_conver_type(now.universal_disk_enable > old.universal_disk_enable ? 1
                                                                                                                : 2);
    // The new switch takes effect through a restart. When the script cannot be started the process
    // ends itself with code 1 instead of running on with parameters that no longer match its
    // state.
    if (!restart_main_server()) {
        USTD_LOG(ustd::log::kError, "the universal disk switch needs a restart, which is impossible: exiting");
        mgr_.exit_process(1);
    }
}

// Looks for restartmainserver.sh in the program's directory, adding the slash if the directory
// lacks one; an empty directory leaves a path relative to the working directory. The existence
// test is there to give a missing script its own log line. True says that the script was started,
// not that the restart has finished, so the caller must expect to keep running for a while.
bool BvClient::restart_main_server() {
    std::string dir = mgr_.program_dir();
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    const std::string path = dir + "restartmainserver.sh";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        USTD_LOG(ustd::log::kError, "BvClient::restart_main_server：%s is not exist",
                 platform::log_name(path).c_str());
        return false;
    }
    std::string reason;
    if (!platform::spawn_detached(path, {}, nullptr, &reason)) {
        USTD_LOG(ustd::log::kInfo, "BvClient::restart_main_server failed:[%s]: %s", reason.c_str(), path.c_str());
        return false;
    }
    return true;
}

void BvClient::on_packet_notify_p2p_nat_test(const PacketPtr& p) {
    auto req = pkt::codec::packet_cast<b::Packet<b::NotifyP2pNatTest, b::kNotifyP2pNatTest>>(p);
    if (!req) return;
    // Edits these two fields in place, leaving the other bar parameters as the cache has them,
    // since this request carries none of those.
    const bool stored = mgr_.cache().update_bar_param_info([&req](db::BarParamInfo& param) {
        param.p2p_enable = req->p2p_enable;
        param.p2p_nat_type = req->p2p_nat_type;
    });
    if (!stored) {
        USTD_LOG(ustd::log::kError, "[ID=0x%08x] peer-to-peer switch not stored; the stored one is sent again", link_);
        push_stored_bar_param();
        return;
    }
    // The node test follows the answer; its result reaches every console as NotifyP2pNatTestAck.
    if (auto* link = cybs::lsssbs::LssservertcpmgrService::get()) {
        // A query that cannot be sent is not a failure of the request: the switch is already
        // stored by then, so it is logged and nothing is undone.
        if (!link->do_query_extern_addr_info()) {
            USTD_LOG(ustd::log::kWarning,
                     "[ID=0x%08x] external address query not sent (no link to the package source); the node test "
                     "follows the next log-in",
                     link_);
        }
    } else {
        not_available(p, "package source link (external address query)");
    }
}

void BvClient::on_packet_modify_barclient_param_info(const PacketPtr& p) {
    auto req = pkt::codec::packet_cast<b::Packet<b::ModifyBarclientParamInfo, b::kModifyBarclientParamInfo>>(p);
    if (!req) return;
    std::vector<db::BcParamInfo> list;
    // The whole list is checked and built before the cache is touched, so one overlong key refuses
    // the entire request and leaves the stored parameters as they were.
    for (const auto& it : req->params) {
        if (text_too_long(it.key, kColumnText, "client agent parameter key")) return;
        list.push_back({it.key, it.value});
    }
    if (!mgr_.cache().set_bc_param_info(list)) {
        USTD_LOG(ustd::log::kError, "[ID=0x%08x] client agent parameters not stored; the stored ones are sent again",
                 link_);
        on_packet_query_barclient_param_info(p);
        return;
    }
    // Agents are pushed the parameters only after the store succeeded. Without the agent service
    // the change still holds, which is why this is just logged.
    if (auto* agents = cybs::client::ClientAgentConsoleService::get()) {
        agents->push_bc_param_info();
    } else {
        not_available(p, "client agent service (agents learn the parameters at their next log-in)");
    }
}

void BvClient::on_packet_update_group_info(const PacketPtr& p) {
    auto req = pkt::codec::packet_cast<b::Packet<b::UpdateGroupInfo, b::kUpdateGroupInfo>>(p);
    if (!req) return;
    // Checked for all names ahead of the store, which takes the list as a whole: one name that is
    // too long leaves the stored groups unchanged.
    for (const auto& name : req->texts) {
        if (text_too_long(name, kColumnText, "group name")) return;
    }
    if (!mgr_.cache().set_cs_group_info(req->texts)) {
        // Not acknowledged: the console gets the stored groups instead.
        USTD_LOG(ustd::log::kError, "[ID=0x%08x] client groups not stored; the stored ones are sent again", link_);
        on_packet_query_group_list(p);
        return;
    }
    b::Packet<b::NoBody, b::kUpdateGroupInfo | b::kAckBit> ack;
    static_cast<void>(send(ack));
    if (auto* link = cybs::bs::BsClientMgrService::get()) {
        link->notify_all_group_info();
    } else {
        not_available(p, "server-to-server link (groups to the secondary servers)");
    }
}

// Replaces the boot tasks as a whole with those of the request. The texts of each task, its group
// names included, are checked while the list is built, so an overlong one ends the request before
// the table is touched.
void BvClient::on_packet_update_auto_run_task_info(const PacketPtr& p) {
    auto req = pkt::codec::packet_cast<b::Packet<b::UpdateAutoRunTaskInfo, b::kUpdateAutoRunTaskInfo>>(p);
    if (!req) return;
    std::vector<db::AutoRunTaskInfo> tasks;
    for (const auto& it : req->tasks) {
        if (text_too_long(it.auto_run_task_name, kColumnText, "boot task name") ||
            text_too_long(it.run_file_path, kColumnText, "boot task program") ||
            text_too_long(it.down_run_file_path, kColumnText, "boot task download program") ||
            text_too_long(it.run_param, kColumnText, "boot task parameters")) {
            return;
        }
        for (const auto& group : it.target_client_group) {
            if (text_too_long(group, kColumnText, "boot task group")) return;
        }
        db::AutoRunTaskInfo t;
        t.auto_run_task_id = it.auto_run_task_id;
        t.auto_run_task_name = it.auto_run_task_name;
        t.auto_run_task_type = it.auto_run_task_type;
        t.target_client_group = it.target_client_group;
        t.delay_time = it.delay_time;
        t.run_file_path = it.run_file_path;
        t.down_run_file_path = it.down_run_file_path;
        t.run_param = it.run_param;
        t.enable = it.enable;
        tasks.push_back(std::move(t));
    }
    b::Packet<b::UpdateAutoRunTaskInfoAck, b::kUpdateAutoRunTaskInfo | b::kAckBit> ack;
    // The answer's value is 0 when the tasks were stored and 1 when they were not.
    ack.value = 0;
    if (!mgr_.cache().replace_autorun_task_info(tasks)) {
        USTD_LOG(ustd::log::kError, "[ID=0x%08x] boot tasks not stored", link_);
        ack.value = 1;
    }
    static_cast<void>(send(ack));
    if (auto* link = cybs::bs::BsClientMgrService::get()) link->notify_all_autotask_info();
}

void BvClient::on_packet_delete_auto_run_task(const PacketPtr& p) {
    auto req = pkt::codec::packet_cast<b::Packet<b::DeleteAutoRunTask, b::kDeleteAutoRunTask>>(p);
    if (!req) return;
    for (uint32_t id : req->values) {
        // Ids are deleted one at a time, and the first failure ends the loop. With ids 4, 5 and 6
        // and a failure at 5, task 4 is gone and 6 has not been tried; the stored list sent to the
        // console shows which tasks are left.
        if (!mgr_.cache().delete_autorun_task_info(id)) {
            USTD_LOG(ustd::log::kError, "[ID=0x%08x] boot task %u not deleted; the stored list is sent again", link_,
                     id);
            on_packet_query_auto_run_task_info(p);
            return;
        }
    }
    if (auto* link = cybs::bs::BsClientMgrService::get()) link->notify_all_autotask_info();
}

// Splits the request into two flat tables, one row per shortcut and one per group entry, and hands
// both to the cache in one call. A shortcut with id 12 in groups A and B gives one shortcut row
// and two group rows, both under 12. A shortcut without groups adds no group row.
void BvClient::on_packet_update_desk_top_short_cut_info(const PacketPtr& p) {
    auto req = pkt::codec::packet_cast<b::Packet<b::UpdateDeskTopShortCutInfo, b::kUpdateDeskTopShortCutInfo>>(p);
    if (!req) return;
    std::vector<db::DeskTopShortCutInfo> rows;
    std::vector<db::DeskTopShortCutGroupInfo> group_rows;
    for (const auto& it : req->shortcuts) {
        if (text_too_long(it.shortcut_name, kColumnText, "shortcut name") ||
            text_too_long(it.shortcut_param, kColumnText, "shortcut parameters")) {
            return;
        }
        for (const auto& g : it.groups) {
            if (text_too_long(g.shortcutgroup_name, kColumnText, "shortcut group")) return;
        }
        db::DeskTopShortCutInfo s;
        s.shortcut_id = it.shortcut_id;
        s.shortcut_type = it.shortcut_type;
        s.shortcut_sub_type = it.shortcut_sub_type;
        s.shortcut_name = it.shortcut_name;
        s.shortcut_param = it.shortcut_param;
        s.shortcut_app_type = it.shortcut_app_type;
        s.shortcut_app_id = it.shortcut_app_id;
        rows.push_back(std::move(s));
        for (const auto& g : it.groups) {
            // Stored under the shortcut's id, whatever group id the entry carries.
            group_rows.push_back({it.shortcut_id, g.shortcutgroup_name, g.shortcutgroup_pos});
        }
    }
    auto& cache = mgr_.cache();
    // The same answer goes to all consoles in both cases. After a successful store it is filled
    // from the request, after a failed one it is rebuilt from the cache, so consoles that already
    // show the new shortcuts go back to the stored ones.
    b::Packet<b::QueryDeskTopShortCutInfoAck, b::kQueryDeskTopShortCutInfo | b::kAckBit> all;
    if (cache.set_desktop_shortcuts(rows, group_rows)) {
        all.shortcuts = req->shortcuts;
    } else {
        USTD_LOG(ustd::log::kError, "[ID=0x%08x] desktop shortcuts not stored; the stored ones are sent again", link_);
        build_shortcut_ack(cache, all);
    }
    mgr_.send_packet_to_all(all);
    if (auto* link = cybs::bs::BsClientMgrService::get()) link->notify_all_desktop_shortcut_info();
}

void BvClient::on_packet_update_process_safe_info(const PacketPtr& p) {
    auto req = pkt::codec::packet_cast<b::Packet<b::UpdateProcessSafeInfo, b::kUpdateProcessSafeInfo>>(p);
    if (!req) return;
    using cybs::config::kSafeListSections;
    // One list per section, in the order of kSafeListSections, so that one index serves both. A
    // section for which the request has no entry is still handed over, with an empty list. Keep
    // the two aligned when sections are added.
    std::vector<cybs::config::ProcessSafeInicfghelper::SectionList> lists;
    for (const auto& section : kSafeListSections) lists.push_back({section.name, {}});
    // Entries become key names of the ini file. The whole request is checked before anything is
    // written: one entry the file cannot hold as a key refuses it all, and the lists stay as they were.
    for (const auto& it : req->items) {
        // Finds the section whose kind is the item's list type; at ends up equal to the number of
        // lists when there is none.
        size_t at = 0;
        while (at < lists.size() && kSafeListSections[at].kind != it.list) ++at;
        if (at == lists.size()) continue;  // other types are dropped
        auto& [section, entries] = lists[at];
        // A null answer means that the entry can serve as a key; otherwise it is the reason for
        // the refusal. Returning here is harmless to the file because the entries so far exist
        // only in lists.
        if (const char* why = platform::IniDocument::check_key_name(it.entry)) {
            ORV_LOG_LINK(link_, ustd::log::kWarning,
                         "[ID=0x%08x] safety-centre update refused, the lists are kept: entry \"%s\" of %s: %s", link_,
                         it.entry.c_str(), section.c_str(), why);
            return;
        }
        entries.push_back(it.entry);
    }
    std::string reason;
    if (!cybs::config::ProcessSafeInicfghelper::instance().write_rules(static_cast<int32_t>(req->options), lists,
                                                                      &reason)) {
        USTD_LOG(ustd::log::kError, "[ID=0x%08x] safety-centre lists not stored, the stored ones are kept: %s", link_,
                 reason.c_str());
        return;
    }
    // Pushed after the write has succeeded, so agents are not sent a change that was refused or
    // failed.
    if (auto* agents = cybs::client::ClientAgentConsoleService::get()) {
        agents->push_process_safe_info();
    } else {
        not_available(p, "client agent service (agents read the lists at their next log-in)");
    }
}

void BvClient::on_packet_confirm_client_hardware_change(const PacketPtr& p) {
    auto req =
        pkt::codec::packet_cast<b::Packet<b::ConfirmClientHardwareChange, b::kConfirmClientHardwareChange>>(p);
    if (!req) return;
    // The first 16 characters of the text identify the client; a shorter text is used whole, as
    // substr cuts at the end of the string.
    std::string mac = req->text.substr(0, 16);
    auto& cache = mgr_.cache();
    cache.update_client_hardware_info(mac);
    // The record is read back after the confirmation, so the notice to all consoles carries the
    // state that resulted from it. A client without a record ends here and nothing is sent.
    db::ClientHardwareInfo info;
    if (!cache.get_client_hardware_item(mac, info)) return;
    b::Packet<b::NotifyClientHardwareChange, b::kNotifyClientHardwareChange> notice;
    notice.mac = info.mac;
    notice.items = to_hardware_items(info);
    mgr_.send_packet_to_all(notice);
}

// A console's deletion goes, as the sync option a console would send, to every server of the
// server list that is logged in (the main server's own client included): option 1 keeps the
// package's files there, 13 deletes them.
void BvClient::delete_pkg(uint32_t pkg_id, bool with_files) {
    auto& cache = mgr_.cache();
    // Read before the deletion, because the notes sent afterwards carry the package's name and the
    // record may be gone by then. For an unknown package the deletion is still asked for and the
    // name stays empty.
    db::PkgInfo pkg;
    const bool known = cache.get_pkg_info(pkg_id, pkg);
    std::vector<std::string> kept;
    cache.delete_pkg_item_info(pkg_id, with_files, true, &kept);
    // One note for each thing that was kept because another package uses it. The first note that
    // cannot be sent ends the loop, as the console has left; the deletion itself is complete by
    // then.
    for (std::string& line : kept) {
        PkgUpdateLog note{pkg_id, db::DbDataCache::kPkgLogNote, 0, std::move(line), known ? pkg.pkg_name : ""};
        if (!send(BvClientMgr::pkg_update_log_notice(std::move(note)))) {
            USTD_LOG(ustd::log::kInfo, "[ID=0x%08x] what the deletion of package %u kept not told: the console left",
                     link_, pkg_id);
            return;
        }
    }
}

// Sends one sync request per server of the list, each addressed to that server's own ip. A server
// that cannot be reached is logged and the loop goes on, so one closed link does not keep the
// deletion from the rest. Nothing is kept for a later attempt here.
void BvClient::relay_pkg_deletion(uint32_t pkg_id, uint32_t option) {
    auto* link = cybs::bs::BsClientMgrService::get();
    if (link == nullptr) {
        USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] deletion of package %u not relayed: no server-to-server listener",
                 link_, pkg_id);
        return;
    }
    std::vector<cybs::bs::BarServerInfo> servers;
    cybs::bs::BarServerList::instance().for_each(servers);
    for (const cybs::bs::BarServerInfo& server : servers) {
        b::Packet<b::UpdatePkgSyncOptionInfo, b::kUpdatePkgSyncOptionInfo> relay;
        relay.server_ip = server.ip;
        relay.pkg_id = pkg_id;
        relay.value = 0;
        relay.operation = option;
        if (!link->forward_bv_request(server.ip, relay)) {
            USTD_LOG(ustd::log::kInfo,
                     "[ID=0x%08x] deletion of package %u not passed on to server %s: not logged in or its link closed",
                     link_, pkg_id, base::format_ipv4(server.ip).c_str());
        }
    }
}

// Ends uploads of the package to peers and then drops its cached blocks. The imports call it
// before they change the folder, so that blocks of the old folder are not served on under the new
// one. Either service may be absent, and its step is then skipped.
void BvClient::release_pkg_blocks(uint32_t pkg_id) {
    if (auto* ssn = cybs::bs::BsP2pSSNMgrService::get()) ssn->stop_upload_pkg(pkg_id, 0);
    if (auto* blocks = PkgDownCacheMgrService::get()) blocks->remove_pkg(pkg_id);
}

// Without a task manager no download can be running, so the answer is false.
bool BvClient::downloading(uint32_t pkg_id) {
    auto* tasks = down::TaskManagerService::get();
    return tasks != nullptr && tasks->has_task(pkg_id);
}

// The same queue call that start_update_pkg makes, but without touching the record: the caller has
// already stored the status and folder it wants. The packet serves just for the log line when
// there is no queue.
void BvClient::queue_update(const PacketPtr& p, const db::PkgInfo& pkg) {
    if (auto* queue = down::PkgresourcemgrService::get()) {
        queue->start_update_pkg_from_other(pkg.pkg_globaldp, pkg.pkg_id, pkg.pkg_idc_version, 1, 0);
    } else {
        not_available(p, "update queue");
    }
}

// Imports existing package folders: a package that downloads is skipped; the others are marked
// to be kept current (status 1) with the new folder and queued.
void BvClient::on_packet_update_pkg_path(const PacketPtr& p) {
    auto req = pkt::codec::packet_cast<b::Packet<b::UpdatePkgPath, b::kUpdatePkgPath>>(p);
    if (!req) return;
    auto& cache = mgr_.cache();
    // Each item stands alone: one that is refused, downloading, unknown or not stored is passed
    // over and the next is tried. A running download is left undisturbed, as changing the folder
    // under it would split its files between two places.
    for (const auto& it : req->items) {
        if (text_too_long(it.folder, kColumnText, "package folder") || folder_of_another_pkg(it.pkg_id, it.folder, "导入路径")) {
            continue;
        }
        if (downloading(it.pkg_id)) {
            USTD_LOG(ustd::log::kInfo, "on packet update pkg path: pkg is updating:%u", it.pkg_id);
            continue;
        }
        release_pkg_blocks(it.pkg_id);
        db::PkgInfo pkg;
        if (!cache.get_pkg_info(it.pkg_id, pkg)) continue;
        if (!cache.update_pkg_info(
                it.pkg_id,
                [&it](db::PkgInfo& r) {
                    r.pkg_down_path = it.folder;
                    r.pkg_down_status = 1;
                    return true;
                },
                &pkg)) {
            USTD_LOG(ustd::log::kError, "[ID=0x%08x] import of package %u not stored", link_, pkg.pkg_id);
            // The console already shows the new folder, so the stored record is pushed to bring it
            // back.
            if (cache.get_pkg_info(it.pkg_id, pkg)) mgr_.notify_all_pkg_info_item(pkg);
            continue;
        }
        queue_update(p, pkg);
        USTD_LOG(ustd::log::kInfo, "on_packet_update_pkg_path: import pkg[%u:%s]", pkg.pkg_id, it.folder.c_str());
        mgr_.notify_all_pkg_info_item(pkg);
    }
    b::Packet<b::UpdatePkgPathAck, b::kUpdatePkgPath | b::kAckBit> ack;
    // One answer for the whole list, sent with 0 whatever became of the single items; the consoles
    // learn of a stored import from the record pushed for it.
    ack.value = 0;
    static_cast<void>(send(ack));
}

// Works like the plain import, but each item also brings the version its files have, and may bring
// a second folder. The version decides whether an update is queued at all, and the second folders
// are gathered in the loop and stored together after it.
void BvClient::on_packet_update_pkg_path_ex(const PacketPtr& p) {
    auto req = pkt::codec::packet_cast<b::Packet<b::UpdatePkgPathEx, b::kUpdatePkgPathEx>>(p);
    if (!req) return;
    auto& cache = mgr_.cache();
    std::map<uint32_t, std::string> second_paths;
    for (const auto& it : req->items) {
        if (text_too_long(it.folder, kColumnText, "package folder") ||
            text_too_long(it.second_folder, kColumnText, "second package folder") ||
            folder_of_another_pkg(it.pkg_id, it.folder, "导入路径")) {
            continue;
        }
        // Taken before the download check, so the second path of a package that is skipped as
        // downloading is still stored. If an id occurs twice with second folders, the later one
        // replaces the earlier.
        if (!it.second_folder.empty()) second_paths[it.pkg_id] = it.second_folder;
        if (downloading(it.pkg_id)) {
            USTD_LOG(ustd::log::kInfo, "on packet update pkg path ex: pkg is updating:%u", it.pkg_id);
            continue;
        }
        release_pkg_blocks(it.pkg_id);
        db::PkgInfo pkg;
        // Unknown or withdrawn: left as it is.
        const auto change = cache.update_listed_pkg_info(
            it.pkg_id,
            [&it](db::PkgInfo& r) {
                r.pkg_down_path = it.folder;
                r.pkg_down_status = 1;
                // Taken from the console because the files were brought in from elsewhere and
                // their version is not known from this server's own downloads.
                r.pkg_local_version = it.local_version;
            },
            &pkg);
        if (change == db::DbDataCache::ListedPkgChange::kNotListed) continue;
        if (change == db::DbDataCache::ListedPkgChange::kNotStored) {
            USTD_LOG(ustd::log::kError, "[ID=0x%08x] import of package %u not stored", link_, it.pkg_id);
            if (cache.get_pkg_info(it.pkg_id, pkg)) mgr_.notify_all_pkg_info_item(pkg);
            continue;
        }
        // Queued just when the files are behind the cloud version: local 5 against cloud 7 is
        // queued, 7 against 7 is not. Status 1 is stored either way.
        if (it.local_version < pkg.pkg_idc_version) queue_update(p, pkg);
        USTD_LOG(ustd::log::kInfo, "on_packet_update_pkg_path_ex: import pkg[%u:%s:%u:%u:%s]", pkg.pkg_id,
                 it.folder.c_str(), it.local_version, pkg.pkg_idc_version, it.second_folder.c_str());
        mgr_.notify_all_pkg_info_item(pkg);
    }
    // Skipped when no item brought a second folder. The report to the main server follows the
    // store, so that it is made with the new paths in place.
    if (!second_paths.empty()) cybs::pkgsecondpath::PkgsecondpathInfo::instance().set_pkg_second_path(second_paths);
    // The main server hands the table to the PCs' agents: they see the new paths at once.
    auto* client = cybs::bs::BarserverclientService::get();
    if (client == nullptr || !client->report_pkg_second_path_info()) {
        USTD_LOG(ustd::log::kWarning,
                 "[ID=0x%08x] second paths stored; the main server learns them when this server's client logs in",
                 link_);
    }
    // The same answer id as the plain import.
    b::Packet<b::UpdatePkgPathAck, b::kUpdatePkgPath | b::kAckBit> ack;
    ack.value = 0;
    static_cast<void>(send(ack));
}

// Converts the console's records and loans to the registry's form and hands them over in one call,
// then answers through the list push, which shows the registry as it is after the change.
void BvClient::on_packet_client_infor(const PacketPtr& p) {
    auto req = pkt::codec::packet_cast<b::Packet<b::ClientInforList, b::kAddClientInfor>>(p);
    if (!req) return;
    std::vector<ClientManager::ClientInfo> records;
    records.reserve(req->clients.size());
    for (const auto& c : req->clients) records.push_back(cs::from_console_record(c));
    ClientManager::instance()->add_console_clients(records, cs::from_console_loans(req->loans));
    USTD_LOG(ustd::log::kInfo, "[ID=0x%08x] %zu diskless client(s) added or replaced", link_, records.size());
    // The 0x00010001 request pushes the whole list to every console (and, where the registry's
    // owner runs, to the secondary servers); it does not read the packet.
    on_packet_query_client_infor(p);
}

void BvClient::on_packet_delete_client_infors(const PacketPtr& p) {
    auto req = pkt::codec::packet_cast<b::Packet<b::DeleteClientInfors, b::kDeleteClientInfors>>(p);
    if (!req) return;
    // The deletion comes before the push below; the other way round, consoles would be sent a list
    // that still has the deleted clients.
    ClientManager::instance()->delete_client_infors(req->values);
    USTD_LOG(ustd::log::kInfo, "[ID=0x%08x] %zu diskless client(s) deleted", link_, req->values.size());
    on_packet_query_client_infor(p);
}

void BvClient::on_packet_modify_client_infor(const PacketPtr& p) {
    auto req = pkt::codec::packet_cast<b::Packet<b::ModifyClientInfor, b::kModifyClientInfor>>(p);
    if (!req) return;
    // Each new record is paired with the client's old ip, since the change may be to the ip itself
    // and the new record alone would then not say which entry it replaces.
    std::vector<std::pair<uint32_t, ClientManager::ClientInfo>> records;
    records.reserve(req->items.size());
    for (const auto& it : req->items) records.emplace_back(it.old_ip, cs::from_console_record(it.client));
    ClientManager::instance()->modify_client_infor_list(records, cs::from_console_loans(req->loans));
    USTD_LOG(ustd::log::kInfo, "[ID=0x%08x] %zu diskless client(s) changed", link_, records.size());
    on_packet_query_client_infor(p);
}

}  // namespace cybs::bv
