#include "sqlite/SqliteConnect.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/native_name.h"
#include "sqlite/SqliteRecordSet.h"
#include "ustd/log.h"

namespace cybs::db {

namespace {

// How long SQLite keeps retrying a lock held by another connection before the statement fails with
// SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 3000;

// Skips blanks and opening parentheses from pos, then takes one run of name characters and leaves
// pos just behind it. Quotes, square brackets and dots count as name characters, so a
// schema-qualified name stays in one piece. At another character, such as a comma, the result is
// empty and pos stays on it, so a scanning caller must step over it itself.
std::string next_word(const std::string& sql, size_t& pos) {
    while (pos < sql.size() && (std::isspace(static_cast<unsigned char>(sql[pos])) || sql[pos] == '(')) ++pos;
    const size_t begin = pos;
    while (pos < sql.size()) {
        const unsigned char c = static_cast<unsigned char>(sql[pos]);
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '"' || c == '`' || c == '[' || c == ']')) break;
        ++pos;
    }
    return sql.substr(begin, pos - begin);
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Creates the database's folder (one level) and the file itself with owner-only rights,
// so that a new data folder never holds a file others can read.
bool create_missing_file(const std::string& path) {
    struct stat st {};
    // An existing file is accepted as it stands; its access rights are not changed.
    if (::stat(path.c_str(), &st) == 0) return true;
    const size_t slash = path.find_last_of('/');
    // A slash at index 0 means the file lies in the root folder, so there is no folder to make.
    // Otherwise the parent of the folder must already exist, as mkdir makes one level.
    if (slash != std::string::npos && slash > 0) {
        const std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            USTD_LOG(ustd::log::kError, "数据库目录无法创建[%s] errno=%d", platform::log_name(dir).c_str(),
                     errno);
            return false;
        }
    }
    // O_EXCL ensures that a descriptor is returned only for a file created here. If another
    // process creates it after the stat call, EEXIST counts as success and fd stays negative,
    // which skips the fchmod below.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) {
        USTD_LOG(ustd::log::kError, "数据库文件无法创建[%s] errno=%d", platform::log_name(path).c_str(),
                 errno);
        return false;
    }
    if (fd >= 0) {
        ::fchmod(fd, 0600);  // the umask must not widen or narrow the owner's rights
        ::close(fd);
    }
    return true;
}

// Binds the values to the markers in order, choosing the SQLite call by the type each variant
// holds. On false the statement may be partly bound, so the caller must not step it.
bool bind_all(sqlite3_stmt* stmt, const Params& params) {
    int index = 1;
    for (const Value& value : params) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(value)) {
            rc = sqlite3_bind_null(stmt, index);
        } else if (const auto* i = std::get_if<int64_t>(&value)) {
            rc = sqlite3_bind_int64(stmt, index, *i);
        } else if (const auto* d = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(stmt, index, *d);
        } else if (const auto* s = std::get_if<std::string>(&value)) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes. A record set is stepped after the
            // query call has returned, when the caller's parameters may be gone.
            rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (const auto* b = std::get_if<Blob>(&value)) {
            // data() of an empty string is not null, so an empty Blob is stored as a zero-length
            // BLOB and not as NULL.
            rc = sqlite3_bind_blob64(stmt, index, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) {
            USTD_LOG(ustd::log::kError, "sqlite3_bind failed at parameter %d, Ret=%d", index, rc);
            return false;
        }
        ++index;
    }
    // Surplus values already fail in the loop with a range error. This catches too few: SQLite
    // would read each unbound marker as NULL, so two values for three markers are refused before
    // the statement runs.
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt)) {
        USTD_LOG(ustd::log::kError, "sqlite3_bind: %d values for %d parameters",
                 static_cast<int>(params.size()), sqlite3_bind_parameter_count(stmt));
        return false;
    }
    return true;
}

}  // namespace

std::string describe_sql(const std::string& sql) {
    size_t pos = 0;
    const std::string op = upper(next_word(sql, pos));
    std::string table;
    // The table follows the first of these words; "PRAGMA x" names itself.
    static const char* const kBefore[] = {"FROM", "INTO", "UPDATE", "TABLE", "EXISTS", "PRAGMA", "INDEX"};
    if (op == "UPDATE" || op == "PRAGMA") {
        table = next_word(sql, pos);
    } else {
        for (size_t p = 0; p < sql.size() && table.empty();) {
            const std::string w = upper(next_word(sql, p));
            // next_word stopped at a character that cannot start a word; without this step the
            // scan would stay there for ever.
            if (w.empty()) {
                ++p;
                continue;
            }
            for (const char* before : kBefore) {
                if (w == before) {
                    std::string t = next_word(sql, p);
                    // For "CREATE TABLE IF NOT EXISTS t" the word after TABLE is IF, so three
                    // words are passed before t is taken.
                    while (upper(t) == "IF" || upper(t) == "NOT" || upper(t) == "EXISTS")
                        t = next_word(sql, p);
                    table = t;
                    break;
                }
            }
        }
    }
    return table.empty() ? op : op + " " + table;
}

