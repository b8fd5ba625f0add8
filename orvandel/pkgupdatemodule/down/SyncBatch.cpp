#include "down/SyncBatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <unordered_map>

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
    // One syncfs a file system writes the whole batch (data, lengths and times) in one go. The
    // data files of one folder are names made in it, so they share its file system: one fstat a
    // folder finds them all.
    std::set<dev_t> done;
    std::unordered_map<std::string_view, dev_t> folders;
    for (size_t i = 0; i < handles.size(); ++i) {
        const std::string& path = entries[i].file->data_path();
        const std::string_view folder = std::string_view(path).substr(0, path.rfind('/') + 1);
        auto known = folders.find(folder);
        dev_t device = 0;
        if (known != folders.end()) {
            device = known->second;
        } else {
            struct stat st {};
            if (::fstat(handles[i], &st) != 0) {
                error = std::string("fstat: ") + std::strerror(errno);
                return false;
            }
            device = st.st_dev;
            folders.emplace(folder, device);
        }
        if (!done.insert(device).second) continue;
        if (::syncfs(handles[i]) != 0) {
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
