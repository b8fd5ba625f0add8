/*
 * Turns a block id of one package version into checked bytes from disk. LoadIdx must succeed
 * first; the tables it builds then stay unchanged, so locate and GetBlockCrc read them without a
 * lock. LoadBlock asks locate for a file and a byte range, takes the open file from handles_ or
 * opens it under mutex_, reads the range and compares it with the index. Opening passes through
 * open_file, which confines the name and checks the length, and open_counted, which keeps the
 * descriptor within the shared tally. A file that gives too few or wrong bytes leaves handles_, so
 * the next request opens it afresh.
 */
#include "ssn/CPackageCache.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdio>

#include "down/DiskFile.h"
#include "down/SteadySeconds.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "platform/path_guard.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"

// The access time starts at construction, so a package just opened does not look idle before its
// first block.
CPackageCache::CPackageCache(std::string pkg_path, uint32_t pkg_id, uint32_t version, bool is_predown,
                             platform::DriveMap* drives)
    : pkg_path_(std::move(pkg_path)),
      pkg_id_(pkg_id),
      version_(version),
      is_predown_(is_predown),
      drives_(drives != nullptr ? drives : &platform::DriveMap::instance()),
      last_access_(down::steady_seconds()) {}

CPackageCache::~CPackageCache() {
    if (handles_.size() != 0) {
        USTD_LOG(ustd::log::kDebug, "释放所有文件句柄缓存,Size=%d.", static_cast<int>(handles_.size()));
    }
    handles_.ClearCache();
}

// Builds the lookup tables for one of two layouts. A predownload gets pre_blocks_, with a ready
// range for each block number. A normal package gets block_map_, keyed by each file's first block,
// and locate works the range out from the file's size. False means that the folder could not be
// mapped or the index not read.
bool CPackageCache::LoadIdx() {
    std::string folder = pkg_path_;
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    std::string native;
    if (is_predown_) {
        if (folder.size() < 3) return false;
        char tail[48];
        std::snprintf(tail, sizeof tail, "\\CyPreDownPkg\\%u", pkg_id_);
        // Only the drive of the package folder is kept: D:\games\abc with package 1234 gives
        // D:\CyPreDownPkg\1234.
        predown_path_ = folder.substr(0, 2) + tail;
        if (!drives_->to_native(predown_path_ + "\\" + pkt::pkgidx::kPkgPreIdxFileName, &native))
            return false;
        if (!pkt::pkgidx::load_pkg_idx_ex(native, pre_index_)) return false;
        block_map_.clear();
        pre_blocks_.clear();
        for (uint32_t i = 0; i < pre_index_.data_files.size(); ++i) {
            const auto& file = pre_index_.data_files[i];
            block_map_[file.first_block] = i;
            // Blocks lie back to back: each runs to the next offset, the last to the bytes stored.
            std::vector<const pkt::pkgidx::PkgPreIdxBlock*> by_offset;
            for (const auto& b : file.blocks) by_offset.push_back(&b);
            // Pointers are sorted, so the records keep their order in the index. Offsets 0, 100
            // and 250 with 400 bytes stored give lengths 100, 150 and 150.
            std::stable_sort(by_offset.begin(), by_offset.end(),
                             [](auto* a, auto* b) { return a->offset < b->offset; });
            for (size_t k = 0; k < by_offset.size(); ++k) {
                const uint64_t begin = by_offset[k]->offset;
                const uint64_t end = k + 1 < by_offset.size() ? by_offset[k + 1]->offset : file.bytes_stored;
                // The order of the tests matters: the subtraction is unsigned and would wrap if
                // end lay below begin. Of two blocks at one offset the first gets no length and is
                // left out; GetBlockCrc and locate then do not know it.
                if (end <= begin || end - begin > pkt::pkgidx::kPkgIdxMaxBlockLength) continue;
                PreBlock block;
                block.file = i;
                block.offset = begin;
                block.length = static_cast<uint32_t>(end - begin);
                block.sums = {by_offset[k]->sum1, by_offset[k]->sum2, by_offset[k]->crc};
                pre_blocks_[by_offset[k]->block_number] = block;
            }
        }
        return true;
    }
    if (!drives_->to_native(folder + "\\" + pkt::pkgidx::kPkgIdxFileName, &native)) return false;
    if (!pkt::pkgidx::load_pkg_idx(native, index_)) return false;
    block_map_.clear();
    for (uint32_t i = 0; i < index_.entries.size(); ++i) {
        const auto& entry = index_.entries[i];
        // A folder or an empty file has no bytes to serve. Left in the map, it could take the key
        // of a real file with the same first block, or come between a block and its file in
        // locate's search.
        if (entry.kind == pkt::pkgidx::kPkgIdxFolder || entry.size() == 0) continue;
        block_map_[entry.first_block] = i;
    }
    return true;
}

