// The predownload: its comparison, its index and tag file, and its blocks taken into a download.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "down/DownTask.h"
#include "down/PackageFolder.h"
#include "down/PreDownFile.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "platform/native_name.h"
#include "platform/path_guard.h"
#include "ustd/log.h"

namespace down {

namespace fs = std::filesystem;

// Prepares a predownload: it first tries to resume from the index and tag file already in the
// folder, and compares every file entry only when that fails. Either way predown_index_, bits_ and
// the block counts in info_ are filled before the steps below use them. Returns false when an
// entry cannot be compared or when middle_accepts turns the byte count down.
bool DownTask::process_prepare_down_predown(std::string& message) {
    set_status(kTaskComparingPredown);
    uint64_t bytes_to_fetch = 0;
    if (!process_prepare_down_predown_resume_file(bytes_to_fetch)) {
        bytes_to_fetch = 0;
        if (!process_prepare_down_for_file(message, bytes_to_fetch)) return false;
    }
    // middle_accepts has its say before the status moves to predownloading, before the data files
    // are set up and before the index and tag are written.
    if (!middle_accepts(bytes_to_fetch, message)) return false;
    uint32_t to_fetch = 0;
    {
        std::lock_guard<std::mutex> guard(info_mutex_);
        info_.bytes_to_fetch = bytes_to_fetch;
        info_.bytes_left = bytes_to_fetch;
        info_.status = kTaskPredownloading;
        // Copied out while the lock is held, so that the test and the log line below need no
        // second lock.
        to_fetch = info_.blocks_to_fetch;
    }
    const uint32_t last = reset_block_order();
    if (to_fetch != 0) {
        // One PreDownFile per data file of the index, keyed by the number of its first block. With
        // nothing left to fetch none is set up, but the index and tag are still saved.
        for (const auto& record : predown_index_.data_files) {
            auto file = std::make_unique<PreDownFile>(drives_);
            if (file_sleep_) file->set_sleep(file_sleep_);
            file->set_predown_data_file(record, predown_path_, bits_);
            files_[record.first_block] = std::move(file);
        }
    }
    // A later start can resume only when it finds both the index and the tag, so both are written
    // here, before the fetched blocks come in.
    save_new_pre_index();
    save_predown_tag(bits_);
    USTD_LOG(ustd::log::kInfo, "down file log: [%u:%u]need down block count:%u:%u", pkg_id_, version_,
             to_fetch, last);
    return true;
}

// Takes up an earlier predownload without comparing files again. The saved index must name the
// same package, version and index CRC as new_index_, and the tag must load into bits_; otherwise
// the folder is deleted and false sends the caller to the full comparison. On success
// predown_index_ and bits_ hold the saved state and bytes_to_fetch has grown by the blocks still
// absent.
bool DownTask::process_prepare_down_predown_resume_file(uint64_t& bytes_to_fetch) {
    const bool index_ok = load_pre_index(predown_index_);
    // The tag is tried only after the index has loaded, and one without the other is of no use:
    // the index says where a block lies, the tag whether it has arrived.
    const bool tag_ok = index_ok && load_predown_tag(bits_);
    if (!index_ok || !tag_ok) {
        const bool deleted = delete_predown_folder();
        USTD_LOG(ustd::log::kInfo, "down file log: delete predown dir:[%u:%u:%u]%s:%s", pkg_id_, version_, 0u,
                 predown_path_.c_str(), deleted ? "True" : "False");
        return false;
    }
    // The CRC catches an index that was rebuilt under the same package and version numbers, whose
    // block numbers might mean other content.
    if (predown_index_.package_id != pkg_id_ || predown_index_.version != version_ ||
        predown_index_.index_crc != new_index_.index_crc) {
        const bool deleted = delete_predown_folder();
        USTD_LOG(ustd::log::kInfo, "down file log: delete predown dir:predown:[%u:%u] [%u:%u:%u]%s:%s",
                 predown_index_.package_id, predown_index_.version, pkg_id_, version_, 0u,
                 predown_path_.c_str(), deleted ? "True" : "False");
        return false;
    }
    std::lock_guard<std::mutex> guard(info_mutex_);
    info_.total_blocks = 0;
    info_.file_count = static_cast<uint32_t>(predown_index_.data_files.size());
    for (const auto& record : predown_index_.data_files) {
        ++info_.files_compared;
        for (const auto& [block, length] : stored_block_lengths(record)) {
            // A set bit means the block is already stored, so only clear bits count. With lengths
            // of 100, 150 and 150 and only the first bit set, this adds two blocks and 300 bytes.
            if (bits_.TestBlock(block)) continue;
            ++info_.blocks_left;
            ++info_.blocks_to_fetch;
            bytes_to_fetch += length;
        }
    }
    return true;
}

// Compares each entry of the new index with its old counterpart and builds a fresh predown_index_
// and bits_ on the way. calc_down gets both block lists and hands back the blocks to fetch, whose
// number is added to info_. The first entry that fails ends the comparison with false.
bool DownTask::process_prepare_down_for_file(std::string& message, uint64_t& bytes_to_fetch) {
    {
        std::lock_guard<std::mutex> guard(info_mutex_);
        info_.total_blocks = static_cast<uint32_t>(new_index_.blocks.size());
        info_.file_count = static_cast<uint32_t>(new_index_.entries.size());
        info_.files_compared = info_.blocks_to_fetch = info_.blocks_left = 0;
        info_.total_bytes = 0;
    }
    // One bit per block of the new index; load_predown_tag sizes a saved tag by the same count.
    bits_.Init(static_cast<uint32_t>(new_index_.blocks.size()));
    load_old_index();
    // Cleared first, since a failed resume may have left a loaded index here. The three values
    // copied next are the ones the resume and the conversion check later.
    predown_index_ = {};
    predown_index_.package_id = new_index_.package_id;
    predown_index_.version = new_index_.version;
    predown_index_.index_crc = new_index_.index_crc;
    for (const auto& entry : new_index_.entries) {
        const pkt::pkgidx::PkgIdxFileInfo* old = nullptr;
        if (!enter_entry(entry, old)) return false;
        PreDownFile file(drives_);
        // Declared after file and so destroyed before it: the slot never outlives the object it
        // points to, on the early returns as well.
        const CurrentFileSlot slot(*this, &file);
        if (file_sleep_) file.set_sleep(file_sleep_);
        file.init_file_info(entry, old, pkg_path_, predown_path_);
        std::vector<uint32_t> fetch;
        const bool ok = file.calc_down(predown_index_, new_index_.blocks, old_index_.blocks, fetch,
                                       bytes_to_fetch, bits_, down_type_);
        file.close_files();
        if (!ok) {
            return compare_failed("预下载文件对比失败:%s错误码:%u", entry.path, message);
        }
        // Locked once per entry and only after the comparison, so that info_ can be read between
        // files while the disk work runs without the lock.
        std::lock_guard<std::mutex> guard(info_mutex_);
        ++info_.files_compared;
        info_.blocks_to_fetch += static_cast<uint32_t>(fetch.size());
        info_.blocks_left += static_cast<uint32_t>(fetch.size());
    }
    return true;
}

// Works out block lengths, which are not stored, from the offsets. Offsets 0, 100 and 250 with
// bytes_stored 400 give lengths 100, 150 and 150. The result is in offset order, not in the order
// of the record.
std::vector<std::pair<uint32_t, uint32_t>> DownTask::stored_block_lengths(
    const pkt::pkgidx::PkgPreIdxDataFile& record) {
    // Blocks lie back to back in their data file: each runs to the next offset, the last to the
    // bytes stored. An entry without a length of the block rule is left out.
    std::vector<const pkt::pkgidx::PkgPreIdxBlock*> by_offset;
    for (const auto& b : record.blocks) by_offset.push_back(&b);
    std::stable_sort(by_offset.begin(), by_offset.end(),
                     [](auto* a, auto* b) { return a->offset < b->offset; });
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t k = 0; k < by_offset.size(); ++k) {
        const uint64_t begin = by_offset[k]->offset;
        const uint64_t end = k + 1 < by_offset.size() ? by_offset[k + 1]->offset : record.bytes_stored;
        // The first test also keeps the subtraction from wrapping. Of two entries at the same
        // offset the earlier one has no length and is dropped; a last entry at or past
        // bytes_stored is dropped too.
        if (end <= begin || end - begin > pkt::pkgidx::kPkgIdxMaxBlockLength) continue;
        out.emplace_back(by_offset[k]->block_number, static_cast<uint32_t>(end - begin));
    }
    return out;
}

