/*
 * Forwards the update queue's questions and orders to process-wide singletons, and does the folder
 * checks and the ending of processes itself. It holds no state, so locking is left to the objects
 * called. Where a service may not be running, its pointer is fetched first and the call is skipped
 * when that is null. The report, notify and send calls return nothing, so the queue is not told
 * when one is skipped or fails. Ending processes passes two gates, native_package_folder and
 * holds_game_root, before /proc is read.
 */
#include "pkgresource/ServerPkgresourceEnv.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/string_util.h"
#include "bv/BvClientMgr.h"
#include "config/Inicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "diskmgr/DiskMgr.h"
#include "down_net_tcp/TaskManager.h"
#include "lsvs/Lsvservertcpmgr.h"
#include "platform/drive_map.h"
#include "services/BarserverclientService.h"
#include "services/LssservertcpmgrService.h"
#include "services/LsvservertcpmgrService.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "ssn/Pkgupdatemodulehelper.h"
#include "ustd/log.h"

namespace down {

namespace db = cy::dbdatacache;

// Built at the first call, once even when threads race for it. ServerLocalSyncEnv derives from
// this class and has an instance of its own, so the two queues' environments are separate objects.
ServerPkgresourceEnv& ServerPkgresourceEnv::instance() {
    static ServerPkgresourceEnv env;
    return env;
}

int32_t ServerPkgresourceEnv::server_type() { return cybs::config::Inicfghelper::instance().get_type(); }

std::string ServerPkgresourceEnv::local_server_ip() {
    return cybs::config::Inicfghelper::instance().get_local_server_ip();
}

bool ServerPkgresourceEnv::get_pkg_info(uint32_t pkg_id, db::PkgInfo& out) {
    return db::DbDataCache::instance().get_pkg_info(pkg_id, out);
}

bool ServerPkgresourceEnv::update_pkg_info(uint32_t pkg_id, const std::function<bool(db::PkgInfo&)>& change,
                                           db::PkgInfo* stored) {
    return db::DbDataCache::instance().update_pkg_info(pkg_id, change, stored);
}

bool ServerPkgresourceEnv::set_pkg_new_ver(uint32_t pkg_id, uint32_t version, uint32_t which) {
    return db::DbDataCache::instance().set_pkg_new_ver(pkg_id, version, which);
}

db::BarParamInfo ServerPkgresourceEnv::get_bar_param_info() { return db::DbDataCache::instance().get_bar_param_info(); }

db::BarBaseInfo ServerPkgresourceEnv::get_bar_base_info() { return db::DbDataCache::instance().get_bar_base_info(); }

// Asked of the cache at each call, not remembered here; any value but 0 counts as on.
bool ServerPkgresourceEnv::link_report_enabled() {
    return db::DbDataCache::instance().get_lsvs_param_info().second_flag != 0;
}

bool ServerPkgresourceEnv::has_task(uint32_t pkg_id) { return TaskManager::instance().has_task(pkg_id); }

// Takes the version from the task's status record; when there is none, version keeps the caller's
// value.
bool ServerPkgresourceEnv::get_task_version(uint32_t pkg_id, uint32_t& version) {
    DownTaskInfo info;
    if (!TaskManager::instance().get_task_down_info(pkg_id, info)) return false;
    version = info.version;
    return true;
}

bool ServerPkgresourceEnv::start_task(uint32_t pkg_id, const DownOption& option) {
    return TaskManager::instance().start_task(pkg_id, option);
}

void ServerPkgresourceEnv::stop_task(uint32_t pkg_id) { TaskManager::instance().stop_task(pkg_id); }
void ServerPkgresourceEnv::pause_task(uint32_t pkg_id) { TaskManager::instance().pause_task(pkg_id); }
uint32_t ServerPkgresourceEnv::stop_lowest_task() { return TaskManager::instance().stop_lowest_task(); }
uint32_t ServerPkgresourceEnv::task_count() { return TaskManager::instance().get_task_count(); }

bool ServerPkgresourceEnv::get_task_down_info(uint32_t pkg_id, DownTaskInfo& out) {
    return TaskManager::instance().get_task_down_info(pkg_id, out);
}

bool ServerPkgresourceEnv::get_task_link_info(uint32_t pkg_id, std::vector<LinkHistory>& out) {
    return TaskManager::instance().get_task_link_info(pkg_id, out);
}

uint32_t ServerPkgresourceEnv::get_task_prepare_time(uint32_t pkg_id) {
    return TaskManager::instance().get_task_prepare_time(pkg_id);
}

uint32_t ServerPkgresourceEnv::get_task_down_time(uint32_t pkg_id) {
    return TaskManager::instance().get_task_down_time(pkg_id);
}

uint32_t ServerPkgresourceEnv::get_task_down_kbytes(uint32_t pkg_id) {
    return TaskManager::instance().get_task_down_kbytes(pkg_id);
}

// The flag picks between two placements of the disk manager. pkg is handed on as a non-const
// reference, so the caller's own record may be changed.
bool ServerPkgresourceEnv::allocate_path(db::PkgInfo& pkg, bool sync) {
    cybs::bs::DiskMgr& disks = cybs::bs::DiskMgr::instance();
    return sync ? disks.allocate_sync_path(pkg) : disks.allocate_down_path_ex(pkg);
}

bool ServerPkgresourceEnv::do_clear_disk(uint32_t pkg_id, const std::string& path, uint64_t need_bytes) {
    return cybs::bs::DiskMgr::instance().do_clear_disk(pkg_id, path, need_bytes);
}

// Maps the folder and its drive's root to native paths, strips closing slashes from both and then
// compares them as text. The size test on folder comes first because folder[0] is read as the
// drive letter. On false, native may already have been written, so callers must go by the result
// and not by the text.
bool ServerPkgresourceEnv::native_package_folder(const std::string& folder, std::string& native) {
    std::string root;
    if (folder.size() < 2 || !platform::DriveMap::instance().drive_root(folder[0], &root)) return false;
    if (!platform::DriveMap::instance().to_native(folder, &native)) return false;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // With root /mnt/d, /mnt/d/game1 passes; /mnt/d itself is too short, and /mnt/d2/game1 starts
    // with the same text but has '2' where the slash must be.
    return native.size() > root.size() + 1 && native.compare(0, root.size(), root) == 0 && native[root.size()] == '/';
}

// stat follows symbolic links, so a link to a regular file counts; a folder of that name, a
// missing file or a path that cannot be mapped gives false.
bool ServerPkgresourceEnv::has_pkg_index(const std::string& folder) {
    std::string native;
    if (!platform::DriveMap::instance().to_native(folder, &native)) return false;
    struct stat st{};
    return ::stat((native + "/cyqndspkg.idx").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ServerPkgresourceEnv::folder_placeable(const std::string& folder) {
    std::string native;
    return native_package_folder(folder, native);
}

bool ServerPkgresourceEnv::holds_game_root(const std::string& folder, const std::string& game_roots) {
    std::vector<std::string> roots;
    base::split_string(game_roots, ";", roots);
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        // An empty part, such as an empty game path leaves in the joined list, names no root and
        // is not compared.
        if (root.empty()) return false;
        const int relation = db::compare_windows_folders(folder, root);
        return relation == 0 || relation == 2;  // the root itself, or the root lies below it
    });
}

// Goes by the program file alone: a process started from under the folder is ended, while one that
// only has files open or its working directory there is left running. SIGKILL is sent and not
// waited for, so processes may still be going down when this returns.
void ServerPkgresourceEnv::terminate_processes_in_path(const std::string& folder) {
    std::string native;
    if (!native_package_folder(folder, native)) {
        USTD_LOG(ustd::log::kWarning, "down file log: processes not ended: %s is no package folder", folder.c_str());
        return;
    }
    db::DbDataCache& cache = db::DbDataCache::instance();
    const std::string roots =
        cache.get_bar_param_info().game_path + ";" + db::game_path_from_game_disks(cache.get_local_game_path());
    if (holds_game_root(folder, roots)) {
        USTD_LOG(ustd::log::kWarning, "down file log: processes not ended: %s is or holds a game root", folder.c_str());
        return;
    }
    // The closing slash keeps neighbours out: for the folder /mnt/d/game1, the program
    // /mnt/d/game10/run does not match.
    const std::string prefix = native + "/";
    DIR* proc = ::opendir("/proc");
    // Without a readable /proc no process is ended, and no line is logged.
    if (proc == nullptr) return;
    const pid_t self = ::getpid();
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Keeps only names that are numbers throughout: for "self" end stays at the start, and for
        // "12x" it stops at the x. Process 1 is passed over, and so is this server, which would
        // otherwise end itself if its program lay under the folder.
        if (end == e->d_name || *end != '\0' || pid <= 1 || pid == self) continue;
        char exe[4096];
        const std::string link = std::string("/proc/") + e->d_name + "/exe";
        // readlink adds no terminating zero, so one byte is held back for it. It fails for kernel
        // threads, for processes that have just ended and for those this user may not inspect;
        // these are skipped.
        const ssize_t n = ::readlink(link.c_str(), exe, sizeof(exe) - 1);
        if (n <= 0) continue;
        exe[n] = '\0';
        // Linux appends " (deleted)" to the link's text once the program file is removed; as only
        // the start is compared, such a process is still found.
        if (std::string(exe).compare(0, prefix.size(), prefix) != 0) continue;
        USTD_LOG(ustd::log::kInfo, "down file log: end process %ld: %s", pid, exe);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    ::closedir(proc);
}

// True means the stop was handed to the block server, not that its uploads have ended; false means
// there is no such service.
bool ServerPkgresourceEnv::stop_upload_pkg(uint32_t pkg_id) {
    cybs::bs::BsP2pSSNMgrService* ssn = cybs::bs::BsP2pSSNMgrService::get();
    if (ssn == nullptr) return false;
    ssn->stop_upload_pkg(pkg_id, 0);
    return true;
}

void ServerPkgresourceEnv::add_updating_pkg(uint32_t pkg_id) { CPkgDownCacheMgr::instance().add_updating_pkg(pkg_id); }
void ServerPkgresourceEnv::remove_updating_pkg(uint32_t pkg_id) {
    CPkgDownCacheMgr::instance().remove_updating_pkg(pkg_id);
}
void ServerPkgresourceEnv::remove_cached_pkg(uint32_t pkg_id) { CPkgDownCacheMgr::instance().remove_pkg(pkg_id); }

// The helper takes pointers, here to this call's own copies: whatever it writes through them is
// lost on return, and it must not keep them.
void ServerPkgresourceEnv::set_speed_param(uint32_t down_kib, uint32_t up_kib, uint32_t sync_kib) {
    Pkgupdatemodulehelper::instance().set_speed_param(&down_kib, &up_kib, &sync_kib);
}

void ServerPkgresourceEnv::report_source_status(uint32_t pkg_id, uint32_t version, uint32_t status) {
    // The link keeps the table of statuses and reports it again at its next log-in.
    if (auto* lsss = cybs::lsssbs::LssservertcpmgrService::get()) {
        static_cast<void>(lsss->do_report_pkg_down_status(pkg_id, version, status));
    }
}

// The service pointer serves only as the test that the link runs; the report goes through the
// manager's singleton. The parameter is a reference to an array, so a record of any other length
// than six does not compile.
void ServerPkgresourceEnv::report_down_info(const uint32_t (&record)[6]) {
    if (cybs::lsvs::LsvservertcpmgrService::get() != nullptr) {
        static_cast<void>(cybs::lsvs::Lsvservertcpmgr::instance().report_pkg_down_info(record));
    }
}

void ServerPkgresourceEnv::report_link_info(const std::vector<cybs::lsvs::PkgLinkRecord>& links, uint32_t pkg_id,
                                            uint32_t version, uint32_t prepare_ms, uint32_t down_ms, uint32_t kib) {
    if (cybs::lsvs::LsvservertcpmgrService::get() != nullptr) {
        static_cast<void>(cybs::lsvs::Lsvservertcpmgr::instance().report_pkg_link_info(
            links, pkg_id, version, prepare_ms, down_ms, kib));
    }
}

void ServerPkgresourceEnv::notify_consoles_pkg(const db::PkgInfo& pkg) {
    cybs::bv::BvClientMgr::instance().notify_all_pkg_info_item(pkg);
}

void ServerPkgresourceEnv::notify_consoles_log(const PkgUpdateLogLine& line) {
    cybs::bv::BvClientMgr::instance().notify_all_pkg_update_log({line.pkg_id, line.code, line.bytes, line.text, {}});
}

// An empty list is still sent, as a packet without tasks.
void ServerPkgresourceEnv::send_consoles_progress(uint32_t server_ip, const std::vector<PkgDownProgress>& list) {
    pkt::bsbv::Packet<pkt::bsbv::QueryPkgDownLoadParamInfoAck,
                      pkt::bsbv::kQueryPkgDownLoadParamInfo | pkt::bsbv::kAckBit>
        p;
    p.server_ip = server_ip;
    p.relayed = 0;
    p.tasks.reserve(list.size());
    for (const PkgDownProgress& item : list) p.tasks.push_back(item.to_console());
    cybs::bv::BvClientMgr::instance().send_packet_to_all(p);
}

void ServerPkgresourceEnv::report_main_pkg(const db::PkgInfo& pkg) {
    if (auto* client = cybs::bs::BarserverclientService::get()) client->notify_pkg_info2bs(pkg);
}

void ServerPkgresourceEnv::notify_main_log(const PkgUpdateLogLine& line) {
    if (auto* client = cybs::bs::BarserverclientService::get()) {
        static_cast<void>(client->notify_pkg_update_info2bs(line.pkg_id, line.code, line.bytes, line.text));  // a log line
    }
}

// Items are converted with to_main_server, while the consoles get to_console: a new progress value
// has to be added to both conversions to reach both.
void ServerPkgresourceEnv::send_main_progress(const std::vector<PkgDownProgress>& list) {
    auto* client = cybs::bs::BarserverclientService::get();
    if (client == nullptr) return;
    std::vector<pkt::bs2bs::PkgSyncParamItem> tasks;
    tasks.reserve(list.size());
    for (const PkgDownProgress& item : list) tasks.push_back(item.to_main_server());
    static_cast<void>(client->send_pkg_sync_progress(tasks));  // sent again within the second
}

}  // namespace down
