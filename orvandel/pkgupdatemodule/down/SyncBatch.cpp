#include "down/SyncBatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "down/BaseDownFile.h"
#include "down/DiskFile.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace down {

SyncBatch::~SyncBatch() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    // A job the thread never took still holds its duplicates.
    for (int fd : job_.fds) ::close(fd);
}

void SyncBatch::set_done_signal(std::function<void()> signal) {
    std::lock_guard<std::mutex> guard(mutex_);
    done_signal_ = std::move(signal);
}

void SyncBatch::add(BaseDownFile* file, const std::vector<uint32_t>& blocks, uint64_t bytes, bool finishing,
                    uint32_t now) {
    if (entries_.empty()) first_tick_ = now;
    auto [it, inserted] = index_.emplace(file, entries_.size());
    if (inserted) entries_.push_back(Entry{file, {}, false});
    Entry& entry = entries_[it->second];
    entry.blocks.insert(entry.blocks.end(), blocks.begin(), blocks.end());
    entry.finishing = entry.finishing || finishing;
    bytes_ += bytes;
}

bool SyncBatch::due(uint32_t now) const {
    if (entries_.empty()) return false;
    return entries_.size() >= limits_.files || bytes_ >= limits_.bytes || now - first_tick_ >= limits_.age_ms;
}

bool SyncBatch::prepare(const std::vector<Entry>& entries, Job& job, std::string& error) {
    // A file's descriptor, opened again when the file waits closed.
    const auto handle_of = [&error](const Entry& entry) {
        const int fd = entry.file->data_handle();
        if (fd < 0) error = "open " + entry.file->data_path();
        return fd;
    };
    std::vector<int> chosen;
    job.each = entries.size() <= limits_.fsync_each_up_to;
    job.step = sync_step_;
    if (job.each) {
        // fsync, not fdatasync: the write time of a finished file must be durable too.
        for (const Entry& entry : entries) {
            const int fd = handle_of(entry);
            if (fd < 0) return false;
            chosen.push_back(fd);
        }
    } else {
        // One syncfs a file system writes the whole batch (data, lengths and times) in one go.
        // The data files of one folder are names made in it, so they share its file system:
        // one file a folder is opened and looked at to find them all.
        std::set<dev_t> devices;
        std::unordered_map<std::string_view, dev_t> folders;
        for (const Entry& entry : entries) {
            const std::string& path = entry.file->data_path();
            const std::string_view folder = std::string_view(path).substr(0, path.rfind('/') + 1);
            if (folders.count(folder) != 0) continue;
            const int fd = handle_of(entry);
            if (fd < 0) return false;
            struct stat st {};
            if (::fstat(fd, &st) != 0) {
                error = std::string("fstat: ") + std::strerror(errno);
                return false;
            }
            folders.emplace(folder, st.st_dev);
            if (devices.insert(st.st_dev).second) chosen.push_back(fd);
        }
    }
    job.fds.clear();
    for (int fd : chosen) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            error = std::string("dup: ") + std::strerror(errno);
            for (int done : job.fds) ::close(done);
            job.fds.clear();
            return false;
        }
        job.fds.push_back(copy);
    }
    return true;
}

bool SyncBatch::run(Job& job, std::string& error) {
    bool ok = true;
    for (int fd : job.fds) {
        const int done = !ok ? 0 : job.step ? job.step(fd, job.each) : job.each ? ::fsync(fd) : ::syncfs(fd);
        if (done != 0) {
            error = std::string(job.each ? "fsync: " : "syncfs: ") + std::strerror(errno);
            ok = false;
        }
        ::close(fd);
    }
    job.fds.clear();
    return ok;
}

bool SyncBatch::finish(std::vector<Entry>& entries, bool synced, const std::string& error) {
    if (!synced) {
        USTD_LOG(ustd::log::kError, "down file log: sync of %u written files failed: %s",
                 static_cast<unsigned>(entries.size()), error.c_str());
        return false;
    }
    bool ok = true;
    for (Entry& entry : entries) {
        if (!entry.file->on_durable(entry.blocks, entry.finishing)) ok = false;
    }
    return ok;
}

void SyncBatch::sync_thread() {
    ustd::name_current_thread("down-sync");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || job_posted_; });
        if (job_posted_) {
            Job job = std::move(job_);
            job_ = Job{};
            job_posted_ = false;
            lock.unlock();
            std::string error;
            const bool ok = run(job, error);
            lock.lock();
            job_ok_ = ok;
            job_error_ = std::move(error);
            job_done_ = true;
            changed_.notify_all();
            if (done_signal_) done_signal_();
            continue;
        }
        if (quit_) return;
    }
}

bool SyncBatch::collect(bool wait) {
    if (running_.empty()) return true;
    bool ok = false;
    std::string error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!job_done_ && !wait) return true;
        changed_.wait(lock, [this] { return job_done_; });
        job_done_ = false;
        ok = job_ok_;
        error = std::move(job_error_);
    }
    std::vector<Entry> entries = std::move(running_);
    running_.clear();
    running_files_.clear();
    return finish(entries, ok, error);
}

std::vector<SyncBatch::Entry> SyncBatch::take_held() {
    std::vector<Entry> entries = std::move(entries_);
    entries_.clear();
    index_.clear();
    bytes_ = 0;
    return entries;
}

bool SyncBatch::start() {
    if (!running_.empty()) {
        const bool over = entries_.size() >= kWaitFactor * limits_.files || bytes_ >= kWaitFactor * limits_.bytes;
        if (!collect(over)) {
            // What is held now was never synced: it stays unmarked, as after a failed commit.
            take_held();
            return false;
        }
        if (!running_.empty()) return true;
    }
    if (entries_.empty()) return true;
    std::vector<Entry> entries = take_held();
    Job job;
    std::string error;
    if (!prepare(entries, job, error)) return finish(entries, false, error);
    ++syncs_;
    if (!thread_.joinable()) thread_ = std::thread([this] { sync_thread(); });
    for (const Entry& entry : entries) running_files_.insert(entry.file);
    running_ = std::move(entries);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        job_ = std::move(job);
        job_posted_ = true;
        job_done_ = false;
    }
    changed_.notify_all();
    return true;
}

bool SyncBatch::commit() {
    // What is held is synced beside a sync still running, not after it: a file system that
    // makes each sync wait for other programs' writes makes the task wait once, not twice. The
    // running sync's files are still marked and switched in first.
    std::vector<Entry> entries = take_held();
    Job job;
    std::string error;
    bool synced = true;
    if (!entries.empty()) {
        synced = prepare(entries, job, error);
        if (synced) {
            ++syncs_;
            synced = run(job, error);
        }
    }
    const bool ok = collect(true);
    if (entries.empty()) return ok;
    if (!ok) return false;  // the earlier files failed: these stay unmarked
    return finish(entries, synced, error);
}

}  // namespace down
