/*
 * Takes a finished package id through to running code. hand_over queues the id, and the patch
 * thread looks the package up in the data cache and passes its folder, file and parameters to
 * copy_and_run_path. That confines the folder, has stage copy it, compares the copy's digest with
 * the accepted list, and then loads a library into this process or spawns a program. Folders of
 * spawned programs stay in the shared running_ set until the program exits, and remove_old_staging
 * consults that set before it deletes.
 */
#include "serverpatch/CServerpatchMgr.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "base/string_util.h"
#include "config/exe_location.h"
#include "dbcache/db_data_cache.h"
#include "platform/drive_map.h"
#include "platform/ini_file.h"
#include "platform/native_name.h"
#include "platform/path_guard.h"
#include "platform/spawn.h"
#include "serverpatch/PatchDigest.h"
#include "ustd/log.h"

namespace cy::bspatch {

namespace fs = std::filesystem;
namespace dc = cy::dbdatacache;

namespace {

using PatchEntry = void (*)(const char*);

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char holds for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Decides by extension alone, in any letter case: "Fix.DLL" gives ".dll" and is loaded, anything
// else is spawned as a program.
bool is_library(const std::string& native) {
    const std::string ext = lower(fs::path(native).extension().string());
    return ext == ".dll" || ext == ".so";
}

}  // namespace

// Digests are trimmed and lower-cased because digest_accepted compares whole strings with the
// lower-case hex of tree_digest. A value of " AB12 ;;cd34" gives "ab12" and "cd34"; the empty
// piece is dropped.
CServerpatchMgr::Settings CServerpatchMgr::read_settings(const std::string& ini_path,
                                                         const std::string& working_folder) {
    Settings s;
    s.staging_root = platform::ini::read_string(ini_path, "Patches", "StagingFolder");
    if (s.staging_root.empty()) s.staging_root = working_folder + "/patch_staging";
    std::vector<std::string> digests;
    base::split_string(platform::ini::read_string(ini_path, "Patches", "AcceptedDigests"), ";", digests);
    for (std::string& d : digests) {
        base::trim_right(d, " \t");
        base::trim_left_chars(d, " \t");
        d = lower(d);
        if (!d.empty()) s.accepted_digests.push_back(d);
    }
    return s;
}

// The settings are read once, on the first call, so a digest added to orvandel.ini later counts
// only after the process restarts.
CServerpatchMgr& CServerpatchMgr::instance() {
    static CServerpatchMgr* mgr = new CServerpatchMgr(
        dc::DbDataCache::instance(), platform::DriveMap::instance(),
        read_settings(cybs::config::exe_dir() + "/orvandel.ini", cybs::config::exe_dir()));
    return *mgr;
}

// Package id 0 is ignored, and a package is queued only when the patch thread is running or could
// be started.
void CServerpatchMgr::hand_over(uint32_t pkg_id) {
    if (pkg_id == 0) return;
    CServerpatchMgr& mgr = instance();
    if (mgr.start()) mgr.post_task(PatchTask{0, pkg_id});
}

CServerpatchMgr::CServerpatchMgr(dc::DbDataCache& cache, platform::DriveMap& drives, Settings settings)
    : cache_(cache), drives_(drives), settings_(std::move(settings)) {}

CServerpatchMgr::~CServerpatchMgr() { stop(); }

// Safe to call again: the lock makes the running check and the begin one step, so two callers
// cannot both begin the thread.
bool CServerpatchMgr::start() {
    std::lock_guard<std::mutex> lock(thread_lock_);
    if (patch_thread_.running()) return true;
    return patch_thread_.begin([this](const PatchTask& task) { on_patch_task(task); }, "patch");
}

void CServerpatchMgr::post_task(const PatchTask& task) { patch_thread_.post(task); }

void CServerpatchMgr::stop() {
    std::lock_guard<std::mutex> lock(thread_lock_);
    patch_thread_.stop();
}

// A task of another kind is ignored. The result is dropped here, since a patch's outcome reaches
// the operator through the log and the refusal report.
void CServerpatchMgr::on_patch_task(const PatchTask& task) {
    if (task.kind == 0) process_patch(task.pkg_id);
}

std::string CServerpatchMgr::last_staging() {
    std::lock_guard<std::mutex> lock(staging_lock_);
    return last_staging_;
}

// Replaces the earlier report. process_patch copies it under the same lock, so a patch already
// past that point still calls the old one.
void CServerpatchMgr::set_refusal_report(std::function<void(uint32_t pkg_id, const std::string& text)> report) {
    std::lock_guard<std::mutex> lock(report_lock_);
    refusal_report_ = std::move(report);
}

// patch_lock_ also covers direct callers, so one patch's stage cannot sweep the folder another is
// still preparing. A package without a record, folder or program returns false with no log line.
bool CServerpatchMgr::process_patch(uint32_t pkg_id) {
    std::lock_guard<std::mutex> lock(patch_lock_);
    dc::PkgInfo pkg;
    if (!cache_.get_pkg_info(pkg_id, pkg) || pkg.pkg_down_path.empty() || pkg.pkg_main_exe.empty()) return false;
    std::string refused_digest;
    if (copy_and_run_path(pkg.pkg_down_path, pkg.pkg_main_exe, pkg.pkg_run_param, &refused_digest)) return true;
    // The digest is filled only when the copy was refused for not being accepted, so this tells
    // that case from other failures, which go to the general line below.
    if (!refused_digest.empty()) {
        // The operator must see why a downloaded patch did nothing, and how to let it run.
        USTD_LOG(ustd::log::kWarning,
                 "barserver patch %u (%s, %s) not run: digest %s of %s is not in orvandel.ini [Patches] "
                 "AcceptedDigests%s",
                 pkg_id, pkg.pkg_name.c_str(), pkg.pkg_main_exe.c_str(), refused_digest.c_str(),
                 pkg.pkg_down_path.c_str(), settings_.accepted_digests.empty() ? " (none accepted)" : "");
        std::function<void(uint32_t, const std::string&)> report;
        {
            // Only the copy is made under the lock. The report runs after it is released, so it
            // may call set_refusal_report without blocking itself.
            std::lock_guard<std::mutex> guard(report_lock_);
            report = refusal_report_;
        }
        if (report) report(pkg_id, "服务器补丁未运行:摘要未被接受 (orvandel.ini [Patches] AcceptedDigests)");
        return false;
    }
    // Only the verified copy may run; the package folder itself never does.
    USTD_LOG(ustd::log::kInfo, "run barserver patch failed:[%u:%u]: %s", pkg_id, pkg.pkg_idc_version,
             pkg.pkg_main_exe.c_str());
    return false;
}

// The order matters: the folder is confined, copied and digested, and only then is a file in the
// copy chosen and run. Each step returns false on refusal, before anything has been executed.
bool CServerpatchMgr::copy_and_run_path(std::string folder, std::string file, std::string parameters,
                                        std::string* refused_digest) {
    if (folder.empty() || file.empty()) {
        USTD_LOG(ustd::log::kError, "patch run error: %s:%s", folder.c_str(), file.c_str());
        return false;
    }
    // The package folder: a folder below a game root of this server, not followed through links.
    const std::string roots =
        cache_.get_bar_param_info().game_path + ";" + dc::game_path_from_game_disks(cache_.get_local_game_path());
    std::string confined;
    std::string reason;
    std::string root;
    std::string source;
    platform::WindowsPath parsed;
    // Each check uses what the one before it produced: the confined path gives the drive, the
    // drive gives the root, and the link check needs both root and native source. The first
    // failure stops the chain and leaves its reason for the log line.
    if (!dc::confine_game_folder(folder, roots, confined, reason) ||
        !platform::parse_windows_path(confined, false, &parsed, &reason) ||
        !drives_.drive_root(parsed.drive, &root, &reason) || !drives_.to_native(confined, &source, &reason) ||
        !platform::refuse_links_below(root, source, &reason)) {
        USTD_LOG(ustd::log::kWarning, "barserver patch folder refused: %s (%s)", folder.c_str(), reason.c_str());
        return false;
    }
    std::string staging;
    if (!stage(source, staging)) return false;
    std::string digest;
    // The digest is taken from the copy, not the package folder, so a change to the package after
    // staging cannot alter what was checked.
    if (!tree_digest(staging, digest, reason)) {
        USTD_LOG(ustd::log::kWarning, "barserver patch not run: %s: %s", folder.c_str(), reason.c_str());
        std::error_code ec;
        fs::remove_all(staging, ec);
        return false;
    }
    if (!digest_accepted(digest)) {
        if (refused_digest != nullptr) {
            *refused_digest = digest;  // the caller names the patch in its line
        } else {
            USTD_LOG(ustd::log::kWarning,
                     "barserver patch not run: digest %s of %s is not in orvandel.ini [Patches] AcceptedDigests%s",
                     digest.c_str(), folder.c_str(), settings_.accepted_digests.empty() ? " (none accepted)" : "");
        }
        std::error_code ec;
        fs::remove_all(staging, ec);
        return false;
    }
    std::string target;
    // The file name comes from the package record, so it is resolved against the staging folder
    // and not used as a path of its own.
    if (!platform::confine_native(staging, file, &target, &reason)) {
        USTD_LOG(ustd::log::kWarning, "barserver patch file refused: %s (%s)", file.c_str(), reason.c_str());
        return false;
    }
    std::error_code ec;
    // symlink_status does not follow a link, so a link, a folder or a missing file all end here.
    if (fs::symlink_status(target, ec).type() != fs::file_type::regular) return false;

    if (is_library(target)) {
        void* library = ::dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* error = ::dlerror();
            USTD_LOG(ustd::log::kWarning, "barserver patch library not loaded: %s", error != nullptr ? error : "");
            return true;
        }
        // The library stays loaded: whatever it started may still use it.
        if (auto entry = reinterpret_cast<PatchEntry>(::dlsym(library, "Process"))) {
            USTD_LOG(ustd::log::kInfo, "copy and run barserver patch : [%s]",
                     platform::log_name(target).c_str());
            // The entry gets the staging folder and runs on the calling thread, so the next patch
            // waits until it returns.
            entry(staging.c_str());
        }
        return true;
    }
    std::vector<std::string> args;
    base::split_string(parameters, " ", args);
    // Empty pieces go, so doubled spaces in the parameters do not become empty arguments.
    args.erase(std::remove(args.begin(), args.end(), std::string()), args.end());
    pid_t pid = -1;
    // The waiting thread gets its own reference, so the set and its lock outlive the manager if
    // the program runs longer.
    std::shared_ptr<Running> running = running_;
    {
        std::lock_guard<std::mutex> lock(running->lock);
        // Entered before the spawn and under the lock, so there is no moment when the program runs
        // from a folder that a sweep would take for an old one. A failed spawn takes the entry out
        // again.
        running->folders.insert(staging);
        if (!platform::spawn_detached(target, args, &pid, &reason, fs::path(target).parent_path().string())) {
            running->folders.erase(staging);
            USTD_LOG(ustd::log::kInfo, "copy and run barserver patch failed: %s (%s)",
                     platform::log_name(target).c_str(), reason.c_str());
            return false;
        }
    }
    USTD_LOG(ustd::log::kInfo, "copy and run barserver patch success: %s",
             platform::log_name(target).c_str());
    // The program is not watched; its exit is collected (no zombie) and frees its folder.
    std::thread([pid, running, staging] {
        ::waitpid(pid, nullptr, 0);
        // Reached only after waitpid returns; from then on the next patch may delete the folder.
        std::lock_guard<std::mutex> lock(running->lock);
        running->folders.erase(staging);
    }).detach();
    return true;
}

