/*
 * Keeps dated copies of a SQLite database in folders below a backup root. A timer on the object's
 * own task thread drives each run: the purge of old folders comes first, then a copy when the
 * local hour is the backup hour. The purge judges age by the seconds in a folder's name, so the
 * code that makes names and the code that parses them must change together. A copy is built under
 * a temporary name beside its target and renamed only when complete, so the target is never half
 * written.
 */
#include "dbcache/db_data_backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/day_count.h"
#include "base/file_util.h"
#include "base/module_path.h"
#include "base/path_util.h"
#include "base/string_util.h"
#include "platform/native_name.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/singleton.h"

namespace cy::dbbackup {

namespace {

// Must stay lower-case: backup_time_of compares it with a name already put in lower case.
constexpr const char* kFolderPrefix = "dbdata_";
constexpr const char* kBackupFileName = "data.db";
// Attempts of a backup step that finds the source locked by a writer, 50 ms apart.
constexpr int kBusyRetries = 200;

constinit ustd::SingletonHolder<dbdatabackup> g_instance;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// SQLite can hand out a connection even when opening fails, so the handle is owned before the
// result code is looked at.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

int64_t now_seconds() {
    return ustd::Clock::wall_ms() / 1000;
}

// A folder of ours (mode 0700); true when it exists as a folder afterwards.
bool make_private_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st {};
    // From the second run on the backup root already exists, which is no failure; a plain file of
    // that name is one.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The seconds of a backup folder name "dbdata_<digits>_...", or false for any other name.
bool backup_time_of(const std::string& lower_name, int64_t& seconds) {
    const std::string prefix = kFolderPrefix;
    if (lower_name.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t end = lower_name.find('_', prefix.size());
    // The cap of 18 digits keeps the value below 10^18, so the sum in the loop cannot overflow 64
    // bits. For "dbdata_1700000000_2023111506" the prefix ends at 7 and the next underscore is at
    // 17, which leaves ten digits.
    if (end == std::string::npos || end == prefix.size() || end - prefix.size() > 18) return false;
    int64_t value = 0;
    for (size_t i = prefix.size(); i < end; ++i) {
        const char c = lower_name[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    seconds = value;
    return true;
}

}  // namespace

dbdatabackup& dbdatabackup::instance() {
    return *g_instance.get([] {
        const std::string dir = base::get_module_dir();
        return new dbdatabackup(base::path_join(dir, "data\\data.db"),
                                base::path_join(dir, "qndsdatabackup"));
    });
}

dbdatabackup::dbdatabackup(std::string source, std::string backup_root)
    : source_(std::move(source)), backup_root_(std::move(backup_root)) {}

dbdatabackup::~dbdatabackup() {
    // The timer callback holds a bare this, so the thread has to end before the members go.
    stop();
}

bool dbdatabackup::start() {
    // The timer is added only once the thread runs; a failed begin leaves nothing behind to fire.
    if (!thread_.begin([](const Task&) {}, "db-backup")) return false;
    thread_.add_timer(kBackupTimerId, kBackupPeriodMs, [this](unsigned int id) { handle_backup_timer(id); });
    return true;
}

void dbdatabackup::stop() {
    thread_.kill_timer(kBackupTimerId);
    thread_.stop();
}

void dbdatabackup::handle_backup_timer(uint32_t) {
    clear_over_time_db_data();
    back_db_file();
    // Counted after both steps whatever their results, so a changed count means the whole run is
    // over.
    timer_runs_.fetch_add(1, std::memory_order_acq_rel);
}

bool dbdatabackup::clear_over_time_db_data() {
    // Names are collected first and the directory is closed before anything is deleted, so the
    // listing is not read while its entries vanish.
    std::vector<std::string> names;
    {
        std::unique_ptr<DIR, DirCloser> dir(::opendir(backup_root_.c_str()));
        // No root yet means no backups yet, which counts as success.
        if (!dir) return true;
        size_t looked_at = 0;
        while (const dirent* item = ::readdir(dir.get())) {
            const std::string name = item->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            const std::string full = base::path_join(backup_root_, name);
            // lstat does not follow links, so a link to a folder is not collected and its target
            // is left alone.
            if (::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
            if (++looked_at >= kMaxPurgeEntries) break;
        }
    }
    const int64_t now = now_seconds();
    for (const std::string& name : names) {
        int64_t seconds = 0;
        // Folders not named like a backup are kept. Only the comparison uses lower case; the path
        // below needs the name as it is spelled on disk.
        if (!backup_time_of(base::to_lower(name), seconds)) continue;
        // A result of 30 days still stays; 31 goes.
        if (base::days_since(seconds, now) <= kKeepDays) continue;
        const std::string full = base::path_join(backup_root_, name);
        if (!ustd::delete_directory_tree(full)) {
            USTD_LOG(ustd::log::kError, "clear local backup db file failed: %s:%u",
                     platform::log_name(full).c_str(), static_cast<unsigned>(errno));
        }
    }
    return true;
}

bool dbdatabackup::back_db_file() {
    const int64_t now_ms = ustd::Clock::wall_ms();
    if (ustd::Clock::to_local(now_ms).hour != kBackupHour) return true;
    // The hour test and the name use the same instant, so a run that crosses midnight still gets a
    // folder of hour 23.
    const std::string folder = base::path_join(backup_root_, folder_name(now_ms / 1000));
    // mkdir makes one level at a time, so the root has to come before the dated folder.
    if (!make_private_dir(backup_root_) || !make_private_dir(folder)) {
        USTD_LOG(ustd::log::kError, "local backup create dir falied: %s:%u",
                 platform::log_name(folder).c_str(), static_cast<unsigned>(errno));
        return false;
    }
    const std::string target = base::path_join(folder, kBackupFileName);
    std::string reason;
    const bool copied = backup_database(source_, target, &reason);
    USTD_LOG(ustd::log::kInfo, "back_db_file copy dbdata file: %s->%s:%s:%u",
             platform::log_name(source_).c_str(), platform::log_name(target).c_str(),
             copied ? "true" : "false", 0u);
    if (!copied) USTD_LOG(ustd::log::kError, "back_db_file: %s", reason.c_str());
    return true;
}

// For 1700000000 in a UTC+8 zone the name is "dbdata_1700000000_2023111506". The purge reads just
// the seconds, so a change of time zone does not alter a backup's age.
std::string dbdatabackup::folder_name(int64_t unix_seconds) {
    const ustd::LocalTime local = ustd::Clock::to_local(unix_seconds * 1000);
    return base::format_to_string("%s%lld_%04u%02u%02u%02u", kFolderPrefix,
                                  static_cast<long long>(unix_seconds), local.year, local.month, local.day,
                                  local.hour);
}

bool dbdatabackup::backup_database(const std::string& source, const std::string& target,
                                   std::string* reason) {
    auto fail = [reason](const std::string& text) {
        if (reason != nullptr) *reason = text;
        return false;
    };
    sqlite3* raw = nullptr;
    // Read-only: a missing source is an error here, never a new empty database.
    int rc = sqlite3_open_v2(source.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, DbCloser> src(raw);
    if (rc != SQLITE_OK) return fail("open source: " + std::string(sqlite3_errstr(rc)));
    // SQLite itself waits up to 3 seconds for a lock before it reports busy; the retries further
    // down come on top of that.
    sqlite3_busy_timeout(src.get(), 3000);

    // Lying in the target's own folder keeps the final rename within one file system, where it
    // replaces the target in one move.
    const std::string temp = target + ".tmp";
    ::unlink(temp.c_str());
    // O_EXCL needs the leftover of an interrupted run removed first. Creating the file here gives
    // it mode 0600 before any data arrives, and SQLite takes an empty file as an empty database.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("create " + temp + ": errno " + std::to_string(errno));
    ::close(fd);

    // raw still points at the connection src owns; clearing it keeps dst from ever owning the same
    // one.
    raw = nullptr;
    rc = sqlite3_open_v2(temp.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, DbCloser> dst(raw);
    bool ok = rc == SQLITE_OK;
    std::string why = ok ? std::string() : "open target: " + std::string(sqlite3_errstr(rc));
    if (ok) {
        sqlite3_backup* backup = sqlite3_backup_init(dst.get(), "main", src.get(), "main");
        if (backup == nullptr) {
            ok = false;
            why = "backup init: " + std::string(sqlite3_errmsg(dst.get()));
        } else {
            // One step over all pages under one read transaction: the copy is one consistent
            // state of the source.
            int tries = 0;
            // At most 200 steps run, so the sleeps add up to 10 seconds at most (200 × 50 ms). Any
            // result other than busy, locked or OK ends the loop at once.
            do {
                rc = sqlite3_backup_step(backup, -1);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
            } while ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED || rc == SQLITE_OK) && ++tries < kBusyRetries);
            // Needed after a failed step too: it frees the backup object, and must come before
            // either connection is closed.
            const int finish = sqlite3_backup_finish(backup);
            ok = rc == SQLITE_DONE && finish == SQLITE_OK;
            if (!ok) why = "backup step: " + std::string(sqlite3_errstr(rc == SQLITE_DONE ? finish : rc));
        }
    }
    // Both connections are closed before the rename, so SQLite has finished with the temporary
    // file when it takes its final name.
    dst.reset();
    src.reset();
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        why = "rename to " + target + ": errno " + std::to_string(errno);
    }
    // On failure just the temporary file goes; a target from an earlier copy stays as it was.
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(why);
    }
    ::chmod(target.c_str(), 0600);
    return true;
}

}  // namespace cy::dbbackup