// Answers from the index alone, with no disk access. In a normal package a listed block may still
// belong to no file; locate checks that later.
bool CPackageCache::GetBlockCrc(uint32_t block_id, uint32_t& crc) const {
    if (is_predown_) {
        auto it = pre_blocks_.find(block_id);
        if (it == pre_blocks_.end()) return false;
        crc = it->second.sums.crc;
        return true;
    }
    if (block_id >= index_.blocks.size()) return false;
    crc = index_.blocks[block_id].crc;
    return true;
}

void CPackageCache::Touch() {
    const uint32_t now = down::steady_seconds();
    // Relaxed order is enough, as no other data is published through this value.
    if (last_access_.load(std::memory_order_relaxed) != now) last_access_.store(now, std::memory_order_relaxed);
}

uint32_t CPackageCache::last_access() const {
    return last_access_.load(std::memory_order_relaxed);
}

// Fills place with the file, the range and the expected sums, without touching the disk.
// place.name points into the index, so it is valid only while this object lives and LoadIdx is not
// run again.
bool CPackageCache::locate(uint32_t block_id, Place& place, uint32_t& error) const {
    if (is_predown_) {
        auto block = pre_blocks_.find(block_id);
        if (block == pre_blocks_.end()) {
            USTD_LOG(ustd::log::kError, "PkgDownCache [%d] LoadBlock BlockId=%d BlockId2FileName Failed.",
                     static_cast<int>(pkg_id_), static_cast<int>(block_id));
            error = kErrNoFile;
            return false;
        }
        const auto& file = pre_index_.data_files[block->second.file];
        place.name = &file.name;
        place.file_size = file.bytes_stored;
        place.first_block = file.first_block;
        place.offset = block->second.offset;
        place.length = block->second.length;
        place.sums = block->second.sums;
        return true;
    }
    // Finds the last file that starts at or before the block. With files starting at blocks 0, 5
    // and 9, block 7 finds 9, the step back gives 5, and in_file becomes 2. A result of begin()
    // means the block lies before the first file, with nothing to step back to.
    auto it = block_map_.upper_bound(block_id);
    if (it == block_map_.begin()) {
        USTD_LOG(ustd::log::kError, "PkgDownCache [%d] LoadBlock BlockId=%d BlockId2FileName Failed.",
                 static_cast<int>(pkg_id_), static_cast<int>(block_id));
        error = kErrNoFile;
        return false;
    }
    const uint32_t file_index = std::prev(it)->second;
    if (file_index >= index_.entries.size()) {
        error = kErrNoFileRecord;
        return false;
    }
    const auto& entry = index_.entries[file_index];
    // Cannot wrap: the key found is this entry's first_block and is at most block_id.
    const uint32_t in_file = block_id - entry.first_block;
    const uint32_t count = pkt::pkgidx::calc_block_count(entry.size());
    // A block past the file's own blocks is refused here: the file's range in the block list
    // ends where its blocks end, whatever the next file's first block says.
    if (in_file >= count || block_id >= index_.blocks.size()) {
        USTD_LOG(ustd::log::kError, "PkgDownCache [%d] LoadBlock BlockId=%d BlockId2FileName Failed.",
                 static_cast<int>(pkg_id_), static_cast<int>(block_id));
        error = kErrNoFile;
        return false;
    }
    place.name = &entry.path;
    place.file_size = entry.size();
    place.first_block = entry.first_block;
    place.offset = pkt::pkgidx::calc_block_offset(in_file);
    place.length = pkt::pkgidx::calc_block_length(entry.size(), in_file);
    place.sums = index_.blocks[block_id];
    return true;
}

