/*
 * Keeps the table of package versions open for serving and hands out their blocks. A bind makes
 * room when the table is full and opens the package; read_block looks it up again for each block
 * and gives blocks_ a loader that reads from it. Packages leave the table by eviction for another,
 * by removal or by the idle timer. pkg_mutex_ guards the table and the refuse list, room_mutex_
 * keeps peers' binds in turn, and the hooks supply facts about packages and settings. Threads also
 * keep packages outside the table, so whatever drops or refuses one must retire it too.
 */
#include "ssn/CPkgDownCacheMgr.h"

#include <algorithm>
#include <atomic>

#include "dbcache/db_data_cache.h"
#include "down/SteadySeconds.h"
#include "ssn/seen_by_thread.h"
#include "ustd/log.h"

namespace {
// The open packages by (package << 32 | version) as the threads serving their blocks found them.
struct OpenPackagesTag {};
using SeenPackages = SeenByThread<OpenPackagesTag, uint64_t, CPackageCache>;
// The id is widened before the shift, as shifting a 32-bit value by 32 is undefined. Package 1,
// version 2 gives 0x0000000100000002.
uint64_t package_key(uint32_t pkg_id, uint32_t version) { return uint64_t{pkg_id} << 32 | version; }
}  // namespace

CPkgDownCacheMgr& CPkgDownCacheMgr::instance() {
    // Never deleted, so its destructor does not run at program exit while other threads may still
    // use it.
    static CPkgDownCacheMgr* manager = new CPkgDownCacheMgr;
    return *manager;
}

CPkgDownCacheMgr::CPkgDownCacheMgr(platform::DriveMap* drives) : drives_(drives) {
    // Threads look up kept packages by the manager's address, and a new manager may stand where a
    // destroyed one stood, so the change is announced here and in the destructor.
    SeenPackages::changed();
    hooks_.pkg_info = [](uint32_t pkg_id, cy::dbdatacache::PkgInfo& out) {
        return cy::dbdatacache::DbDataCache::instance().get_pkg_info(pkg_id, out);
    };
    hooks_.serve_path = [](uint32_t pkg_id, std::string* path) {
        return cy::dbdatacache::DbDataCache::instance().get_pkg_serve_path(pkg_id, path);
    };
    hooks_.upload_params = [] { return cy::dbdatacache::DbDataCache::instance().get_lsvs_param_info(); };
    // Until set_hooks replaces them, no package counts as syncing and an eviction has no upload to
    // stop.
    hooks_.has_sync_link = [] { return false; };
    hooks_.stop_upload_pkg = [](uint32_t) {};
    hook_versions_.publish(hooks_);
}

CPkgDownCacheMgr::~CPkgDownCacheMgr() {
    stop();
    SeenPackages::changed();
}

// Replaces only the hooks that are set; the others stay. hooks_ is the working copy under
// hook_mutex_, and readers get the version published at the end, with the changes of one call
// together.
void CPkgDownCacheMgr::set_hooks(Hooks hooks) {
    std::lock_guard<std::mutex> guard(hook_mutex_);
    if (hooks.serve_path) {
        hooks_.serve_path = std::move(hooks.serve_path);
    } else if (hooks.pkg_info) {
        // With only pkg_info given, the path is derived from it, so both answers come from one
        // source. The lambda takes its copy here, before pkg_info is moved from below.
        hooks_.serve_path = [pkg_info = hooks.pkg_info](uint32_t pkg_id, std::string* path) {
            cy::dbdatacache::PkgInfo info;
            if (!pkg_info(pkg_id, info) || info.pkg_idc_delete_status || info.pkg_down_path.empty()) return false;
            if (path != nullptr) *path = info.pkg_down_path;
            return true;
        };
    }
    if (hooks.pkg_info) hooks_.pkg_info = std::move(hooks.pkg_info);
    if (hooks.upload_params) hooks_.upload_params = std::move(hooks.upload_params);
    if (hooks.has_sync_link) hooks_.has_sync_link = std::move(hooks.has_sync_link);
    if (hooks.stop_upload_pkg) hooks_.stop_upload_pkg = std::move(hooks.stop_upload_pkg);
    hook_versions_.publish(hooks_);
}

