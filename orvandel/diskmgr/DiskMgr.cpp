/*
 * Chooses a drive folder for a new package and deletes old packages from a drive until a download
 * fits. Both allocate methods end in allocate_path, which reads the drives afresh; the stored
 * snapshot serves only the consoles' page. do_clear_disk collects candidates from the cache, sorts
 * them by play counts and deletes one at a time, measuring the free space again before each. The
 * callback, the clock and the protected folders are stored without a lock, so they must be set
 * before other threads use the object; the clear margin is atomic.
 */
#include "diskmgr/DiskMgr.h"

#include <algorithm>
#include <filesystem>

#include "base/day_count.h"
#include "bs/BarServerList.h"
#include "dbcache/db_data_cache.h"
#include "platform/native_name.h"
#include "platform/path_guard.h"
#include "services/TaskManagerService.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace cybs::bs {

namespace {

// Compared with <=, so a package aged exactly 7 days is kept and one aged 8 may be deleted.
constexpr int64_t kMinAgeDays = 7;
// Also an inclusive limit: a pkg_size of 102400 is kept, 102401 is large enough to be worth
// deleting.
constexpr uint32_t kMinClearSize = 102400;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Keeps empty pieces: "D;;E" gives "D", "" and "E", and an empty text gives one empty piece.
// Callers must skip them before looking at a first character.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::mutex g_creation_mutex;
DiskMgr* g_instance = nullptr;

}  // namespace

DiskMgr& DiskMgr::instance() {
    std::lock_guard<std::mutex> lock(g_creation_mutex);
    // Created on first use under the mutex and never deleted, so the reference stays valid for
    // threads still running at exit.
    if (g_instance == nullptr) {
        g_instance = new DiskMgr(MappedDriveSource::instance(), cy::dbdatacache::DbDataCache::instance(),
                                 BarServerList::instance());
    }
    return *g_instance;
}

DiskMgr::DiskMgr(DriveSource& drives, cy::dbdatacache::DbDataCache& cache, BarServerList& servers)
    : drives_(drives), cache_(cache), servers_(servers), now_([] { return ustd::Clock::wall_ms() / 1000; }) {}

void DiskMgr::set_pkg_changed_callback(std::function<void(const cy::dbdatacache::PkgInfo&)> callback) {
    pkg_changed_ = std::move(callback);
}

void DiskMgr::set_now_function(std::function<int64_t()> now) { now_ = std::move(now); }

void DiskMgr::set_protected_folders(std::vector<std::string> folders) { protected_folders_ = std::move(folders); }

void DiskMgr::set_clear_margin(uint64_t bytes) { clear_margin_ = bytes; }

bool DiskMgr::get_disk_space_list(std::list<DiskSpaceInfo>& out) {
    out.clear();
    for (char letter : drives_.letters()) {
        if (letter == 'C') continue;  // the system drive of a Windows server; kept off the list
        platform::DiskSpace space;
        // A drive that cannot tell its space is left out, so the result may be an empty list
        // although the method returns true.
        if (!drives_.space(letter, space)) continue;
        out.push_back(DiskSpaceInfo{std::string(1, letter) + ":\\", space.free_bytes, space.total_bytes, 0});
    }
    return true;
}

void DiskMgr::get_disk_space_list() {
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    // The flag is set after the first reading even when that found no drives, so a later call does
    // not try again. The overload called below takes no lock, which is why it can run while
    // snapshot_mutex_ is held.
    if (loaded_) return;
    get_disk_space_list(snapshot_);
    loaded_ = true;
}

std::list<DiskSpaceInfo> DiskMgr::disk_space_snapshot() {
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    return snapshot_;
}

bool DiskMgr::allocate_sync_path(cy::dbdatacache::PkgInfo& pkg) {
    BarServerInfo local;
    servers_.get_local_server_info(local);
    return allocate_path(pkg, local.game_path);
}

bool DiskMgr::allocate_down_path_ex(cy::dbdatacache::PkgInfo& pkg) {
    BarServerInfo local;
    servers_.get_local_server_info(local);
    const cy::dbdatacache::BarParamInfo params = cache_.get_bar_param_info();
    // An enabled universal disk replaces the server's game path as the list to choose from; the
    // two are not merged.
    if (params.universal_disk_enable == 1 && !params.universal_disk_path.empty()) {
        return allocate_path(pkg, params.universal_disk_path);
    }
    return allocate_path(pkg, local.game_path);
}