// Call with mutex_ held, as native_root_ is filled in here. Null comes with error set.
std::shared_ptr<down::DiskFile> CPackageCache::open_file(const Place& place, uint32_t& error) {
    std::shared_ptr<down::DiskFile> file;
    // Looked up again under the lock: another thread may have opened the file while this one
    // waited.
    if (handles_.GetFromCache(place.first_block, file) && file) return file;
    const std::string& root = is_predown_ ? predown_path_ : pkg_path_;
    // Index names are written with a leading separator; they are relative to the package folder.
    std::string name = *place.name;
    while (!name.empty() && (name.front() == '\\' || name.front() == '/')) name.erase(name.begin());
    std::string confined, native, reason;
    if (native_root_.empty() && !drives_->to_native(root, &native_root_, &reason)) {
        // Empty means not resolved, so the next open asks the drive map again.
        native_root_.clear();
        USTD_LOG(ustd::log::kError, "PkgDownCache [%d] package folder refused: %s (%s)", static_cast<int>(pkg_id_),
                 root.c_str(), reason.c_str());
        error = kErrFile;
        return nullptr;
    }
    // Both forms of the path must stay within their folder. The native one is opened, the Windows
    // one only appears in the log.
    if (!platform::confine_relative(root, name, &confined, &reason) ||
        !platform::confine_native(native_root_, name, &native, &reason)) {
        USTD_LOG(ustd::log::kError, "PkgDownCache [%d] file name refused: %s (%s)", static_cast<int>(pkg_id_),
                 place.name->c_str(), reason.c_str());
        error = kErrFile;
        return nullptr;
    }
    int err = 0;
    file = open_counted(native, err);
    // A shortage of descriptors says nothing about the file, so it gets a code other than
    // kErrFile.
    if (!file && (err == EMFILE || err == ENFILE)) {
        error = kErrNoDescriptor;  // open_counted logged it
        return nullptr;
    }
    if (!file) {
        USTD_LOG(ustd::log::kError,
                 err == ENOENT ? "文件打开失败：文件不存在(%s)" : "文件打开失败：访问权限错误(%s)",
                 confined.c_str());
        error = kErrFile;
        return nullptr;
    }
    // The length the open found: a file read for serving is never written through this handle.
    const uint64_t length = file->length_at_open();
    if (length != place.file_size) {
        USTD_LOG(ustd::log::kError,
                 "索引中的文件长度和实际文件长度不符(%s), idx_file_len =%llu, file_len=%llu",
                 confined.c_str(), static_cast<unsigned long long>(place.file_size),
                 static_cast<unsigned long long>(length));
        error = kErrFile;
        return nullptr;
    }
    // Added only after the length check, so a file of the wrong length is tested again at the next
    // request. With 64 files cached, the least recently used one drops out.
    handles_.AddToCache(place.first_block, file);
    return file;
}

std::shared_ptr<down::DiskFile> CPackageCache::open_counted(const std::string& native, int& error_number) {
    // Another try after a file of the packages gave way, with the descriptor it freed; several, as
    // the tally's estimate of the program's other descriptors may stand a little high after a
    // passing one (a journal, an index read) until it is counted again, and a file given way still
    // in a reader's hands frees its descriptor only when that read ends.
    constexpr int kTries = 16;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        auto file = std::make_unique<down::DiskFile>();
        const bool opened = file->open(native, down::DiskFile::Mode::kSharedRead);
        error_number = opened ? 0 : file->last_error();
        // An error such as ENOENT would not change with more descriptors, so it ends the attempts
        // at once.
        if (!opened && error_number != EMFILE && error_number != ENFILE) return nullptr;
        if (opened && ustd::net::asio::keep_served_descriptor(file->handle())) {
            // The file is deleted before its count is given back, so the tally does not fall while
            // the file object still exists. This runs when the last user lets go, which may be a
            // reader after the cache dropped the file.
            return std::shared_ptr<down::DiskFile>(file.release(), [](down::DiskFile* counted) {
                delete counted;
                ustd::net::asio::release_served_descriptor();
            });
        }
        // A file that opened but was not kept by the tally must go before room is made, or this
        // attempt would hold a descriptor itself.
        file.reset();
        // The last attempt asks for no room, as no open would follow to use it: 16 tries ask at
        // most 15 times.
        if (attempt + 1 == kTries || !(room_maker_ ? room_maker_() : close_oldest_file())) break;
    }
    ustd::net::asio::refuse_served_descriptor("block server, package file");
    // Also covers a file that opened but was refused by the tally, where error_number is still 0;
    // open_file must see a shortage.
    error_number = EMFILE;
    return nullptr;
}