// Feeds the blocks of a finished or partial predownload into a normal download, through the same
// on_recv_block_data_pkt that takes received blocks. The folder is deleted once all data files
// have been gone through, or at once when its index or tag cannot serve this version. A cancel, a
// failed read or a download with no blocks left returns early and leaves the folder in place.
void DownTask::convert_predown_file_to_local_file() {
    if (down_type_ == kDownPredown || local_sync_) return;
    const std::string folder = native(predown_path_);
    std::error_code ec;
    // No predownload at all is the common case: nothing to load, nothing to log.
    if (folder.empty() || !fs::exists(folder, ec)) return;
    pkt::pkgidx::PkgPreIdxHead pre;
    // An unreadable index, another package or an older version is of no use to this task. With
    // version_ 7, a predownload of 6 is deleted here, while one of 8 falls to the next test and is
    // kept for a later update.
    if (!load_pre_index(pre) || pre.package_id != pkg_id_ || pre.version < version_) {
        const bool deleted = delete_predown_folder();
        USTD_LOG(ustd::log::kInfo,
                 "down file log: convert_predown_file_to_local_file: load error deletedir:%s:%s:%u",
                 predown_path_.c_str(), deleted ? "True" : "False", pre.version);
        return;
    }
    if (pre.version > version_) {
        USTD_LOG(ustd::log::kInfo, "down file log: no need convert_predown_file_to_local_file:%s:%u:%u",
                 predown_path_.c_str(), pre.version, version_);
        return;
    }
    // Same version but another index: block numbers could point to other content, so nothing is
    // taken over.
    if (pre.index_crc != new_index_.index_crc) {
        const bool deleted = delete_predown_folder();
        USTD_LOG(ustd::log::kInfo,
                 "down file log: convert_predown_file_to_local_file failed:crc not same. deletedir:%s:%s:%u",
                 predown_path_.c_str(), deleted ? "True" : "False", pre.version);
        return;
    }
    CPkgBlockBitSet held;
    if (!load_predown_tag(held)) {
        const bool deleted = delete_predown_folder();
        USTD_LOG(ustd::log::kInfo,
                 "down file log: convert_predown_file_to_local_file failed:load tag file failed. "
                 "deletedir:%s:%s:%u",
                 predown_path_.c_str(), deleted ? "True" : "False", pre.version);
        return;
    }
    // Upper limit of one read and the size of the buffer. It must not be less than
    // kPkgIdxMaxBlockLength, because a run takes its first block whole, whatever its length.
    constexpr uint32_t kRunBytes = 1048576;
    std::vector<char> buffer(kRunBytes);
    for (const auto& record : pre.data_files) {
        if (cancel_.load()) return;
        // Data files lie directly in the predownload folder.
        if (record.name.empty() || record.name.find_first_of("\\/") != std::string::npos ||
            record.name == "." || record.name == "..") {
            USTD_LOG(ustd::log::kError, "down file log: predownload data file name refused: %s",
                     record.name.c_str());
            continue;
        }
        std::string path, reason;
        if (!platform::confine_native(folder, record.name, &path, &reason)) {
            USTD_LOG(ustd::log::kError, "down file log: predownload data file name refused: %s (%s)",
                     platform::escaped_name(record.name).c_str(), reason.c_str());
            continue;
        }
        // symlink_status does not follow links, so a link in place of a data file is skipped like
        // a missing file.
        if (!fs::is_regular_file(fs::symlink_status(path, ec))) continue;
        DiskFile data;
        if (!data.open(path, DiskFile::Mode::kRead)) {
            USTD_LOG(ustd::log::kError,
                     "down file log: convert_predown_file_to_local_file file open failed[%u:%u:%u]", pkg_id_,
                     version_, static_cast<unsigned>(data.last_error()));
            continue;
        }
        uint64_t file_size = 0;
        try {
            file_size = data.length();
        } catch (const FileError&) {
            continue;
        }
        // Runs of consecutive present blocks, read at most 1 MiB at a time.
        std::vector<std::pair<uint32_t, uint32_t>> run;  // block, length
        uint64_t run_start = 0, run_bytes = 0;
        // Reads the collected run with one seek and one read, then hands its blocks over one by
        // one. False means stop the whole conversion: a read that failed or came up short, no
        // blocks left to fetch, or a cancel. An empty run counts as success, so callers need not
        // check for it.
        auto feed_run = [&]() -> bool {
            if (run.empty()) return true;
            try {
                data.seek(run_start);
                if (data.read(buffer.data(), static_cast<size_t>(run_bytes)) != run_bytes) return false;
            } catch (const FileError&) {
                return false;
            }
            uint64_t at = 0;
            for (const auto& [block, length] : run) {
                {
                    // The lock covers only this look at the counter and is released before the
                    // block is handed over.
                    std::lock_guard<std::mutex> guard(info_mutex_);
                    if (info_.blocks_left == 0) return false;
                }
                pkt::down::QueryBlockAck ack;
                ack.block_index = block;
                ack.data.assign(buffer.data() + at, buffer.data() + at + length);
                uint32_t code = 0;
                on_recv_block_data_pkt(kRecvPredown, ack, code);
                at += length;
            }
            run.clear();
            run_bytes = 0;
            return !cancel_.load();
        };
        std::vector<const pkt::pkgidx::PkgPreIdxBlock*> by_offset;
        for (const auto& b : record.blocks) by_offset.push_back(&b);
        // Offset order is what lets neighbours join into a run, and it lets the loop stop at the
        // first offset past the end of the file.
        std::stable_sort(by_offset.begin(), by_offset.end(),
                         [](auto* a, auto* b) { return a->offset < b->offset; });
        const auto lengths = stored_block_lengths(record);
        std::map<uint32_t, uint32_t> length_of(lengths.begin(), lengths.end());
        bool go_on = true;
        for (const auto* b : by_offset) {
            if (b->offset >= file_size) break;
            auto length = length_of.find(b->block_number);
            // A block counts as present when it has a usable length, its tag bit is set and it
            // ends within the file. The last test leaves out a block cut off by a data file
            // shorter than its index says.
            const bool present = length != length_of.end() && held.TestBlock(b->block_number) &&
                                 b->block_number < held.block_count() &&
                                 b->offset + length->second <= file_size;
            const bool adjoins = !run.empty() && run_start + run_bytes == b->offset;
            // The run is fed before a gap, before an absent block and before it would outgrow the
            // buffer. A run of 1,000,000 bytes followed by a block of 65,536 would reach
            // 1,065,536, above 1,048,576, so the run is read first and the block starts a new one.
            if (!present || !adjoins || run_bytes + (present ? length->second : 0) > kRunBytes) {
                if (!(go_on = feed_run())) break;
            }
            if (!present) continue;
            if (run.empty()) run_start = b->offset;
            run.emplace_back(b->block_number, length->second);
            run_bytes += length->second;
        }
        // The loop feeds a run only when a later block forces it, so the last run is still waiting
        // here.
        if (go_on) go_on = feed_run();
        if (!go_on) return;
    }
    const bool deleted = delete_predown_folder();
    USTD_LOG(ustd::log::kInfo,
             "down file log: convert_predown_file_to_local_file: conver predown success deletedir:%s:%s:%u",
             predown_path_.c_str(), deleted ? "True" : "False", 0u);
}

