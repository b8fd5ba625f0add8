#pragma once
// One package version opened for block serving: its block index read once (the package's
// cyqndspkg.idx, or for a predownloaded version the predownload folder's cypredownpkg.idx), a
// block id mapped to a file and an offset, the block read through up to 64 cached open files
// and checked (length, CRC-32 and both byte sums) against the index before it may leave.
//
// Paths: the package folder is Windows-form (the data cache's pkg_down_path) and goes through
// the drive map; each file name of the index is confined to the folder.
//
// An open file is counted with the network pools' descriptors and kept only while a peer's link
// could be (ustd::net::asio::keep_served_descriptor): near the limit the packages' open files give
// way (RoomMaker, the package holding the most its least recently used file first), and a block
// whose file finds no descriptor is refused with kErrNoDescriptor, which starts no repair.
//
// Threads: any; opening a file is serialised by the package's own lock, the access time is
// atomic, the reads and checks of blocks run side by side (positional reads of shared open files).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkgidx/pkg_idx_head.h"
#include "pkgidx/pkg_pre_idx_head.h"
#include "ssn/CCacheDateMgrT.h"
#include "ssn/seen_by_thread.h"

namespace platform {
class DriveMap;
}
namespace down {
class DiskFile;
}

class CPackageCache : public SeenEntry {
public:
    // Read error codes (the upload cache adds 1 and 2).
    enum : uint32_t {
        kErrNoPackage = 1,
        kErrNotInIndex = 2,
        kErrNoFile = 3,
        kErrNoFileRecord = 4,
        kErrFile = 5,
        kErrChecksum = 6,
        kErrNoDescriptor = 7,  // no descriptor to spare for the block's file
    };
    // Closes a least recently used open file of the packages to give its descriptor to another;
    // false when none could be closed. Called under the asking package's lock: it may take only
    // the package table's lock and the packages' file-cache locks.
    using RoomMaker = std::function<bool()>;
    static constexpr uint32_t kMaxOpenFiles = 64;

    // drives null: the process-wide map.
    CPackageCache(std::string pkg_path, uint32_t pkg_id, uint32_t version, bool is_predown,
                  platform::DriveMap* drives = nullptr);
    ~CPackageCache();
    CPackageCache(const CPackageCache&) = delete;
    CPackageCache& operator=(const CPackageCache&) = delete;

    bool LoadIdx();
    bool LoadBlock(uint32_t block_id, std::vector<char>& data, uint32_t& error);
    // Whether the index knows the block, and its CRC.
    bool GetBlockCrc(uint32_t block_id, uint32_t& crc) const;
    void Touch();
    // Steady seconds (down::steady_seconds) of the last block served: the idle close reads it.
    uint32_t last_access() const;
    uint32_t pkg_id() const { return pkg_id_; }
    uint32_t version() const { return version_; }
    bool is_predown() const { return is_predown_; }
    size_t open_files() const { return handles_.size(); }
    // Before the first block. Unset: only this package's own files give way.
    void set_room_maker(RoomMaker maker) { room_maker_ = std::move(maker); }
    // Closes the least recently used open file (its descriptor goes when its last reader lets
    // it go); false when none is open.
    bool close_oldest_file() { return handles_.RemoveOldest(); }

private:
    struct Place {
        // Relative, Windows form; the index's own text (every block locates one: no copy).
        const std::string* name = nullptr;
        uint64_t file_size = 0;
        uint32_t first_block = 0;
        uint64_t offset = 0;
        uint32_t length = 0;
        pkt::pkgidx::PkgIdxBlockInfo sums;
    };
    bool locate(uint32_t block_id, Place& place, uint32_t& error) const;
    std::shared_ptr<down::DiskFile> open_file(const Place& place, uint32_t& error);
    // The file opened for serving and counted as a held descriptor; null (errno-like reason in
    // `error_number`) when it cannot be opened or kept.
    std::shared_ptr<down::DiskFile> open_counted(const std::string& native, int& error_number);

    const std::string pkg_path_;
    std::string predown_path_;  // Windows form, set by LoadIdx for a predownload
    const uint32_t pkg_id_;
    const uint32_t version_;
    const bool is_predown_;
    platform::DriveMap* const drives_;
    RoomMaker room_maker_;

    mutable std::recursive_mutex mutex_;
    // The folder the files are read from, turned into its native path by the first open (each
    // turn asks the disk for the drive's folder); guarded by mutex_.
    std::string native_root_;
    // Written by every block served: stored only when the second changed, so the links serving
    // one package at once do not all write one line of memory per block.
    std::atomic<uint32_t> last_access_{0};
    CCacheDateMgrT<uint32_t, std::shared_ptr<down::DiskFile>> handles_{kMaxOpenFiles};

    // Read-only after LoadIdx.
    pkt::pkgidx::PkgIdxHead index_;
    pkt::pkgidx::PkgPreIdxHead pre_index_;
    std::map<uint32_t, uint32_t> block_map_;  // first block -> file record
    struct PreBlock {
        uint32_t file = 0;
        uint64_t offset = 0;
        uint32_t length = 0;
        pkt::pkgidx::PkgIdxBlockInfo sums;
    };
    std::map<uint32_t, PreBlock> pre_blocks_;
};