// True only when the length, the CRC and both sums agree with the index. After false, data may
// hold bytes that failed a check, so it must not be used.
bool CPackageCache::LoadBlock(uint32_t block_id, std::vector<char>& data, uint32_t& error) {
    Place place;
    // The index does not change once read: a block is located without the lock.
    if (!locate(block_id, place, error)) return false;
    std::shared_ptr<down::DiskFile> file;
    // A file open already is taken without the package's lock; one to open takes it (one open at
    // a time). The read and the checks run beside other blocks' reads.
    if (!handles_.GetFromCache(place.first_block, file) || !file) {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        file = open_file(place, error);
    }
    if (!file) return false;
    data.resize(place.length);
    size_t got = 0;
    try {
        got = file->read_at(place.offset, data.data(), place.length);
    } catch (const down::FileError& e) {
        USTD_LOG(ustd::log::kError, "PkgDownCache [%d] LoadBlock FileException BlockId=%d Cause=%d.",
                 static_cast<int>(pkg_id_), static_cast<int>(block_id), e.err());
        error = kErrFile;
        return false;
    }
    if (got != place.length) {
        // The length was checked only at the open. Dropping the handle makes the next request open
        // the file and compare its length again.
        handles_.RemoveFromCache(place.first_block);
        // The log shows the end and the start of the read in units of 1024 bytes: offset 262144
        // appears as 256.
        USTD_LOG(ustd::log::kError, "文件偏移或者读取长度计算失败:[%u:%u], [%u:%u]",
                 static_cast<unsigned>((place.offset + got) >> 10), 0u,
                 static_cast<unsigned>(place.offset >> 10), 0u);
        error = kErrFile;
        return false;
    }
    // The CRC and both sums from one read of the bytes.
    const pkt::pkgidx::PkgIdxBlockInfo sums = pkt::pkgidx::make_block_info(data.data(), place.length);
    const uint32_t crc = sums.crc;
    if (crc != place.sums.crc) {
        handles_.RemoveFromCache(place.first_block);
        USTD_LOG(
            ustd::log::kWarning,
            "PkgDownCache [%d] LoadBlock BlockId=%d Failed CRCError File=%s FileOffset=%llu ReadLength=%d "
            "CalcCRC=0x%08x IdxCRC=0x%08x.",
            static_cast<int>(pkg_id_), static_cast<int>(block_id), place.name->c_str(),
            static_cast<unsigned long long>(place.offset), static_cast<int>(place.length), crc,
            place.sums.crc);
        error = kErrChecksum;
        return false;
    }
    // Different bytes can share a CRC-32; they are still refused when either sum differs.
    if (sums.sum1 != place.sums.sum1 || sums.sum2 != place.sums.sum2) {
        handles_.RemoveFromCache(place.first_block);
        USTD_LOG(ustd::log::kWarning,
                 "PkgDownCache [%d] LoadBlock BlockId=%d Failed CheckSumError File=%s FileOffset=%llu "
                 "ReadLength=%d",
                 static_cast<int>(pkg_id_), static_cast<int>(block_id), place.name->c_str(),
                 static_cast<unsigned long long>(place.offset), static_cast<int>(place.length));
        error = kErrChecksum;
        return false;
    }
    return true;
}
