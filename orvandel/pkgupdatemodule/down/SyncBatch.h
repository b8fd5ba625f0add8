#pragma once
// The writes of a download task's files that wait for one shared sync. A file hands in the
// blocks it has just written (not yet durable) or, when it has them all, itself with its length
// and write time set; the task commits the batch when it is full, old or at the end: one sync
// makes all of it durable together (syncfs of each file system, or fsync of each file when
// there are only a few), and only then are the blocks marked written in their maps and the
// finished files renamed to their names. A crash before the sync loses only unmarked blocks,
// which a resume fetches again.
//
// While blocks stream in, a full batch is synced on a thread of its own (start) and the task
// goes on writing the next one; the task collects the finished sync (collect) and only then
// marks and switches its files. One sync runs at a time: the next batch starts once the
// running one is collected, and the task waits for it only when what it holds has grown to
// kWaitFactor times the limits. A sync of a file system also writes what other programs left
// in its cache, and a busy neighbour can make each one take seconds: the task keeps writing
// meanwhile, and a file handed in whole waits with its data file closed, so that many waiting
// files hold no descriptors. The sync thread works on duplicates of the descriptors, so a file
// closed meanwhile does not matter to it; it never touches a file object.
//
// Threads: the owning task's thread only; the sync thread is this object's own.
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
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

    // What is held when the task waits for the running sync, in multiples of the limits.
    static constexpr size_t kWaitFactor = 16;
    // The call that makes one file (each: fsync of its descriptor) or one file system (syncfs
    // of a descriptor in it) durable; 0 or -1 with errno, as those calls.
    using SyncStep = std::function<int(int fd, bool each)>;

    SyncBatch() = default;
    explicit SyncBatch(Limits limits) : limits_(limits) {}
    ~SyncBatch();
    SyncBatch(const SyncBatch&) = delete;
    SyncBatch& operator=(const SyncBatch&) = delete;

    // blocks: written and not yet marked. finishing: the file has every block and waits only to
    // be switched in (its map is not written any more).
    void add(BaseDownFile* file, const std::vector<uint32_t>& blocks, uint64_t bytes, bool finishing, uint32_t now);
    bool empty() const { return entries_.empty() && running_.empty(); }
    // Held, or in the sync that runs.
    bool holds(const BaseDownFile* file) const { return index_.count(file) != 0 || running_files_.count(file) != 0; }
    // What is held is full, or its first write is older than the age limit.
    bool due(uint32_t now) const;
    // Hands what is held to the sync thread and returns; with a sync still running it collects
    // that one first when it is done, else keeps holding (and waits for it only once twice the
    // limits are held). False (logged) when a sync or a switch failed.
    bool start();
    // The running sync's files marked and switched in once it is done (wait: until it is).
    // True while nothing failed.
    bool collect(bool wait);
    // Makes everything held or running durable, then marks the blocks and switches the
    // finished files in. False (logged) when a sync or a switch failed: what the sync did not
    // cover stays unmarked. Nothing is held or running afterwards either way.
    bool commit();
    // Called on the sync thread when a sync has ended, so that the task collects it soon (the
    // task posts itself a job). Null stops the calls; any thread.
    void set_done_signal(std::function<void()> signal);
    // Syncs done so far (benchmarks and tests).
    uint64_t syncs() const { return syncs_; }
    // Tests: a sync step of their own in place of fsync and syncfs. Before the first start.
    void set_sync_step(SyncStep step) { sync_step_ = std::move(step); }

private:
    struct Entry {
        BaseDownFile* file = nullptr;
        std::vector<uint32_t> blocks;
        bool finishing = false;
    };
    // What is held, handed out; nothing is held afterwards.
    std::vector<Entry> take_held();
    // The descriptors one sync needs, duplicated: each file's, or one a file system.
    struct Job {
        std::vector<int> fds;
        bool each = false;  // fsync each; else syncfs each
        SyncStep step;      // null: the system's calls
    };
    // On the task's thread: the job for entries; false with the reason in error.
    bool prepare(const std::vector<Entry>& entries, Job& job, std::string& error);
    // The sync itself (either thread); closes the job's descriptors.
    static bool run(Job& job, std::string& error);
    // Marks and switches the entries after their sync; false when a sync or switch failed.
    bool finish(std::vector<Entry>& entries, bool synced, const std::string& error);
    void sync_thread();

    Limits limits_;
    SyncStep sync_step_;
    std::vector<Entry> entries_;
    std::unordered_map<const BaseDownFile*, size_t> index_;
    uint64_t bytes_ = 0;
    uint32_t first_tick_ = 0;
    uint64_t syncs_ = 0;

    // The running sync: its entries (task's thread), and the job with its result (under mutex_).
    std::vector<Entry> running_;
    std::unordered_set<const BaseDownFile*> running_files_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Job job_;
    bool job_posted_ = false;
    bool job_done_ = false;
    bool job_ok_ = false;
    std::string job_error_;
    bool quit_ = false;
    std::function<void()> done_signal_;
    std::thread thread_;
};

}  // namespace down
