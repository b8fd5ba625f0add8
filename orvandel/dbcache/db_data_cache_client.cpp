// The client-side tables of the data cache: boot tasks, client groups, desktop shortcuts and
// shortcut groups. Client hardware is in db_data_cache_client_hardware.cpp.
#include <string>

#include "dbcache/db_data_cache.h"
#include "dbcache/db_data_cache_util.h"
#include "sqlite/db_api.h"
#include "ustd/log.h"

namespace cy::dbdatacache {

namespace {

using detail::num;
using detail::read_text;
using detail::read_u32;

// Tables that the server expects in the database; a fresh data folder gets them empty, columns
// in the order that the inserts (which give no column list) rely on.
constexpr const char* kCreateClientTables[] = {
    ("create table if not exists auto_run_task_info(auto_run_task_id bigint, auto_run_task_name "
     "varchar(255), "
     "auto_run_task_type bigint, delay_time bigint, run_file_path varchar(255), down_run_file_path "
     "varchar(255), "
     "run_param varchar(255), enable bigint)"),
    "create table if not exists auto_run_task_group(auto_run_task_id bigint, target_client_group "
    "varchar(255))",
    "create table if not exists cs_group_info(group_name varchar(255))",
    ("create table if not exists desktop_shutcut_info(shortcut_id bigint, shortcut_type bigint, "
     "shortcut_sub_type bigint, shortcut_app_id bigint, shortcut_app_type bigint, shortcut_name "
     "varchar(255), "
     "shortcut_param varchar(255))"),
    ("create table if not exists desktop_shutcutandgroup_info(shortcutgroup_id bigint, shortcutgroup_pos "
     "bigint, "
     "shortcutgroup_name varchar(255))"),
};

// Runs each create statement in turn; a failure is logged and the loop goes on, so one bad table
// does not stop the rest from being created. Because of "if not exists", a table that is already
// there keeps its rows and its columns: adding a column to the list above changes new databases
// but not existing ones.
void ensure_client_tables(const std::string& db) {
    for (const char* sql : kCreateClientTables) {
        if (!cybs::db::exec_cmd(db, sql)) USTD_LOG(ustd::log::kError, "create client table failed");
    }
}

// A select with bound values; "is empty" logged at Info for an empty result.
bool select_rows(const std::string& db, const char* sql, const cybs::db::Params& params,
                 std::shared_ptr<cybs::db::RecordSet>& rs, const char* fail_msg, const char* empty_msg) {
    // The result goes into a local first, so the caller's rs stays untouched when false is
    // returned. A true return means rs is non-null, which lets callers dereference it without a
    // check of their own.
    std::shared_ptr<cybs::db::RecordSet> out;
    if (!cybs::db::exec_cmd(db, sql, params, out) || !out) {
        USTD_LOG(ustd::log::kError, "%s", fail_msg);
        return false;
    }
    // An empty table counts as success: the caller gets a record set already at its end and its
    // loop runs zero times.
    if (out->is_eof()) USTD_LOG(ustd::log::kInfo, "%s", empty_msg);
    rs = std::move(out);
    return true;
}

}  // namespace

// ---- boot tasks ---------------------------------------------------------------------------------

bool DbDataCache::init_autorun_task_info() {
    // Has to come before the select, which would fail on a fresh database that has no such table.
    // It also creates the client group and shortcut tables, so on a fresh database this method
    // must run before the methods further down that use them.
    ensure_client_tables(db_name_);
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!db_select_autorun_task_info(rs)) return false;
    // Rows are merged into the map by id; entries already there under other ids stay, since
    // nothing clears the map first.
    for (; !rs->is_eof(); rs->move_next()) {
        AutoRunTaskInfo info;
        // Columns are read by name, so reading does not depend on column order, unlike the
        // inserts.
        info.auto_run_task_id = read_u32(*rs, "auto_run_task_id");
        info.auto_run_task_name = read_text(*rs, "auto_run_task_name");
        info.auto_run_task_type = read_u32(*rs, "auto_run_task_type");
        info.delay_time = read_u32(*rs, "delay_time");
        info.run_file_path = read_text(*rs, "run_file_path");
        info.down_run_file_path = read_text(*rs, "down_run_file_path");
        info.run_param = read_text(*rs, "run_param");
        info.enable = read_u32(*rs, "enable");
        std::shared_ptr<cybs::db::RecordSet> groups;
        // One extra query per task collects its groups, as they live in their own table with one
        // row per group. A task with groups A and B has two rows there and ends up with a
        // two-element target_client_group. A task with no rows keeps an empty list.
        if (db_select_autorun_task_group(info.auto_run_task_id, groups)) {
            for (; !groups->is_eof(); groups->move_next()) {
                info.target_client_group.push_back(read_text(*groups, "target_client_group"));
            }
        }
        // The lock covers just the map write and is taken anew for each task, so the mutex is not
        // held while the group query runs. A reader working in parallel can therefore see a partly
        // loaded map.
        std::lock_guard<std::mutex> lock(autorun_task_mutex_);
        // std::move is just a cast here; the id used as key is an integer and is still valid when
        // the map is indexed.
        autorun_task_map_[info.auto_run_task_id] = std::move(info);
    }
    // Reaching the end of the loop is not enough for success: failed() is asked too, so an error
    // while stepping through the rows is reported. Tasks read before that point remain in the map.
    return !rs->failed();
}