// An exact match of the whole string; with an empty list nothing is accepted.
bool CServerpatchMgr::digest_accepted(const std::string& hex) const {
    return std::find(settings_.accepted_digests.begin(), settings_.accepted_digests.end(), hex) !=
           settings_.accepted_digests.end();
}

void CServerpatchMgr::remove_old_staging() {
    std::error_code ec;
    std::lock_guard<std::mutex> lock(running_->lock);
    for (fs::directory_iterator it(settings_.staging_root, ec), end; !ec && it != end; it.increment(ec)) {
        // rfind from position 0 can match only at the start, so this tests for the prefix.
        // Whatever else lies in the staging root is left alone.
        if (it->path().filename().string().rfind(kStagingPrefix, 0) != 0) continue;
        if (running_->folders.count(it->path().string()) != 0) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);  // does not follow links
    }
}

// A fresh folder of its own holding a copy of the package folder's files and folders.
bool CServerpatchMgr::stage(const std::string& source, std::string& staging) {
    std::error_code ec;
    fs::create_directories(settings_.staging_root, ec);
    ::chmod(settings_.staging_root.c_str(), 0700);
    // Swept before the new folder is made, because that folder carries the same prefix and is not
    // yet in the running set.
    remove_old_staging();
    std::string pattern = settings_.staging_root + "/" + kStagingPrefix + "XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, so pattern holds the real
    // path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        USTD_LOG(ustd::log::kWarning, "barserver patch: no staging folder in %s",
                 platform::log_name(settings_.staging_root).c_str());
        return false;
    }
    staging = pattern;
    {
        // Recorded before the copy starts, so last_staging may name a folder that was removed
        // after a failure or refusal.
        std::lock_guard<std::mutex> lock(staging_lock_);
        last_staging_ = staging;
    }
    fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // The path below the source is rebuilt below the staging folder: /g/p/a/b.txt from /g/p
        // becomes a/b.txt there. The walk gives a folder before its contents, so the target's
        // parent is created first.
        const fs::path relative = fs::relative(it->path(), source, ec);
        if (ec) break;
        const fs::path target = fs::path(staging) / relative;
        const fs::file_type type = it->symlink_status(ec).type();
        if (type == fs::file_type::directory) {
            fs::create_directory(target, ec);
        } else if (type == fs::file_type::regular) {
            fs::copy_file(it->path(), target, ec);
        } else {
            USTD_LOG(ustd::log::kWarning, "barserver patch: %s is no file or folder",
                     platform::log_name(it->path().string()).c_str());
            ec = std::make_error_code(std::errc::operation_not_permitted);
        }
    }
    if (ec) {
        USTD_LOG(ustd::log::kWarning, "barserver patch: copy into %s failed: %s",
                 platform::log_name(staging).c_str(), ec.message().c_str());
        // Removes the partial copy. This call overwrites ec, so the message has to be logged
        // before it.
        fs::remove_all(staging, ec);
        return false;
    }
    return true;
}

}  // namespace cy::bspatch