// The command handler does nothing: the thread exists for the timer that closes idle packages.
bool CPkgDownCacheMgr::init() {
    if (!thread_.begin([](const Cmd&) {}, "upload-cache")) return false;
    thread_.add_timer(kTimerCheck, kCheckMs, [this](unsigned id) { time_out(id); });
    return true;
}

// The timer's callback uses this object, so the destructor calls this before the members go.
void CPkgDownCacheMgr::stop() {
    thread_.kill_timer(kTimerCheck);
    thread_.stop();
}

// With a null path this only asks whether the package may be served.
bool CPkgDownCacheMgr::get_pkg_path(uint32_t pkg_id, std::string* path) const {
    return hooks()->serve_path(pkg_id, path);
}

uint32_t CPkgDownCacheMgr::get_max_upload_pkgs() const {
    const uint32_t n = hooks()->upload_params().upload_cache_count;
    // A count of 0 selects the default limit rather than a limit of no packages.
    return n == 0 ? kDefaultMaxUploadPkgs : n;
}

// The caller holds pkg_mutex_. False has two meanings: with refused set the caller must give up,
// otherwise the version is merely not open and may be loaded.
bool CPkgDownCacheMgr::find_open_locked(uint32_t pkg_id, uint32_t version, std::shared_ptr<CPackageCache>& out,
                                        bool& refused) const {
    refused = refuse_pkgs_.count(pkg_id) != 0;
    if (refused) {
        USTD_LOG(ustd::log::kInfo, "PkgDownCacheMgr LookupAndLoadPkg PkgId=%d is in refuse list",
                 static_cast<int>(pkg_id));
        return false;
    }
    auto it = pkg_cache_.find({pkg_id, version});
    if (it == pkg_cache_.end()) return false;
    out = it->second;
    // Kept while the lock is held, so a removal or a refusal, which takes the same lock, comes
    // wholly before or after it.
    SeenPackages::keep(this, package_key(pkg_id, version), out);
    return true;
}

// Tries the cheapest place first: what this thread kept, then the table, then the disk. A refused
// package fails at the table and is not opened.
bool CPkgDownCacheMgr::LookupAndLoadPkg(uint32_t pkg_id, uint32_t version,
                                        std::shared_ptr<CPackageCache>& out, bool predown) {
    const auto no_path = [pkg_id, version] {
        USTD_LOG(ustd::log::kError,
                 "PkgDownCacheMgr LookupAndLoadPkg PkgId=%d, version=%d GetPkgPath Failed.",
                 static_cast<int>(pkg_id), static_cast<int>(version));
        return false;
    };
    // Every block comes here: an open package needs only the record's consent, its folder is
    // read only to open it.
    if (!get_pkg_path(pkg_id, nullptr)) return no_path();
    // An open package stays with the threads serving it while no package is opened, dropped or
    // refused.
    if (SeenPackages::find(this, package_key(pkg_id, version), out)) return true;
    bool refused = false;
    {
        // Released before the path is fetched, so other lookups do not wait for that hook. The
        // table may change meanwhile, hence the second search below.
        std::lock_guard<std::mutex> guard(pkg_mutex_);
        if (find_open_locked(pkg_id, version, out, refused)) return true;
        if (refused) return false;
    }
    std::string path;
    if (!get_pkg_path(pkg_id, &path)) return no_path();
    // Held through LoadIdx, so two threads cannot open one version twice. Other threads that need
    // the table wait for the index read.
    std::lock_guard<std::mutex> guard(pkg_mutex_);
    if (find_open_locked(pkg_id, version, out, refused)) return true;  // opened meanwhile
    if (refused) return false;
    // predown counts only here: the table's key does not hold it, so a version already open is
    // returned in the mode it was opened with.
    auto package = std::make_shared<CPackageCache>(path, pkg_id, version, predown, drives_);
    package->set_room_maker([this] { return close_file_for_room(); });
    // Runs with pkg_mutex_ held, so LoadIdx must not reach the room maker, which takes that lock
    // itself. A package that fails is not stored, and the next call starts over.
    if (!package->LoadIdx()) {
        USTD_LOG(ustd::log::kError,
                 "PkgDownCacheMgr LookupAndLoadPkg PkgId=%d  version=%d, PkgPath=%s Failed.",
                 static_cast<int>(pkg_id), static_cast<int>(version), path.c_str());
        return false;
    }
    pkg_cache_[{pkg_id, version}] = package;  // none was open (looked up under this lock)
    out = package;
    USTD_LOG(ustd::log::kInfo, "PkgDownCacheMgr LookupAndLoadPkg PkgId=%d:%d PkgPath=%s pkg_count =%d Succ.",
             static_cast<int>(pkg_id), static_cast<int>(version), path.c_str(),
             static_cast<int>(pkg_cache_.size()));
    return true;
}