bool DiskMgr::allocate_path(cy::dbdatacache::PkgInfo& pkg, const std::string& disk_names) {
    // A package that already has a folder keeps it, whatever space its drive has left; no drive is
    // read.
    if (!pkg.pkg_down_path.empty()) {
        USTD_LOG(ustd::log::kInfo, "diskmgr allocate sync path exist already:%u:%s", pkg.pkg_id,
                 pkg.pkg_down_path.c_str());
        return true;
    }
    std::list<DiskSpaceInfo> drives;
    get_disk_space_list(drives);
    std::vector<DiskSpaceInfo> candidates;
    for (const std::string& name : split(disk_names, ';')) {
        if (name.empty()) continue;
        for (const DiskSpaceInfo& d : drives) {
            // Only the first character of each name counts, in either case, so "d:\games" matches
            // the root "D:\". The letter C finds no match, because the drive list leaves it out.
            if (upper(d.root[0]) == upper(name[0])) candidates.push_back(d);
        }
    }
    // Stable: equal free space keeps the order of the disk-name list.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const DiskSpaceInfo& a, const DiskSpaceInfo& b) { return a.free_bytes > b.free_bytes; });
    // With "D;E", 10 GB free on D and 40 GB on E, the front is E and the cache builds the path
    // from "E:\". Without a candidate the path stays empty and the method returns false.
    if (!candidates.empty()) pkg.pkg_down_path = cache_.get_pkg_default_path(pkg.pkg_id, candidates.front().root);
    USTD_LOG(ustd::log::kInfo, "diskmgr allocate sync path:%u:%s", pkg.pkg_id, pkg.pkg_down_path.c_str());
    return !pkg.pkg_down_path.empty();
}

bool DiskMgr::free_space_of(const std::string& path, uint64_t& free_bytes) {
    platform::DiskSpace space;
    // Only the drive letter of the path is used. On failure free_bytes keeps its former value, so
    // callers must test the result first.
    if (path.empty() || !drives_.space(path[0], space)) return false;
    free_bytes = space.free_bytes;
    return true;
}

bool DiskMgr::touches_protected_folder(const std::string& windows_path) {
    platform::WindowsPath parsed;
    std::string reason;
    std::string native;
    if (!platform::parse_windows_path(windows_path, false, &parsed, &reason) || parsed.drive == 0 ||
        !drives_.native_folder(parsed.drive, native)) {
        return true;  // a path that cannot be placed is not deleted
    }
    // Each part of the stored path is turned from GBK into its native name before it is joined;
    // one that cannot be converted counts as protected.
    for (const std::string& part : parsed.parts) {
        std::string name;
        if (!platform::native_of_gbk(part, &name)) return true;
        native += "/" + name;
    }
    std::error_code ec;
    // Links in the existing part of the path are resolved, so a package folder that reaches a
    // protected folder through a link is recognised too.
    const std::filesystem::path folder = std::filesystem::weakly_canonical(native, ec);
    if (ec) return true;
    for (const std::string& p : protected_folders_) {
        const std::filesystem::path keep = std::filesystem::weakly_canonical(p, ec);
        if (ec) continue;
        // The package folder is the protected one or holds it.
        auto f = folder.begin();
        auto k = keep.begin();
        // Compares whole path components, not characters. For the folder /srv/data and the
        // protected /srv/data/db, f ends first and the deletion is refused; /srv/dat differs from
        // /srv/data at the second name and does not match.
        while (f != folder.end() && k != keep.end() && *f == *k) {
            ++f;
            ++k;
        }
        if (f == folder.end()) return true;
    }
    return false;
}

bool DiskMgr::shares_folder_with_kept_package(const ClearCandidate& candidate, const std::string& fetched_path) {
    platform::FolderRelation relation;
    // The folder being fetched is compared on its own, so it is kept even if no cache record
    // carries that path yet.
    if (!fetched_path.empty() && platform::relate_windows_folders(fetched_path, candidate.pkg_down_path, &relation) &&
        relation != platform::FolderRelation::kApart) {
        return true;
    }
    // Every other record counts, candidate or not: two packages of one name in one menu, or a path a
    // console set, share a folder, and deleting it would leave the other "installed" without files.
    // Records cleared by an earlier deletion have no folder any more.
    return !cache_.pkg_folder_users(candidate.pkg_down_path, candidate.pkg_id).empty();
}

