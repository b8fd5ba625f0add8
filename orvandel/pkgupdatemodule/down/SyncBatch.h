#pragma once
// The writes of a download task's files that wait for one shared sync. A file hands in the
// blocks it has just written (not yet durable) or, when it has them all, itself with its length
// and write time set; the task commits the batch when it is full, old or at the end: one sync
// makes all of it durable together (syncfs of each file system, or fsync of each file when
// there are only a few), and only then are the blocks marked written in their maps and the
// finished files renamed to their names. A crash before the sync loses only unmarked blocks,
// which a resume fetches again.
//
// Threads: the owning task's thread only.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace down {

class BaseDownFile;

class SyncBatch {
public:
    struct Limits {
        size_t files = 1024;                 // files held
        uint64_t bytes = 16ull << 20;        // bytes written since the last sync
        uint32_t age_ms = 250;               // since the first write held
        size_t fsync_each_up_to = 4;         // this few files are synced one by one, more by syncfs
    };

    SyncBatch() = default;
    explicit SyncBatch(Limits limits) : limits_(limits) {}
    SyncBatch(const SyncBatch&) = delete;
    SyncBatch& operator=(const SyncBatch&) = delete;

    // blocks: written and not yet marked. finishing: the file has every block and waits only to
    // be switched in (its map is not written any more).
    void add(BaseDownFile* file, const std::vector<uint32_t>& blocks, uint64_t bytes, bool finishing, uint32_t now);
    bool empty() const { return entries_.empty(); }
    bool holds(const BaseDownFile* file) const { return index_.count(file) != 0; }
    // Full, or its first write is older than the age limit.
    bool due(uint32_t now) const;
    // Makes everything held durable, then marks the blocks and switches the finished files in.
    // False (logged) when the sync or a switch failed: what the sync did not cover stays
    // unmarked. The batch is empty afterwards either way.
    bool commit();
    // Forgets every file without syncing (their blocks stay unmarked).
    void drop();
    // Syncs done so far (benchmarks and tests).
    uint64_t syncs() const { return syncs_; }

private:
    struct Entry {
        BaseDownFile* file = nullptr;
        std::vector<uint32_t> blocks;
        bool finishing = false;
    };
    // The sync itself; false with errno text in error.
    bool make_durable(const std::vector<Entry>& entries, std::string& error);

    Limits limits_;
    std::vector<Entry> entries_;
    std::unordered_map<const BaseDownFile*, size_t> index_;
    uint64_t bytes_ = 0;
    uint32_t first_tick_ = 0;
    uint64_t syncs_ = 0;
};

}  // namespace down
