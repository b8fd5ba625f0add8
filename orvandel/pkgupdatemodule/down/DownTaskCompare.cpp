// The comparison of the package folder with the new index, under the drive's I/O lock.
#include <cstdio>
#include <filesystem>

#include "down/DownFile.h"
#include "down/DownTask.h"
#include "down/IoLock.h"
#include "down/PackageFolder.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "platform/native_name.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace down {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDiskShort = "磁盘空间不足";
// A local sync's text where it differs from a download's.
constexpr const char* kSyncDiskShort = "磁盘空间不足.";

}  // namespace

// Runs one of the two compare routines while holding the drive's I/O lock. A false return covers
// both a stop and a failure; only the cases that fill message carry a text, so a cancelled wait
// leaves it untouched.
bool DownTask::compare_under_lock(std::string& message) {
    // Stamped before the lock is requested, so prepare_ms_ includes the time spent waiting for
    // another comparison. A local sync keeps the stamp it already had.
    if (!local_sync_) start_stamp_.store(ustd::Clock::tick_count());
    const char drive = pkg_path_.empty() ? '\0' : pkg_path_[0];
    compare_drive_.store(drive);
    // Another comparison on the drive may run for long: a stop must not wait for it.
    if (!bs::io::IoLock::instance().lock(drive, cancel_)) {
        // The lock was not obtained on this path, so it must return without unlocking.
        USTD_LOG(ustd::log::kInfo, "DownTask Pkg[%d] process_prepare_down Cancel.", static_cast<int>(pkg_id_));
        return false;
    }
    bool ok = false;
    // The lock is released by hand, not by a guard object: an exception from the comparison has to
    // pass through here, or the drive would stay locked for every later comparison.
    try {
        ok = down_type_ == kDownPredown ? process_prepare_down_predown(message)
                                        : process_prepare_down(message);
    } catch (...) {
        bs::io::IoLock::instance().unlock(drive);
        throw;
    }
    bs::io::IoLock::instance().unlock(drive);
    prepare_ms_.store(ustd::Clock::tick_count() - start_stamp_.load());
    return ok;
}

// Fills old_index_ and old_files_ from the index kept in the package folder. On failure both end
// up empty, which is why process_prepare_down can ignore the result: each lookup then finds no old
// entry.
bool DownTask::load_old_index() {
    const std::string path = native(pkg_path_) + "/" + pkt::pkgidx::kPkgIdxFileName;
    old_files_.clear();
    pkt::pkgidx::PkgIdxError error = pkt::pkgidx::PkgIdxError::kNone;
    if (!pkt::pkgidx::load_pkg_idx(path, old_index_, &error)) {
        old_index_ = {};
        // None at a package's first download: every file is compared whole, as it must be.
        if (error == pkt::pkgidx::PkgIdxError::kFileMissing) {
            USTD_LOG(ustd::log::kDebug, "[%u:%u] no old index %s: every file is compared whole", pkg_id_, version_,
                     platform::log_name(path).c_str());
        } else {
            USTD_LOG(ustd::log::kWarning,
                     "[%u:%u] old index %s unreadable (%s): every file is compared whole, and it is replaced "
                     "when the download ends",
                     pkg_id_, version_, platform::log_name(path).c_str(), pkt::pkgidx::pkg_idx_error_text(error));
        }
        return false;
    }
    for (const auto& entry : old_index_.entries) {
        // Leading backslashes are dropped so that "\bin\a.dll" and "bin\a.dll" share one key.
        // enter_entry strips its names the same way, and the two must stay in step or unchanged
        // files would find no old entry.
        std::string name = entry.path;
        while (!name.empty() && name.front() == '\\') name.erase(name.begin());
        old_files_[name] = entry;
    }
    return true;
}

// Without a hook the disk counts as idle. The hook gets the first two characters of the path, such
// as "C:", and an empty path yields an empty string.
bool DownTask::is_disk_busy() const {
    return disk_busy_hook_ && disk_busy_hook_(pkg_path_.substr(0, 2));
}

