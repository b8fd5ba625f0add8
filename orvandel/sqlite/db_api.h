#pragma once
// The server's only road to its databases: a registry of open connections by name, and
// execution by database name. Values always go in as bound parameters (DbValue.h).
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sqlite/DbValue.h"
#include "sqlite/RecordSet.h"
#include "sqlite/SqliteConnect.h"

namespace cybs::db {

// One database of the configuration record: the name the data cache uses and the file.
struct DbEntry {
    std::string name;
    std::string path;
};

class DbRegistry {
public:
    // Created on first call; never destroyed (close_all() empties it). Any thread.
    static DbRegistry& instance();

    // Opens the file and registers the connection under the entry's name. Any thread.
    bool open(const DbEntry& entry);
    // Replaces an existing connection of that name (it closes when its last user is done).
    void insert(const std::string& name, std::shared_ptr<SqliteConnect> connect);
    // An empty pointer when the name is unknown. Names compare byte by byte.
    std::shared_ptr<SqliteConnect> find(const std::string& name);
    void clear();

private:
    DbRegistry() = default;
    friend void close_all();

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SqliteConnect>> connects_;  // guarded by mutex_
};

// Drops every connection of the registry (those not in use close now); the registry itself
// stays, so a late caller finds no database instead of freed memory. Main thread at shut-down.
void close_all();

// Execution by database name (any thread); an unknown name logs and returns false.
bool exec_cmd(const std::string& db, const std::string& sql);
bool exec_cmd(const std::string& db, const std::string& sql, const Params& params);
bool exec_cmd(const std::string& db, const std::string& sql, std::shared_ptr<RecordSet>& out);
bool exec_cmd(const std::string& db, const std::string& sql, const Params& params,
              std::shared_ptr<RecordSet>& out);
// An update or delete by key: true only when it ran and changed at least one row.
bool exec_changing(const std::string& db, const std::string& sql, const Params& params);
// All statements in one transaction (SqliteConnect::exec_in_transaction).
bool exec_in_transaction(const std::string& db, const std::vector<std::pair<std::string, Params>>& statements);

// One transaction on a registered database: BEGIN on construction, ROLLBACK on destruction
// unless commit() succeeded. While it lives, the connection serves only the thread that made
// it, so a whole-table rewrite is stored whole or not at all. Use it on one thread; take the
// data cache's own locks before it, never inside it.
class Transaction {
public:
    explicit Transaction(const std::string& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // False when BEGIN failed (then every statement should be skipped).
    bool ok() const { return connect_ != nullptr; }
    // Marks the transaction failed: it is rolled back however it ends.
    void fail() { failed_ = true; }
    // COMMIT unless fail() was called; true only when the rows are stored.
    bool commit();

private:
    std::shared_ptr<SqliteConnect> connect_;
    bool failed_ = false;
};

// GBK text to UTF-8; bytes that are not GBK are replaced by '?'. Never throws.
std::string to_utf8(const std::string& gbk);

}  // namespace cybs::db
