#pragma once
// One file of a package being downloaded: decides with its variants and the local checks which
// blocks must be fetched, keeps the resume files beside the target, checks each received block
// against the index, writes verified blocks in batches, switches the finished file in and reads
// blocks for peers.
//
// Files beside the target D\N, with C the new CRC-32 as "%08x": "N.C.nm!" (the data file, block
// i at i * 32768), "N.C.nm#" (one byte per block, "1" = written and durable, anything else =
// not written) and "N.C.nm.tmp" (moved blocks during a comparison).
//
// Paths: the package folder is Windows-form and goes through the drive map; the item name comes
// from a downloaded index and is confined to the package folder, and no existing name on the way
// may be a link. A refused name fails this file and touches nothing.
//
// Threads: every call comes from the owning download task's thread; only the stop flag is
// written from elsewhere (an atomic).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "down/CPkgBlockBitSet.h"
#include "down/DiskFile.h"
#include "down/DownTypes.h"
#include "down/SyncBatch.h"
#include "pkgidx/pkg_idx_head.h"
#include "pkgidx/pkg_pre_idx_head.h"

namespace platform {
class DriveMap;
}

namespace down {

class CheckSumFile;

class BaseDownFile {
public:
    static constexpr uint32_t kPendingThreshold = 32;
    // Flushes of at least this many bytes start their writeback at once.
    static constexpr uint64_t kWritebackFrom = 512 * 1024;

    // drives: the drive map for the Windows-form folders; null takes the process-wide one.
    explicit BaseDownFile(platform::DriveMap* drives = nullptr);
    virtual ~BaseDownFile();
    BaseDownFile(const BaseDownFile&) = delete;
    BaseDownFile& operator=(const BaseDownFile&) = delete;

    virtual bool calc_down(pkt::pkgidx::PkgPreIdxHead& predown, const BlockList& new_blocks,
                           const BlockList& old_blocks, std::vector<uint32_t>& fetch_list, uint64_t& byte_total,
                           CPkgBlockBitSet& bitset, uint32_t down_type);
    virtual void set_predown_data_file(const pkt::pkgidx::PkgPreIdxDataFile& record, const std::string& folder,
                                       const CPkgBlockBitSet& bitset);
    // old_item null: the old index has no item of this name. False when a folder or the name
    // is refused (the file then fails in calc_down).
    bool init_file_info(const pkt::pkgidx::PkgIdxFileInfo& new_item, const pkt::pkgidx::PkgIdxFileInfo* old_item,
                        const std::string& package_dir, const std::string& predown_dir);
    virtual bool load_block(uint32_t block_id, std::vector<char>& buffer);

    bool recv_block_data(BlockPacket packet, int& code);
    bool flush_blocks(int& code, bool force);
    bool down_finish();
    void close_files();

    // Any thread.
    void set_stop(bool stop) { stop_.store(stop ? 1 : 0); }
    // false: a block whose write failed is not wanted again (a local sync fails instead of
    // fetching it once more). Before the comparison.
    void set_requeue_failed_flush(bool on) { requeue_failed_flush_ = on; }
    bool is_stop() const { return stop_.load() != 0; }
    // Set by the task for the files of its block phase: written blocks wait in the batch for a
    // sync shared with the other files instead of one of their own. Null: each flush syncs.
    void set_sync_batch(SyncBatch* batch) { batch_ = batch; }
    // Before the comparison (and init_file_info): the package folder held nothing when it
    // began, so none of this item's files (target, data, map, temporary) can be there to look
    // at, nor a link on their way.
    void set_folder_was_empty(bool empty) { folder_was_empty_ = empty; }
    // Before init_file_info: the task's package folder (Windows form) and its native path,
    // turned once for all its files instead of once a file (each turn asks the disk for the
    // drive's folder).
    void set_native_folder(const std::string& package_dir, const std::string& native_dir) {
        known_package_dir_ = package_dir;
        known_native_dir_ = native_dir;
    }

    // The batch's side. data_handle opens the data file when it is closed (-1 when it cannot).
    int data_handle();
    // The batch's sync covered the blocks (or, finishing, the whole file with its length and
    // time): marks them written, or switches the file in. False (logged) on a file error.
    bool on_durable(const std::vector<uint32_t>& blocks, bool finishing);
    // Written blocks (or the whole file) wait in the batch or its running sync.
    bool awaiting_sync() const { return batch_ != nullptr && batch_->holds(this); }