// Runs while the asking package holds its own mutex_, so it must not take another package's: two
// packages making room at once could wait for each other. The copied pointers keep the packages
// alive after the table's lock is released.
bool CPkgDownCacheMgr::close_file_for_room() {
    std::vector<std::shared_ptr<CPackageCache>> open;
    {
        std::lock_guard<std::mutex> guard(pkg_mutex_);
        for (const auto& [key, package] : pkg_cache_) open.push_back(package);
    }
    // Counted outside the lock: a package's file cache has a lock of its own.
    const auto most = std::max_element(open.begin(), open.end(), [](const auto& a, const auto& b) {
        return a->open_files() < b->open_files();
    });
    return most != open.end() && (*most)->close_oldest_file();
}

// Opens the package before its blocks are requested. Every failure reports kBindRefused, whatever
// the cause.
bool CPkgDownCacheMgr::process_on_packet_request_bind_link(uint32_t pkg_id, uint32_t version, uint32_t& error,
                                                           bool yield_to_sync, bool predown,
                                                           const GiveWay& give_way) {
    if (yield_to_sync && hooks()->has_sync_link()) {
        error = kBindRefused;
        USTD_LOG(ustd::log::kError,
                 " CPkgDownCacheMgr::process_on_packet_request_bind_link PkgId=%d, version=%d pkg is syncing.",
                 static_cast<int>(pkg_id), static_cast<int>(version));
        return false;
    }
    // A local-sync bind (only the café's own servers make one) is not held to the package limit:
    // making room for it would close a package another copy is reading. The peers' binds make
    // room and open one at a time: two at once would each close a package for their own and
    // leave the cache over its limit.
    std::unique_lock<std::mutex> one_at_a_time(room_mutex_, std::defer_lock);
    // Held until the return, so this bind's package takes the room made for it before another
    // peer's bind counts. It is taken before pkg_mutex_; the reverse order elsewhere could
    // deadlock.
    if (yield_to_sync) one_at_a_time.lock();
    bool need_room = false;
    if (yield_to_sync) {
        const uint32_t limit = get_max_upload_pkgs();
        std::lock_guard<std::mutex> guard(pkg_mutex_);
        // A version already open needs no room. With a limit of 10, a new one needs it from 10
        // open packages on, not at 9.
        need_room = pkg_cache_.count({pkg_id, version}) == 0 && pkg_cache_.size() >= limit;
    }
    // give_way is asked only when the list and globaldp rules find no package to close.
    if (need_room && !out_pkg_from_upload(pkg_id, version) && !out_pkg_given_way(pkg_id, version, give_way)) {
        error = kBindRefused;
        return false;
    }
    std::shared_ptr<CPackageCache> package;
    if (!LookupAndLoadPkg(pkg_id, version, package, predown)) {
        error = kBindRefused;
        return false;
    }
    return true;
}