// The package, version and index CRC are part of the name, so a tag saved for another index is
// simply not found. new_index_ must be loaded before this is called. An empty native path gives an
// empty result, which the load and save below take as no tag.
std::string DownTask::predown_tag_path() const {
    const std::string folder = native(predown_path_);
    if (folder.empty()) return {};
    char name[96];
    // Three numbers of at most ten digits and the fixed text come to 46 characters, well within
    // the buffer.
    std::snprintf(name, sizeof name, "cypredown_%u_%u_%u.nm#", pkg_id_, version_, new_index_.index_crc);
    return folder + "/" + name;
}

// Reads the whole tag file into the bit set, sized by the block count of new_index_. Returns false
// when there is no folder, no file, or SetBlockData does not take the bytes.
bool DownTask::load_predown_tag(CPkgBlockBitSet& bitset) const {
    const std::string path = predown_tag_path();
    if (path.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bitset.SetBlockData(static_cast<uint32_t>(new_index_.blocks.size()), bytes.data(),
                               static_cast<uint32_t>(bytes.size()));
}

// Writes the bits of the blocks held, for a predownload task only; a normal download that reads
// the tag never rewrites it.
void DownTask::save_predown_tag(const CPkgBlockBitSet& bitset) const {
    if (down_type_ != kDownPredown) return;
    const std::string path = predown_tag_path();
    if (path.empty()) return;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    // Written beside and renamed over, so a cut-off write never leaves a short tag file.
    const std::string temp = path + ".tmp";
    {
        // The stream lives in its own block so that it is closed, and its buffer written out,
        // before the rename.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bitset.bytes().data()),
                  static_cast<std::streamsize>(bitset.bytes().size()));
        // Catches a failed open as well, since writing to an unopened stream sets its fail state.
        // The tag from before, if there is one, stays as it was.
        if (!out) {
            USTD_LOG(ustd::log::kError, "down file log: predownload tag not written: %s",
                     platform::log_name(path).c_str());
            return;
        }
    }
    fs::rename(temp, path, ec);
}