// Appends copies to out without clearing it, so a caller that reuses a vector must empty it first.
// Since they are copies made under the lock, the caller can use them after later changes to the
// map.
void DbDataCache::get_autorun_task_list(std::vector<AutoRunTaskInfo>& out) {
    std::lock_guard<std::mutex> lock(autorun_task_mutex_);
    for (const auto& [id, info] : autorun_task_map_) out.push_back(info);
}

// Writes one group row per target group and then the task row, stopping at the first failure: a
// task with three groups gives four inserts, a task with none gives one. It neither locks nor
// opens a transaction, so replace_autorun_task_info can call it while doing both.
bool DbDataCache::insert_autorun_task_rows(const AutoRunTaskInfo& info) {
    for (const std::string& group : info.target_client_group) {
        if (!db_insert_autorun_task_group(info.auto_run_task_id, group)) return false;
    }
    return db_insert_autorun_task_info(info);
}

bool DbDataCache::replace_autorun_task_info(const std::vector<AutoRunTaskInfo>& tasks) {
    // Held across the database work and the map update, so methods that take this mutex see either
    // the old set or the new one. std::mutex is not recursive: code called from the lambda must
    // not lock it again, which rules out the set_map, erase_map and clear_map methods.
    std::lock_guard<std::mutex> lock(autorun_task_mutex_);
    const bool stored = store_in_transaction("auto_run_task_info", [&] {
        // Both tables are emptied before the inserts, so an empty task list is valid and clears
        // everything.
        if (!db_delete_map_autorun_task_group() || !db_delete_map_autorun_task_info()) return false;
        for (const AutoRunTaskInfo& t : tasks) {
            if (!insert_autorun_task_rows(t)) return false;
        }
        return true;
    });
    if (!stored) return false;
    // The map changes after the tables have been stored, so a failed store leaves the cached tasks
    // as they were. If two tasks share an id, the later one stays in the map.
    autorun_task_map_.clear();
    for (const AutoRunTaskInfo& t : tasks) autorun_task_map_[t.auto_run_task_id] = t;
    return true;
}

bool DbDataCache::delete_autorun_task_info(uint32_t task_id) {
    std::lock_guard<std::mutex> lock(autorun_task_mutex_);
    const bool stored = store_in_transaction("auto_run_task_info", [&] {
        // Group rows and the task row go together, so a deleted task leaves no group rows that a
        // later task with the same id would pick up.
        return db_delete_item_autorun_task_group(task_id) && db_delete_item_autorun_task_info(task_id);
    });
    if (!stored) return false;
    // Follows the successful store, for the same reason as in replace_autorun_task_info; erasing
    // an id that is not in the map does nothing.
    autorun_task_map_.erase(task_id);
    return true;
}