// Plans the download: each entry of the new index is compared with the folder, the missing blocks
// are counted, and the files that take blocks are kept in files_. The status becomes
// kTaskDownloading only after the whole loop and middle_accepts have succeeded; until then
// receive_block turns blocks away.
bool DownTask::process_prepare_down(std::string& message) {
    set_status(kTaskComparing);
    {
        std::lock_guard<std::mutex> guard(info_mutex_);
        info_.total_blocks = static_cast<uint32_t>(new_index_.blocks.size());
        info_.file_count = static_cast<uint32_t>(new_index_.entries.size());
    }
    load_old_index();
    // Sized before the loop because calc_down is handed this set for every file, and the block
    // order is later picked from what it still lacks.
    bits_.Init(static_cast<uint32_t>(new_index_.blocks.size()));
    const std::string folder = native(pkg_path_);
    std::error_code ec;
    // The error_code overloads do not throw: a folder that is missing or cannot be opened gives
    // the end iterator and counts as empty. In that case names stays empty too, and the cleaning
    // below is skipped.
    const bool folder_has_entries = !folder.empty() && fs::is_directory(folder, ec) &&
                                    fs::directory_iterator(folder, ec) != fs::directory_iterator();
    std::set<std::string> names;
    pkt::pkgidx::PkgPreIdxHead predown;
    uint64_t bytes_to_fetch = 0;
    for (const auto& entry : new_index_.entries) {
        if (folder_has_entries) names.insert(PackageFolder::key_of(entry.path));
        const pkt::pkgidx::PkgIdxFileInfo* old = nullptr;
        if (!enter_entry(entry, old)) return false;
        auto file = std::make_unique<DownFile>(drives_);
        // A sync fails at a failed write: its blocks are not wanted again.
        if (local_sync_) file->set_requeue_failed_flush(false);
        // Declared after file, so it is destroyed first, while the DownFile still exists, whether
        // that object was moved into files_ or is about to be freed.
        const CurrentFileSlot slot(*this, file.get());
        if (file_sleep_) file->set_sleep(file_sleep_);
        file->set_disk_busy([this] { return is_disk_busy(); });
        file->set_folder_was_empty(!folder_has_entries);
        file->set_native_folder(pkg_path_, folder);
        file->init_file_info(entry, old, pkg_path_, predown_path_);
        std::vector<uint32_t> fetch;
        if (!file->calc_down(predown, new_index_.blocks, old_index_.blocks, fetch, bytes_to_fetch, bits_,
                             down_type_)) {
            return compare_failed(
                down_type_ == kDownRepair ? "强制修复文件对比失败:%s错误码:%u" : "文件对比失败:%s错误码:%u", entry.path,
                message);
        }
        {
            std::lock_guard<std::mutex> guard(info_mutex_);
            ++info_.files_compared;
            // fetch is new for each file, so its size is added, while bytes_to_fetch is a running
            // total over all files and is assigned.
            info_.blocks_to_fetch += static_cast<uint32_t>(fetch.size());
            info_.blocks_left += static_cast<uint32_t>(fetch.size());
            info_.bytes_to_fetch = bytes_to_fetch;
        }
        // Only files with content can receive blocks. The key is the first block, which
        // find_file_by_block relies on: with files starting at 0, 5 and 9, block 7 finds 9 as the
        // upper bound and steps back to 5.
        if (entry.kind == pkt::pkgidx::kPkgIdxFile && entry.size() != 0) {
            file->set_sync_batch(&sync_batch_);
            files_[entry.first_block] = std::move(file);
        }
    }
    if (!folder.empty() && !names.empty() && !new_index_.entries.empty()) {
        clean_package_folder(names);
    } else {
        USTD_LOG(ustd::log::kInfo, "down file log: no clear local old file:%u",
                 static_cast<unsigned>(names.size()));
    }
    // Asked after the comparison, when the byte count is known, and before any block can be
    // accepted.
    if (!middle_accepts(bytes_to_fetch, message)) return false;
    uint32_t to_fetch = 0;
    {
        std::lock_guard<std::mutex> guard(info_mutex_);
        info_.bytes_left = info_.bytes_to_fetch;
        info_.status = kTaskDownloading;
        to_fetch = info_.blocks_to_fetch;
    }
    const uint32_t last = reset_block_order();
    if (!from_main_server_) {
        // One block in 64 goes into the head part, so 200 blocks to fetch give at most 3. Below 64
        // head_part_ gains nothing, and if it is empty the first stored block already ends the
        // head phase in on_head_block_recv.
        if (to_fetch >= 64) {
            int32_t budget = static_cast<int32_t>(bits_.block_count());
            uint32_t candidate = last;
            for (uint32_t i = 0; i < to_fetch / 64; ++i) {
                candidate = bits_.NextMissingBlock(candidate, budget);
                if (candidate == CPkgBlockBitSet::kNone) break;
                head_part_.insert(candidate);
            }
        }
        std::lock_guard<std::mutex> guard(mode_mutex_);
        // Holds until on_head_block_recv sees the head part emptied and changes the mode to 2.
        bind_mode_ = 7;
    }
    USTD_LOG(ustd::log::kInfo, "down file log: [%u:%u]need down block count:%u:%u", pkg_id_, version_,
             to_fetch, last);
    return true;
}

uint32_t DownTask::reset_block_order() {
    const uint32_t start = bits_.PickStartBlock(static_cast<int32_t>(bar_id_));
    // The order is given the block before the starting one: a start of 40 gives 39. Block 0 has no
    // predecessor, and subtracting would wrap the unsigned value, so it maps to kNone just as a
    // missing start does.
    const uint32_t last = start == CPkgBlockBitSet::kNone || start == 0 ? CPkgBlockBitSet::kNone : start - 1;
    order_.reset(last);
    return last;
}

