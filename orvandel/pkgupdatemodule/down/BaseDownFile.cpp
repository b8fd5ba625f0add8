/*
 * Updates one package file block by block: the blocks to fetch are queued, arriving ones are
 * checked and written to a data file beside the target, and a rename puts the finished file in
 * place. init_file_info fixes the sizes and paths, and begin_queue must supply the lists before a
 * comparison or a resume queues anything. A block moves from fetch_map_ to pending_ and from there
 * to disk, synced here or through a SyncBatch. Data is synced before its map byte is written,
 * which is what lets a later run resume from the map.
 */
#include "down/BaseDownFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "base/crc32.h"
#include "base/path_util.h"
#include "down/CheckSumFile.h"
#include "down/SyncBatch.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "platform/drive_map.h"
#include "platform/native_name.h"
#include "platform/path_guard.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace down {

namespace {

using pkt::pkgidx::PkgIdxFileInfo;

constexpr uint32_t kBlock = pkt::pkgidx::kPkgIdxBlockSize;

// A full disk gets its own code, so the caller can tell it from other file errors.
int code_of(const FileError& e) { return e.disk_full() ? kDownCodeDiskFull : kDownCodeFileError; }

// Eight hex digits with leading zeros, so 0x1a2b gives ".00001a2b". That is nine characters and
// the terminator, which fit in the buffer.
std::string crc_suffix(uint32_t crc) {
    char text[16];
    std::snprintf(text, sizeof text, ".%08x", crc);
    return text;
}

// Cuts the last component: "/a/b" gives "/a". Both "/a" and a name without a slash give "/", so
// the result is never empty.
std::string native_parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

// A null drives argument selects the shared drive map. The pointer is kept but not owned, so a map
// passed in must outlive this object.
BaseDownFile::BaseDownFile(platform::DriveMap* drives)
    : last_use_tick_(ustd::Clock::tick_count()), drives_(drives ? drives : &platform::DriveMap::instance()) {}

// Closes the handles but leaves the data and map files on disk, where a later run can resume from
// them.
BaseDownFile::~BaseDownFile() { close_files(); }

// The base version queues nothing and reports success; the lists stay as the caller passed them.
bool BaseDownFile::calc_down(pkt::pkgidx::PkgPreIdxHead&, const BlockList&, const BlockList&,
                             std::vector<uint32_t>&, uint64_t&, CPkgBlockBitSet&, uint32_t) {
    return true;
}

void BaseDownFile::set_predown_data_file(const pkt::pkgidx::PkgPreIdxDataFile&, const std::string&,
                                         const CPkgBlockBitSet&) {}

// Builds the target path and the three working paths beside it. It needs new_item_ filled in,
// because the CRC in the names comes from there. The old paths are cleared and path_ok_ is false
// until the end, so a refused name leaves no earlier path in use.
bool BaseDownFile::resolve_paths(const std::string& folder, const std::string& name) {
    path_ok_ = false;
    local_path_.clear();
    data_path_.clear();
    map_path_.clear();
    temp_path_.clear();
    std::string reason;
    const std::string dir = base::strip_trailing_backslashes(folder);
    // When the caller has already given the native form of this same folder, the drive lookup is
    // skipped. Trailing backslashes are stripped on both sides so that they do not spoil the
    // match.
    if (!known_native_dir_.empty() && dir == base::strip_trailing_backslashes(known_package_dir_)) {
        native_dir_ = known_native_dir_;
    } else if (!drives_->to_native(dir, &native_dir_, &reason)) {
        USTD_LOG(ustd::log::kError, "Down file log: package folder refused: %s (%s)", platform::escaped_name(folder).c_str(),
                 reason.c_str());
        return false;
    }
    // The index maker stores names with one leading backslash.
    std::string_view relative = name;
    // One separator at most is removed; a second one stays in the name for confine_native to
    // judge.
    if (!relative.empty() && (relative.front() == '\\' || relative.front() == '/')) relative.remove_prefix(1);
    std::string native;
    // In a folder that held nothing no name on the way can be a link: the folders there are
    // the ones this comparison made.
    if (!platform::confine_native(native_dir_, relative, &native, &reason) ||
        (!folder_was_empty_ && !platform::refuse_links_below(native_dir_, native, &reason))) {
        USTD_LOG(ustd::log::kError, "Down file log: item name refused: %s (%s)", platform::escaped_name(name).c_str(),
                 reason.c_str());
        return false;
    }
    local_path_ = native;
    // The new file's CRC is part of the working names, so leftovers of a version with another CRC
    // have other names and are not picked up by a resume of this one.
    const std::string stem = native + crc_suffix(new_item_.file_crc);
    data_path_ = stem + ".nm!";
    map_path_ = stem + ".nm#";
    temp_path_ = stem + ".nm.tmp";
    path_ok_ = true;
    return true;
}

// Sets the sizes and block counts of both versions and then resolves the paths. The result is that
// of resolve_paths: false means the folder or the name was refused.
bool BaseDownFile::init_file_info(const PkgIdxFileInfo& new_item, const PkgIdxFileInfo* old_item,
                                  const std::string& package_dir, const std::string&) {
    new_item_ = new_item;
    // Without an old item a default one stands in, so later code can read old_item_ without a null
    // test.
    old_item_ = old_item ? *old_item : PkgIdxFileInfo{};
    block_count_ = pkt::pkgidx::calc_block_count(new_item_.size());
    // An empty file has no last block; without this test block_count_ - 1 would wrap to the
    // largest 32-bit number.
    last_block_size_ = block_count_ ? pkt::pkgidx::calc_block_length(new_item_.size(), block_count_ - 1) : 0;
    old_first_block_ = old_item_.first_block;
    old_block_count_ = pkt::pkgidx::calc_block_count(old_item_.size());
    old_last_block_size_ =
        old_block_count_ ? pkt::pkgidx::calc_block_length(old_item_.size(), old_block_count_ - 1) : 0;
    package_dir_ = package_dir;
    last_use_tick_ = ustd::Clock::tick_count();
    return resolve_paths(package_dir, new_item_.path);
}

// The step is kept as a member and passed on to all three files, so that each of them writes with
// the same one.
void BaseDownFile::set_write_step(DiskWriteStep step) {
    write_step_ = std::move(step);
    apply_write_step();
}

void BaseDownFile::apply_write_step() {
    local_file_.set_write_step(write_step_);
    data_file_.set_write_step(write_step_);
    map_file_.set_write_step(write_step_);
}

// Clearing data_length_set_ here makes prepare_switch set the length again after a reopen, since
// nothing is assumed about a file that was closed in between.
void BaseDownFile::close_files() {
    data_length_set_ = false;
    local_file_.close();
    data_file_.close();
    map_file_.close();
}

// Pauses once for 10 ms if the disk is busy; it does not wait until the disk is idle. Without a
// disk_busy_ callback it returns at once, and sleep_ can replace the real sleep.
void BaseDownFile::sleep_when_busy() {
    if (!disk_busy_ || !disk_busy_()) return;
    if (sleep_) {
        sleep_(10);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Takes a block number of the whole package, not of the file. A filled length_map_ decides alone,
// and gives 0 for a block it does not hold. Otherwise the caller must pass a block of this file:
// with first_block 10 and 3 blocks, block 12 is relative 2 and gets last_block_size_, while 10 and
// 11 get the full size.
uint32_t BaseDownFile::block_size_of(uint32_t block) const {
    if (!length_map_.empty()) {
        auto it = length_map_.find(block);
        return it == length_map_.end() ? 0 : it->second;
    }
    const uint32_t relative = block - new_item_.first_block;
    return relative + 1 == block_count_ ? last_block_size_ : kBlock;
}

// The sum is made in 64 bits: a first block of 4294967295 plus 2 blocks would wrap to 1 in 32 bits
// and pass the test. queue_block indexes the new list without a check and relies on this
// condition.
bool BaseDownFile::item_blocks_valid(const BlockList& new_blocks) const {
    return uint64_t{new_item_.first_block} + block_count_ <= new_blocks.size();
}

// Keeps pointers to the caller's lists, which must therefore stay alive while blocks are being
// queued. queue_block and make_check work through these pointers, which is why several methods
// below leave their own list parameters unnamed.
void BaseDownFile::begin_queue(const BlockList& new_blocks, const BlockList& old_blocks,
                               std::vector<uint32_t>& fetch_list, uint64_t& byte_total, CPkgBlockBitSet& bitset,
                               pkt::pkgidx::PkgPreIdxHead* predown) {
    q_new_blocks_ = &new_blocks;
    q_old_blocks_ = &old_blocks;
    q_fetch_list_ = &fetch_list;
    q_byte_total_ = &byte_total;
    q_bitset_ = &bitset;
    q_predown_ = predown;
    // An old item whose blocks the old index does not hold has no usable old blocks.
    if (uint64_t{old_first_block_} + old_block_count_ > old_blocks.size()) old_block_count_ = 0;
}

// Records one block as missing: in fetch_map_, against which recv_block_data checks arrivals, in
// the bit set, where its bit is cleared, and in the fetch list. A normal download adds the given
// bytes to the total; a predownload adds the block's own size.
void BaseDownFile::queue_block(uint32_t block, uint32_t bytes) {
    const BlockInfo& info = (*q_new_blocks_)[block];
    fetch_map_[block] = info;
    q_bitset_->ClearBlock(block);
    q_fetch_list_->push_back(block);
    if (q_predown_ == nullptr) {
        *q_byte_total_ += bytes;
        return;
    }
    // A predownload stores the block in the current data file, starting a new one past 128 MiB.
    auto& files = q_predown_->data_files;
    // The size is tested before the block is added, so a data file that holds exactly the limit
    // still takes one more block.
    if (files.empty() || files.back().bytes_stored > pkt::pkgidx::kPkgPreIdxDataFileLimit) {
        pkt::pkgidx::PkgPreIdxDataFile file;
        char name[160];
        // The number of files so far becomes the number in the name: 0 for the first, 1 for the
        // second.
        std::snprintf(name, sizeof name, pkt::pkgidx::kPkgPreIdxDataFileFormat, pkt::pkgidx::kPkgPreIdxDataFilePrefix,
                      q_predown_->package_id, q_predown_->version, static_cast<uint32_t>(files.size()));
        file.name = name;
        file.first_block = block;
        files.push_back(std::move(file));
    }
    auto& file = files.back();
    const uint32_t own = block_size_of(block);
    // The last field is the block's offset in the data file, read before the size is added. Blocks
    // of 100 and 50 bytes in a new file get offsets 0 and 100, and bytes_stored ends at 150.
    file.blocks.push_back({block, info.sum1, info.sum2, info.crc, file.bytes_stored});
    file.bytes_stored += own;
    *q_byte_total_ += own;
}

bool BaseDownFile::force_delete_file(const std::string& path) {
    if (delete_file_no_follow(path)) return true;
    USTD_LOG(ustd::log::kError, "down file log: deletefile:%s, %u", platform::log_name(path).c_str(),
             static_cast<uint32_t>(errno));
    return false;
}

// Compares length and write time on disk with the new item, and the CRCs of the two index entries
// with each other. The content is not read, so an edit that keeps length and time goes unnoticed.
// A file that cannot be opened counts as changed.
bool BaseDownFile::is_file_changed() {
    DiskFile file;
    if (!file.open(local_path_, DiskFile::Mode::kSharedRead)) return true;
    const uint64_t length = file.length();
    const uint64_t time = file.write_time();
    // The index holds the time in two halves: high 1 and low 2 make 0x100000002.
    const uint64_t want_time = (uint64_t{new_item_.write_time_high} << 32) | new_item_.write_time_low;
    return !(time == want_time && length == new_item_.size() && new_item_.file_crc == old_item_.file_crc);
}

// False means either that the item is not a folder or that the folder could not be made; the log
// line marks the second case.
bool BaseDownFile::process_directory() {
    if (new_item_.kind != pkt::pkgidx::kPkgIdxFolder) return false;
    if (!is_folder(local_path_) && !create_folders(local_path_)) {
        USTD_LOG(ustd::log::kError, "Down file log: create directory failed: path: %s, %u",
                 platform::log_name(local_path_).c_str(), static_cast<uint32_t>(errno));
        return false;
    }
    return true;
}

// An empty file has no blocks to wait for, so it is made directly under its final name, without a
// data file or a map. An item with content returns false before anything is touched.
bool BaseDownFile::process_empty_file() {
    if (new_item_.size() != 0) return false;
    if (!is_folder(native_dir_) && !create_folders(native_dir_)) {
        USTD_LOG(ustd::log::kError, "Down file log: check_file_time_length directory create failed: %s, %u",
                 platform::log_name(native_dir_).c_str(), static_cast<uint32_t>(errno));
    }
    // The result is not looked at: if the folder is still not there, the open below fails and
    // reports it.
    create_folders(native_parent(local_path_));
    try {
        if (!local_file_.open(local_path_, DiskFile::Mode::kCreate)) {
            USTD_LOG(ustd::log::kError, "文件打开异常(%s:%u)", platform::log_name(local_path_).c_str(),
                     static_cast<uint32_t>(local_file_.last_error()));
            return false;
        }
        local_file_.set_length(0);
        // The time is set after the length, because changing the length can itself change the
        // write time.
        local_file_.set_write_time((uint64_t{new_item_.write_time_high} << 32) | new_item_.write_time_low);
    } catch (const FileError& e) {
        USTD_LOG(ustd::log::kError, "文件操作异常(%s:%u)", platform::log_name(local_path_).c_str(),
                 static_cast<uint32_t>(e.err()));
        close_files();
        return false;
    }
    close_files();
    return true;
}

// Looks for what an interrupted download left. A data file and a map of the right lengths are
// trusted, and the unmarked blocks are queued. A data file without a matching map is compared by
// content. If the data file cannot be opened, the leftovers are deleted and false sends the caller
// on to its other ways.
bool BaseDownFile::resume_broken(std::vector<uint32_t>&, uint64_t&, bool&, CPkgBlockBitSet&) {
    // A comparison that was cut short leaves its temporary file; nothing reads it again.
    temp_absent_ = force_delete_file(temp_path_);
    const bool data_open = data_file_.open(data_path_, DiskFile::Mode::kReadWrite);
    const bool map_open = map_file_.open(map_path_, DiskFile::Mode::kReadWrite);
    // The map has one byte per block, so its length must equal block_count_. A data file made for
    // several blocks has its full size from the start, so a shorter one was not prepared
    // completely.
    if (data_open && map_open && data_file_.length() == new_item_.size() && map_file_.length() == block_count_) {
        std::vector<char> map;
        try {
            map.resize(block_count_);
        } catch (const std::bad_alloc&) {
            USTD_LOG(ustd::log::kError, "down file log: new char[%u] failed", block_count_);
            close_files();
            return false;
        }
        sleep_when_busy();
        map_file_.seek(0);
        const size_t got = map_file_.read(map.data(), map.size());
        sleep_when_busy();
        for (uint32_t i = 0; i < block_count_; ++i) {
            if (is_stop()) {
                USTD_LOG(ustd::log::kInfo, "down file log: Down file log: new char failed");
                break;
            }
            // After a short read the blocks beyond the bytes read count as not written: fetching a
            // block twice costs time, while skipping a missing one would leave a hole.
            if (i < got && map[i] == kMapWritten) continue;
            queue_block(new_item_.first_block + i, block_size_of(new_item_.first_block + i));
        }
        close_files();
        return true;
    }
    if (data_open) {
        // The data file of a broken download is neither the old version nor described by a map:
        // it is compared in place by content, and it wins over the old target.
        close_files();
        USTD_LOG(ustd::log::kInfo, "down file log: resume not same, need check crc");
        // The map has to go as well, since its length did not fit and its bytes could vouch for
        // blocks that were not written. If the target or the map cannot be removed, the data file
        // is given up instead.
        if ((path_exists(local_path_) && !force_delete_file(local_path_)) || !force_delete_file(map_path_)) {
            force_delete_file(data_path_);
            return false;
        }
        // Opens the data file that is already there and makes a new map full of zeros, which the
        // comparison below then works with.
        if (!create_resume_file()) return false;
        const bool ok = check_local_by_content();
        close_files();
        return ok;
    }
    if (path_exists(data_path_) && !force_delete_file(data_path_)) {
        USTD_LOG(ustd::log::kError, "down file log: resume function delete file falied: %s",
                 platform::log_name(data_path_).c_str());
    }
    map_file_.close();
    // Remembering that no map is left saves complete_switch a delete.
    map_absent_ = force_delete_file(map_path_);
    return false;
}

// Moves the present target to the data file's name, so that its blocks can be reused in place. If
// the move or the opening fails, it falls back to deleting the file and queueing every block;
// moved is then set to false, as there is no old content to compare. moved is not set to true
// here, so the caller must do that beforehand.
bool BaseDownFile::process_exection_file(std::vector<uint32_t>& fetch_list, uint64_t& byte_total,
                                         CPkgBlockBitSet& bitset, bool& moved) {
    // With both files open the move was done earlier; doing it again would replace the data file.
    if (data_file_.is_open() && map_file_.is_open()) return true;
    if (path_exists(local_path_)) {
        if (path_exists(data_path_) && !force_delete_file(data_path_)) {
            USTD_LOG(ustd::log::kError, "down file log: compare file idx rename[%s:%u] failed",
                     platform::log_name(data_path_).c_str(), static_cast<uint32_t>(errno));
            return false;
        }
        // A map cannot describe the file moved in now.
        if (path_exists(map_path_) && !force_delete_file(map_path_)) return false;
        try {
            rename_file(local_path_, data_path_);
        } catch (const FileError&) {
            if (force_delete_file(local_path_)) {
                USTD_LOG(ustd::log::kInfo, "down file log: file rename failed, delete file:%s",
                         platform::log_name(local_path_).c_str());
                moved = false;
                return calc_new_file(fetch_list, byte_total, bitset);
            }
            USTD_LOG(ustd::log::kError, "down file log: file rename failed and delete it failed:%s:%u",
                     platform::log_name(local_path_).c_str(), static_cast<uint32_t>(errno));
            return false;
        }
    }
    // If there was no target, this makes a new data file at its full length, or opens the one
    // already there.
    if (create_resume_file()) return true;
    if (path_exists(data_path_) && force_delete_file(data_path_)) {
        force_delete_file(map_path_);
        if (calc_new_file(fetch_list, byte_total, bitset)) {
            moved = false;
            return true;
        }
    }
    return false;
}

// Tries to create the file first, so that created reliably tells a new file from an existing one.
// The caller needs this to set the length, to start an empty map, and to delete on failure what it
// made itself.
bool BaseDownFile::open_data_file(bool& created) {
    created = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (data_file_.open(data_path_, DiskFile::Mode::kCreateNew)) {
            created = true;
            return true;
        }
        if (data_file_.last_error() == EEXIST) return data_file_.open(data_path_, DiskFile::Mode::kReadWrite);
        // Only a missing folder is worth a second try, and only once: after the folders are made,
        // another ENOENT is final.
        if (data_file_.last_error() != ENOENT || attempt != 0) return false;
        // The folders are made only when the data file's folder is not there.
        if (!is_folder(native_dir_) && !create_folders(native_dir_)) {
            USTD_LOG(ustd::log::kError, "Down file log: directory create failed: %s, %u",
                     platform::log_name(native_dir_).c_str(), static_cast<uint32_t>(errno));
            folder_failed_ = true;
            return false;
        }
        const std::string parent = native_parent(data_path_);
        if (!is_folder(parent) && !create_folders(parent)) {
            USTD_LOG(ustd::log::kError, "Down file log: parent directory create failed: %s, %u", parent.c_str(),
                     static_cast<uint32_t>(errno));
            folder_failed_ = true;
            return false;
        }
    }
    return false;
}

// True does not always mean that the map is open: with create_now false and no usable map it stays
// closed, and write_marks makes it when the first marks are due. created is set when the map was
// made here.
bool BaseDownFile::open_map_file(bool create_now, bool* created) {
    if (map_file_.is_open()) return true;
    // A map beside a data file made new in this run describes nothing in it: it starts empty.
    if (map_fresh_ || !map_file_.open(map_path_, DiskFile::Mode::kReadWrite)) {
        // Only a missing map may be replaced. With any other error a map may exist, and creating
        // one over it would lose its marks.
        if (!map_fresh_ && map_file_.last_error() != ENOENT) return false;
        if (!create_now) return true;
        if (!map_file_.open(map_path_, DiskFile::Mode::kCreate)) return false;
        if (created) *created = true;
    }
    map_fresh_ = false;
    map_absent_ = false;
    // Zero bytes mean "not written": a map of the full length from the start lets a resume
    // trust the blocks written before a crash.
    if (map_file_.length() != block_count_) map_file_.set_length(block_count_);
    return true;
}

// Opens the data file and, if map_now is set, the map as well. On failure code, if given, tells a
// full disk from other errors.
bool BaseDownFile::create_resume_file(int* code, bool map_now) {
    if (code) *code = kDownCodeFileError;
    folder_failed_ = false;
    bool data_created = false;
    bool map_created = false;
    // Deletes only what this call created; files that were there before may hold blocks from an
    // earlier run and are kept for a resume.
    auto undo = [&] {
        close_files();
        if (data_created) delete_file_no_follow(data_path_);
        if (map_created) delete_file_no_follow(map_path_);
    };
    try {
        const bool data_open = open_data_file(data_created);
        if (data_open && data_created) {
            // The one block of a one-block file sets its length as it is written; a crash before
            // that leaves a short data file, which a resume does not trust.
            if (block_count_ > 1) data_file_.set_new_length(new_item_.size());
            map_fresh_ = true;
        }
        if (!data_open || !open_map_file(map_now, &map_created)) {
            if (folder_failed_) return false;
            const int err = data_open ? map_file_.last_error() : data_file_.last_error();
            // A used-up quota is reported like a full disk.
            if (code && (err == ENOSPC || err == EDQUOT)) *code = kDownCodeDiskFull;
            USTD_LOG(ustd::log::kError, "Down file log: down file create failed: %s, %s, %u",
                     platform::log_name(data_path_).c_str(), platform::log_name(map_path_).c_str(),
                     static_cast<uint32_t>(err));
            undo();
            return false;
        }
        // False for a file that existed before: an old target moved in here may be longer than the
        // new version, and prepare_switch must then cut it.
        data_length_set_ = data_created;
        return true;
    } catch (const FileError& e) {
        if (code) *code = code_of(e);
        USTD_LOG(ustd::log::kError, "Down file log: catch down file create failed: %s, %s, %u",
                 platform::log_name(data_path_).c_str(), platform::log_name(map_path_).c_str(),
                 static_cast<uint32_t>(e.err()));
        undo();
        return false;
    }
}

// Queues every block of the file through the lists set by begin_queue. A stop also returns true,
// with only some of the blocks queued.
bool BaseDownFile::calc_new_file(std::vector<uint32_t>&, uint64_t&, CPkgBlockBitSet&) {
    for (uint32_t i = 0; i < block_count_; ++i) {
        if (is_stop()) {
            USTD_LOG(ustd::log::kInfo, "down file log: calc new file down cancel");
            return true;
        }
        queue_block(new_item_.first_block + i, block_size_of(new_item_.first_block + i));
    }
    return true;
}

// In an empty folder there is no temporary file, map or old target to deal with. The flags set
// here spare complete_switch two deletes and let check_file_invalid skip its look at the target.
bool BaseDownFile::calc_new_file_in_empty_folder(std::vector<uint32_t>& fetch_list, uint64_t& byte_total,
                                                 CPkgBlockBitSet& bitset) {
    finished_ = 0;
    temp_absent_ = true;
    map_absent_ = true;
    all_blocks_fetched_ = true;
    return calc_new_file(fetch_list, byte_total, bitset);
}

// The head parameter is not used here: queue_block fills the head that was given to begin_queue.
bool BaseDownFile::calc_new_file_predown(pkt::pkgidx::PkgPreIdxHead&, std::vector<uint32_t>& fetch_list,
                                         uint64_t& byte_total, CPkgBlockBitSet& bitset) {
    return calc_new_file(fetch_list, byte_total, bitset);
}

// The check gets raw pointers to this object's files and lists, and callbacks that capture this,
// so it must not outlive the object. The callers here keep it as a local variable. begin_queue
// must run first, as it also sets old_block_count_ to 0 when the old index does not cover the old
// item.
CheckSumFile BaseDownFile::make_check(DiskFile* data, DiskFile* map) {
    temp_absent_ = false;  // a check may leave its temporary file
    CheckSumFile::Setup s;
    s.first_block = new_item_.first_block;
    s.block_count = block_count_;
    s.old_first_block = old_first_block_;
    s.old_block_count = old_block_count_;
    s.last_block_size = last_block_size_;
    s.new_size = new_item_.size();
    s.old_size = old_item_.size();
    s.new_blocks = q_new_blocks_;
    s.old_blocks = q_old_blocks_;
    s.data = data;
    s.map = map;
    s.temp_path = temp_path_;
    s.is_stop = [this] { return is_stop(); };
    s.disk_busy = disk_busy_;
    s.sleep = sleep_;
    s.scan_pause_ms = scan_pause_ms_;
    s.queue = [this](uint32_t block, uint32_t bytes) { queue_block(block, bytes); };
    return CheckSumFile(std::move(s));
}

bool BaseDownFile::check_local_by_idx_crc() {
    CheckSumFile check = make_check(&data_file_, &map_file_);
    return check.check_crc();
}

// The second comparison runs only if the first one reports failure, on the same check object and
// the same open files.
bool BaseDownFile::check_local_by_check_sum() {
    CheckSumFile check = make_check(&data_file_, &map_file_);
    if (check.check_sum()) return true;
    return check.check_crc_by_compare_file_ex();
}

// Works on local_file_ and without a map: a predownload puts its blocks into separate data files,
// so there is nothing to mark for this target.
bool BaseDownFile::check_local_predown() {
    CheckSumFile check = make_check(&local_file_, nullptr);
    return check.check_sum_predown();
}

bool BaseDownFile::check_local_by_content() {
    CheckSumFile check = make_check(&data_file_, &map_file_);
    return check.check_crc_by_compare_file_ex();
}

// Takes a block only if it is still wanted and its length, CRC and both sums match the index, then
// moves it from fetch_map_ to pending_ and tries to flush. A refused block changes nothing, so it
// can be requested again. A duplicate is refused as not wanted, because its entry has already
// gone.
bool BaseDownFile::recv_block_data(BlockPacket packet, int& code) {
    // Copied because the packet is moved into pending_ further down, while the number is still
    // needed after that.
    const uint32_t id = packet.block_id;
    auto it = fetch_map_.find(id);
    if (it == fetch_map_.end()) {
        USTD_LOG(ustd::log::kWarning, "收到的数据[%u]异常(%s:%d)", id, new_item_.path.c_str(), static_cast<int>(id));
        code = kDownCodeNotWanted;
        return false;
    }
    const uint32_t want_length = block_size_of(id);
    if (packet.data.size() != want_length) {
        USTD_LOG(ustd::log::kWarning, "请求到的数据[%u]长度异常（%u:%u)", id, want_length,
                 static_cast<uint32_t>(packet.data.size()));
        code = kDownCodeBadBlock;
        return false;
    }
    // The length test comes first, so the sums are calculated over bytes the packet really holds.
    const BlockInfo got = pkt::pkgidx::make_block_info(packet.data.data(), want_length);
    if (got.crc != it->second.crc) {
        USTD_LOG(ustd::log::kWarning, "请求到的数据[%u]CRC异常（%u:%u)", id, it->second.crc, got.crc);
        code = kDownCodeBadBlock;
        return false;
    }
    if (got.sum1 != it->second.sum1 || got.sum2 != it->second.sum2) {
        USTD_LOG(ustd::log::kWarning, "请求到的数据[%u]checksum异常（%llu:%llu)", id,
                 static_cast<unsigned long long>((uint64_t{it->second.sum1} << 32) | it->second.sum2),
                 static_cast<unsigned long long>((uint64_t{got.sum1} << 32) | got.sum2));
        code = kDownCodeBadBlock;
        return false;
    }
    // Copied before the erase, which destroys the entry; it may be put back below.
    const BlockInfo entry = it->second;
    fetch_map_.erase(it);
    pending_[id] = std::move(packet);
    if (flush_blocks(code, false)) return true;
    // The block is now in both maps: its data stays pending for the next flush, and it may also be
    // fetched again. A later successful flush removes it from both.
    if (requeue_failed_flush_) fetch_map_[id] = entry;
    return false;
}

// Writes pending blocks, makes them durable and then marks them. Unforced, it waits until
// pending_threshold_ blocks are there or nothing is left to fetch: with a threshold of 4, three
// blocks wait, unless they are the last ones. Forced, it writes whatever is pending.
bool BaseDownFile::flush_blocks(int& code, bool force) {
    if (!force) {
        if (pending_.size() < pending_threshold_ && !fetch_map_.empty()) return true;
    } else if (finished()) {
        return true;
    }
    // While stopping nothing is written and nothing is dropped: the blocks stay pending and
    // the file is never switched in with blocks missing.
    if (is_stop()) return true;
    std::vector<uint32_t> written;
    written.reserve(pending_.size());
    uint64_t bytes = 0;
    for (const auto& [id, packet] : pending_) {
        // A stop between two writes: the rest stay pending, and only what was written is marked.
        if (is_stop()) break;
        // Blocks written before the failure stay pending and unmarked; the next flush writes the
        // same bytes to the same places again.
        if (!write_block(packet, code)) return false;
        written.push_back(id);
        bytes += packet.data.size();
    }
    if (batch_ != nullptr) return hand_to_batch(written, bytes, code);
    try {
        commit_blocks(written);
    } catch (const FileError& e) {
        code = code_of(e);
        USTD_LOG(ustd::log::kError, "DownFile FileName[%s] WriteBlock block_id=%d FileError=%d.",
                 new_item_.path.c_str(), written.empty() ? 0 : static_cast<int>(written.front()), e.err());
        return false;
    }
    // A block put back after a failed write is written now; it no longer needs fetching.
    for (uint32_t id : written) {
        pending_.erase(id);
        fetch_map_.erase(id);
    }
    if (fetch_map_.empty() && pending_.empty()) down_finish();
    return true;
}

// Gives the written blocks to the batch, which takes over the sync. They leave both maps now, but
// their marks or the final rename wait for on_durable.
bool BaseDownFile::hand_to_batch(const std::vector<uint32_t>& written, uint64_t bytes, int& code) {
    for (uint32_t id : written) {
        pending_.erase(id);
        fetch_map_.erase(id);
    }
    const bool complete = fetch_map_.empty() && pending_.empty();
    // With nothing written there is usually nothing to hand over. The exception is a complete file
    // the batch does not hold yet: it is added with an empty list, or it would not be switched in.
    if (written.empty() && (!complete || batch_->holds(this))) return true;
    if (complete) {
        // The length and time go into the same sync as the data, so that the rename after it
        // switches in a file whose whole content is durable.
        try {
            prepare_switch();
        } catch (const FileError& e) {
            code = code_of(e);
            USTD_LOG(ustd::log::kError, "DownFile FileName[%s] down_finish File Error=%d.", new_item_.path.c_str(),
                     e.err());
            return false;
        }
    }
    // The disk starts on larger writes now, while more arrive; the batch's sync then waits less.
    // A small file's bytes go with the batch's one sync instead of a call of their own.
    if (!written.empty() && bytes >= kWritebackFrom) {
        // The range runs from the lowest to the highest block written and may span blocks between
        // them that were not. In a file starting at block 10, blocks 12 and 14 give the range from
        // relative block 2 to the end of relative block 4.
        const auto [low, high] = std::minmax_element(written.begin(), written.end());
        const uint64_t begin = pkt::pkgidx::calc_block_offset(*low - new_item_.first_block);
        const uint64_t end = pkt::pkgidx::calc_block_offset(*high - new_item_.first_block) + block_size_of(*high);
        data_file_.start_writeback(begin, end - begin);
    }
    batch_->add(this, written, bytes, complete, ustd::Clock::tick_count());
    // Whole, it waits for the sync with no descriptor: a slow sync may hold thousands.
    if (complete) close_files();
    return true;
}

bool BaseDownFile::write_block(const BlockPacket& packet, int& code) {
    // The stop is looked at by the caller, once before each write: a block counted as
    // written here has been written.
    if (!check_file_invalid(code)) return false;
    try {
        write_block_to_file(packet);
    } catch (const FileError& e) {
        code = code_of(e);
        USTD_LOG(ustd::log::kError, "DownFile FileName[%s] WriteBlock block_id=%d FileError=%d.",
                 new_item_.path.c_str(), static_cast<int>(packet.block_id), e.err());
        return false;
    }
    return true;
}

// Block numbers count through the whole package, so the file's first block is subtracted: block 12
// of a file starting at 10 goes to the offset of its third block.
uint32_t BaseDownFile::write_block_to_file(const BlockPacket& packet) {
    data_file_.seek(pkt::pkgidx::calc_block_offset(packet.block_id - new_item_.first_block));
    data_file_.write(packet.data.data(), packet.data.size());
    return packet.block_id;
}

// The sync must come before the marks. In the other order a crash could keep the mark and lose the
// data, and resume_broken would then skip a block that is not there.
void BaseDownFile::commit_blocks(const std::vector<uint32_t>& written) {
    if (written.empty()) return;
    data_file_.sync();
    write_marks(written);
}

// Opens or creates the map if needed and throws FileError on failure. The data of these blocks
// must already be durable. The map itself is not synced: a lost mark only means that the block is
// fetched again.
void BaseDownFile::write_marks(const std::vector<uint32_t>& written) {
    if (written.empty()) return;
    if (!map_file_.is_open() && !open_map_file(true, nullptr)) {
        throw FileError("open " + map_path_, map_file_.last_error());
    }
    std::vector<uint32_t> sorted = written;
    std::sort(sorted.begin(), sorted.end());
    // Map bytes of consecutive blocks go out in one write.
    size_t k = 0;
    while (k < sorted.size()) {
        size_t end = k + 1;
        while (end < sorted.size() && sorted[end] == sorted[end - 1] + 1) ++end;
        // One run of consecutive blocks: with first_block 10, blocks 12, 13 and 15 give a write of
        // two bytes at 2 and one of a single byte at 5.
        const std::string ones(end - k, kMapWritten);
        map_file_.seek(sorted[k] - new_item_.first_block);
        map_file_.write(ones.data(), ones.size());
        k = end;
    }
}

// Opens the file again if needed, since a complete file is closed when it is handed to the batch.
// The handle still belongs to data_file_; -1 means that it could not be opened.
int BaseDownFile::data_handle() {
    if (!data_file_.is_open() && !data_file_.open(data_path_, DiskFile::Mode::kReadWrite)) return -1;
    return data_file_.handle();
}

// Second half of hand_to_batch, to be called once the data is synced. An unfinished file gets its
// marks. A finishing one is renamed without them, because its map is deleted anyway. finished_ is
// set only after the rename has succeeded.
bool BaseDownFile::on_durable(const std::vector<uint32_t>& blocks, bool finishing) {
    try {
        if (!finishing) {
            write_marks(blocks);
            return true;
        }
        complete_switch();
    } catch (const FileError& e) {
        close_files();
        USTD_LOG(ustd::log::kError, "DownFile FileName[%s] %s File Error=%d.", new_item_.path.c_str(),
                 finishing ? "down_finish" : "WriteBlock", e.err());
        return false;
    }
    finished_ = 1;
    last_use_tick_ = ustd::Clock::tick_count();
    return true;
}

// Makes sure the data file is open for writing before each block. load_block may have opened it
// for reading only; it is then closed and opened again here. If a target exists as well, this also
// decides which of the two files is carried on.
bool BaseDownFile::check_file_invalid(int& code) {
    // The map opens with the first marks (write_marks).
    if (data_file_.writable()) return true;
    data_file_.close();
    map_file_.close();
    // A file fetched whole reuses nothing of a target that appeared since: the switch-in
    // replaces it.
    if (!all_blocks_fetched_ && path_exists(local_path_)) {
        if (path_exists(data_path_)) {
            // The data file is what the blocks still to fetch were planned against: it wins.
            if (!force_delete_file(local_path_)) {
                code = kDownCodeFileError;
                USTD_LOG(ustd::log::kError,
                         "DownFile FileName[%s] check_file_invalid  force_delete_file FileError=%d.",
                         platform::log_name(local_path_).c_str(), errno);
                return false;
            }
        } else {
            try {
                // The target is about to become the data file, and an old map would mark blocks in
                // it that were written to a different file.
                if (path_exists(map_path_) && !force_delete_file(map_path_)) {
                    code = kDownCodeFileError;
                    USTD_LOG(ustd::log::kError, "down file log: write_block rename[%s] failed",
                             platform::log_name(local_path_).c_str());
                    return false;
                }
                rename_file(local_path_, data_path_);
            } catch (const FileError& e) {
                code = code_of(e);
                USTD_LOG(ustd::log::kError, "DownFile FileName[%s] check_file_invalid  Rename FileError=%d.",
                         platform::log_name(local_path_).c_str(), e.err());
                return false;
            }
        }
    }
    int create_code = kDownCodeFileError;
    // Without map_now a missing map is not created yet, so a file that completes in its first
    // batch may need none at all.
    if (!create_resume_file(&create_code, false)) {
        code = create_code;
        return false;
    }
    return true;
}

// Gives the data file its final length and write time. It must come after the last block, since a
// later write would change the time, and before the sync that precedes the rename. Throws
// FileError.
void BaseDownFile::prepare_switch() {
    if (!data_file_.writable() && !data_file_.open(data_path_, DiskFile::Mode::kReadWrite)) {
        throw FileError("open " + data_path_, data_file_.last_error());
    }
    // A data file made in this run has had its length from the start.
    if (!data_length_set_) data_file_.set_length(new_item_.size());
    data_file_.set_write_time((uint64_t{new_item_.write_time_high} << 32) | new_item_.write_time_low);
}

// Puts the data file in place of the target and must run only after its content, length and time
// are durable. The map is deleted after the rename: if it went first, a crash in between would
// leave a data file without a map, which a resume has to compare block by block.
void BaseDownFile::complete_switch() {
    close_files();
    if (!temp_absent_) force_delete_file(temp_path_);
    rename_file(data_path_, local_path_);
    if (!map_absent_) force_delete_file(map_path_);
    data_length_set_ = false;
}

// Finishes a file without a batch. If there is no data file, the target itself is the finished
// content, and only its length and time are corrected. Throws FileError, which down_finish
// catches.
void BaseDownFile::switch_in() {
    if (path_exists(data_path_)) {
        // Length and time first, made durable, then one rename over the old target: a crash
        // leaves either the data file or the finished file, never a half switch.
        close_files();
        prepare_switch();
        // fsync, not fdatasync: the write time must be durable before the rename too.
        data_file_.sync_all();
        complete_switch();
        return;
    }
    if (path_exists(temp_path_)) force_delete_file(temp_path_);
    if (path_exists(map_path_)) force_delete_file(map_path_);
    if (!data_file_.open(local_path_, DiskFile::Mode::kReadWrite)) {
        throw FileError("open " + local_path_, data_file_.last_error());
    }
    data_file_.set_length(new_item_.size());
    data_file_.set_write_time((uint64_t{new_item_.write_time_high} << 32) | new_item_.write_time_low);
    data_file_.close();
}

// Refuses while blocks are still pending or to be fetched. Calling it again after success does no
// harm and returns true.
bool BaseDownFile::down_finish() {
    if (!pending_.empty() || !fetch_map_.empty()) {
        USTD_LOG(ustd::log::kError, "DownFile down_finish error(%s) map not empty", new_item_.path.c_str());
        return false;
    }
    if (finished()) return true;
    // Held in the batch: the batch's sync and switch finish it, with the others held there.
    if (batch_ != nullptr && batch_->holds(this)) return batch_->commit() && finished();
    try {
        close_files();
        switch_in();
        close_files();
    } catch (const FileError& e) {
        close_files();
        USTD_LOG(ustd::log::kError, "DownFile FileName[%s] down_finish File Error=%d.", new_item_.path.c_str(),
                 e.err());
        return false;
    }
    finished_ = 1;
    last_use_tick_ = ustd::Clock::tick_count();
    return true;
}

// Reads one block from memory if it is pending, otherwise from disk. False means that it is not
// here yet, not part of this file, or not readable; the buffer may have been resized by then.
bool BaseDownFile::load_block(uint32_t block_id, std::vector<char>& buffer) {
    last_use_tick_ = ustd::Clock::tick_count();
    auto pending = pending_.find(block_id);
    if (pending != pending_.end()) {
        buffer = pending->second.data;
        return true;
    }
    // Pending blocks were looked up first, since a block put back after a failed write is in both
    // maps and its data is still in memory.
    if (fetch_map_.count(block_id) != 0) return false;
    // A peer's number: only blocks of this file are read.
    if (block_id < new_item_.first_block || block_id - new_item_.first_block >= block_count_ || !path_ok_) {
        return false;
    }
    try {
        buffer.resize(block_size_of(block_id));
        if (!data_file_.is_open()) {
            // Until the file is finished its blocks are in the data file, if there is one; after
            // the rename they are under the target's name.
            const std::string& path = !finished() && path_exists(data_path_) ? data_path_ : local_path_;
            if (!data_file_.open(path, DiskFile::Mode::kRead)) {
                USTD_LOG(ustd::log::kError, "load_block error open failed, %s:%u",
                         platform::log_name(path).c_str(), static_cast<uint32_t>(data_file_.last_error()));
                return false;
            }
        }
        data_file_.seek(pkt::pkgidx::calc_block_offset(block_id - new_item_.first_block));
        // A short read counts as failure, so a partly filled buffer is not reported as a block.
        if (data_file_.read(buffer.data(), buffer.size()) != buffer.size()) return false;
        return true;
    } catch (const FileError&) {
        USTD_LOG(ustd::log::kError, "DownFile FileName[%s] LoadBlock Error block_id=%d", new_item_.path.c_str(),
                 static_cast<int>(block_id));
        return false;
    }
}

}  // namespace down