// Packages outside the configured list close first: the one with the lowest globaldp goes if the
// wanted package has a higher one or is itself listed. With open ones at 5 and 9, a wanted 7
// closes the 5, while an unlisted wanted 5 closes none. If only listed packages are open, one
// closes only for another listed package.
bool CPkgDownCacheMgr::out_pkg_from_upload(uint32_t pkg_id, uint32_t version) {
    // One version of the hooks serves the whole decision, even if set_hooks runs meanwhile.
    const auto h = hooks();
    const cy::dbdatacache::LsvsParamInfo params = h->upload_params();
    const auto listed = [&params](uint32_t id) {
        return std::find(params.values.begin(), params.values.end(), id) != params.values.end();
    };
    struct Candidate {
        uint32_t pkg_id, version, globaldp;
    };
    std::vector<Candidate> listed_candidates, unlisted;
    {
        std::lock_guard<std::mutex> guard(pkg_mutex_);
        // Opened by another thread since the caller counted, so nothing needs to close.
        if (pkg_cache_.count({pkg_id, version}) != 0) return true;
        for (const auto& [key, package] : pkg_cache_) {
            cy::dbdatacache::PkgInfo info;
            // Called with pkg_mutex_ held, so this hook must not call back into a method that
            // takes it. A package without a record is no candidate.
            if (!h->pkg_info(key.first, info)) {
                USTD_LOG(ustd::log::kError,
                         "CPkgDownCacheMgr::out_pkg_from_upload: no find upload pkg info:%u", key.first);
                continue;
            }
            (listed(key.first) ? listed_candidates : unlisted)
                .push_back({key.first, key.second, info.pkg_globaldp});
        }
    }
    if (!unlisted.empty()) {
        // Lowest globaldp first, and among equals the higher id: ids 10 and 30 at 5 and id 7 at 2
        // sort as 7, 30, 10.
        std::stable_sort(unlisted.begin(), unlisted.end(), [](const Candidate& a, const Candidate& b) {
            return a.globaldp != b.globaldp ? a.globaldp < b.globaldp : a.pkg_id > b.pkg_id;
        });
        cy::dbdatacache::PkgInfo wanted;
        if (!h->pkg_info(pkg_id, wanted)) {
            USTD_LOG(ustd::log::kError,
                     "CPkgDownCacheMgr::out_pkg_from_upload: no find need upload pkg info:%u", pkg_id);
            return false;
        }
        const Candidate victim = unlisted.front();
        if (victim.globaldp < wanted.pkg_globaldp) {
            evict(victim.pkg_id);
            USTD_LOG(ustd::log::kInfo,
                     "CPkgDownCacheMgr::out_pkg_from_upload: cancel upload pkg by globaldp:%u",
                     victim.pkg_id);
            return true;
        }
        if (listed(pkg_id)) {
            evict(victim.pkg_id);
            USTD_LOG(ustd::log::kInfo,
                     "CPkgDownCacheMgr::out_pkg_from_upload: cancel upload pkg for by not in cfg:%u",
                     victim.pkg_id);
            return true;
        }
        return false;
    }
    // Reached with nothing to choose from: the table emptied meanwhile, or no open package has a
    // record. The bind goes on without closing one.
    if (listed_candidates.empty()) return true;
    if (!listed(pkg_id)) return false;
    // Not sorted, so this is the first listed package in the table's key order.
    evict(listed_candidates.front().pkg_id);
    USTD_LOG(ustd::log::kInfo, "CPkgDownCacheMgr::out_pkg_from_upload: cancel upload pkg by cfg:%u",
             listed_candidates.front().pkg_id);
    return true;
}

bool CPkgDownCacheMgr::out_pkg_given_way(uint32_t pkg_id, uint32_t version, const GiveWay& give_way) {
    if (!give_way) return false;
    std::vector<uint32_t> open;
    {
        std::lock_guard<std::mutex> guard(pkg_mutex_);
        if (pkg_cache_.count({pkg_id, version}) != 0) return true;
        for (const auto& [key, package] : pkg_cache_) {
            // Versions of one package are neighbours in the table, so comparing with the last id
            // is enough: (3,1), (3,2), (8,1) give 3 and 8.
            if (open.empty() || open.back() != key.first) open.push_back(key.first);
        }
    }
    uint32_t victim = 0;
    // Called without pkg_mutex_, but the bind still holds room_mutex_, so give_way must not start
    // another peer's bind itself.
    if (!give_way(open, victim)) return false;
    evict(victim);  // give_way logged it
    return true;
}

// Closes all versions of the package, after its uploads are told to stop. Call without pkg_mutex_,
// which remove_pkg takes.
void CPkgDownCacheMgr::evict(uint32_t pkg_id) {
    hooks()->stop_upload_pkg(pkg_id);
    remove_pkg(pkg_id);
}

