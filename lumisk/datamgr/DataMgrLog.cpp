// DataMgr: the update log and the per-server sync logs. Pages post entries; the worker appends
// them, one line each, to "data\updateloginfo.txt" or "data\syncloginfo_<a.b.c.d>.txt" under
// the data folder. Reads and clears run on the caller's thread under the same lock as writes.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/module_path.h"
#include "base/net_util.h"
#include "base/path_util.h"
#include "base/string_util.h"
#include "datamgr/DataMgr.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace cy::bv {
namespace {

// Compared with >= before an entry is written, so a file just under the limit may still grow past
// it by one line before the next write empties it.
constexpr uint64_t kLogSizeLimit = 10737418240ull;  // 10 GiB: the log is emptied beyond this

// Reads leading digits and stops at the first other character: "12a" gives 12, while an empty
// field or "-1" gives 0. Values beyond 32 bits wrap, so "4294967296" gives 0.
uint32_t read_decimal(std::string_view text) {
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

}  // namespace

// The worker's callback captures this, so the object has to outlive the running worker; stop()
// ends it.
bool DataMgr::start() {
    return worker_.begin([this](const LogJob& job) { on_task(job); });
}

// Flushes before stopping, so that entries already posted reach their files. Without a running
// worker there is nothing to wait for.
void DataMgr::stop() {
    if (!worker_.running()) return;
    flush_logs();
    worker_.stop();
}

// Posts a job that carries a promise instead of an entry and blocks until on_task reaches it. The
// early return matters: with no worker running, nobody would fulfil the promise and the wait would
// not end.
void DataMgr::flush_logs() {
    if (!worker_.running()) return;
    // Held through a shared pointer because a promise cannot be copied, while the job and this
    // function both need it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    worker_.post(LogJob{Task{}, done});
    finished.wait();
}

void DataMgr::set_data_dir(const std::string& folder) {
    std::lock_guard<std::mutex> guard(data_dir_lock_);
    data_dir_ = folder;
}

// The writer applies from the next entry on: write_log_info_to_file takes a fresh copy each time.
void DataMgr::set_log_writer(LogInfoFile::Writer writer) {
    std::lock_guard<std::mutex> guard(data_dir_lock_);
    log_writer_ = std::move(writer);
}

// Copies the folder under data_dir_lock_ and builds the path after releasing it. With no folder
// set, the module's own folder is the base. server matters only when kind is not 0. Files already
// open keep their path when the folder changes later.
std::string DataMgr::log_path(uint32_t kind, uint32_t server) {
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(data_dir_lock_);
        folder = data_dir_;
    }
    if (folder.empty()) folder = base::get_module_dir();
    const std::string name = kind == 0 ? std::string("data\\updateloginfo.txt")
                                       : base::format_to_string("data\\syncloginfo_%s.txt",
                                                                base::format_ipv4(server).c_str());
    return base::path_join(folder, name);
}

std::string DataMgr::format_log_line(const Task& task) {
    // A line break inside the message would forge a line of its own.
    std::string message = task.message;
    // Each break character becomes one space, so "a\r\nb" is stored as "a", two spaces and "b";
    // the original breaks cannot be restored on reading.
    for (char& c : message) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    // Row 3, server 0, error 5, time 100 and message "ok" give "3|0|5|100|ok". The message goes
    // last because it may itself contain '|'. parse_log_line depends on this order.
    return base::format_to_string("%d|%u|%u|%u|", task.row, task.server, task.error, task.time) + message;
}

// Finds the first four bars and takes everything after the fourth as the message, so
// "3|0|5|100|a|b" gives the message "a|b". Fewer than four bars means no entry, and out is then
// left untouched.
bool DataMgr::parse_log_line(std::string_view line, Task& out) {
    if (line.empty()) return false;
    size_t bars[4];
    size_t from = 0;
    for (size_t& bar : bars) {
        bar = line.find('|', from);
        if (bar == std::string_view::npos) return false;
        from = bar + 1;
    }
    out.server = read_decimal(line.substr(bars[0] + 1, bars[1] - bars[0] - 1));
    out.error = read_decimal(line.substr(bars[1] + 1, bars[2] - bars[1] - 1));
    out.time = read_decimal(line.substr(bars[2] + 1, bars[3] - bars[2] - 1));
    out.message = std::string(line.substr(bars[3] + 1));
    // The stored row number is not read back; every parsed entry gets 0.
    out.row = 0;
    return true;
}

// The null promise marks the job as a log entry; on_task tells entries from flush markers by it.
// The caller does not learn whether the write succeeded.
void DataMgr::post_log_info(const Task& task) {
    worker_.post(LogJob{task, nullptr});
}

void DataMgr::on_task(const LogJob& job) {
    // A flush marker carries an empty Task of no meaning, so it has to return before the kind is
    // looked at.
    if (job.done) {
        job.done->set_value();
        return;
    }
    if (job.task.kind == 0) {
        write_update_log(job.task);
    } else {
        write_sync_log(job.task.server, job.task);
    }
}

void DataMgr::write_update_log(const Task& task) {
    std::lock_guard<std::mutex> guard(update_log_lock_);
    write_log_info_to_file(task, update_log_);
}

// Writes only for servers that have an entry in sync_logs_, and read_sync_log is what creates one.
// Entries for other servers are dropped.
void DataMgr::write_sync_log(uint32_t server, const Task& task) {
    std::lock_guard<std::mutex> guard(sync_log_lock_);
    auto found = sync_logs_.find(server);
    if (found == sync_logs_.end()) return;  // the sync page has not read this server's log yet
    write_log_info_to_file(task, *found->second);
}

