// The row writers of the package-side tables. Every value goes in as a bound parameter; the
// failure lines name the table and the operation (and a row's numeric key), never a text value.
#include "dbcache/db_data_cache.h"
#include "dbcache/db_data_cache_schema.h"
#include "dbcache/db_data_cache_util.h"
#include "sqlite/db_api.h"
#include "ustd/log.h"

namespace cy::dbdatacache {

using cybs::db::Params;
using detail::num;

namespace {
// The error line of a writer that names a row by its numeric key.
void log_row_failure(const char* what, uint32_t key) {
    // Only the fixed text and the number reach the log; what must be a literal without a text
    // value from the row.
    USTD_LOG(ustd::log::kError, "%s %u", what, key);
}

// The columns of pkg_info that follow pkg_id, in table order: an insert binds them after the id,
// an update binds the id last as its key.
void append_columns_after_id(Params& params, const PkgInfo& p) {
    // Binding is by position, so these 25 values must keep the order of kCreatePkgInfo and of the
    // set list in db_update_pkg_info. A new column has to be added in all of these and as one more
    // placeholder in db_insert_pkg_info. pkg_idc_time is bound twice, as the 12th value for
    // pkg_option_time and as the 20th for its own column, and the delete status is reduced to 0 or
    // 1.
    cybs::db::append_params(params, p.pkg_name,
                            num(p.pkg_resource_type),
                            num(p.pkg_type),
                            num(p.pkg_specialtype),
                            p.pkg_run_exe,
                            p.pkg_main_exe,
                            p.pkg_run_param,
                            num(p.pkg_idc_version),
                            num(p.pkg_local_version),
                            num(p.pkg_issuever),
                            num(p.pkg_issue_time),
                            num(p.pkg_idc_time),  // pkg_option_time
                            num(p.pkg_size),
                            num(p.pkg_localdp),
                            num(p.pkg_globaldp),
                            num(p.pkg_assoc_id),
                            p.pkg_source,
                            p.pkg_alias,
                            p.pkg_vdisk,
                            num(p.pkg_idc_time),
                            num(p.pkg_local_time),
                            num(p.pkg_idc_delete_status ? 1u : 0u),
                            num(p.pkg_down_status),
                            p.pkg_down_path,
                            num(p.pkg_issue_local_ver));
}

}  // namespace

// Removes every row of this kind, as the table has no unique id. To replace a stamp, delete first
// and insert afterwards; in the other order the new row would be removed too.
bool DbDataCache::db_delete_data_time_info_item(uint32_t kind) {
    return exec("delete from data_time_info where id = ?", Params{num(kind)}, "delete_data_time_info failed");
}

// Adds a row without looking for an earlier one of the same kind, so calling it twice for kind 3
// leaves two rows with id 3.
bool DbDataCache::db_insert_data_time_info(uint32_t kind, uint32_t stamp) {
    return exec("insert into data_time_info values (?, ?)", Params{num(kind), num(stamp)},
                "insert_data_time_info_table failed");
}

// Empties the table; there is no condition by bar, so rows for all ids go.
bool DbDataCache::db_delete_bar_base_info() {
    return exec("delete from bar_base_info", Params{}, "delete_bar_base_info_table failed");
}

// The id is bound as decimal text because bar_id is a varchar column, while the other ids are
// bound as integers. The eight values follow the column order of kCreateBarBaseInfo.
bool DbDataCache::db_insert_bar_base_info(const BarBaseInfo& b) {
    return exec("insert into bar_base_info values (?, ?, ?, ?, ?, ?, ?, ?)",
                Params{std::to_string(b.bar_id), b.bar_name, b.bar_alliance_telenum, b.bar_alliance_name,
                       num(b.bar_league_id), num(b.bar_city_id), num(b.bar_province_id), num(b.bar_isp)},
                "insert_bar_base_info_table failed");
}

bool DbDataCache::db_delete_bar_param_info() {
    return exec("delete from bar_param_info", Params{}, "delete_bar_param_info failed");
}

// Calls exec_cmd directly instead of exec so that the failure line can carry the key, which a
// fixed failure text could not. The value may be empty; only the key is checked.
bool DbDataCache::db_insert_bar_param_info(const std::string& key, const std::string& value) {
    // A row with an empty key is refused before the database is touched.
    if (key.empty()) {
        USTD_LOG(ustd::log::kError, "insert_bar_base_info_table failed: param is null");
        return false;
    }
    if (cybs::db::exec_cmd(db_name_, "insert into bar_param_info values (?, ?)", Params{key, value}))
        return true;
    // The key names a field of the record; the value may be a password and is not logged.
    USTD_LOG(ustd::log::kError, "insert_bar_base_info_table failed: key:%s", key.c_str());
    return false;
}

// Deletes by id alone, so duplicates of the id go together. The id is widened by num, so
// 4294967295 is compared as that positive number and not as -1.
bool DbDataCache::db_delete_item_pkg_info(uint32_t pkg_id) {
    if (cybs::db::exec_cmd(db_name_, "delete from pkg_info where pkg_id = ?", Params{num(pkg_id)}))
        return true;
    log_row_failure("delete_map_pkg_info_table failed.", pkg_id);
    return false;
}

// Stores the package as a new row and does not check whether the id is already there; for a stored
// package db_update_pkg_info is the one to use.
bool DbDataCache::db_insert_pkg_info(const PkgInfo& p) {
    // The id goes in first, then the 25 shared values: 26 in all, matching the 26 placeholders
    // below and the 26 columns of the table.
    Params params{num(p.pkg_id)};
    append_columns_after_id(params, p);
    if (cybs::db::exec_cmd(
            db_name_,
            "insert into pkg_info values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?)",
            params)) {
        return true;
    }
    USTD_LOG(ustd::log::kError, "insert_pkg_info_table failed. %u, %u", p.pkg_id, p.pkg_idc_version);
    return false;
}

// Rewrites every column except the id, so p must be a complete record: a field left at its default
// overwrites the stored value. The false result for an unknown id lets a caller tell that the row
// still has to be inserted.
bool DbDataCache::db_update_pkg_info(const PkgInfo& p) {
    Params params;
    append_columns_after_id(params, p);
    // The id is bound last, as the 26th value, because its placeholder stands in the where clause
    // behind the 25 set columns.
    cybs::db::append_params(params, num(p.pkg_id));
    // An update that finds no row stores nothing: the caller must not count it stored.
    if (cybs::db::exec_changing(
            db_name_,
            "update pkg_info set pkg_name = ?, pkg_resource_type = ?, pkg_type = ?, pkg_specialtype = ?, "
            "pkg_run_exe = ?, pkg_main_exe = ?, pkg_run_param = ?, pkg_idc_version = ?, pkg_local_version = "
            "?, "
            "pkg_issuever = ?, pkg_issue_time = ?, pkg_option_time = ?, pkg_size = ?, pkg_localdp = ?, "
            "pkg_globaldp = ?, pkg_assoc_id = ?, pkg_source = ?, pkg_alias = ?, pkg_vdisk = ?, pkg_idc_time "
            "= ?, "
            "pkg_local_time = ?, pkg_idc_delete_status = ?, pkg_down_status = ?, pkg_down_path = ?, "
            "pkg_issue_local_ver = ? where pkg_id = ?",
            params)) {
        return true;
    }
    USTD_LOG(ustd::log::kError, "db_update_pkg_info failed. %u, %u", p.pkg_id, p.pkg_idc_version);
    return false;
}

// Touches temp_pkg_info only; the pkg_info row of the same id stays.
bool DbDataCache::db_delete_item_temp_pkg_info(uint32_t pkg_id) {
    if (cybs::db::exec_cmd(db_name_, "delete from temp_pkg_info where pkg_id = ?", Params{num(pkg_id)}))
        return true;
    log_row_failure("delete_map_pkg_info_table failed.", pkg_id);
    return false;
}

// Positional insert in the order of kCreateTempPkgInfo. The path is left out of the failure line,
// which carries just the id and version.
bool DbDataCache::db_insert_temp_pkg_info(const TempPkgInfo& t) {
    if (cybs::db::exec_cmd(db_name_, "insert into temp_pkg_info values(?, ?, ?, ?)",
                           Params{num(t.pkg_id), num(t.pkg_ver), num(t.pkg_state), t.pkg_path})) {
        return true;
    }
    USTD_LOG(ustd::log::kError, "insert_temp_pkg_info_table failed. %u, %u", t.pkg_id, t.pkg_ver);
    return false;
}

// Uses exec_changing like db_update_pkg_info, so an id without a row gives false and an error
// line. The bind order differs from the insert: the id moves from first to last.
bool DbDataCache::db_update_temp_pkg_info(const TempPkgInfo& t) {
    if (cybs::db::exec_changing(
            db_name_, "update temp_pkg_info set pkg_ver = ?, pkg_state = ?, pkg_path = ? where pkg_id = ?",
            Params{num(t.pkg_ver), num(t.pkg_state), t.pkg_path, num(t.pkg_id)})) {
        return true;
    }
    USTD_LOG(ustd::log::kError, "update_temp_pkg_info_table failed. %u, %u", t.pkg_id, t.pkg_ver);
    return false;
}

// Values go in table order, id first. All three fields are numbers, so the failure line can show
// the whole row.
bool DbDataCache::db_insert_pkg_down_attribute_info(const PkgDownAttributeInfo& a) {
    if (cybs::db::exec_cmd(db_name_, "insert into pkg_down_attribute_info values(?, ?, ?)",
                           Params{num(a.pkg_id), num(a.pkg_down_type), num(a.pkg_level)})) {
        return true;
    }
    USTD_LOG(ustd::log::kError, "db_insert_temp_pkg_down_attribute_info failed. %u, %u, %u", a.pkg_id,
             a.pkg_down_type, a.pkg_level);
    return false;
}

// Here the id is bound last for the where clause. As all three values are integers, a wrong order
// would not be rejected but would write to the wrong package.
bool DbDataCache::db_update_pkg_down_attribute_info(const PkgDownAttributeInfo& a) {
    if (cybs::db::exec_cmd(
            db_name_, "update pkg_down_attribute_info set pkg_down_type = ?, pkg_level = ? where pkg_id = ?",
            Params{num(a.pkg_down_type), num(a.pkg_level), num(a.pkg_id)})) {
        return true;
    }
    USTD_LOG(ustd::log::kError, "db_update_temp_pkg_down_attribute_info failed. %u, %u, %u", a.pkg_id,
             a.pkg_down_type, a.pkg_level);
    return false;
}

// Clears the associations of all menus. The writers here have no delete for a single pair, so a
// changed list is stored by clearing the table and inserting the pairs again.
bool DbDataCache::db_delete_menu_assoc_pkg_id_info() {
    return exec("delete from menu_assoc_pkg_id_info", Params{}, "delete_menu_assoc_pkg_id_info_table failed");
}

// One row per pair: menu 5 with packages 7 and 9 takes two calls and gives the rows (5, 7) and (5,
// 9).
bool DbDataCache::db_insert_menu_assoc_pkg_id_info(const MenuAssocPkgIdInfo& m) {
    if (cybs::db::exec_cmd(db_name_, "insert into menu_assoc_pkg_id_info values(?, ?)",
                           Params{num(m.menu_id), num(m.pkg_id)})) {
        return true;
    }
    USTD_LOG(ustd::log::kError, "insert_menu_assoc_pkg_id_info failed. %u, %u", m.menu_id, m.pkg_id);
    return false;
}

// Clears the whole table; as with the associations, a menu is changed by clearing and inserting
// again. The rows of menu_assoc_pkg_id_info are not touched and need their own delete.
bool DbDataCache::db_delete_menu_info() {
    return exec("delete from menu_info", Params{}, "delete_map_menu_info_table failed");
}

// Eight values in the order of kCreateMenuInfo. Texts and numbers alternate, so a new field must
// be placed exactly where its column stands.
bool DbDataCache::db_insert_menu_info(const MenuInfo& m) {
    if (cybs::db::exec_cmd(
            db_name_, "insert into menu_info values (?, ?, ?, ?, ?, ?, ?, ?)",
            Params{num(m.menu_id), m.menu_name, num(m.menu_type), num(m.menu_order), num(m.menu_open_type),
                   m.menu_run_param, num(m.menu_opt_time), m.menu_image_type})) {
        return true;
    }
    USTD_LOG(ustd::log::kError, "insert_menu_info_table failed: menuid: %u", m.menu_id);
    return false;
}

bool DbDataCache::db_delete_mini_menu_info() {
    return exec("delete from mini_menu_info", Params{}, "delete_mini_menu_info_table failed");
}

// With no column list, the order column is filled by its position as the second value, and its
// name need not be quoted here.
bool DbDataCache::db_insert_mini_menu_info(const MiniMenuInfo& m) {
    if (cybs::db::exec_cmd(
            db_name_, "insert into mini_menu_info values (?, ?, ?, ?, ?, ?)",
            Params{num(m.resource_id), num(m.order), num(m.type), m.run_param, m.image_type, num(m.time)})) {
        return true;
    }
    USTD_LOG(ustd::log::kError, "insert_mini_menu_info_table failed: %u", m.resource_id);
    return false;
}

bool DbDataCache::db_delete_down_speed_info() {
    return exec("delete from down_speed_info", Params{}, "db_delete_down_speed_info failed.");
}

// Adds a row for the type without replacing an earlier one; db_delete_down_speed_info has to run
// first when the figures are to be replaced.
bool DbDataCache::db_insert_down_speed_info(const DownSpeedInfo& d) {
    if (cybs::db::exec_cmd(db_name_, "insert into down_speed_info values(?, ?, ?)",
                           Params{num(d.type), num(d.up_speed), num(d.down_speed)})) {
        return true;
    }
    USTD_LOG(ustd::log::kError, "db_insert_down_speed_info failed. %u, %u, %u", d.type, d.up_speed,
             d.down_speed);
    return false;
}

bool DbDataCache::db_delete_bc_param_info() {
    return exec("delete from barclient_param_info", Params{}, "db_delete_bc_param_info failed.");
}

// The failure text passed on is fixed, so it names neither the key nor the value of the record.
bool DbDataCache::db_insert_bc_param_info(const BcParamInfo& b) {
    return exec("insert into barclient_param_info values (?, ?)", Params{b.key, b.value},
                "db_insert_bc_param_info failed.");
}

// Meant for a pkg_info without pkg_issue_local_ver, and needed before the 26-value insert and the
// update can work on such a table. Repeating it fails, since the column then exists.
bool DbDataCache::db_alter_pkg_info() {
    return exec(kAlterPkgInfo, Params{}, "db alter pkg info failed");
}

// The statement has no "if not exists", so it fails when the table is already there; false does
// not by itself mean that the table is absent.
bool DbDataCache::db_create_temp_pkg_info() {
    return exec(kCreateTempPkgInfo, Params{}, "db create temp pkg info failed");
}

bool DbDataCache::db_create_pkg_down_attribute_info() {
    return exec(kCreatePkgDownAttributeInfo, Params{}, "db create pkg down attribute info failed");
}

}  // namespace cy::dbdatacache