bool CPkgDownCacheMgr::read_block(uint32_t pkg_id, uint32_t version, uint32_t block_id, BlockBytes& data,
                                  uint32_t& error, bool predown, bool keep) {
    std::shared_ptr<CPackageCache> package;
    if (!LookupAndLoadPkg(pkg_id, version, package, predown)) {
        error = CPackageCache::kErrNoPackage;
        return false;
    }
    uint32_t crc = 0;
    // Tested before the block cache is asked, so an unknown block gets its own error code and no
    // file is opened for it.
    if (!package->GetBlockCrc(block_id, crc)) {
        USTD_LOG(ustd::log::kError, "PkgDownCacheMgr read_block_data PkgId=%d Failed.",
                 static_cast<int>(pkg_id));
        error = CPackageCache::kErrNotInIndex;
        return false;
    }
    package->Touch();
    // The loader holds package by reference, so it may run only within this call.
    return blocks_.get(
        BlockKey{pkg_id, version, block_id}, keep,
        [&package, block_id](std::vector<char>& into, uint32_t& read_error) {
            return package->LoadBlock(block_id, into, read_error);
        },
        data, error);
}

// Gives the caller a copy of its own. On failure data stays as it was.
bool CPkgDownCacheMgr::read_block_data(uint32_t pkg_id, uint32_t version, uint32_t block_id,
                                       std::vector<char>& data, uint32_t& error, bool predown) {
    BlockBytes bytes;
    if (!read_block(pkg_id, version, block_id, bytes, error, predown)) return false;
    data.assign(bytes->begin(), bytes->end());
    return true;
}

void CPkgDownCacheMgr::clear_pkg_cache(uint32_t pkg_id) {
    // Goes by package id alone, so the blocks of all its versions are dropped.
    blocks_.erase_package(pkg_id);
    const size_t left = blocks_.size();
    USTD_LOG(ustd::log::kDebug, "上传缓存清理后的容量为list=%d,map=%d", static_cast<int>(left), static_cast<int>(left));
}

void CPkgDownCacheMgr::remove_pkg(uint32_t pkg_id) {
    clear_pkg_cache(pkg_id);
    std::lock_guard<std::mutex> guard(pkg_mutex_);
    for (auto it = pkg_cache_.begin(); it != pkg_cache_.end();) {
        if (it->first.first == pkg_id) {
            // A thread may still hold the package outside the table, so erasing it alone would not
            // end its use. A read under way has its own pointer and keeps the object alive until
            // it ends.
            it->second->retire();
            it = pkg_cache_.erase(it);
        } else {
            ++it;
        }
    }
}

// The refusal and the retiring happen under one lock, so no lookup in the table can keep a version
// between them.
void CPkgDownCacheMgr::add_updating_pkg(uint32_t pkg_id) {
    std::lock_guard<std::mutex> guard(pkg_mutex_);
    refuse_pkgs_.insert(pkg_id);
    // Its open versions stay in the table but are refused: no thread may serve what it kept.
    for (auto it = pkg_cache_.lower_bound({pkg_id, 0}); it != pkg_cache_.end() && it->first.first == pkg_id; ++it) {
        it->second->retire();
    }
}

void CPkgDownCacheMgr::remove_updating_pkg(uint32_t pkg_id) {
    std::lock_guard<std::mutex> guard(pkg_mutex_);
    // One removal lifts the refusal, however often the package was added.
    refuse_pkgs_.erase(pkg_id);  // threads find its open versions in the table again
}

// Counts open versions, not package ids: two versions of one package make 2, as in the bind's
// limit.
size_t CPkgDownCacheMgr::open_package_count() const {
    std::lock_guard<std::mutex> guard(pkg_mutex_);
    return pkg_cache_.size();
}

size_t CPkgDownCacheMgr::cached_block_count() const {
    return blocks_.size();
}

void CPkgDownCacheMgr::time_out(uint32_t) {
    const uint32_t now = down::steady_seconds();
    std::vector<PkgKey> idle;
    {
        std::lock_guard<std::mutex> guard(pkg_mutex_);
        for (auto it = pkg_cache_.begin(); it != pkg_cache_.end();) {
            // read_block sets the access time for each block it finds in the index, so a package
            // that is bound but sends nothing also grows idle. One at exactly kIdleSeconds still
            // stays.
            if (down::seconds_since(it->second->last_access(), now) > kIdleSeconds) {
                idle.push_back(it->first);
                it->second->retire();
                it = pkg_cache_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Done after the lock is released, so lookups do not wait for the logging and the clearing of
    // blocks.
    for (const auto& [pkg_id, version] : idle) {
        USTD_LOG(ustd::log::kInfo, "超时清理缓存中的游戏 pkg_id=%d pkg_ver=%d", static_cast<int>(pkg_id),
                 static_cast<int>(version));
        clear_pkg_cache(pkg_id);
    }
}