    bool finished() const { return finished_ != 0; }
    uint32_t last_use_tick() const { return last_use_tick_; }
    size_t pending_count() const { return pending_.size(); }
    size_t fetch_count() const { return fetch_map_.size(); }
    bool files_open() const { return local_file_.is_open() || data_file_.is_open() || map_file_.is_open(); }
    const pkt::pkgidx::PkgIdxFileInfo& new_item() const { return new_item_; }
    uint32_t block_count() const { return block_count_; }
    uint32_t last_block_size() const { return last_block_size_; }

    // Native paths (empty when the name was refused).
    const std::string& local_path() const { return local_path_; }
    const std::string& data_path() const { return data_path_; }
    const std::string& map_path() const { return map_path_; }
    const std::string& temp_path() const { return temp_path_; }

    void set_disk_busy(std::function<bool()> busy) { disk_busy_ = std::move(busy); }
    // Tests and benchmarks: no real sleeps, no pause between scan steps, failing writers.
    void set_sleep(SleepFunction sleep) { sleep_ = std::move(sleep); }
    void set_scan_pause_ms(uint32_t ms) { scan_pause_ms_ = ms; }
    void set_write_step(DiskWriteStep step);

protected:
    virtual bool calc_down_normal(const BlockList&, const BlockList&, std::vector<uint32_t>&, uint64_t&,
                                  CPkgBlockBitSet&) {
        return true;
    }
    virtual bool calc_down_idx_crc(const BlockList&, const BlockList&, std::vector<uint32_t>&, uint64_t&,
                                   CPkgBlockBitSet&) {
        return true;
    }
    virtual bool calc_down_by_file_compare(const BlockList&, const BlockList&, std::vector<uint32_t>&, uint64_t&,
                                           CPkgBlockBitSet&) {
        return true;
    }
    virtual bool calc_down_predown(pkt::pkgidx::PkgPreIdxHead&, const BlockList&, const BlockList&,
                                   std::vector<uint32_t>&, uint64_t&, CPkgBlockBitSet&) {
        return true;
    }
    // Writes the packet's bytes (not the map byte) and returns its block id.
    virtual uint32_t write_block_to_file(const BlockPacket& packet);
    // After a batch: makes its data durable, then records the blocks as written.
    virtual void commit_blocks(const std::vector<uint32_t>& written);
    // Records blocks whose data is durable as written in the map.
    void write_marks(const std::vector<uint32_t>& written);
    virtual bool check_file_invalid(int& code);
    // The switch-in of down_finish; the predownload data file has none.
    virtual void switch_in();
    // The two halves of a switch-in from the data file, around the sync that makes the length
    // and time durable: the data file gets its final length and time; then it is renamed over
    // the target and the map is deleted.
    void prepare_switch();
    void complete_switch();

    // Steps of the variants.
    bool is_file_changed();
    bool process_directory();
    bool process_empty_file();
    bool resume_broken(std::vector<uint32_t>& fetch_list, uint64_t& byte_total, bool& moved, CPkgBlockBitSet& bitset);
    bool process_exection_file(std::vector<uint32_t>& fetch_list, uint64_t& byte_total, CPkgBlockBitSet& bitset,
                               bool& moved);
    // Opens the data file and the map, each as it is when it exists, else made new. code
    // (optional) gets 3 when the disk is full, else 4, on failure. map_now false: a map that is
    // not there waits for the first marks, so a file finished within one shared sync never has
    // one (a data file without a map is compared by content on resume).
    bool create_resume_file(int* code = nullptr, bool map_now = true);
    // The data file, made new when it is not there (created tells), its folders only then.
    bool open_data_file(bool& created);
    // The map, as it is when it exists (unless the data file was made new in this run), else
    // made new with create_now; false (last_error) when it cannot be opened.
    bool open_map_file(bool create_now, bool* created);
    bool resolve_paths(const std::string& folder, const std::string& name);
    bool calc_new_file(std::vector<uint32_t>& fetch_list, uint64_t& byte_total, CPkgBlockBitSet& bitset);
    // calc_new_file for an item of a folder that held nothing: no file of it is looked for.
    bool calc_new_file_in_empty_folder(std::vector<uint32_t>& fetch_list, uint64_t& byte_total,
                                       CPkgBlockBitSet& bitset);
    bool calc_new_file_predown(pkt::pkgidx::PkgPreIdxHead& predown, std::vector<uint32_t>& fetch_list,
                               uint64_t& byte_total, CPkgBlockBitSet& bitset);
    bool force_delete_file(const std::string& path);
    bool write_block(const BlockPacket& packet, int& code);
    // flush_blocks with a batch: the written blocks (or the complete file) wait for its sync.
    bool hand_to_batch(const std::vector<uint32_t>& written, uint64_t bytes, int& code);