bool DownTask::save_new_pre_index() const {
    const std::string folder = native(predown_path_);
    if (folder.empty()) return false;
    std::error_code ec;
    // An error here is not looked at: without the folder the save below fails and reports it.
    fs::create_directories(folder, ec);
    const std::string path = folder + "/" + pkt::pkgidx::kPkgPreIdxFileName;
    if (!pkt::pkgidx::save_pkg_idx_ex(path, predown_index_)) {
        USTD_LOG(ustd::log::kError, "写入索引失败(%s)", platform::log_name(path).c_str());
        return false;
    }
    return true;
}

// Loads the saved index into head and tells only whether that worked; whether it fits this package
// and version is for the caller to check.
bool DownTask::load_pre_index(pkt::pkgidx::PkgPreIdxHead& head) const {
    const std::string folder = native(predown_path_);
    const std::string path = folder + "/" + pkt::pkgidx::kPkgPreIdxFileName;
    pkt::pkgidx::PkgIdxError error = pkt::pkgidx::PkgIdxError::kNone;
    if (folder.empty() || !pkt::pkgidx::load_pkg_idx_ex(path, head, &error)) {
        // The caller deletes the predownload folder and says so: its blocks are fetched again.
        USTD_LOG(error == pkt::pkgidx::PkgIdxError::kFileMissing ? ustd::log::kDebug : ustd::log::kWarning,
                 "[%u:%u] predownload index %s unusable (%s)", pkg_id_, version_, platform::log_name(path).c_str(),
                 pkt::pkgidx::pkg_idx_error_text(error));
        return false;
    }
    return true;
}

// Removes the predownload folder; true means it is gone or was never there. It is refused, with
// false, when the native path is empty or PackageFolder does not accept the folder for cleaning.
bool DownTask::delete_predown_folder() const {
    const std::string folder = native(predown_path_);
    if (folder.empty()) return false;
    std::error_code ec;
    // Looks at the path itself rather than at a link's target, so a dangling link still counts as
    // there.
    if (!fs::exists(fs::symlink_status(folder, ec))) return true;
    std::string drive_root;
    // The first character of predown_path_ is its drive letter, from which drive_map gives the
    // root that PackageFolder checks the folder against.
    if (!predown_path_.empty()) drives_->drive_root(predown_path_[0], &drive_root);
    PackageFolder target(folder, drive_root);
    if (!target.safe_to_clean()) {
        USTD_LOG(ustd::log::kError, "down file log: predownload folder not deleted: %s",
                 predown_path_.c_str());
        return false;
    }
    return target.remove({folder, true});
}

}  // namespace down
