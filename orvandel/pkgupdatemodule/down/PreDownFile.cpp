/*
 * Plans and stores a package version that is fetched ahead of its use. For comparison, calc_down
 * checks the item and queues it, then calc_down_predown chooses between an unchanged file, a new
 * file and a block-by-block check of the local one. For receiving, set_predown_data_file turns a
 * stored record into maps of lengths, offsets and checksums by block number. check_file_invalid
 * must then open the data file before write_block_to_file uses those offsets, and commit_blocks
 * syncs what was written.
 */
#include "down/PreDownFile.h"

#include <algorithm>
#include <cerrno>

#include "platform/native_name.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace down {

PreDownFile::~PreDownFile() { close_files(); }

bool PreDownFile::calc_down(pkt::pkgidx::PkgPreIdxHead& predown, const BlockList& new_blocks,
                            const BlockList& old_blocks, std::vector<uint32_t>& fetch_list, uint64_t& byte_total,
                            CPkgBlockBitSet& bitset, uint32_t) {
    if (!path_ok_) return false;
    // Folders pass without the block check. For other items the numbers are checked before
    // begin_queue or the comparison uses them.
    if (new_item_.kind != pkt::pkgidx::kPkgIdxFolder && !item_blocks_valid(new_blocks)) {
        USTD_LOG(ustd::log::kError, "Down file log: item blocks outside the index: %s", new_item_.path.c_str());
        return false;
    }
    begin_queue(new_blocks, old_blocks, fetch_list, byte_total, bitset, &predown);
    return calc_down_predown(predown, new_blocks, old_blocks, fetch_list, byte_total, bitset);
}

bool PreDownFile::calc_down_predown(pkt::pkgidx::PkgPreIdxHead& predown, const BlockList&, const BlockList&,
                                    std::vector<uint32_t>& fetch_list, uint64_t& byte_total,
                                    CPkgBlockBitSet& bitset) {
    if (new_item_.kind == pkt::pkgidx::kPkgIdxFolder || new_item_.size() == 0) return true;
    try {
        // An unchanged file adds nothing to fetch_list here and leaves finished_ as it was.
        if (!is_file_changed()) {
            close_files();
            return true;
        }
        finished_ = 0;
        // Without a local file there is nothing to compare, so this branch comes before the open.
        if (!path_exists(local_path_)) return calc_new_file_predown(predown, fetch_list, byte_total, bitset);
        // A stop noticed before the open returns true with no comparison made; when the check
        // itself fails, the result is false and the log tells whether a stop was the cause.
        if (is_stop()) return true;
        if (!local_file_.is_open() && !local_file_.open(local_path_, DiskFile::Mode::kRead)) {
            throw FileError("open " + local_path_, local_file_.last_error());
        }
        const bool ok = check_local_predown();
        close_files();
        if (!ok) {
            USTD_LOG(ustd::log::kError, "Down file log: [PreDownFile]calc_down_predown: %s",
                     is_stop() ? "暂停" : "非暂停");
            return false;
        }
        return true;
    } catch (const FileError& e) {
        // The error number travels in the exception, so closing the files first does not lose it
        // for the log.
        close_files();
        USTD_LOG(ustd::log::kError, "Down file log: [PreDownFile]文件操作异常(%s:%u)",
                 platform::log_name(local_path_).c_str(), static_cast<uint32_t>(e.err()));
        return false;
    }
}