    // The checks of CheckSumFile over this file's handles.
    bool check_local_by_idx_crc();
    bool check_local_by_check_sum();
    bool check_local_predown();
    bool check_local_by_content();

    // Starts a calc_down: the task's lists that queued blocks go to.
    void begin_queue(const BlockList& new_blocks, const BlockList& old_blocks, std::vector<uint32_t>& fetch_list,
                     uint64_t& byte_total, CPkgBlockBitSet& bitset, pkt::pkgidx::PkgPreIdxHead* predown);
    void queue_block(uint32_t block, uint32_t bytes);
    uint32_t block_size_of(uint32_t block) const;
    bool item_blocks_valid(const BlockList& new_blocks) const;
    void sleep_when_busy();
    void apply_write_step();
    CheckSumFile make_check(DiskFile* data, DiskFile* map);

    std::atomic<uint8_t> finished_{1};
    std::atomic<uint8_t> stop_{0};
    uint32_t block_size_ = pkt::pkgidx::kPkgIdxBlockSize;
    uint32_t last_block_size_ = 0;
    uint32_t block_count_ = 0;
    uint32_t pending_threshold_ = kPendingThreshold;
    bool requeue_failed_flush_ = true;
    SyncBatch* batch_ = nullptr;
    // What this object knows of its files on disk, to spare the calls that would ask.
    bool folder_was_empty_ = false;
    bool folder_failed_ = false;    // create_resume_file: a folder could not be made (logged)
    bool data_length_set_ = false;  // the open data file was made with its final length
    bool map_fresh_ = false;        // the data file was made new: any map there is stale
    bool map_absent_ = false;       // no map on disk
    bool temp_absent_ = false;      // no temporary file of a check on disk
    bool all_blocks_fetched_ = false;  // planned as a new file: nothing of an old one is reused
    uint32_t last_use_tick_ = 0;
    pkt::pkgidx::PkgIdxFileInfo new_item_;
    pkt::pkgidx::PkgIdxFileInfo old_item_;
    uint32_t old_first_block_ = 0;
    uint32_t old_block_count_ = 0;
    uint32_t old_last_block_size_ = 0;
    std::string package_dir_;  // Windows-form, as the task gave it
    DiskFile local_file_, data_file_, map_file_;
    FetchMap fetch_map_;
    std::map<uint32_t, BlockPacket> pending_;  // ordered: written in ascending block order
    std::unordered_map<uint32_t, uint32_t> offset_map_;  // predownload data files only
    std::unordered_map<uint32_t, uint32_t> length_map_;  // predownload data files only: block lengths
    std::function<bool()> disk_busy_;

    platform::DriveMap* drives_;
    bool path_ok_ = false;
    std::string native_dir_;  // the package folder on this machine
    std::string known_package_dir_, known_native_dir_;  // set_native_folder
    std::string local_path_, data_path_, map_path_, temp_path_;
    SleepFunction sleep_;
    uint32_t scan_pause_ms_ = 200;
    DiskWriteStep write_step_;

    // Valid only during calc_down.
    const BlockList* q_new_blocks_ = nullptr;
    const BlockList* q_old_blocks_ = nullptr;
    std::vector<uint32_t>* q_fetch_list_ = nullptr;
    uint64_t* q_byte_total_ = nullptr;
    CPkgBlockBitSet* q_bitset_ = nullptr;
    pkt::pkgidx::PkgPreIdxHead* q_predown_ = nullptr;
};

}  // namespace down
