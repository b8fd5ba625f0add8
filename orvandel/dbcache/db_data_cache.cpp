/*
 * Provides the base the cache's table operations stand on: the process-wide object, the ordered
 * load at start-up, the helpers that run SQL, and the change stamp of each kind of data. Loaders
 * read through select_table, which creates a missing table, and rewrites go through
 * store_in_transaction. Stamps live in memory and as rows of data_time_info, each side with its
 * own mutex; where both are needed, the row mutex is taken first.
 */
#include "dbcache/db_data_cache.h"

#include <atomic>

#include "base/module_path.h"
#include "dbcache/db_data_cache_schema.h"
#include "dbcache/db_data_cache_util.h"
#include "services/DiskMgrService.h"
#include "sqlite/db_api.h"
#include "ustd/log.h"
#include "ustd/singleton.h"

namespace cy::dbdatacache {

namespace {
constinit ustd::SingletonHolder<DbDataCache> g_cache;
std::atomic<bool> g_released{false};

// Guards each index into the ten slots of data_times_: a kind refused here must not reach the
// array. A new kind needs both a place in this test and a slot there.
bool kind_is_kept(uint32_t kind) {
    return (kind >= kDataBarBase && kind <= kDataLocalPkg) || kind == kDataDownSpeed;
}
}  // namespace

DbDataCache& DbDataCache::instance() {
    return *g_cache.get([] { return new DbDataCache(kDbName, base::get_module_dir()); });
}

void DbDataCache::release() {
    // peek looks without creating, so a shut-down that never used the cache does not build one
    // now.
    if (g_cache.peek() == nullptr) return;
    // The exchange lets just the first call log, however many threads call.
    if (!g_released.exchange(true)) USTD_LOG(ustd::log::kInfo, "DbDataCache released");
}

bool DbDataCache::released() { return g_released.load(); }

DbDataCache::DbDataCache(std::string db_name, std::string module_dir)
    : db_name_(std::move(db_name)), module_dir_(std::move(module_dir)) {}

DbDataCache::~DbDataCache() = default;

bool DbDataCache::init() {
    if (!init_data_time_info()) return false;
    if (!init_bar_base_info()) return false;
    if (!init_bar_param_info()) return false;
    // Loading a package may queue its update, which needs the server's drives.
    if (cybs::bs::DiskMgrService* disks = cybs::bs::DiskMgrService::get()) {
        disks->get_disk_space_list();
    } else {
        // Not fatal: the load goes on without the drive list.
        USTD_LOG(ustd::log::kWarning, "DbDataCache::init: disk manager not available, drives not read");
    }
    if (!init_pkg_down_attribute_info()) return false;
    if (!init_pkg_info()) return false;
    if (!init_temp_pkg_info()) return false;
    if (!init_menu_info()) return false;
    if (!init_mini_menu_info()) return false;
    if (!init_menu_assoc_pkg_id_info()) return false;
    if (!init_autorun_task_info()) return false;
    if (!init_down_speed_info()) return false;
    if (!init_bc_param_info()) return false;
    if (!init_client_hardware_info()) return false;
    return true;
}

void DbDataCache::set_local_game_path(const std::string& game_path) {
    std::lock_guard<std::mutex> lock(game_path_mutex_);
    local_game_path_ = game_path;
}

std::string DbDataCache::get_local_game_path() {
    std::lock_guard<std::mutex> lock(game_path_mutex_);
    return local_game_path_;
}

// The callback's statements must run on this cache's database, or they fall outside the
// transaction. It returns false at the first statement that fails.
bool DbDataCache::store_in_transaction(const char* table, const std::function<bool()>& rows) {
    cybs::db::Transaction tx(db_name_);
    // Without this check the rows would run with no transaction round them, and a failure halfway
    // could leave part of a rewrite in the table.
    if (!tx.ok()) {
        USTD_LOG(ustd::log::kError, "%s: rewrite not stored, the transaction did not begin", table);
        return false;
    }
    // Marks the transaction as failed, so the commit below returns false and the statements
    // already run are undone.
    if (!rows()) tx.fail();
    if (tx.commit()) return true;
    USTD_LOG(ustd::log::kError, "%s: rewrite not stored, the table keeps its rows", table);
    return false;
}

bool DbDataCache::exec(const char* sql, const cybs::db::Params& params, const char* what) {
    if (cybs::db::exec_cmd(db_name_, sql, params)) return true;
    USTD_LOG(ustd::log::kError, "%s", what);
    return false;
}

// True does not promise a record set: rs is null when the table was just created, so callers test
// it before reading. An existing table without rows gives a record set already at its end. created
// may be null.
bool DbDataCache::select_table(const char* table, const char* fail_msg, const char* empty_msg,
                               std::shared_ptr<cybs::db::RecordSet>& rs, const char* create_sql,
                               bool* created) {
    if (created != nullptr) *created = false;
    // A table missing from the file (a fresh folder) is made at once, without the error lines of
    // a failed select.
    std::shared_ptr<cybs::db::RecordSet> exists;
    // Only a clean answer with no row counts as a missing table. If the probe itself fails, the
    // plain select below decides.
    if (create_sql != nullptr &&
        cybs::db::exec_cmd(db_name_, "select name from sqlite_master where type = 'table' and name = ?",
                           cybs::db::Params{std::string(table)}, exists) &&
        exists && exists->is_eof() && !exists->failed()) {
        exists.reset();
        if (!cybs::db::exec_cmd(db_name_, create_sql)) {
            USTD_LOG(ustd::log::kError, "create table %s failed", table);
            return false;
        }
        USTD_LOG(ustd::log::kInfo, "created table %s", table);
        if (created != nullptr) *created = true;
        rs.reset();
        return true;
    }
    exists.reset();
    // A table name cannot be a bound parameter, so it is joined into the text and must come from
    // the code, not from data.
    const std::string sql = std::string("select * from ") + table;
    std::shared_ptr<cybs::db::RecordSet> out;
    if (!cybs::db::exec_cmd(db_name_, sql, out) || !out) {
        USTD_LOG(ustd::log::kError, "%s", fail_msg);
        if (create_sql == nullptr) return false;
        // A table the server makes itself: create it and go on with nothing loaded.
        if (!cybs::db::exec_cmd(db_name_, create_sql)) {
            USTD_LOG(ustd::log::kError, "create table %s failed", table);
            return false;
        }
        USTD_LOG(ustd::log::kInfo, "created table %s", table);
        if (created != nullptr) *created = true;
        rs.reset();
        return true;
    }
    if (out->is_eof()) {
        USTD_LOG(ustd::log::kInfo, "%s", empty_msg);
    }
    rs = std::move(out);
    return true;
}

// ---- change stamps ------------------------------------------------------------------------------

void DbDataCache::set_data_time_info(uint32_t kind, uint32_t value, bool write_row) {
    // With its row, the stamp changes under the rows' lock: two writers reach memory and the row in
    // the same order, so the row never ends one stamp behind memory.
    std::unique_lock<std::mutex> rows(data_time_rows_mutex_, std::defer_lock);
    if (write_row) rows.lock();
    // A kind without a slot skips memory, but its row is still written when write_row is set.
    if (kind_is_kept(kind)) {
        std::lock_guard<std::mutex> lock(data_times_mutex_);
        data_times_[kind] = value;
    }
    if (write_row) {
        // Delete and insert together keep one row per kind; after a failed delete the insert is
        // not tried.
        store_in_transaction("data_time_info",
                             [&] { return db_delete_data_time_info_item(kind) && db_insert_data_time_info(kind, value); });
    }
}

uint32_t DbDataCache::get_data_time(uint32_t kind) {
    // The same answer as for a kept kind that was never stamped, since the array starts at zero.
    if (!kind_is_kept(kind)) return 0;
    std::lock_guard<std::mutex> lock(data_times_mutex_);
    return data_times_[kind];
}

// With stamp 5 held and value 8, memory shows 8 while the setter runs. If the setter fails, 5
// comes back, but a 9 stamped meanwhile by another writer stays.
bool DbDataCache::stamp_and_set(uint32_t kind, uint32_t value, const std::function<bool()>& setter) {
    if (!kind_is_kept(kind)) return setter();
    uint32_t before = 0;
    {
        std::lock_guard<std::mutex> lock(data_times_mutex_);
        before = data_times_[kind];
        data_times_[kind] = value;
    }
    // The stamp mutex is free here: it is not recursive, so a setter that reads or writes a stamp
    // would otherwise block itself.
    if (setter()) return true;
    std::lock_guard<std::mutex> lock(data_times_mutex_);
    // A different value means another writer stamped since, and that newer stamp must not be
    // undone.
    if (data_times_[kind] == value) data_times_[kind] = before;
    USTD_LOG(ustd::log::kError, "data of kind %u not stored: its stamp stays %u", kind, data_times_[kind]);
    return false;
}

void DbDataCache::rewrite_data_time_row(uint32_t kind) {
    // Row writes of one kind are serialised so that two rewrites never leave two rows.
    std::lock_guard<std::mutex> rows(data_time_rows_mutex_);
    // Read under the row mutex, so a rewrite that had to wait stores the stamp as it stands now,
    // and an older one cannot land on top of a newer.
    const uint32_t stamp = get_data_time(kind);
    // One transaction: a crash between the delete and the insert must not lose the row.
    store_in_transaction("data_time_info",
                         [&] { return db_delete_data_time_info_item(kind) && db_insert_data_time_info(kind, stamp); });
}

bool DbDataCache::init_data_time_info() {
    std::shared_ptr<cybs::db::RecordSet> rs;
    bool created = false;
    if (!select_table("data_time_info", "select_data_time_info_table failed",
                      "select_data_time_info_table is empty", rs, kCreateDataTimeInfo, &created)) {
        return false;
    }
    // The table was just created, so all stamps stay 0.
    if (!rs) return true;
    for (; !rs->is_eof(); rs->move_next()) {
        const uint32_t id = detail::read_u32(*rs, "id");
        const uint32_t stamp = detail::read_u32(*rs, "data_time");
        // Ids come from the file and would index the array directly, so unknown ones are dropped
        // here.
        if (!kind_is_kept(id)) continue;
        std::lock_guard<std::mutex> lock(data_times_mutex_);
        // If a kind has several rows, the last one read wins.
        data_times_[id] = stamp;
    }
    // The loop can also end because reading broke off; without this test a partial load would pass
    // as complete and init would carry on.
    return !rs->failed();
}

}  // namespace cy::dbdatacache
