/*
 * Makes sure at start-up that the agent's folder has a package record in the cache and an index
 * file on disk. An existing record is first pointed at the folder beside the program; then an
 * index that is already there ends the work, and otherwise one is built from the folder's files.
 * The record is stored before the index is saved, and that order matters: the index file is the
 * sign that publishing was finished, so a failure in between is made good at the next start.
 */
#include "dbcache/barclient_publish.h"

#include "base/file_util.h"
#include "base/module_path.h"
#include "base/path_util.h"
#include "dbcache/db_data_cache.h"
#include "pkgidx/pkg_idx_file.h"
#include "pkgidx/pkg_idx_maker.h"
#include "platform/native_name.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/singleton.h"

namespace cy::barclientupdate {

namespace {

using cy::dbdatacache::PkgInfo;

// constinit guarantees that the holder is set up before any dynamic initialiser runs, so
// instance() does not depend on the order of start-up code.
constinit ustd::SingletonHolder<barclientupdatehelper> g_instance;

constexpr const char* kBarClientFolder = "CYQNBarClient";
constexpr const char* kBarClientExe = "CYQNBarClient.exe";
constexpr const char* kBarClientName = "ZEDOZIZovAvozer";

std::string index_path_of(const std::string& folder) {
    return base::path_join(folder, pkt::pkgidx::kPkgIdxFileName);
}

// The index of a folder that exists and holds at least one entry.
bool make_index(const std::string& folder, pkt::pkgidx::PkgIdxHead& head, uint64_t& total) {
    // A record may have no folder yet, so the empty path is ruled out before the disk is touched.
    // On success total holds the byte count that a new record's size is made from.
    if (folder.empty() || !ustd::is_directory(folder) || ustd::is_directory_empty(folder)) return false;
    return pkt::pkgidx::make_pkg_idx(folder, head, total);
}

// Saves the index under folder after removing the standard folder's old index; logs the result.
bool save_index(const std::string& standard_index, const std::string& folder, pkt::pkgidx::PkgIdxHead& head,
                uint32_t version) {
    // Removed first, so that a failed save leaves no old index that the next start would take for
    // a finished one.
    ustd::delete_file(standard_index);
    // The version must be in the head before the save, because the head is what gets written.
    head.version = version;
    const std::string path = index_path_of(folder);
    const bool saved = pkt::pkgidx::save_pkg_idx(path, head);
    USTD_LOG(ustd::log::kInfo, "write bc idx: %s, %s", platform::log_name(path).c_str(),
             saved ? "True" : "False");
    return saved;
}

// The agent package's next version, current here, in `folder`: changed in place in the cache so
// that a console's change meanwhile stays; `pkg` gets the stored record.
bool publish_next_version(cy::dbdatacache::DbDataCache& cache, PkgInfo& pkg, const std::string& folder) {
    // The new version is counted from the stored record, not from the caller's copy. A record at 4
    // with local version 3 becomes 5 and 5. The caller needs the copy handed back in pkg, since
    // its version goes into the index.
    const bool stored = cache.update_pkg_info(
        pkg.pkg_id,
        [&folder](PkgInfo& p) {
            p.pkg_idc_version += 1;
            p.pkg_local_version = p.pkg_idc_version;
            p.pkg_down_path = folder;
            p.pkg_down_status = 1;
            return true;
        },
        &pkg);
    if (!stored) USTD_LOG(ustd::log::kError, "agent package %u: new version not stored", pkg.pkg_id);
    return stored;
}

}  // namespace

barclientupdatehelper& barclientupdatehelper::instance() {
    return *g_instance.get();
}

bool barclientupdatehelper::process_barclient_update() {
    return process_barclient_update(cy::dbdatacache::DbDataCache::instance(), base::get_module_dir());
}

bool barclientupdatehelper::process_barclient_update(cy::dbdatacache::DbDataCache& cache,
                                                     const std::string& module_dir) {
    const std::string standard = base::path_join(module_dir, kBarClientFolder);
    const std::string standard_index = index_path_of(standard);

    PkgInfo pkg;
    const bool exists = cache.get_special_pkg_info(kBarClientSpecialType, pkg);
    // The record names another folder, for instance because the program was moved. A record
    // without a path is left alone here and handled further down.
    if (exists && !pkg.pkg_down_path.empty() && !base::same_folder_path(pkg.pkg_down_path, standard)) {
        USTD_LOG(ustd::log::kInfo, "process_barclient_update convert path:%s->%s", pkg.pkg_down_path.c_str(),
                 platform::log_name(standard).c_str());
        // Without this an index already lying in the standard folder would end the work below, and
        // the moved package would not get a new version.
        ustd::delete_file(standard_index);
        cache.update_pkg_info(
            pkg.pkg_id,
            [&standard](PkgInfo& p) {
                p.pkg_down_path = standard;
                return true;
            },
            &pkg);
    }

    pkt::pkgidx::PkgIdxHead head;
    uint64_t total = 0;
    if (exists) {
        // Existence alone decides: the folder's files are not compared with the index. Whoever
        // replaces agent files must delete the index too, or clients are offered no new version.
        if (!pkg.pkg_down_path.empty() && ustd::file_exists(index_path_of(pkg.pkg_down_path))) {
            USTD_LOG(ustd::log::kInfo, "bc idx is exist, bar_client_path: %s",
                     platform::log_name(pkg.pkg_down_path).c_str());
            return true;
        }
        if (make_index(pkg.pkg_down_path, head, total)) {
            // If the record cannot be stored, no index is written either, so the next start tries
            // again.
            if (!publish_next_version(cache, pkg, pkg.pkg_down_path)) return false;
            return save_index(standard_index, pkg.pkg_down_path, head, pkg.pkg_idc_version);
        }
        // The standard folder itself gave no index, so there is nothing to fall back on.
        if (!pkg.pkg_down_path.empty() && base::same_folder_path(pkg.pkg_down_path, standard)) {
            USTD_LOG(ustd::log::kError, "make bc idx fiailed: %s",
                     platform::log_name(standard_index).c_str());
            return false;
        }
        // The failed attempt may have left entries and a partial total behind; both are cleared
        // before the standard folder is tried.
        head = pkt::pkgidx::PkgIdxHead();
        total = 0;
        if (!make_index(standard, head, total)) {
            USTD_LOG(ustd::log::kError, "remake bc idx failed: %s",
                     platform::log_name(standard_index).c_str());
            return false;
        }
        if (!publish_next_version(cache, pkg, standard)) return false;
        return save_index(standard_index, standard, head, pkg.pkg_idc_version);
    }

    if (!make_index(standard, head, total)) {
        // A fresh installation has no agent package yet: nothing for the operator to do, so only
        // a failure over a folder that exists is an error.
        USTD_LOG(ustd::is_directory(standard) ? ustd::log::kError : ustd::log::kWarning,
                 "first make bc idx fiailed: %s", platform::log_name(standard_index).c_str());
        return false;
    }
    PkgInfo fresh;
    // The id is drawn only after the index was built, so a start without an agent folder uses up
    // no number.
    fresh.pkg_id = cache.next_sequence();
    fresh.pkg_name = kBarClientName;
    fresh.pkg_resource_type = 1;
    fresh.pkg_specialtype = kBarClientSpecialType;
    fresh.pkg_run_exe = kBarClientExe;
    fresh.pkg_main_exe = kBarClientExe;
    // Bytes to whole KiB: 5,242,880 bytes give 5120, and anything under 1024 gives 0.
    fresh.pkg_size = static_cast<uint32_t>(total >> 10);
    fresh.pkg_idc_time = static_cast<uint32_t>(ustd::Clock::wall_ms() / 1000);
    fresh.pkg_source = kPublisher;
    // Equal remote and local versions mark the package as current; publish_next_version keeps them
    // equal later on.
    fresh.pkg_idc_version = 1;
    fresh.pkg_local_version = 1;
    fresh.pkg_down_path = standard;
    fresh.pkg_down_status = 1;
    if (!cache.set_pkg_info(fresh)) {
        // No index without its package: the next start publishes again.
        USTD_LOG(ustd::log::kError, "agent package %u not stored; no index written", fresh.pkg_id);
        return false;
    }
    return save_index(standard_index, standard, head, fresh.pkg_idc_version);
}

}  // namespace cy::barclientupdate
