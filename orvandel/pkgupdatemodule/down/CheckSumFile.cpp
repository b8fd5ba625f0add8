/*
 * Finds which blocks of the new index are already on disk and passes the others to the queue
 * callback. check_crc and in_place_pass compare the two indexes alone,
 * check_crc_by_compare_file_ex hashes the file block by block, and scan slides a window over it
 * byte by byte to find moved blocks. check_sum writes moved blocks to their new places and marks
 * them in the map, while check_sum_predown only notes that they exist. The checks count blocks
 * relative to first_block; new_blocks and the queue take absolute numbers.
 */
#include "down/CheckSumFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "base/crc32.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace down {

namespace {

constexpr uint32_t kBlock = pkt::pkgidx::kPkgIdxBlockSize;
constexpr uint32_t kHalf = pkt::pkgidx::kPkgIdxSumSplit;
constexpr uint32_t kNotFound = 0xFFFFFFFF;

// Sign-extends the byte, so 0xFF counts as -1 and is added as 0xFFFFFFFF; the rolling update in
// scan relies on this arithmetic modulo 2^32.
inline uint32_t sbyte(char c) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c))); }

inline uint64_t sum_key(uint32_t front, uint32_t back) { return (uint64_t{back} << 32) | front; }

struct Candidate {
    uint32_t block;
    uint32_t crc;
};
using ChecksumMap = std::unordered_map<uint64_t, std::vector<Candidate>>;

// Groups the new blocks by their pair of sums. Blocks with equal sums share a list and are told
// apart by CRC in scan; the stored numbers are absolute indexes into blocks.
ChecksumMap make_check_sum_map(const BlockList& blocks, uint32_t first, uint32_t count) {
    ChecksumMap map;
    map.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const BlockInfo& b = blocks[first + i];
        auto& list = map[sum_key(b.sum1, b.sum2)];
        if (!list.empty()) USTD_LOG(ustd::log::kDebug, "出现CEHCKSUM碰撞。。。。");
        list.push_back({first + i, b.crc});
    }
    return map;
}

// One bit per hashed pair of sums: most windows match no block, and the bit answers that
// without a hash map lookup.
class SumFilter {
public:
    SumFilter(const BlockList& blocks, uint32_t first, uint32_t count) : bits_(kBits / 64, 0) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t h = hash(blocks[first + i].sum1, blocks[first + i].sum2);
            bits_[h / 64] |= uint64_t{1} << (h % 64);
        }
    }
    // False proves that no block has these sums. True may come from another pair with the same
    // hash, so the map still has to be asked.
    bool maybe(uint32_t front, uint32_t back) const {
        const uint32_t h = hash(front, back);
        return (bits_[h / 64] >> (h % 64)) & 1u;
    }

private:
    static constexpr uint32_t kBits = 1u << 20;
    // The shift by 12 leaves 20 bits, so every result is below kBits = 2^20.
    static uint32_t hash(uint32_t front, uint32_t back) { return ((front * 0x9E3779B1u) ^ (back * 0x85EBCA77u)) >> 12; }
    std::vector<uint64_t> bits_;
};

}  // namespace

CheckSumFile::CheckSumFile(Setup setup) : s_(std::move(setup)) {}

uint32_t CheckSumFile::block_size_of(uint32_t relative) const {
    return relative + 1 == s_.block_count ? s_.last_block_size : kBlock;
}

// Writes the block's single byte at offset relative. It does not sync the data file, so a caller
// that has just written the block must do that first.
void CheckSumFile::mark(uint32_t relative, char value) {
    if (s_.map == nullptr) return;
    s_.map->seek(relative);
    s_.map->write(&value, 1);
}