SqliteConnect::~SqliteConnect() {
    close();
}

bool SqliteConnect::open(const std::string& path) {
    USTD_LOG(ustd::log::kInfo, "Sqlite Open [%s]", platform::log_name(path).c_str());
    if (!create_missing_file(path)) {
        USTD_LOG(ustd::log::kError, "数据库文件不存在[%s]", platform::log_name(path).c_str());
        return false;
    }
    close();
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Paths on Linux are the file system's own bytes: no code-page conversion here.
        const int rc =
            sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            USTD_LOG(ustd::log::kError, "数据库打开失败（%s). Ret=%d.", platform::log_name(path).c_str(), rc);
            return false;
        }
        if (handle_ == nullptr) {
            USTD_LOG(ustd::log::kError, "数据库打开失败 数据库指针为空");
            return false;
        }
        path_ = path;
        sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
    }
    // A positive cache_size counts pages, not KiB.
    exec_cmd("PRAGMA cache_size = 8000");
    // A power cut must not corrupt the file: write-ahead log with synchronous NORMAL keeps
    // every committed transaction whole (at worst the last ones are lost).
    if (!exec_cmd("PRAGMA journal_mode = WAL") || journal_mode() != "wal") {
        USTD_LOG(ustd::log::kWarning, "数据库未能切换到WAL模式[%s]", platform::log_name(path).c_str());
    }
    exec_cmd("PRAGMA synchronous = NORMAL");
    exec_cmd("PRAGMA temp_store = MEMORY");
    return true;
}

// Empties the map along with the statements, so that no later call finds a finalized pointer.
void SqliteConnect::finalize_statements_locked() {
    for (auto& [text, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
}

// The kept statements are finalized first; otherwise sqlite3_close_v2 would keep the connection
// alive on their account. A second call finds no handle and returns true.
bool SqliteConnect::close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    finalize_statements_locked();
    if (handle_ == nullptr) return true;
    // sqlite3_close_v2 defers the close while record sets still hold statements of it,
    // instead of failing and leaking the handle.
    const int rc = sqlite3_close_v2(handle_);
    handle_ = nullptr;
    if (rc != SQLITE_OK) {
        USTD_LOG(ustd::log::kError, "数据库关闭失败. Ret=%d.", rc);
        return false;
    }
    return true;
}

// sqlite3_exec runs every statement in the text and stops at the first error. Outside a
// transaction, those that ran before the error stay in effect.
bool SqliteConnect::exec_cmd(const std::string& sql) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (handle_ == nullptr) {
        USTD_LOG(ustd::log::kError, "执行的数据库尚未连接");
        return false;
    }
    const int rc = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        USTD_LOG(ustd::log::kError, "SQL执行失败 failed. Ret=%d. SQL=%s (%s)", rc, describe_sql(sql).c_str(),
                 sqlite3_errmsg(handle_));
        return false;
    }
    return true;
}

bool SqliteConnect::exec_cmd(const std::string& sql, const Params& params) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return exec_locked(sql, params);
}

bool SqliteConnect::exec_cmd(const std::string& sql, const Params& params, int64_t& changed) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    changed = 0;
    if (!exec_locked(sql, params)) return false;
    // Still under the lock taken above, so no other thread's statement can replace the count.
    // SQLite updates it for INSERT, UPDATE and DELETE; after another kind of statement it still
    // holds the earlier count.
    changed = sqlite3_changes64(handle_);
    return true;
}

// Looks the statement up by its exact SQL text, so values belong in params: a text with values
// written into it would be prepared anew for each value and fill the map.
bool SqliteConnect::exec_locked(const std::string& sql, const Params& params) {
    if (handle_ == nullptr) {
        USTD_LOG(ustd::log::kError, "执行的数据库尚未连接");
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    auto kept = statements_.find(sql);
    if (kept != statements_.end()) {
        stmt = kept->second;
    } else {
        const int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
        if (rc != SQLITE_OK || stmt == nullptr) {
            USTD_LOG(ustd::log::kError, "Error on sqlite3_prepare: %s, Ret=%d. SQL=%s", sqlite3_errmsg(handle_),
                     rc, describe_sql(sql).c_str());
            if (stmt != nullptr) sqlite3_finalize(stmt);
            return false;
        }
        // The new statement is not in the map yet, so emptying a full map does not finalize it.
        // With 128 texts kept, the next new one clears them all and starts again with itself.
        if (statements_.size() >= kMaxKeptStatements) finalize_statements_locked();
        statements_.emplace(sql, stmt);
    }
    bool ok = bind_all(stmt, params);
    if (ok) {
        int rc = SQLITE_OK;
        // Rows are passed over, since the statement takes full effect only once it has been
        // stepped to SQLITE_DONE.
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            USTD_LOG(ustd::log::kError, "SQL执行失败 failed. Ret=%d. SQL=%s (%s)", rc,
                     describe_sql(sql).c_str(), sqlite3_errmsg(handle_));
            ok = false;
        }
    }
    // Ready for the next call, and holding no bound text or open read.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return ok;
}