// The caller holds the lock that belongs to file, since open, size check, truncate and append must
// not mix with a read or clear. The file is opened on the first write and stays open for later
// ones. False means that the entry is lost; it is not tried again.
bool DataMgr::write_log_info_to_file(const Task& task, LogInfoFile& file) {
    if (!file.is_open()) {
        const std::string path = log_path(task.kind, task.server);
        int error = 0;
        bool dir_failed = false;
        if (!file.open(path, true, error, dir_failed)) {
            if (dir_failed) {
                USTD_LOG(ustd::log::kError, "write log info error: create dir failed:%u:%s",
                         static_cast<unsigned>(error), platform::log_name(path).c_str());
            } else {
                USTD_LOG(ustd::log::kError, "write log info error:open file falied:%u:%s",
                         static_cast<unsigned>(error), platform::log_name(path).c_str());
            }
            return false;
        }
    }
    // Empties the whole log rather than trimming its oldest lines; the entry at hand then becomes
    // the first one.
    if (file.size() >= kLogSizeLimit) {
        USTD_LOG(ustd::log::kError, "log info length is over limite:%s",
                 platform::log_name(file.path()).c_str());
        file.truncate();
    }
    // Has to come before the append: the remains of an interrupted write have no line break, and
    // the new entry would be joined to them in one line.
    file.drop_unfinished_line();
    LogInfoFile::Writer writer;
    {
        std::lock_guard<std::mutex> guard(data_dir_lock_);
        // Copied under the lock and called after its release, so a slow write does not hold up
        // set_data_dir or log_path.
        writer = log_writer_;
    }
    int error = 0;
    // The line break goes out with the entry in one append; parse_log_text counts a line as
    // complete only once '\n' is there.
    if (!file.append(format_log_line(task) + "\r\n", writer, error)) {
        USTD_LOG(ustd::log::kError, "write log info error: write failed:%u:%s (%s)",
                 static_cast<unsigned>(error), platform::log_name(file.path()).c_str(), std::strerror(error));
        return false;
    }
    return true;
}

// Adds entries to the end of out in file order. "1|2|3|4|a\r\n5|6" gives one entry: the first line
// is complete, the rest has no break yet. Lines that do not parse are skipped without ending the
// loop.
void DataMgr::parse_log_text(std::string_view content, uint32_t kind, std::list<Task>& out) {
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = content.find('\n', start);
        if (end == std::string_view::npos) break;  // an unfinished last line is not an entry
        std::string_view line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        Task task;
        if (parse_log_line(line, task)) {
            // The kind is not part of the line, so it comes from the caller, reduced to 0 for the
            // update log and 1 for sync logs.
            task.kind = kind == 0 ? 0 : 1;
            out.push_back(std::move(task));
        }
        start = end + 1;
    }
}

bool DataMgr::read_log_info_from_file(std::list<Task>& out, LogInfoFile& file, uint32_t kind) {
    std::string content;
    int error = 0;
    if (!file.read_all(content, error)) {
        USTD_LOG(ustd::log::kError, "read log info error:%u:%s", static_cast<unsigned>(error),
                 platform::log_name(file.path()).c_str());
        return false;
    }
    parse_log_text(content, kind, out);
    return true;
}

// False when the log does not exist, cannot be opened or cannot be read; true may still come with
// no entries. An opened file stays open and is shared with write_update_log.
bool DataMgr::read_update_log(std::list<Task>& out) {
    std::lock_guard<std::mutex> guard(update_log_lock_);
    if (!update_log_.is_open()) {
        const std::string path = log_path(0, 0);
        int error = 0;
        bool dir_failed = false;
        // A log that does not exist yet is an ordinary state, so it is answered without an error
        // message.
        if (::access(path.c_str(), F_OK) != 0) return false;
        if (!update_log_.open(path, false, error, dir_failed)) {
            USTD_LOG(ustd::log::kError, "write log info error:open file falied:%u:%s",
                     static_cast<unsigned>(error), platform::log_name(path).c_str());
            return false;
        }
    }
    return read_log_info_from_file(out, update_log_, 0);
}

// Returns false only for server 0. A log that is missing or unreadable gives true with nothing
// added, so callers cannot tell it from an empty one.
bool DataMgr::read_sync_log(uint32_t server, std::list<Task>& out) {
    if (server == 0) return false;
    std::lock_guard<std::mutex> guard(sync_log_lock_);
    // The entry is made before the file is looked for. From here on write_sync_log accepts entries
    // for this server, even if no log exists yet.
    std::unique_ptr<LogInfoFile>& file = sync_logs_[server];
    if (!file) file = std::make_unique<LogInfoFile>();
    if (!file->is_open()) {
        const std::string path = log_path(1, server);
        int error = 0;
        bool dir_failed = false;
        if (::access(path.c_str(), F_OK) != 0) return true;
        if (!file->open(path, false, error, dir_failed)) {
            USTD_LOG(ustd::log::kError, "write log info error:open file falied:%u:%s",
                     static_cast<unsigned>(error), platform::log_name(path).c_str());
            return true;
        }
    }
    read_log_info_from_file(out, *file, 1);
    return true;
}

// Works through the open file, so a log that no read or write has opened is left as it is. The
// file stays open and later entries start from the empty log.
void DataMgr::clear_update_log() {
    std::lock_guard<std::mutex> guard(update_log_lock_);
    if (update_log_.is_open()) update_log_.truncate();
}

void DataMgr::clear_sync_log(uint32_t server) {
    std::lock_guard<std::mutex> guard(sync_log_lock_);
    auto found = sync_logs_.find(server);
    if (found != sync_logs_.end() && found->second->is_open()) found->second->truncate();
}

}  // namespace cy::bv