void CheckSumFile::sleep_ms(uint32_t ms) {
    if (ms == 0) return;
    if (s_.sleep) {
        s_.sleep(ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

void CheckSumFile::pause_when_busy() {
    if (s_.disk_busy && s_.disk_busy()) sleep_ms(10);
}

// Pairs blocks by position: block 5 of the old item against block 5 of the new one. The numbers
// are added in 64 bits so that a large first block cannot wrap past the range test.
bool CheckSumFile::in_place_crc_equal(uint32_t relative) const {
    if (relative >= s_.old_block_count) return false;
    const uint64_t old_id = uint64_t{s_.old_first_block} + relative;
    const uint64_t new_id = uint64_t{s_.first_block} + relative;
    if (old_id >= s_.old_blocks->size() || new_id >= s_.new_blocks->size()) return false;
    return (*s_.old_blocks)[old_id].crc == (*s_.new_blocks)[new_id].crc;
}

// Passes a whole kBlock even for the last block; queue_own passes that block's own length.
void CheckSumFile::queue_full(uint32_t relative) { s_.queue(s_.first_block + relative, kBlock); }

void CheckSumFile::queue_own(uint32_t relative) { s_.queue(s_.first_block + relative, block_size_of(relative)); }

// Past the fallback test no block is read and the map must not be null: an equal CRC in both
// indexes marks the block, an unequal or absent one queues it.
bool CheckSumFile::check_crc() {
    // Judging by the index alone is only sound while the data file still is the old version.
    if (s_.old_blocks->empty() || s_.data == nullptr || !s_.data->is_open() || s_.data->length() != s_.old_size) {
        return check_crc_by_compare_file_ex();
    }
    // Cutting the map to 0 first drops the marks of an earlier run, which a plain resize to
    // block_count would keep.
    s_.map->set_length(0);
    s_.map->set_length(s_.block_count);
    for (uint32_t i = 0; i < s_.block_count; ++i) {
        if (stopped()) {
            USTD_LOG(ustd::log::kInfo, "check_crc cancel");
            // A stop returns true as well, with the remaining blocks neither marked nor queued, so
            // true alone does not mean the comparison is complete.
            return true;
        }
        if (in_place_crc_equal(i)) {
            mark(i, kMapWritten);
        } else {
            queue_full(i);
        }
    }
    s_.map->set_length(s_.block_count);
    s_.data->set_length(s_.new_size);
    return true;
}

// Rebuilds the map from the file's content, so it needs no old index and can judge a partly
// written data file. Without an open data file every block is queued; without a map nothing is
// marked.
bool CheckSumFile::check_crc_by_compare_file_ex() {
    const bool have_data = s_.data != nullptr && s_.data->is_open();
    if (s_.map != nullptr) {
        s_.map->set_length(0);
        s_.map->set_length(s_.block_count);
    }
    // The layout of what is on disk follows from the data file's length, whatever index it
    // came from: the content is what is compared.
    const uint64_t data_length = have_data ? s_.data->length() : 0;
    const uint32_t content_count = pkt::pkgidx::calc_block_count(data_length);
    std::vector<char> buffer;
    const size_t capacity = size_t{32} * kBlock + pkt::pkgidx::kPkgIdxMaxBlockLength;
    try {
        buffer.resize(capacity);
    } catch (const std::bad_alloc&) {
        USTD_LOG(ustd::log::kError, "Down file log: check crc new char failed: %u", 12u);
        return false;
    }
    uint64_t buffer_start = 0;
    size_t buffer_length = 0;
    for (uint32_t i = 0; i < s_.block_count; ++i) {
        if (stopped()) {
            USTD_LOG(ustd::log::kInfo, "check_crc_by_compare_file cancel");
            return true;
        }
        const BlockInfo& want = (*s_.new_blocks)[s_.first_block + i];
        if (!have_data || i >= content_count) {
            queue_full(i);
            continue;
        }
        const uint64_t offset = pkt::pkgidx::calc_block_offset(i);
        const uint32_t length = pkt::pkgidx::calc_block_length(data_length, i);
        // Refills start at the wanted block, so the following blocks are served from memory until
        // one no longer lies wholly in the buffer.
        if (offset < buffer_start || offset + length > buffer_start + buffer_length) {
            pause_when_busy();
            buffer_start = offset;
            s_.data->seek(offset);
            const uint64_t rest = data_length - offset;
            buffer_length = s_.data->read(buffer.data(), static_cast<size_t>(std::min<uint64_t>(rest, capacity)));
            pause_when_busy();
            // A short read costs only this block: it is queued, and the next one triggers a refill
            // of its own.
            if (buffer_length < length) {
                USTD_LOG(ustd::log::kDebug, "down test log: read_size = 0");
                queue_full(i);
                continue;
            }
        }
        const BlockInfo got = pkt::pkgidx::make_block_info(buffer.data() + (offset - buffer_start), length);
        if (got == want) {
            mark(i, kMapWritten);
        } else {
            queue_full(i);
        }
    }
    if (s_.map != nullptr) s_.map->set_length(s_.block_count);
    // Resizing waits until here, since a smaller new_size would cut off bytes the loop still
    // reads.
    if (have_data) s_.data->set_length(s_.new_size);
    return true;
}

// Slides a one-block window over [start, end) and calls on_match for each new block whose two sums
// and CRC agree with it. False means a failed allocation, a short read, a stop or too few bytes
// for one window; matches found before that have already reached the callback. An empty range
// returns true. The file is read on from its current position, so a callback that seeks in it must
// restore that position.
bool CheckSumFile::scan(DiskFile& file, uint64_t start, uint64_t end,
                        const std::function<void(uint32_t, uint64_t, const char*)>& on_match, uint32_t pause_ms,
                        uint32_t* matches, uint32_t* misses, const std::function<void(uint64_t)>& after_step) {
    const ChecksumMap sums = make_check_sum_map(*s_.new_blocks, s_.first_block, s_.block_count);
    const SumFilter filter(*s_.new_blocks, s_.first_block, s_.block_count);
    // A buffer of 128 blocks brings in 127 new ones on each later full round, because one block is
    // carried over.
    const size_t capacity = pause_ms > 0 || s_.map != nullptr ? size_t{128} * kBlock : size_t{32} * kBlock;
    std::vector<char> buffer;
    try {
        buffer.resize(capacity);
    } catch (const std::bad_alloc&) {
        USTD_LOG(ustd::log::kError, "memmory allocate failed:%u", 12u);
        return false;
    }
    char* buf = buffer.data();
    file.seek(start);
    uint64_t read_position = start;
    uint64_t base = start;  // file offset of buf[0]
    size_t kept = 0;
    while (read_position < end) {
        pause_when_busy();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity - kept, end - read_position));
        const size_t got = file.read(buf + kept, want);
        if (got != want) return false;
        read_position += got;
        if (stopped()) return false;
        pause_when_busy();
        const size_t bytes = kept + got;
        // n is the last position where a whole window fits: 128 blocks in the buffer give n = 127
        // blocks. Before the end of the range that position is left to the next round, where it
        // becomes position 0.
        const int64_t n = static_cast<int64_t>(bytes) - kBlock;
        if (n < 0) {
            USTD_LOG(ustd::log::kError, "down file log: check_sum nBufLen:%d", static_cast<int>(n));
            return false;
        }
        // At the end of the file the window that ends with the file is looked at too.
        const int64_t limit = read_position >= end ? n + 1 : n;
        int64_t p = 0;
        bool full = true;
        uint32_t front = 0, back = 0;
        while (p < limit) {
            // The sums are taken afresh at the start of a buffer and after a match, since the
            // rolling step can only move by one byte.
            if (full) {
                front = back = 0;
                uint32_t split = 0;
                pkt::pkgidx::byte_sum_checksum(buf + p, kBlock, front, back, split);
            }
            bool matched = false;
            auto it = sums.end();
            if (filter.maybe(front, back)) it = sums.find(sum_key(front, back));
            if (it != sums.end()) {
                const char* window = buf + p;
                // The CRC is computed only when the cheap sums agree, and once per window. Every
                // candidate with this CRC is reported, so one window serves all equal blocks of
                // the item.
                const uint32_t crc = ustd::crc32(window, static_cast<int>(kBlock));
                for (const Candidate& c : it->second) {
                    if (c.crc != crc) continue;
                    matched = true;
                    ++*matches;
                    on_match(c.block, base + static_cast<uint64_t>(p), window);
                }
            }
            if (matched) {
                p += kBlock;
                full = true;
                continue;
            }
            ++*misses;
            // At the last window of the range p equals n, and buf[p + kBlock] would lie one byte
            // past the data read.
            if (p + 1 < limit) {
                // The byte in the middle leaves the front half and enters the back half, so a
                // slide needs two small updates instead of a new sum over the block.
                front += sbyte(buf[p + kHalf]) - sbyte(buf[p]);
                back += sbyte(buf[p + kBlock]) - sbyte(buf[p + kHalf]);
            }
            p += 1;
            full = false;
        }
        // The callback learns how far the file has been read; nothing below that position is read
        // from disk again by this scan.
        if (after_step) after_step(read_position);
        // Carries the last block over so that windows crossing the buffer's edge are seen. The
        // ranges overlap when the buffer holds less than two blocks, hence memmove. base moves by
        // the same distance, which keeps base + p a file offset.
        std::memmove(buf, buf + bytes - kBlock, kBlock);
        base += bytes - kBlock;
        kept = kBlock;
        if (bytes == capacity) sleep_ms(pause_ms);
    }
    return true;
}

// Expects scan_start to be kNotFound and found_count to be 0 on entry. If blocks 0, 1 and 3 of
// four are equal in both indexes, found becomes 1,1,0,1, found_count 3 and scan_start 2. False
// means only that it was stopped.
bool CheckSumFile::in_place_pass(std::vector<uint8_t>& found, uint32_t& found_count, uint32_t& scan_start) {
    found.assign(s_.block_count, 0);
    for (uint32_t i = 0; i < s_.block_count; ++i) {
        if (stopped()) {
            USTD_LOG(ustd::log::kInfo, "check_sum cancel");
            return false;
        }
        if (in_place_crc_equal(i)) {
            mark(i, kMapWritten);  // no map in the predownload check
            found[i] = 1;
            ++found_count;
        } else if (scan_start == kNotFound) {
            scan_start = i;
        }
    }
    return true;
}

// Reuses old blocks that moved to another offset. Blocks are queued only at the very end, so a
// false return leaves nothing queued, though the map may by then hold marks and the data file
// moved blocks. A stop in the first pass returns true with nothing queued.
bool CheckSumFile::check_sum() {
    if (s_.old_blocks->empty() || s_.data->length() != s_.old_size || s_.block_count == 1) return false;
    s_.map->set_length(0);
    s_.map->set_length(s_.block_count);
    std::vector<uint8_t> found;
    uint32_t found_count = 0, scan_start = kNotFound;
    if (!in_place_pass(found, found_count, scan_start)) return true;
    // Nothing is left to look for, and scan_start is still kNotFound, so it could not serve as a
    // scan position.
    if (found_count == s_.block_count) return false;
    USTD_LOG(ustd::log::kInfo, "down file log: compare idx file same block count: %u:%u:%s", s_.block_count,
             found_count, platform::log_name(s_.temp_path).c_str());

    DiskFile temp;
    delete_file_no_follow(s_.temp_path);
    if (!temp.open(s_.temp_path, DiskFile::Mode::kCreate)) {
        USTD_LOG(ustd::log::kInfo, "down file log: temp file create failed: %u:%s", temp.last_error(),
                 platform::log_name(s_.temp_path).c_str());
        return false;
    }
    auto drop_temp = [&] {
        temp.close();
        delete_file_no_follow(s_.temp_path);
    };
    // copied means that the bytes have been taken from a window, found that the block is in place
    // and marked. copied keeps a second window with the same content from being taken again.
    std::vector<uint8_t> copied(s_.block_count, 0);
    std::vector<uint32_t> copy_queue;  // moved blocks parked in the temporary file, in file order
    std::vector<uint32_t> placed;      // moved blocks already written to their places
    // Moved blocks wait in memory until the scan has read past their place, so that no copy
    // overwrites old bytes the scan still has to read; past kMaxHeld they go to the temp file.
    constexpr size_t kMaxHeld = 64;
    struct Held {
        uint32_t relative;
        std::vector<char> bytes;
    };
    std::vector<Held> held;
    auto place = [&](uint32_t r, const char* bytes) {
        // place runs in the middle of a scan that reads this same handle sequentially, so the read
        // position has to be put back after the write.
        const uint64_t resume_at = s_.data->position();
        pause_when_busy();
        s_.data->seek(pkt::pkgidx::calc_block_offset(r));
        s_.data->write(bytes, kBlock);
        s_.data->seek(resume_at);
        placed.push_back(r);
    };
    auto place_held = [&](uint64_t read_up_to) {
        size_t kept = 0;
        for (size_t k = 0; k < held.size(); ++k) {
            if (pkt::pkgidx::calc_block_offset(held[k].relative) + kBlock <= read_up_to) {
                place(held[k].relative, held[k].bytes.data());
            } else {
                held[kept++] = std::move(held[k]);
            }
        }
        held.resize(kept);
    };
    uint32_t newly_marked = 0;
    uint32_t matches = 0, misses = 0;
    bool ok = false;
    try {
        ok = scan(*s_.data, uint64_t{scan_start} * kBlock, s_.old_size,
                  [&](uint32_t block, uint64_t offset, const char* window) {
                      // The scan reports absolute block numbers, while found, copied and the map
                      // are indexed by relative ones.
                      const uint32_t r = block - s_.first_block;
                      if (found[r]) return;
                      if (offset == pkt::pkgidx::calc_block_offset(r)) {
                          // Already at its place: its bytes are on disk, the mark may go now.
                          mark(r, kMapWritten);
                          found[r] = 1;
                          ++newly_marked;
                      } else if (!copied[r]) {
                          copied[r] = 1;
                          if (held.size() < kMaxHeld) {
                              held.push_back({r, std::vector<char>(window, window + kBlock)});
                          } else {
                              // Entry k of copy_queue names the block stored at k * kBlock in the
                              // temporary file, so the two must grow together.
                              copy_queue.push_back(r);
                              pause_when_busy();
                              temp.write(window, kBlock);
                          }
                      }
                  },
                  s_.scan_pause_ms, &matches, &misses, place_held);
        if (ok) place_held(UINT64_MAX);
    } catch (...) {
        drop_temp();
        throw;
    }
    if (!ok) {
        drop_temp();
        return false;
    }
    // The length may change only now, because the scan needed all old_size bytes.
    s_.data->set_length(s_.new_size);
    // A short write to the temporary file shows up here: 3 parked blocks must have given exactly 3
    // * kBlock bytes.
    if (temp.length() != uint64_t{kBlock} * copy_queue.size()) {
        USTD_LOG(ustd::log::kInfo, "down file log: check sum temp file is invalid");
        drop_temp();
        return false;
    }
    USTD_LOG(ustd::log::kInfo, "down file log: compare check sum same block count: %u:%u:miss:%u:%s", matches,
             newly_marked + static_cast<uint32_t>(copy_queue.size() + placed.size()), misses,
             platform::log_name(s_.temp_path).c_str());

    // Moved blocks to their places, then durable, and only then marked.
    std::vector<char> chunk(size_t{32} * kBlock);
    temp.seek(0);
    size_t next = 0;
    try {
        // Copies back in rounds of up to 32 blocks; 70 parked blocks take rounds of 32, 32 and 6.
        while (next < copy_queue.size()) {
            pause_when_busy();
            const size_t count = std::min<size_t>(32, copy_queue.size() - next);
            const size_t got = temp.read(chunk.data(), count * kBlock);
            if (got != count * kBlock) {
                USTD_LOG(ustd::log::kInfo, "down file log: check sum read file error: %s",
                         platform::log_name(s_.temp_path).c_str());
                drop_temp();
                return false;
            }
            for (size_t k = 0; k < count; ++k) {
                if (stopped()) {
                    USTD_LOG(ustd::log::kInfo, "down file log: check sum down is cancel");
                    drop_temp();
                    return false;
                }
                pause_when_busy();
                s_.data->seek(pkt::pkgidx::calc_block_offset(copy_queue[next + k]));
                s_.data->write(chunk.data() + k * kBlock, kBlock);
            }
            next += count;
        }
        // The map promises durable data. A mark written before this sync could survive a crash
        // that loses the block, and a resume would then take the block as written.
        s_.data->sync();
    } catch (...) {
        drop_temp();
        throw;
    }
    for (const auto* list : {&copy_queue, &placed}) {
        for (uint32_t r : *list) {
            mark(r, kMapWritten);
            found[r] = 1;
        }
    }
    drop_temp();

    uint32_t need = 0;
    for (uint32_t i = 0; i < s_.block_count; ++i) {
        if (stopped()) {
            USTD_LOG(ustd::log::kInfo, "down file log: Down file log: check sum down cancel");
            // The result is still true after this stop, with only part of the missing blocks
            // queued.
            break;
        }
        if (!found[i]) {
            queue_own(i);
            ++need;
        }
    }
    USTD_LOG(ustd::log::kInfo, "down file log: need down block count: %u", need);
    return true;
}

// Decides which blocks the live file cannot supply, without writing to it: a block found anywhere
// in it is left out of the queue. A stop in the first pass returns true with nothing queued, while
// one during the scan returns false.
bool CheckSumFile::check_sum_predown() {
    std::vector<uint8_t> found;
    uint32_t found_count = 0, scan_start = kNotFound;
    if (!in_place_pass(found, found_count, scan_start)) return true;
    // When the indexes show no difference, or there is no old index, they give no starting point,
    // so the whole file is searched from block 0 and only its content counts. Without the reset,
    // scan_start could still be kNotFound and the start would lie far past the file.
    if (found_count == s_.block_count || s_.old_blocks->empty() || s_.block_count == 0) {
        std::fill(found.begin(), found.end(), 0);
        scan_start = 0;
    }
    USTD_LOG(ustd::log::kInfo, "down file log: compare idx file same block count: %u", s_.block_count);
    const uint64_t end = s_.data->length();
    const uint64_t start = uint64_t{scan_start} * kBlock;
    uint32_t matches = 0, misses = 0;
    // A live file shorter than one block from the scan start holds no block to find.
    if (end >= start + kBlock) {
        // The offset is ignored here, unlike in check_sum, because no block is moved. With a pause
        // of 0 and no map, scan works with its smaller buffer and does not sleep between steps.
        const bool ok = scan(*s_.data, start, end,
                             [&](uint32_t block, uint64_t, const char*) { found[block - s_.first_block] = 1; }, 0,
                             &matches, &misses);
        if (!ok) return false;
    }
    size_t queued = 0;
    for (uint32_t i = 0; i < s_.block_count; ++i) {
        if (!found[i]) {
            queue_own(i);
            ++queued;
        }
    }
    USTD_LOG(ustd::log::kInfo, "down file log: need down block count: %u:%u", s_.block_count,
             static_cast<uint32_t>(queued));
    return true;
}

}  // namespace down
