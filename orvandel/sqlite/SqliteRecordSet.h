#pragma once
// One prepared statement and its current row. Finalizes the statement when destroyed.
// It does not keep its connection alive: drop record sets before the database is closed.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sqlite/RecordSet.h"

struct sqlite3_stmt;

namespace cybs::db {

class SqliteRecordSet final : public RecordSet {
public:
    // Takes ownership of a prepared (and already bound) statement.
    explicit SqliteRecordSet(sqlite3_stmt* stmt);
    ~SqliteRecordSet() override;
    SqliteRecordSet(const SqliteRecordSet&) = delete;
    SqliteRecordSet& operator=(const SqliteRecordSet&) = delete;

    // The first step; true when it gave a row or the end. Called once, by the connection,
    // under the connection's lock.
    bool init_columns();
    // Finalizes the statement; false when SQLite reports an error.
    bool exit();
    bool valid_column(const std::string& name, int32_t& index);
    bool valid_column_locked(const std::string& name, int32_t& index);  // mutex_ held

    bool is_eof() override;
    bool move_next() override;
    bool get_string(const std::string& column, std::string& out) override;
    bool get_int64(const std::string& column, int64_t& out) override;
    bool get_int(const std::string& column, int32_t& out) override;
    bool get_uint(const std::string& column, uint32_t& out) override;
    int32_t get_column_count() override;
    bool failed() override;

private:
    std::mutex mutex_;
    bool ready_ = false;            // guarded by mutex_: the first step succeeded
    bool eof_ = false;              // guarded by mutex_: no current row any more
    bool failed_ = false;           // guarded by mutex_: a step failed; eof_ is then true as well
    sqlite3_stmt* stmt_ = nullptr;  // guarded by mutex_
    int32_t column_count_ = 0;      // guarded by mutex_
    std::map<std::string, int>
        columns_;  // guarded by mutex_: name -> index, a repeated name keeps its last column
    // Readers ask for the same columns in the same order on every row: the k-th look-up of a row
    // is tried first against the k-th one of the row before. Guarded by mutex_.
    std::vector<std::pair<std::string, int32_t>> read_order_;
    size_t reads_in_row_ = 0;  // guarded by mutex_
};

}  // namespace cybs::db