bool DbDataCache::set_autorun_task_info(const AutoRunTaskInfo& info) {
    // This call takes and releases the mutex itself, so set_autorun_task_info must not be called
    // with it held.
    set_map_autorun_task_info(info);
    // The create statements declare no key, so an insert does not replace an earlier row. The old
    // rows are removed first: changing task 7 from groups A and B to group B alone should leave
    // one task row and one group row, not the old ones beside the new.
    db_delete_item_autorun_task_info(info.auto_run_task_id);
    db_delete_item_autorun_task_group(info.auto_run_task_id);
    for (const std::string& group : info.target_client_group) {
        db_insert_autorun_task_group(info.auto_run_task_id, group);
    }
    return db_insert_autorun_task_info(info);
}

// Changes the map alone and leaves the tables as they are; erase_map_autorun_task_info and
// clear_map_autorun_task_info work the same way.
bool DbDataCache::set_map_autorun_task_info(const AutoRunTaskInfo& info) {
    std::lock_guard<std::mutex> lock(autorun_task_mutex_);
    autorun_task_map_[info.auto_run_task_id] = info;
    return true;
}

bool DbDataCache::erase_map_autorun_task_info(uint32_t task_id) {
    std::lock_guard<std::mutex> lock(autorun_task_mutex_);
    autorun_task_map_.erase(task_id);
    return true;
}

void DbDataCache::clear_map_autorun_task_info() {
    std::lock_guard<std::mutex> lock(autorun_task_mutex_);
    autorun_task_map_.clear();
}

bool DbDataCache::db_select_autorun_task_info(std::shared_ptr<cybs::db::RecordSet>& rs) {
    return select_rows(db_name_, "select * from auto_run_task_info", {}, rs,
                       "select_autorun_task_info_table failed", "select_autorun_task_info_table is empty");
}

bool DbDataCache::db_delete_map_autorun_task_info() {
    return exec("delete from auto_run_task_info", {}, "delete_map_autorun_task_info failed");
}

// Calls exec_cmd directly rather than exec so that the log line can carry the task id; the other
// per-task statements do the same.
bool DbDataCache::db_delete_item_autorun_task_info(uint32_t task_id) {
    if (cybs::db::exec_cmd(db_name_, "delete from auto_run_task_info where auto_run_task_id = ?",
                           {num(task_id)})) {
        return true;
    }
    USTD_LOG(ustd::log::kError, "delete_item_autorun_task_info failed. %u", task_id);
    return false;
}

bool DbDataCache::db_insert_autorun_task_info(const AutoRunTaskInfo& info) {
    // The eight values match the table's columns by position, so a new or moved column needs the
    // create statement, the placeholders and this list changed together. Binding the values keeps
    // a quote in a name or path from being read as SQL.
    if (cybs::db::exec_cmd(db_name_, "insert into auto_run_task_info values (?, ?, ?, ?, ?, ?, ?, ?)",
                           {num(info.auto_run_task_id), info.auto_run_task_name, num(info.auto_run_task_type),
                            num(info.delay_time), info.run_file_path, info.down_run_file_path, info.run_param,
                            num(info.enable)})) {
        return true;
    }
    USTD_LOG(ustd::log::kError, "insert_autorun_task_info failed. %u, %s", info.auto_run_task_id,
             info.auto_run_task_name.c_str());
    return false;
}

bool DbDataCache::db_select_autorun_task_group(uint32_t task_id, std::shared_ptr<cybs::db::RecordSet>& rs) {
    return select_rows(db_name_, "select * from auto_run_task_group where auto_run_task_id = ?",
                       {num(task_id)}, rs, "select_autorun_task_group failed",
                       "select_autorun_task_group is empty");
}

bool DbDataCache::db_delete_map_autorun_task_group() {
    return exec("delete from auto_run_task_group", {}, "delete_map_autorun_task_group failed");
}

bool DbDataCache::db_delete_item_autorun_task_group(uint32_t task_id) {
    if (cybs::db::exec_cmd(db_name_, "delete from auto_run_task_group where auto_run_task_id = ?",
                           {num(task_id)})) {
        return true;
    }
    USTD_LOG(ustd::log::kError, "delete_item_autorun_task_group failed. %u", task_id);
    return false;
}

