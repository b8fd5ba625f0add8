/*
 * Plans the download of one package item: it decides which blocks must be fetched and which the
 * disk already holds. calc_down resets the queue state and picks a strategy by down type; folders,
 * empty files and files in a folder that was empty leave early through their own paths. The other
 * cases resume, reuse or compare a local file, and blocks to fetch gather in fetch_map_. When that
 * ends up empty and no stop was asked for, down_finish puts the file in place at once. File errors
 * are caught here and become a false result.
 */
#include "down/DownFile.h"

#include "platform/native_name.h"
#include "ustd/log.h"

namespace down {

namespace {
// Reads "paused" or "not paused", so the failure log shows whether a stop or a real error ended
// the comparison.
const char* pause_text(bool stopped) { return stopped ? "暂停" : "非暂停"; }
}  // namespace

DownFile::~DownFile() { close_files(); }

// The block check must come before any strategy, since they rely on the item's blocks lying inside
// the index; a folder is exempt. An unknown down type returns false, but only after begin_queue
// has run.
bool DownFile::calc_down(pkt::pkgidx::PkgPreIdxHead&, const BlockList& new_blocks, const BlockList& old_blocks,
                         std::vector<uint32_t>& fetch_list, uint64_t& byte_total, CPkgBlockBitSet& bitset,
                         uint32_t down_type) {
    if (!path_ok_) return false;
    if (new_item_.kind != pkt::pkgidx::kPkgIdxFolder && !item_blocks_valid(new_blocks)) {
        USTD_LOG(ustd::log::kError, "Down file log: item blocks outside the index: %s", new_item_.path.c_str());
        return false;
    }
    begin_queue(new_blocks, old_blocks, fetch_list, byte_total, bitset, nullptr);
    switch (down_type) {
        case kDownNormal: return calc_down_normal(new_blocks, old_blocks, fetch_list, byte_total, bitset);
        case kDownRepair: return calc_down_by_file_compare(new_blocks, old_blocks, fetch_list, byte_total, bitset);
        case kDownIdxCrc: return calc_down_idx_crc(new_blocks, old_blocks, fetch_list, byte_total, bitset);
        default: return false;
    }
}

bool DownFile::calc_down_normal(const BlockList&, const BlockList&, std::vector<uint32_t>& fetch_list,
                                uint64_t& byte_total, CPkgBlockBitSet& bitset) {
    return calc_down_in_place(true, fetch_list, byte_total, bitset);
}

bool DownFile::calc_down_idx_crc(const BlockList&, const BlockList&, std::vector<uint32_t>& fetch_list,
                                 uint64_t& byte_total, CPkgBlockBitSet& bitset) {
    return calc_down_in_place(false, fetch_list, byte_total, bitset);
}

// Shared by the normal and index-CRC types, which differ only in the comparison that by_sums
// picks. It tries the cheapest answer first: unchanged file, then a resumable download, then a new
// file when no target exists, and last a comparison with the old file.
bool DownFile::calc_down_in_place(bool by_sums, std::vector<uint32_t>& fetch_list, uint64_t& byte_total,
                                  CPkgBlockBitSet& bitset) {
    if (new_item_.kind == pkt::pkgidx::kPkgIdxFolder) return process_directory();
    if (new_item_.size() == 0) return process_empty_file();
    if (folder_was_empty_) return calc_new_file_in_empty_folder(fetch_list, byte_total, bitset);
    try {
        // An unchanged file is a success with nothing queued, and down_finish is not called for
        // it.
        if (!is_file_changed()) {
            close_files();
            return true;
        }
        finished_ = 0;
        bool moved = false;
        // A successful resume skips the whole block and goes straight to the stop test and the
        // finish below.
        if (!resume_broken(fetch_list, byte_total, moved, bitset)) {
            if (!path_exists(local_path_)) return calc_new_file(fetch_list, byte_total, bitset);
            moved = true;
            if (!process_exection_file(fetch_list, byte_total, bitset, moved)) return false;
            // With moved cleared there is nothing to compare, and a stop ends the plan early; both
            // return true without reaching down_finish.
            if (!moved || is_stop()) return true;
            // The result is kept while the files are closed, so they are closed on success and
            // failure alike and before down_finish can run.
            const bool ok = by_sums ? check_local_by_check_sum() : check_local_by_idx_crc();
            close_files();
            if (!ok) {
                USTD_LOG(ustd::log::kError, "Down file log: calc_down_normal: %s", pause_text(is_stop()));
                return false;
            }
        }
        // A stopped comparison planned only part of the file: it must not be switched in.
        if (is_stop()) return true;
        // An empty fetch_map_ means every block was found locally, so no later download step would
        // finish the file.
        if (fetch_map_.empty()) down_finish();
        return true;
    } catch (const FileError& e) {
        close_files();
        USTD_LOG(ustd::log::kError, "文件操作异常(%s:%u)", platform::log_name(local_path_).c_str(),
                 static_cast<uint32_t>(e.err()));
        return false;
    }
}

// The repair path never asks is_file_changed, so even a file that looks unchanged has its content
// checked. It settles on one data file, replaces the map with a blank one and then compares every
// block's place against the new index.
bool DownFile::calc_down_by_file_compare(const BlockList&, const BlockList&, std::vector<uint32_t>& fetch_list,
                                         uint64_t& byte_total, CPkgBlockBitSet& bitset) {
    if (new_item_.kind == pkt::pkgidx::kPkgIdxFolder) return process_directory();
    if (new_item_.size() == 0) return process_empty_file();
    if (folder_was_empty_) return calc_new_file_in_empty_folder(fetch_list, byte_total, bitset);
    try {
        finished_ = 0;
        const bool target = path_exists(local_path_);
        if (!target && !path_exists(data_path_)) return calc_new_file(fetch_list, byte_total, bitset);
        if (path_exists(data_path_)) {
            if (!data_file_.open(data_path_, DiskFile::Mode::kReadWrite)) {
                // A data file that can't be opened is deleted and the target, if there is one,
                // takes its place below.
                if (!force_delete_file(data_path_)) {
                    USTD_LOG(ustd::log::kError,
                             "down file log: resume function delete down file failed: %s:%u",
                             platform::log_name(data_path_).c_str(), static_cast<uint32_t>(errno));
                    return false;
                }
            } else if (target && !force_delete_file(local_path_)) {
                // A data file left by an earlier download wins over the old target.
                USTD_LOG(ustd::log::kError,
                         "down file log: resume function delete down old pkg file failed: %s:%u",
                         platform::log_name(local_path_).c_str(), static_cast<uint32_t>(errno));
                close_files();
                return false;
            }
        }
        // Still closed in two cases: there was no data file, or it could not be opened and was
        // deleted. The target is tested again because in the second case it may be missing too,
        // and then the item is planned as a new file.
        if (!data_file_.is_open()) {
            if (!path_exists(local_path_)) return calc_new_file(fetch_list, byte_total, bitset);
            try {
                // The old target becomes the data file, so blocks already right stay where they
                // are. Until down_finish runs, nothing exists under the target name.
                rename_file(local_path_, data_path_);
            } catch (const FileError& e) {
                USTD_LOG(ustd::log::kError, "down file log: resume function rename file failed:%s:%u",
                         platform::log_name(local_path_).c_str(), static_cast<uint32_t>(e.err()));
                return false;
            }
            if (!data_file_.open(data_path_, DiskFile::Mode::kReadWrite)) {
                USTD_LOG(ustd::log::kError, "Down file log: down file open resume down file failed: %s, %u",
                         platform::log_name(data_path_).c_str(),
                         static_cast<uint32_t>(data_file_.last_error()));
                return false;
            }
        }
        map_absent_ = false;
        // Marks from an earlier download must not survive, since the comparison has to prove each
        // block again.
        if (path_exists(map_path_) && !force_delete_file(map_path_)) {
            USTD_LOG(ustd::log::kError, "down file log: down file delete tag file failed:%s: %u",
                     platform::log_name(map_path_).c_str(), static_cast<uint32_t>(errno));
            close_files();
            return false;
        }
        if (!map_file_.open(map_path_, DiskFile::Mode::kCreate)) {
            USTD_LOG(ustd::log::kError, "Down file log: down file create resume down file failed: %s, %u",
                     platform::log_name(map_path_).c_str(), static_cast<uint32_t>(map_file_.last_error()));
            close_files();
            return false;
        }
        // Growing the empty map fills it with zero bytes, one per block, so no block counts as in
        // place before the comparison marks it.
        map_file_.set_length(block_count_);
        if (is_stop()) {
            close_files();
            return true;
        }
        const bool ok = check_local_by_content();
        close_files();
        // Tested before ok, so a stop returns true here even when the comparison reported false,
        // whereas the in-place path returns false for that. The half-checked file keeps its data
        // name.
        if (is_stop()) return true;
        // Nothing to fetch: the data file goes back under its name now.
        if (ok && fetch_map_.empty()) down_finish();
        return ok;
    } catch (const FileError& e) {
        close_files();
        USTD_LOG(ustd::log::kError, "文件操作异常(%s:%u)", platform::log_name(local_path_).c_str(),
                 static_cast<uint32_t>(e.err()));
        return false;
    }
}

}  // namespace down
