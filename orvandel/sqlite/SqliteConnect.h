#pragma once
// One open SQLite database. Its lock serialises open, close, plain execution and the
// prepare and first step of a query; record sets step afterwards under their own lock. A
// transaction holds the lock from BEGIN to COMMIT or ROLLBACK, so the statements of other
// threads never fall inside it; the owning thread's own statements re-enter the lock.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sqlite/DbValue.h"
#include "sqlite/RecordSet.h"

struct sqlite3;
struct sqlite3_stmt;

namespace cybs::db {

class SqliteConnect {
public:
    SqliteConnect() = default;
    ~SqliteConnect();
    SqliteConnect(const SqliteConnect&) = delete;
    SqliteConnect& operator=(const SqliteConnect&) = delete;

    // Opens (creating when missing, with mode 0600, and its folder with mode 0700) the
    // database file with busy time-out 3000 ms and the three pragmas. Any thread.
    bool open(const std::string& path);
    // True when no handle was open. Any thread.
    bool close();

    // Runs SQL text that returns no rows (all of its statements). Any thread.
    bool exec_cmd(const std::string& sql);
    // Runs one statement with its values bound to its '?' markers, to the end. The statement
    // is prepared once per text and kept for the next call. Any thread.
    bool exec_cmd(const std::string& sql, const Params& params);
    // The same, counting the rows the statement changed (read before another statement of
    // this connection can run). Any thread.
    bool exec_cmd(const std::string& sql, const Params& params, int64_t& changed);
    // Runs the statements in order inside one transaction, with no other statement of this
    // connection in between; on the first failure the transaction is rolled back and false
    // returned. Any thread.
    bool exec_in_transaction(const std::vector<std::pair<std::string, Params>>& statements);
    // Prepares the first statement of the text, binds the values, makes the first step and
    // hands back the record set standing on the first row (or at the end). `out` is left
    // as it was on failure. Any thread.
    bool exec_cmd(const std::string& sql, std::shared_ptr<RecordSet>& out);
    bool exec_cmd(const std::string& sql, const Params& params, std::shared_ptr<RecordSet>& out);

    // Opens a transaction (BEGIN IMMEDIATE) and keeps this connection to the calling thread
    // until end_transaction. False (lock released) when BEGIN fails. Any thread.
    bool begin_transaction();
    // COMMIT when commit is true and the work went well, else ROLLBACK; releases the
    // connection. True only when a COMMIT succeeded. The thread that began it.
    bool end_transaction(bool commit);

    // The journal mode SQLite reports ("wal") and the synchronous level (1 = NORMAL). Any thread.
    std::string journal_mode();
    int synchronous();

    // Rows changed by the last statement on this connection (for callers that test an
    // update by key). Any thread.
    int64_t changes();
    const std::string& path() const { return path_; }

private:
    bool query_locked(const std::string& sql, const Params& params, std::shared_ptr<RecordSet>& out);
    bool exec_locked(const std::string& sql, const Params& params);
    bool exec_text_locked(const char* sql);
    void finalize_statements_locked();

    // Texts run often stay prepared; at most this many are kept.
    static constexpr size_t kMaxKeptStatements = 128;

    // Recursive so that a transaction's owner runs its statements while holding it.
    std::recursive_mutex mutex_;
    std::string path_;           // guarded by mutex_; empty until an open succeeds
    sqlite3* handle_ = nullptr;  // guarded by mutex_
    std::unordered_map<std::string, sqlite3_stmt*> statements_;  // guarded by mutex_
};

// The operation and table of a statement ("INSERT pkg_info"), for log lines: the SQL text
// itself is never logged, as a caller might have put a value into it.
std::string describe_sql(const std::string& sql);

}  // namespace cybs::db