bool DbDataCache::db_insert_autorun_task_group(uint32_t task_id, const std::string& group) {
    if (cybs::db::exec_cmd(db_name_, "insert into auto_run_task_group values (?, ?)",
                           {num(task_id), group})) {
        return true;
    }
    USTD_LOG(ustd::log::kError, "insert_autorun_task_group failed. %u", task_id);
    return false;
}

// ---- client groups ------------------------------------------------------------------------------

bool DbDataCache::get_cs_group_info(std::vector<std::string>& out) {
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!select_rows(db_name_, "select * from cs_group_info", {}, rs, "db_select_cs_group_info failed",
                     "db_select_cs_group_info is empty")) {
        return false;
    }
    for (; !rs->is_eof(); rs->move_next()) out.push_back(read_text(*rs, "group_name"));
    return !rs->failed();
}

bool DbDataCache::db_delete_cs_group_info() {
    return cybs::db::exec_cmd(db_name_, "delete from cs_group_info");
}

bool DbDataCache::db_insert_cs_group_info(const std::string& name) {
    return cybs::db::exec_cmd(db_name_, "insert into cs_group_info values(?)", {name});
}

bool DbDataCache::set_cs_group_info(const std::vector<std::string>& names) {
    // Replaces the whole list: the delete and the inserts share one transaction, and an empty
    // names vector leaves the table empty. Names are stored as given, so duplicates are not
    // filtered here.
    return store_in_transaction("cs_group_info", [&] {
        if (!db_delete_cs_group_info()) return false;
        for (const std::string& name : names) {
            if (!db_insert_cs_group_info(name)) return false;
        }
        return true;
    });
}

// ---- desktop shortcuts --------------------------------------------------------------------------

bool DbDataCache::get_desktop_shutcut_info(std::vector<DeskTopShortCutInfo>& out) {
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!select_rows(db_name_, "select * from desktop_shutcut_info", {}, rs,
                     "db_select_desktop_shutcut_info failed", "db_select_desktop_shutcut_info is empty")) {
        return false;
    }
    // Each row is appended to out, so on a false return from the last line out may already hold
    // the rows read so far.
    for (; !rs->is_eof(); rs->move_next()) {
        DeskTopShortCutInfo info;
        info.shortcut_id = read_u32(*rs, "shortcut_id");
        info.shortcut_type = read_u32(*rs, "shortcut_type");
        info.shortcut_sub_type = read_u32(*rs, "shortcut_sub_type");
        info.shortcut_app_id = read_u32(*rs, "shortcut_app_id");
        info.shortcut_app_type = read_u32(*rs, "shortcut_app_type");
        info.shortcut_name = read_text(*rs, "shortcut_name");
        info.shortcut_param = read_text(*rs, "shortcut_param");
        out.push_back(std::move(info));
    }
    return !rs->failed();
}

bool DbDataCache::get_desktop_shutcutandgroup_info(std::vector<DeskTopShortCutGroupInfo>& out) {
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!select_rows(db_name_, "select * from desktop_shutcutandgroup_info", {}, rs,
                     "db_select_desktop_desktop_shutcutandgroup_info failed",
                     "db_select_desktop_desktop_shutcutandgroup_info is empty")) {
        return false;
    }
    for (; !rs->is_eof(); rs->move_next()) {
        DeskTopShortCutGroupInfo info;
        info.shortcutgroup_id = read_u32(*rs, "shortcutgroup_id");
        info.shortcutgroup_pos = read_u32(*rs, "shortcutgroup_pos");
        info.shortcutgroup_name = read_text(*rs, "shortcutgroup_name");
        out.push_back(std::move(info));
    }
    return !rs->failed();
}