// Runs once per entry, which makes it the loop's cancel point and the place where total_bytes
// grows. The pointer returned in old refers into old_files_, so that map must not be reloaded
// while it is in use.
bool DownTask::enter_entry(const pkt::pkgidx::PkgIdxFileInfo& entry,
                           const pkt::pkgidx::PkgIdxFileInfo*& old) {
    if (cancel_.load()) {
        USTD_LOG(ustd::log::kInfo, "DownTask Pkg[%d] process_prepare_down Cancel.",
                 static_cast<int>(pkg_id_));
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(info_mutex_);
        info_.total_bytes += entry.size();
    }
    std::string name = entry.path;
    while (!name.empty() && name.front() == '\\') name.erase(name.begin());
    auto found = old_files_.find(name);
    old = found == old_files_.end() ? nullptr : &found->second;
    return true;
}

// text must be a format taking one string and one unsigned, in that order; the number is filled
// with 0. A message over 511 bytes is cut by snprintf. The result is always false so callers can
// return it directly.
bool DownTask::compare_failed(const char* text, const std::string& path, std::string& message) const {
    char line[512];
    std::snprintf(line, sizeof line, text, path.c_str(), 0u);
    message = line;
    USTD_LOG(ustd::log::kError, "对比文件失败: calc file failed: %s, down_type:%u", path.c_str(), down_type_);
    return false;
}

bool DownTask::middle_accepts(uint64_t bytes_to_fetch, std::string& message) {
    // With no callback set, every download is accepted. The callback receives pointers to local
    // copies, so whatever it writes there does not reach the task.
    if (!callbacks_.on_down_middle_option_function) return true;
    uint32_t id = pkg_id_, ver = version_, type = down_type_;
    uint64_t need = bytes_to_fetch;
    std::vector<std::string> none;
    if (callbacks_.on_down_middle_option_function(&id, &ver, &need, &none, &type)) return true;
    USTD_LOG(ustd::log::kInfo, "DownTask Pkg[%d--%d] down_middle false.", static_cast<int>(pkg_id_),
             static_cast<int>(version_));
    message = local_sync_ ? kSyncDiskShort : kDiskShort;
    return false;
}

// A false return means the folder was left as it is. process_prepare_down ignores it, so a folder
// that cannot be cleaned does not stop the download.
bool DownTask::clean_package_folder(const std::set<std::string>& names) {
    std::string drive_root;
    if (!pkg_path_.empty()) drives_->drive_root(pkg_path_[0], &drive_root);
    PackageFolder folder(native(pkg_path_), drive_root);
    if (!folder.safe_to_clean()) {
        USTD_LOG(ustd::log::kError, "down file log: package folder not cleaned: %s", pkg_path_.c_str());
        return false;
    }
    // Must come before collect: this is where the folder learns which subfolders belong to other
    // packages.
    if (!keep_other_packages(folder)) return false;
    std::vector<std::string> resume;
    for (const auto& stale : folder.collect(names, resume)) folder.remove(stale);
    leftover_resume_files_ = std::move(resume);
    return true;
}

// Another package inside this folder is merely kept, but any other relation, such as a shared
// folder, rules out cleaning altogether. The kept list is handed over only once every package has
// passed.
bool DownTask::keep_other_packages(PackageFolder& folder) const {
    if (!other_packages_) return true;
    std::vector<std::string> kept;
    const std::vector<OtherPackageFolder> others = other_packages_(pkg_id_, pkg_path_);
    // The consoles are told what stays for which package.
    if (!others.empty() && callbacks_.on_down_kept_folders_function) {
        // Called before the relations are checked, so the consoles are told even when the loop
        // then refuses the cleaning.
        callbacks_.on_down_kept_folders_function(pkg_id_, pkg_path_, others);
    }
    for (const OtherPackageFolder& other : others) {
        if (other.relation != platform::FolderRelation::kInside) {
            USTD_LOG(ustd::log::kWarning,
                     "down file log: [%u:%u] package folder %s not cleaned: package %u (%s) at %s uses it",
                     pkg_id_, version_, pkg_path_.c_str(), other.pkg_id, other.pkg_name.c_str(),
                     other.folder.c_str());
            return false;
        }
        USTD_LOG(ustd::log::kInfo, "down file log: [%u:%u] keeps %s of package %u (%s)", pkg_id_, version_,
                 other.folder.c_str(), other.pkg_id, other.pkg_name.c_str());
        kept.push_back(other.folder);
    }
    folder.keep_folders(pkg_path_, std::move(kept));
    return true;
}

}  // namespace down