void DiskMgr::collect_clear_candidates(const std::string& drive, std::vector<ClearCandidate>& out) {
    // The shared copy: the package lock is not held while the list is read.
    const auto pkgs = cache_.get_pkg_info_snapshot();
    down::TaskManagerService* tasks = down::TaskManagerService::get();
    // Read once, so that all packages of this pass are aged against the same moment.
    const int64_t now = now_();
    for (const cy::dbdatacache::PkgInfo& p : *pkgs) {
        if (p.pkg_resource_type == 1) continue;
        if (p.pkg_down_status == 0) continue;
        if (p.pkg_specialtype != 1 && p.pkg_specialtype != 9) continue;
        if (p.pkg_size <= kMinClearSize) continue;
        if (tasks != nullptr && tasks->has_task(p.pkg_id)) continue;
        if (p.pkg_down_path.empty()) continue;
        // A count of exactly kKeepPlayCount still allows deletion.
        if (p.pkg_globaldp > kKeepPlayCount) continue;
        if (base::days_since(p.pkg_local_time, now) <= kMinAgeDays) continue;
        // Compares two characters without regard to case, so drive must have the form "D:"; a
        // longer text such as "D:\" would match no package.
        if (lower(p.pkg_down_path.substr(0, 2)) != lower(drive)) continue;
        out.push_back(ClearCandidate{p.pkg_id, p.pkg_globaldp, p.pkg_localdp, p.pkg_size, p.pkg_down_path});
    }
}

bool DiskMgr::do_clear_disk(const uint32_t& pkg_id, const std::string& path, const uint64_t& need_bytes) {
    if (path.size() < 3) {
        USTD_LOG(ustd::log::kError, "clear disk failed for path's length");
        return false;
    }
    const std::string drive = path.substr(0, 2);
    // With 1 GiB (1073741824) needed and the default margin, required is 6442450944 bytes, and the
    // free space must be more than that, not equal.
    const uint64_t required = need_bytes + clear_margin_.load();
    uint64_t free_bytes = 0;
    // A failed reading does not end the call here; the space is read again below.
    if (free_space_of(drive, free_bytes) && free_bytes > required) return true;

    std::vector<ClearCandidate> candidates;
    collect_clear_candidates(drive, candidates);
    // The package being fetched must not be deleted to make room for itself.
    std::erase_if(candidates, [&](const ClearCandidate& c) { return c.pkg_id == pkg_id; });
    // Least played on this server goes first, then least played overall; ties keep cache order.
    // Local and global counts (2,50), (0,90), (0,10) are tried as (0,10), (0,90), (2,50).
    std::stable_sort(candidates.begin(), candidates.end(), [](const ClearCandidate& a, const ClearCandidate& b) {
        if (a.pkg_localdp != b.pkg_localdp) return a.pkg_localdp < b.pkg_localdp;
        return a.pkg_globaldp < b.pkg_globaldp;
    });

    for (const ClearCandidate& c : candidates) {
        if (c.pkg_globaldp > kKeepPlayCount) continue;
        if (!free_space_of(c.pkg_down_path.substr(0, 2), free_bytes) || free_bytes == 0) {
            USTD_LOG(ustd::log::kError, "clear disk failed for getdiskfreespace failed");
            return false;
        }
        // Measured rather than summed from package sizes, so the loop stops as soon as the drive
        // really has the room and deletes no further package.
        if (free_bytes > required) return true;
        if (shares_folder_with_kept_package(c, path)) continue;
        // A task may have started since the candidates were collected.
        down::TaskManagerService* tasks = down::TaskManagerService::get();
        if (tasks != nullptr && tasks->has_task(c.pkg_id)) continue;
        if (touches_protected_folder(c.pkg_down_path)) {
            USTD_LOG(ustd::log::kWarning, "clear disk skips pkg %u: its folder holds the program or data folder",
                     c.pkg_id);
            continue;
        }
        cache_.delete_pkg_item_info(c.pkg_id, true, true);
        cy::dbdatacache::PkgInfo left;
        // If the cache still has the record, the callback gets it as it stands after the deletion,
        // not the copy from the candidate list.
        if (cache_.get_pkg_info(c.pkg_id, left) && pkg_changed_) pkg_changed_(left);
        USTD_LOG(ustd::log::kInfo, "left space is not enough, delete pkg file:%u", c.pkg_id);
    }
    // The last deletion may have made the room.
    if (free_space_of(drive, free_bytes) && free_bytes > required) return true;
    USTD_LOG(ustd::log::kError, "clear disk failed for no pkg can clear");
    return false;
}

bool DiskMgr::check_path_disk(const std::string& path) {
    BarServerInfo local;
    // Without a local server record there are no game disks to compare with, so the path counts as
    // lying off them.
    if (!servers_.get_local_server_info(local)) return true;
    // A bare root such as "D:\" has three characters and gives false. The test also guarantees the
    // first character read below.
    if (path.size() < 4) return false;
    // With the game path "D;E", a path on F gives true and one on d gives false.
    return lower(local.game_path).find(lower(path)[0]) == std::string::npos;
}

}  // namespace cybs::bs