// Replaces the full table content and expects the caller to have opened the transaction. Without
// one, a failure on the third of five inserts would leave two new rows and none of the old ones.
bool DbDataCache::write_desktop_shutcut_rows(const std::vector<DeskTopShortCutInfo>& list) {
    if (!db_delete_desktop_shutcut_info()) {
        USTD_LOG(ustd::log::kError, "set_desktop_shutcut_info: delete desktop shutcort info failed");
        return false;
    }
    for (const DeskTopShortCutInfo& info : list) {
        if (!db_insert_desktop_shutcut_info(info)) {
            USTD_LOG(ustd::log::kError, "set_desktop_shutcut_info: insert db failed[%u]", info.shortcut_id);
            return false;
        }
    }
    return true;
}

// Follows the same pattern as write_desktop_shutcut_rows, including the need for a surrounding
// transaction; the position is logged with the id to identify the row that failed.
bool DbDataCache::write_desktop_shutcutandgroup_rows(const std::vector<DeskTopShortCutGroupInfo>& list) {
    if (!db_delete_desktop_shutcutandgroup_info()) {
        USTD_LOG(ustd::log::kError, "set_desktop_shutcutandgroup_info: delete desktop shutcort info failed");
        return false;
    }
    for (const DeskTopShortCutGroupInfo& info : list) {
        if (!db_insert_desktop_shutcutandgroup_info(info)) {
            USTD_LOG(ustd::log::kError, "set_desktop_shutcutandgroup_info: insert db failed[%u, %u]",
                     info.shortcutgroup_id, info.shortcutgroup_pos);
            return false;
        }
    }
    return true;
}

// Stores shortcuts alone and leaves the group table unchanged; set_desktop_shortcuts is the one to
// use when both lists change.
bool DbDataCache::set_desktop_shutcut_info(const std::vector<DeskTopShortCutInfo>& list) {
    return store_in_transaction("desktop_shutcut_info", [&] { return write_desktop_shutcut_rows(list); });
}

bool DbDataCache::set_desktop_shutcutandgroup_info(const std::vector<DeskTopShortCutGroupInfo>& list) {
    return store_in_transaction("desktop_shutcutandgroup_info",
                                [&] { return write_desktop_shutcutandgroup_rows(list); });
}

bool DbDataCache::set_desktop_shortcuts(const std::vector<DeskTopShortCutInfo>& shortcuts,
                                        const std::vector<DeskTopShortCutGroupInfo>& groups) {
    // Both tables in one transaction: a group row never outlives or precedes its shortcut.
    return store_in_transaction("desktop_shutcut_info", [&] {
        // Uses the write helpers rather than the two public setters, because each setter starts a
        // transaction of its own. The && skips the group table when the shortcut rows fail, and
        // the false result is passed on to store_in_transaction.
        return write_desktop_shutcut_rows(shortcuts) && write_desktop_shutcutandgroup_rows(groups);
    });
}

bool DbDataCache::db_delete_desktop_shutcut_info() {
    return exec("delete from desktop_shutcut_info", {}, "db_delete_desktop_shutcut_info failed");
}

bool DbDataCache::db_insert_desktop_shutcut_info(const DeskTopShortCutInfo& info) {
    // Seven values in the column order of the create statement, since the insert names no columns.
    return exec(
        "insert into desktop_shutcut_info values(?, ?, ?, ?, ?, ?, ?)",
        {num(info.shortcut_id), num(info.shortcut_type), num(info.shortcut_sub_type),
         num(info.shortcut_app_id), num(info.shortcut_app_type), info.shortcut_name, info.shortcut_param},
        "db_insert_desktop_shutcut_info failed");
}

bool DbDataCache::db_delete_desktop_shutcutandgroup_info() {
    return exec("delete from desktop_shutcutandgroup_info", {},
                "db_delete_desktop_shutcutandgroup_info failed");
}

bool DbDataCache::db_insert_desktop_shutcutandgroup_info(const DeskTopShortCutGroupInfo& info) {
    return exec("insert into desktop_shutcutandgroup_info values(?, ?, ?)",
                {num(info.shortcutgroup_id), num(info.shortcutgroup_pos), info.shortcutgroup_name},
                "db_insert_desktop_shutcutandgroup_info failed");
}

}  // namespace cy::dbdatacache
