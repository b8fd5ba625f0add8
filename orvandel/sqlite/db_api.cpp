#include "sqlite/db_api.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "ustd/log.h"

namespace cybs::db {

namespace {
// Guards creation and deletion of the registry; built before main with this file's statics.
std::mutex g_holder_mutex;
DbRegistry* g_holder = nullptr;
}  // namespace

DbRegistry& DbRegistry::instance() {
    std::lock_guard<std::mutex> lock(g_holder_mutex);
    if (g_holder == nullptr) g_holder = new DbRegistry();
    return *g_holder;
}

bool DbRegistry::open(const DbEntry& entry) {
    auto connect = std::make_shared<SqliteConnect>();
    if (!connect->open(entry.path)) return false;
    insert(entry.name, std::move(connect));
    return true;
}

void DbRegistry::insert(const std::string& name, std::shared_ptr<SqliteConnect> connect) {
    std::lock_guard<std::mutex> lock(mutex_);
    connects_[name] = std::move(connect);
}

std::shared_ptr<SqliteConnect> DbRegistry::find(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connects_.find(name);
    return it == connects_.end() ? nullptr : it->second;
}

void DbRegistry::clear() {
    // Connections close outside the registry lock: a statement in flight holds its connection's
    // lock and then looks the registry up, so closing under the registry lock could deadlock.
    decltype(connects_) closing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing.swap(connects_);
    }
}

void close_all() {
    DbRegistry* registry = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_holder_mutex);
        registry = g_holder;
    }
    // Kept (not deleted): a thread that took the registry before (a download finishing, a
    // client record written) may still look a database up; it finds none and fails.
    if (registry != nullptr) registry->clear();
}

namespace {
std::shared_ptr<SqliteConnect> find_or_log(const std::string& db) {
    auto connect = DbRegistry::instance().find(db);
    if (!connect) USTD_LOG(ustd::log::kError, "未找到需要操作的数据库(%s)", db.c_str());
    return connect;
}
}  // namespace

bool exec_cmd(const std::string& db, const std::string& sql) {
    auto connect = find_or_log(db);
    return connect && connect->exec_cmd(sql);
}

bool exec_cmd(const std::string& db, const std::string& sql, const Params& params) {
    auto connect = find_or_log(db);
    return connect && connect->exec_cmd(sql, params);
}

bool exec_changing(const std::string& db, const std::string& sql, const Params& params) {
    auto connect = find_or_log(db);
    int64_t changed = 0;
    return connect && connect->exec_cmd(sql, params, changed) && changed > 0;
}

bool exec_in_transaction(const std::string& db, const std::vector<std::pair<std::string, Params>>& statements) {
    auto connect = find_or_log(db);
    return connect && connect->exec_in_transaction(statements);
}

bool exec_cmd(const std::string& db, const std::string& sql, std::shared_ptr<RecordSet>& out) {
    auto connect = find_or_log(db);
    return connect && connect->exec_cmd(sql, out);
}

bool exec_cmd(const std::string& db, const std::string& sql, const Params& params,
              std::shared_ptr<RecordSet>& out) {
    auto connect = find_or_log(db);
    return connect && connect->exec_cmd(sql, params, out);
}

Transaction::Transaction(const std::string& db) {
    auto connect = find_or_log(db);
    if (connect && connect->begin_transaction()) connect_ = std::move(connect);
}

Transaction::~Transaction() {
    if (connect_) connect_->end_transaction(false);
}

bool Transaction::commit() {
    if (!connect_) return false;
    auto connect = std::move(connect_);
    connect_.reset();
    return connect->end_transaction(!failed_);
}

std::string to_utf8(const std::string& gbk) {
    if (gbk.empty()) return {};
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return gbk;
    std::string out;
    std::vector<char> buffer(gbk.size() * 2 + 8);
    char* in = const_cast<char*>(gbk.data());
    size_t in_left = gbk.size();
    while (in_left > 0) {
        char* dst = buffer.data();
        size_t dst_left = buffer.size();
        const size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        out.append(buffer.data(), static_cast<size_t>(dst - buffer.data()));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            // An invalid or cut-off sequence: mark it and go on after its first byte.
            out.push_back('?');
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace cybs::db
