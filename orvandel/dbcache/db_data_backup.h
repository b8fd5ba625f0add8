#pragma once
// The daily backup of the server's database: once an hour the service deletes backups older
// than 30 days and, in the local hour 23, copies "data/data.db" into a new dated folder
//   <backup root>/dbdata_<seconds since 1970>_<YYYYMMDDHH>/data.db
// The copy goes through SQLite's online backup, so it is a consistent database even while the
// data cache writes through its own connection; it is written to a temporary file and renamed,
// with mode 0600 (folders 0700), as the database holds the bar's passwords.
// Time comes from ustd::Clock (the timer on its tick, the names on its wall time), so tests
// drive whole days without sleeping.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ustd/task_thread_impl.h"

namespace cy::dbbackup {

class dbdatabackup {
public:
    // The task thread serves only the timer; no record is ever posted.
    struct Task {};

    static constexpr uint32_t kBackupTimerId = 1;
    static constexpr uint32_t kBackupPeriodMs = 3600 * 1000;
    // Backups older than this many days (by days_since) go.
    static constexpr int64_t kKeepDays = 30;
    // Entries of the backup root looked at by one purge.
    static constexpr size_t kMaxPurgeEntries = 100;
    // Hour of the local day in which the copy is made.
    static constexpr uint32_t kBackupHour = 23;

    // The process-wide service: the backup root "qndsdatabackup" and the source "data/data.db",
    // both in the program's folder. Any thread.
    static dbdatabackup& instance();

    // A service over other paths (tests).
    dbdatabackup(std::string source, std::string backup_root);
    ~dbdatabackup();
    dbdatabackup(const dbdatabackup&) = delete;
    dbdatabackup& operator=(const dbdatabackup&) = delete;

    // Starts the task thread and the hourly timer (first run one period from now). Main thread,
    // once.
    bool start();
    // Ends the thread (tests; the server's service runs for the life of the process).
    void stop();

    // The timer's callback: purge, then copy. Task thread (or a test).
    void handle_backup_timer(uint32_t timer_id);

    // Deletes the backup folders older than 30 days among the first 100 entries of the root.
    // Always true. Task thread.
    bool clear_over_time_db_data();

    // In the local hour 23, copies the database into a new dated folder. False only when the
    // folder cannot be created. Task thread.
    bool back_db_file();

    // The folder name for a wall time in seconds since 1970 (64-bit, so names stay right after
    // 2038) and its local calendar time.
    static std::string folder_name(int64_t unix_seconds);

    // Copies the database at source into target (a new file, replaced whole on success) with
    // SQLite's online backup. Any thread.
    static bool backup_database(const std::string& source, const std::string& target, std::string* reason);

    // Timer runs finished so far (tests wait for a run before moving the clock on). Any thread.
    uint32_t timer_runs() const { return timer_runs_.load(std::memory_order_acquire); }

    const std::string& source() const { return source_; }
    const std::string& backup_root() const { return backup_root_; }

private:
    std::string source_;
    std::string backup_root_;
    std::atomic<uint32_t> timer_runs_{0};
    ustd::detail::TaskThreadImpl<Task> thread_;
};

}  // namespace cy::dbbackup