// Used for BEGIN, COMMIT and ROLLBACK; handle_ must have been checked by the caller.
bool SqliteConnect::exec_text_locked(const char* sql) {
    const int rc = sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        USTD_LOG(ustd::log::kError, "SQL执行失败 failed. Ret=%d. SQL=%s (%s)", rc, describe_sql(sql).c_str(),
                 sqlite3_errmsg(handle_));
        return false;
    }
    return true;
}

// Holds the lock throughout, so the list runs as one unit. An empty list commits an empty
// transaction and returns true.
bool SqliteConnect::exec_in_transaction(const std::vector<std::pair<std::string, Params>>& statements) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (handle_ == nullptr) {
        USTD_LOG(ustd::log::kError, "执行的数据库尚未连接");
        return false;
    }
    // SQLite does not nest BEGIN. Called between begin_transaction and end_transaction this fails
    // here, returns false and leaves the outer transaction untouched.
    if (!exec_text_locked("BEGIN")) return false;
    for (const auto& [sql, params] : statements) {
        if (!exec_locked(sql, params)) {
            exec_text_locked("ROLLBACK");
            return false;
        }
    }
    if (exec_text_locked("COMMIT")) return true;
    // A COMMIT that fails, for example as busy, can leave the transaction open, and the next BEGIN
    // would then fail.
    exec_text_locked("ROLLBACK");
    return false;
}

bool SqliteConnect::exec_cmd(const std::string& sql, std::shared_ptr<RecordSet>& out) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return query_locked(sql, Params{}, out);
}

bool SqliteConnect::exec_cmd(const std::string& sql, const Params& params, std::shared_ptr<RecordSet>& out) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return query_locked(sql, params, out);
}

bool SqliteConnect::query_locked(const std::string& sql, const Params& params,
                                 std::shared_ptr<RecordSet>& out) {
    if (handle_ == nullptr) {
        USTD_LOG(ustd::log::kError, "执行的数据库尚未连接");
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK || stmt == nullptr) {
        USTD_LOG(ustd::log::kError, "Error on sqlite3_prepare: %s, Ret=%d.", sqlite3_errmsg(handle_), rc);
        if (stmt != nullptr) sqlite3_finalize(stmt);
        return false;
    }
    // The record set owns the statement from here on, so the early returns below finalize it
    // through its destructor. That is also why a query does not use the kept statements.
    auto rs = std::make_shared<SqliteRecordSet>(stmt);
    if (!bind_all(stmt, params)) return false;
    if (!rs->init_columns()) {
        USTD_LOG(ustd::log::kError, "Error on sqlite3_prepare: %s,", sqlite3_errmsg(handle_));
        return false;
    }
    out = std::move(rs);
    return true;
}

// Locks by hand rather than with a guard because the lock must outlive this call. After false the
// lock is already released, so end_transaction must not follow.
bool SqliteConnect::begin_transaction() {
    mutex_.lock();
    // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
    // halfway through the work.
    if (handle_ == nullptr || sqlite3_exec(handle_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        USTD_LOG(ustd::log::kError, "BEGIN failed (%s)", handle_ != nullptr ? sqlite3_errmsg(handle_) : "not open");
        mutex_.unlock();
        return false;
    }
    return true;
}

// Call it once for each begin_transaction that returned true, even when the work failed. With
// commit false the result is false although the rollback went well. If SQLite has already rolled
// back by itself, autocommit is on again and no ROLLBACK is sent.
bool SqliteConnect::end_transaction(bool commit) {
    bool ok = false;
    if (handle_ != nullptr) {
        if (commit) {
            ok = sqlite3_exec(handle_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
            if (!ok) USTD_LOG(ustd::log::kError, "COMMIT failed (%s)", sqlite3_errmsg(handle_));
        }
        // A failed COMMIT leaves the transaction open: roll it back so the table stays as it was.
        if (!ok && sqlite3_get_autocommit(handle_) == 0) {
            sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    // Releases the hold taken in begin_transaction; other threads' statements can run from here.
    mutex_.unlock();
    return ok;
}

// Empty when the query fails or gives no row, which open treats as not being in WAL mode.
std::string SqliteConnect::journal_mode() {
    std::shared_ptr<RecordSet> rs;
    if (!exec_cmd("PRAGMA journal_mode", rs) || !rs || rs->is_eof()) return {};
    std::string mode;
    rs->get_string("journal_mode", mode);
    return mode;
}

// Returns -1 when the level cannot be read.
int SqliteConnect::synchronous() {
    std::shared_ptr<RecordSet> rs;
    if (!exec_cmd("PRAGMA synchronous", rs) || !rs || rs->is_eof()) return -1;
    int64_t level = -1;
    rs->get_int64("synchronous", level);
    return static_cast<int>(level);
}

// Another thread may run a statement between the update and this call. Use it inside a
// transaction, or take the count from the exec_cmd overload that returns it.
int64_t SqliteConnect::changes() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return handle_ == nullptr ? 0 : sqlite3_changes64(handle_);
}

}  // namespace cybs::db
