#pragma once
// Finds the blocks of a new file version that are already on disk, so that only the others are
// fetched. A download file builds one for one comparison and drops it afterwards.
//
// Four checks: check_crc (old and new index CRCs at the same place, no read),
// check_crc_by_compare_file_ex (content at the same place against the new index),
// check_sum (content at any byte offset: rolling sums, then CRC-32; moved blocks go through a
// temporary file to their places) and check_sum_predown (the same scan over the live file,
// writing nothing). Every block not found is handed to the queue callback.
//
// Map invariant: a map byte "1" is written only for a block whose bytes are in place in the data
// file and durable, and every block a check queues gets a "0" byte, so a later resume never
// trusts a block this check did not put in place. Runs on the download task's thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "down/DiskFile.h"
#include "down/DownTypes.h"

namespace down {

class CheckSumFile {
public:
    struct Setup {
        uint32_t first_block = 0;      // new item's first block
        uint32_t block_count = 0;      // of the new item
        uint32_t old_first_block = 0;  // old item's first block
        uint32_t old_block_count = 0;  // of the old item (0 without an old item)
        uint32_t last_block_size = 0;  // of the new item
        uint64_t new_size = 0;
        uint64_t old_size = 0;
        const BlockList* new_blocks = nullptr;
        const BlockList* old_blocks = nullptr;  // empty list: no old index
        DiskFile* data = nullptr;               // shared with the download file
        DiskFile* map = nullptr;                // null for the predownload check
        std::string temp_path;                  // check_sum's temporary file
        std::function<bool()> is_stop;
        std::function<bool()> disk_busy;        // empty: never busy
        SleepFunction sleep;                    // empty: real sleep
        uint32_t scan_pause_ms = 200;           // after each full 4 MiB scan step
        // Queues one block: id and the bytes it adds to the byte total.
        std::function<void(uint32_t block, uint32_t bytes)> queue;
    };

    explicit CheckSumFile(Setup setup);

    // Each returns false on a failure (and the scans on a stop); the stop of a block-by-block
    // check returns true with the blocks queued so far. File errors throw FileError.
    bool check_crc();
    bool check_crc_by_compare_file_ex();
    bool check_sum();
    bool check_sum_predown();

private:
    uint32_t block_size_of(uint32_t relative) const;
    void mark(uint32_t relative, char value);
    void pause_when_busy();
    void sleep_ms(uint32_t ms);
    bool stopped() const { return s_.is_stop && s_.is_stop(); }
    bool in_place_crc_equal(uint32_t relative) const;
    void queue_full(uint32_t relative);  // counts 32768 bytes
    void queue_own(uint32_t relative);   // counts the block's own size
    // Blocks whose old and new index CRCs agree at the same place; false when stopped.
    bool in_place_pass(std::vector<uint8_t>& found, uint32_t& found_count, uint32_t& scan_start);

    // The rolling scan shared by check_sum and check_sum_predown: on_match(block id, file
    // offset of the window) for every block whose sums and CRC match a window.
    bool scan(DiskFile& file, uint64_t start, uint64_t end, const std::function<void(uint32_t, uint64_t, const char*)>& on_match,
              uint32_t pause_ms, uint32_t* matches, uint32_t* misses,
              const std::function<void(uint64_t read_up_to)>& after_step = {});

    Setup s_;
};

}  // namespace down
