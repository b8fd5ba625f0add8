#pragma once
// Disk choice for packages: the game disk with the most free space for a package without a
// folder, room made before a download by deleting little-played packages, the test whether a
// path lies off this server's game disks, and the drive snapshot for the consoles' disk page.
// The operations keep no state but the snapshot, which start-up fills once; any thread may call
// every method (they use only the data cache's and the server list's locks, and snapshot_mutex_).
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "common/db_data_cache_records.h"
#include "diskmgr/DriveSource.h"
#include "services/DiskMgrService.h"

namespace cy::dbdatacache {
class DbDataCache;
}

namespace cybs::bs {

class BarServerList;

struct DiskSpaceInfo {
    std::string root;  // stored form, "D:\"
    uint64_t free_bytes = 0;
    uint64_t total_bytes = 0;
    uint32_t reserved = 0;

    friend bool operator==(const DiskSpaceInfo&, const DiskSpaceInfo&) = default;
};

struct ClearCandidate {
    uint32_t pkg_id = 0;
    uint32_t pkg_globaldp = 0;
    uint32_t pkg_localdp = 0;
    uint32_t pkg_size = 0;
    std::string pkg_down_path;
};

class DiskMgr : public DiskMgrService {
public:
    // Room kept free on a disk beyond what a download still needs, unless orvandel.ini sets another.
    static constexpr uint64_t kDefaultClearMargin = 5368709120ull;
    // Packages played more often than this are never deleted to make room.
    static constexpr uint32_t kKeepPlayCount = 100;

    // The server's manager over the drive map, the data cache and the server list.
    static DiskMgr& instance();

    // A manager of its own (tests).
    DiskMgr(DriveSource& drives, cy::dbdatacache::DbDataCache& cache, BarServerList& servers);

    // A fresh reading of the drives (the letter C is left out, as the system drive was).
    bool get_disk_space_list(std::list<DiskSpaceInfo>& out);
    // Fills the snapshot once (later calls keep the first reading).
    void get_disk_space_list() override;
    std::list<DiskSpaceInfo> disk_space_snapshot();

    bool allocate_sync_path(cy::dbdatacache::PkgInfo& pkg);
    bool allocate_down_path_ex(cy::dbdatacache::PkgInfo& pkg);
    // True when the package's drive has more than need_bytes + the clear margin free, clearing old
    // packages on it until it has.
    bool do_clear_disk(const uint32_t& pkg_id, const std::string& path, const uint64_t& need_bytes);
    bool check_path_disk(const std::string& path) override;

    // The packages of the cache that may be deleted from the drive ("D:"), in cache order.
    void collect_clear_candidates(const std::string& drive, std::vector<ClearCandidate>& out);

    // Called with a package record after a deletion left one in the cache (the console service
    // pushes it to every console). Set once at start-up.
    void set_pkg_changed_callback(std::function<void(const cy::dbdatacache::PkgInfo&)> callback);
    // Wall-clock seconds (tests move the package ages).
    void set_now_function(std::function<int64_t()> now);
    // Native folders that a deletion must never reach or contain (the program and data folders).
    void set_protected_folders(std::vector<std::string> folders);
    // The room kept free beyond a download (orvandel.ini [Disk] KeepFreeMB, read at start-up).
    void set_clear_margin(uint64_t bytes);

private:
    bool allocate_path(cy::dbdatacache::PkgInfo& pkg, const std::string& disk_names);
    bool free_space_of(const std::string& path, uint64_t& free_bytes);
    bool touches_protected_folder(const std::string& windows_path);
    // True when the candidate's folder is, holds or lies inside the folder of any other package
    // (or of the package being fetched): such a folder is never deleted.
    bool shares_folder_with_kept_package(const ClearCandidate& candidate, const std::string& fetched_path);

    DriveSource& drives_;
    cy::dbdatacache::DbDataCache& cache_;
    BarServerList& servers_;
    std::function<void(const cy::dbdatacache::PkgInfo&)> pkg_changed_;  // set before use
    std::function<int64_t()> now_;                                      // set before use
    std::vector<std::string> protected_folders_;                        // set before use
    std::atomic<uint64_t> clear_margin_{kDefaultClearMargin};

    std::mutex snapshot_mutex_;
    bool loaded_ = false;               // guarded by snapshot_mutex_
    std::list<DiskSpaceInfo> snapshot_;  // guarded by snapshot_mutex_
};

}  // namespace cybs::bs