void PreDownFile::set_predown_data_file(const pkt::pkgidx::PkgPreIdxDataFile& record, const std::string& folder,
                                        const CPkgBlockBitSet& bitset) {
    // Blocks lie back to back in the data file: each runs to the next offset, the last to the
    // bytes stored. A record whose offsets do not make a block length of the block rule is
    // refused block by block, so no stored number sizes a write.
    std::vector<const pkt::pkgidx::PkgPreIdxBlock*> by_offset;
    // Pointers are sorted instead of the records, which leaves the caller's const record in its
    // own order.
    for (const auto& b : record.blocks) by_offset.push_back(&b);
    std::sort(by_offset.begin(), by_offset.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
    for (size_t k = 0; k < by_offset.size(); ++k) {
        const auto& b = *by_offset[k];
        // With offsets 0, 1000 and 1500 and 1800 bytes stored, the lengths come out as 1000, 500
        // and 300.
        const uint64_t end = k + 1 < by_offset.size() ? by_offset[k + 1]->offset : record.bytes_stored;
        // The first test also keeps the unsigned subtraction from wrapping. Of two blocks with the
        // same offset, the one sorted first gets length zero and is refused.
        if (end <= b.offset || end - b.offset > pkt::pkgidx::kPkgIdxMaxBlockLength) {
            USTD_LOG(ustd::log::kError, "down file log:  [PreDownFile] block[%u] has no valid length in %s",
                     b.block_number, record.name.c_str());
            continue;
        }
        // Lengths are kept for held blocks too, while offsets and checksums are kept just for
        // missing ones.
        length_map_[b.block_number] = static_cast<uint32_t>(end - b.offset);
        // Without a bit array all blocks count as missing. With one, a block number beyond its
        // range is not looked up and is not fetched.
        const bool missing =
            !bitset.has_array() || (b.block_number < bitset.block_count() && !bitset.TestBlock(b.block_number));
        if (!missing) continue;
        offset_map_[b.block_number] = b.offset;
        fetch_map_[b.block_number] = BlockInfo{b.sum1, b.sum2, b.crc};
    }
    // The object now stands for the data file as a whole: its item is rebuilt from the record,
    // with the stored byte count as its size.
    new_item_ = pkt::pkgidx::PkgIdxFileInfo{};
    new_item_.kind = pkt::pkgidx::kPkgIdxFile;
    new_item_.path = record.name;
    new_item_.set_size(record.bytes_stored);
    new_item_.first_block = record.first_block;
    package_dir_ = folder;
    finished_ = fetch_map_.empty() ? 1 : 0;
    // The data file is written under its own name, so both paths are the same. They are set equal
    // only if the name resolves inside the folder settings given.
    if (resolve_paths(folder, record.name)) data_path_ = local_path_;
}

uint32_t PreDownFile::write_block_to_file(const BlockPacket& packet) {
    auto it = offset_map_.find(packet.block_id);
    if (it == offset_map_.end()) {
        USTD_LOG(ustd::log::kError,
                 packet.downing ? "down file log:  [PreDownFile] recv downing block[%u] can not find file offset value."
                                : "down file log:  [PreDownFile] recv block[%u] can not find file offset value.",
                 packet.block_id);
        return packet.block_id;
    }
    // Seeking before each write lets blocks arrive in any order.
    data_file_.seek(it->second);
    data_file_.write(packet.data.data(), packet.data.size());
    return packet.block_id;
}

void PreDownFile::commit_blocks(const std::vector<uint32_t>& written) {
    // The task records the blocks in its tag file after this returns: data first.
    if (!written.empty()) data_file_.sync();
}

// Returns true when the data file is open and ready, and sets code only on failure. Repeated calls
// return at once while the file stays open.
bool PreDownFile::check_file_invalid(int& code) {
    if (data_file_.is_open()) return true;
    if (!path_ok_) {
        code = kDownCodeFileError;
        return false;
    }
    if (!is_folder(native_dir_) && !create_folders(native_dir_)) {
        code = kDownCodeFileError;
        USTD_LOG(ustd::log::kError, "Down file log:  [PreDownFile] directory create failed: %s, %u",
                 platform::log_name(native_dir_).c_str(), static_cast<uint32_t>(errno));
        return false;
    }
    // An existing data file is opened as it is: blocks the tag file records stay at their offsets.
    const bool exists = path_exists(data_path_);
    if (data_file_.open(data_path_, exists ? DiskFile::Mode::kReadWrite : DiskFile::Mode::kCreate)) return true;
    const int err = data_file_.last_error();
    // A full disk and an exhausted quota are both reported as disk full; other errors become a
    // file error.
    code = err == ENOSPC || err == EDQUOT ? kDownCodeDiskFull : kDownCodeFileError;
    USTD_LOG(ustd::log::kError, "Down file log:  [PreDownFile] down file open failed: %s, %u",
             platform::log_name(data_path_).c_str(), static_cast<uint32_t>(err));
    return false;
}

void PreDownFile::switch_in() {
    // A data file keeps its name; the task turns the data files into the new version later.
    close_files();
}

// Looks in pending_ alone and does not read the data file. A miss leaves the buffer untouched but
// still refreshes last_use_tick_.
bool PreDownFile::load_block(uint32_t block_id, std::vector<char>& buffer) {
    last_use_tick_ = ustd::Clock::tick_count();
    auto it = pending_.find(block_id);
    if (it == pending_.end()) return false;
    buffer = it->second.data;
    return true;
}

}  // namespace down
