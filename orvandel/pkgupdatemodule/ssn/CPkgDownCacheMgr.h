#pragma once
// The upload cache of the block server: a bounded set of packages open for serving (each a
// CPackageCache), the eviction policy that makes room for one more, the list of packages a
// download is rewriting (never opened), a 600 s idle close, and a cache of the last 3201 block
// answers shared by all packages, keyed by (package, version, block) and kept in shards by that
// key (BlockShards: a missed block is one pass under its shard's lock, and is read once however
// many links miss it at once). A block is read into one buffer that the cache and the sends
// share: it is never copied on its way to the peers.
//
// Threads: any. The package lock guards the package table and the refuse list (held while a new
// index is read, so opening is serialised); each block shard has its own lock; never two, and
// none while the block server is called, except the room lock, which a peer's bind holds around
// all of its making room and opening (the package lock and the block server's link lock within).
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "common/db_data_cache_records.h"
#include "services/PkgDownCacheMgrService.h"
#include "ssn/BlockShards.h"
#include "ssn/CPackageCache.h"
#include "ssn/hook_versions.h"
#include "ustd/task_thread_impl.h"

namespace platform {
class DriveMap;
}

class CPkgDownCacheMgr : public PkgDownCacheMgrService {
public:
    static constexpr uint32_t kMaxCachedBlocks = 3200;  // the cache holds one more (checked before a put)
    static constexpr uint32_t kIdleSeconds = 600;
    static constexpr uint32_t kTimerCheck = 1;
    static constexpr uint32_t kCheckMs = 60000;
    static constexpr uint32_t kDefaultMaxUploadPkgs = 5;
    enum : uint32_t { kBindRefused = 5 };

    // What the cache reads of the rest of the server; the defaults read the data cache and have
    // no block server (no sync link, nothing to stop).
    struct Hooks {
        std::function<bool(uint32_t pkg_id, cy::dbdatacache::PkgInfo& out)> pkg_info;
        // The package's folder when its record lets it be served (present, not deleted, a folder
        // set); path null: only whether. Every block asks, so no copy of the whole record. Unset
        // beside a pkg_info of the caller's: read from that pkg_info.
        std::function<bool(uint32_t pkg_id, std::string* path)> serve_path;
        std::function<cy::dbdatacache::LsvsParamInfo()> upload_params;
        std::function<bool()> has_sync_link;
        std::function<void(uint32_t pkg_id)> stop_upload_pkg;
    };

    static CPkgDownCacheMgr& instance();
    explicit CPkgDownCacheMgr(platform::DriveMap* drives = nullptr);
    ~CPkgDownCacheMgr() override;

    // Before init or any bind. Start-up thread.
    void set_hooks(Hooks hooks);
    // Starts the idle check (main server). Start-up thread.
    bool init();
    void stop();

    // Of the open packages (ids), the one to close for a bind; false when none may go.
    using GiveWay = std::function<bool(const std::vector<uint32_t>& open, uint32_t& pkg_id)>;
    // Block server's bind workers. yield_to_sync (a peer's bind): refused while a local-sync link
    // is bound, and held to the package limit; a local-sync bind (false) is held to neither. When
    // the limit is reached and the ranking frees no place, give_way may name a package to close.
    bool process_on_packet_request_bind_link(uint32_t pkg_id, uint32_t version, uint32_t& error,
                                             bool yield_to_sync, bool predown, const GiveWay& give_way = {});
    bool LookupAndLoadPkg(uint32_t pkg_id, uint32_t version, std::shared_ptr<CPackageCache>& out,
                          bool predown);
    bool out_pkg_from_upload(uint32_t pkg_id, uint32_t version);
    // The bytes of one block, shared by the block cache and the sends in flight; never changed.
    using BlockBytes = std::shared_ptr<const std::vector<char>>;
    // The block server, on whichever thread serves the request. keep false: a block read from
    // the disk does not enter the block cache (a local sync asks each block once).
    bool read_block(uint32_t pkg_id, uint32_t version, uint32_t block_id, BlockBytes& data, uint32_t& error,
                    bool predown, bool keep = true);
    // As read_block, into a copy.
    bool read_block_data(uint32_t pkg_id, uint32_t version, uint32_t block_id, std::vector<char>& data,
                         uint32_t& error, bool predown);

    // Any thread.
    void remove_pkg(uint32_t pkg_id) override;
    void add_updating_pkg(uint32_t pkg_id);
    void remove_updating_pkg(uint32_t pkg_id);
    void clear_pkg_cache(uint32_t pkg_id);
    uint32_t get_max_upload_pkgs() const;
    size_t open_package_count() const;
    size_t cached_block_count() const;
    // Blocks read from the package files so far (tests and diagnostics).
    uint64_t blocks_read() const { return blocks_.reads(); }
    // The idle check; the timer runs it every 60 s. Cache thread (tests: any).
    void time_out(uint32_t timer_id);

private:
    using PkgKey = std::pair<uint32_t, uint32_t>;               // package, version
    using BlockKey = BlockShards::Key;
    struct Cmd {};
    // GetPkgPath; path null: only whether the record lets the package be served.
    bool get_pkg_path(uint32_t pkg_id, std::string* path) const;
    // An open package, or the refusal of a package in the refuse list (logged); under pkg_mutex_.
    // Near the descriptor limit: the least recently used open file of the package holding the
    // most open files is closed; false when no package holds one. Takes the package lock.
    bool close_file_for_room();
    bool find_open_locked(uint32_t pkg_id, uint32_t version, std::shared_ptr<CPackageCache>& out,
                          bool& refused) const;
    void evict(uint32_t pkg_id);
    // A place for the package in a full cache by give_way; false when it names none.
    bool out_pkg_given_way(uint32_t pkg_id, uint32_t version, const GiveWay& give_way);
    // The hooks in force: a version that set_hooks replaces, cheap to take per packet.
    const Hooks* hooks() const { return hook_versions_.get(); }

    platform::DriveMap* const drives_;
    mutable std::mutex hook_mutex_;
    Hooks hooks_;  // guarded by hook_mutex_
    HookVersions<Hooks> hook_versions_;  // copies of hooks_, the last in force

    // Held by a peer's bind from its check for room until its package is open (taken before
    // pkg_mutex_, never under it).
    std::mutex room_mutex_;
    mutable std::mutex pkg_mutex_;
    std::map<PkgKey, std::shared_ptr<CPackageCache>> pkg_cache_;  // guarded by pkg_mutex_
    std::set<uint32_t> refuse_pkgs_;                              // guarded by pkg_mutex_

    BlockShards blocks_{kMaxCachedBlocks};  // locks of its own

    ustd::detail::TaskThreadImpl<Cmd> thread_;
};
