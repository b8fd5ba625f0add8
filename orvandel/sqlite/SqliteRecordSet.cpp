/*
 * Walks the rows of one prepared statement and reads their columns by name. init_columns makes the
 * first step and maps names to indexes, so it must succeed before the set is used; move_next then
 * steps until the end or an error, and both set eof_. The reads find their column through
 * valid_column_locked, which remembers the order of reads from row to row. Public calls take
 * mutex_, which is not recursive, so code already holding it must use the _locked form.
 */
#include "sqlite/SqliteRecordSet.h"

#include <sqlite3.h>

#include <cstring>

#include "ustd/log.h"

namespace cybs::db {

// Takes over the statement: exit finalizes it.
SqliteRecordSet::SqliteRecordSet(sqlite3_stmt* stmt) : stmt_(stmt) {}

SqliteRecordSet::~SqliteRecordSet() {
    // exit takes mutex_ itself, so it must run before the lock below.
    exit();
    std::lock_guard<std::mutex> lock(mutex_);
    columns_.clear();
}

bool SqliteRecordSet::init_columns() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stmt_ == nullptr) return false;
    const int rc = sqlite3_step(stmt_);
    // An empty result is still a success: the column names are known and the set simply stands at
    // its end.
    if (rc == SQLITE_DONE) eof_ = true;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
    column_count_ = sqlite3_column_count(stmt_);
    for (int i = 0; i < column_count_; ++i) {
        const char* name = sqlite3_column_name(stmt_, i);
        // When two columns share a name, the later one wins.
        if (name != nullptr) columns_[name] = i;
    }
    ready_ = true;
    return true;
}

bool SqliteRecordSet::exit() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stmt_ == nullptr) return true;
    const int rc = sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    // sqlite3_finalize repeats the error of the last step; that one has been logged already.
    if (rc != SQLITE_OK && !failed_) {
        USTD_LOG(ustd::log::kError, "sqlite3_finalize 失败 ret=%d", rc);
        return false;
    }
    return rc == SQLITE_OK;
}

bool SqliteRecordSet::valid_column(const std::string& name, int32_t& index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return valid_column_locked(name, index);
}

// Callers tend to read the same columns in the same order on each row, so the k-th read first
// tries the k-th remembered name. If row one reads id then name, row two finds both with one
// string comparison each and skips the map. A different name at that place is looked up and
// replaces the entry. After 64 reads in a row the counter stays at 64 and further reads use the
// map.
bool SqliteRecordSet::valid_column_locked(const std::string& name, int32_t& index) {
    constexpr size_t kMaxRemembered = 64;
    const size_t k = reads_in_row_;
    if (k < read_order_.size() && read_order_[k].first == name) {
        index = read_order_[k].second;
        ++reads_in_row_;
        return true;
    }
    auto it = columns_.find(name);
    if (it != columns_.end() && k < kMaxRemembered) {
        if (k < read_order_.size()) {
            read_order_[k] = {name, it->second};
        } else if (k == read_order_.size()) {
            read_order_.emplace_back(name, it->second);
        }
        ++reads_in_row_;
    }
    if (it == columns_.end()) {
        USTD_LOG(ustd::log::kError, "未找到请求的列名(%s)", name.c_str());
        return false;
    }
    index = it->second;
    return true;
}

bool SqliteRecordSet::is_eof() {
    std::lock_guard<std::mutex> lock(mutex_);
    return eof_;
}

bool SqliteRecordSet::move_next() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stepping a finished statement again would make SQLite restart the query from its first row.
    if (!ready_ || eof_ || stmt_ == nullptr) return false;
    // The remembered read order starts over with each row.
    reads_in_row_ = 0;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    eof_ = true;
    if (rc != SQLITE_DONE) {
        // A failed step ends the walk: callers loop on is_eof() alone and would
        // otherwise spin on the same row for ever.
        failed_ = true;
        USTD_LOG(ustd::log::kError, "sqlite3_step failed, Ret=%d. %s", rc,
                 sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    }
    return false;
}

bool SqliteRecordSet::get_string(const std::string& column, std::string& out) {
    int32_t index = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_column_locked(column, index)) return false;
    // The column exists but there is no current row: the call returns true and out keeps its old
    // content.
    if (stmt_ == nullptr || eof_) return true;
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    if (text != nullptr) {
        const char* chars = reinterpret_cast<const char*>(text);
        // Copied under the lock, as SQLite's pointer is good only until the next step or finalize.
        // The copy ends at the first zero byte.
        out.assign(chars, std::strlen(chars));
    }
    return true;
}

bool SqliteRecordSet::get_int64(const std::string& column, int64_t& out) {
    out = 0;
    int32_t index = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_column_locked(column, index)) return false;
    if (stmt_ != nullptr && !eof_) out = sqlite3_column_int64(stmt_, index);
    return true;
}

bool SqliteRecordSet::get_int(const std::string& column, int32_t& out) {
    int64_t wide = 0;
    out = 0;
    if (!get_int64(column, wide)) return false;
    // Keeps the low 32 bits, so a stored 4294967295 reads as -1.
    out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
    return true;
}

bool SqliteRecordSet::get_uint(const std::string& column, uint32_t& out) {
    int64_t wide = 0;
    out = 0;
    if (!get_int64(column, wide)) return false;
    // Keeps the low 32 bits: a stored -1 reads as 4294967295, and 4294967296 reads as 0.
    out = static_cast<uint32_t>(static_cast<uint64_t>(wide));
    return true;
}

int32_t SqliteRecordSet::get_column_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return column_count_;
}

// Check it after the walk, since is_eof is true both at a normal end and after an error.
bool SqliteRecordSet::failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

}  // namespace cybs::db
