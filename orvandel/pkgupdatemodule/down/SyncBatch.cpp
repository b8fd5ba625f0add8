#include "down/SyncBatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "down/BaseDownFile.h"
#include "down/DiskFile.h"
#include "ustd/log.h"

namespace down {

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

void SyncBatch::drop() {
    for (Entry& entry : entries_) entry.file->left_sync_batch();
    entries_.clear();
    index_.clear();
    bytes_ = 0;
}

bool SyncBatch::make_durable(const std::vector<Entry>& entries, std::string& error) {
    std::vector<int> handles;
    handles.reserve(entries.size());
    for (const Entry& entry : entries) {
        const int fd = entry.file->data_handle();
        if (fd < 0) {
            error = "open " + entry.file->data_path();
            return false;
        }
        handles.push_back(fd);
    }
    ++syncs_;
    if (handles.size() <= limits_.fsync_each_up_to) {
        // fsync, not fdatasync: the write time of a finished file must be durable too.
        for (int fd : handles) {
            if (::fsync(fd) != 0) {
                error = std::string("fsync: ") + std::strerror(errno);
                return false;
            }
        }
        return true;
    }
    // One syncfs a file system writes the whole batch (data, lengths and times) in one go.
    std::set<dev_t> done;
    for (int fd : handles) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            error = std::string("fstat: ") + std::strerror(errno);
            return false;
        }
        if (!done.insert(st.st_dev).second) continue;
        if (::syncfs(fd) != 0) {
            error = std::string("syncfs: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool SyncBatch::commit() {
    if (entries_.empty()) return true;
    std::vector<Entry> entries = std::move(entries_);
    entries_.clear();
    index_.clear();
    bytes_ = 0;
    std::string error;
    if (!make_durable(entries, error)) {
        USTD_LOG(ustd::log::kError, "down file log: sync of %u written files failed: %s",
                 static_cast<unsigned>(entries.size()), error.c_str());
        for (Entry& entry : entries) entry.file->left_sync_batch();
        return false;
    }
    bool ok = true;
    for (Entry& entry : entries) {
        if (!entry.file->on_durable(entry.blocks, entry.finishing)) ok = false;
    }
    return ok;
}

}  // namespace down
