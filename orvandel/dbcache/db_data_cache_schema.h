/*
 * Holds the SQL text of the package-side tables as constants: one create statement per table, plus
 * one alter statement that brings an older pkg_info up to the column set of the create. No
 * statement declares a key or a unique column, so the database accepts two rows with the same id.
 * Keeping one row per id is therefore up to the code that runs the deletes, inserts and updates.
 */
#pragma once
// The statements that create the package-side tables when the database lacks them, columns in
// the order that the inserts (which give no column list) rely on.
namespace cy::dbdatacache {

inline constexpr const char* kCreateDataTimeInfo = "create table data_time_info(id bigint, data_time bigint)";
inline constexpr const char* kCreateBarBaseInfo =
    "create table bar_base_info(bar_id varchar(32), bar_name varchar(255), bar_alliance_telenum varchar(64), "
    "bar_alliance_name varchar(255), bar_league_id bigint, bar_city_id bigint, bar_province_id bigint, "
    "bar_isp bigint)";
// Both columns are text, so a numeric setting is stored in its text form.
inline constexpr const char* kCreateBarParamInfo = "create table bar_param_info(key varchar(64), value text)";
inline constexpr const char* kCreatePkgInfo =
    "create table pkg_info(pkg_id bigint, pkg_name varchar(255), pkg_resource_type bigint, pkg_type bigint, "
    "pkg_specialtype bigint, pkg_run_exe varchar(255), pkg_main_exe varchar(255), pkg_run_param "
    "varchar(255), "
    "pkg_idc_version bigint, pkg_local_version bigint, pkg_issuever bigint, pkg_issue_time bigint, "
    "pkg_option_time bigint, pkg_size bigint, pkg_localdp bigint, pkg_globaldp bigint, pkg_assoc_id bigint, "
    "pkg_source varchar(255), pkg_alias varchar(255), pkg_vdisk varchar(255), pkg_idc_time bigint, "
    "pkg_local_time bigint, pkg_idc_delete_status bigint, pkg_down_status bigint, pkg_down_path "
    "varchar(255), "
    "pkg_issue_local_ver bigint default 0)";
// SQLite adds a new column at the end, which is where kCreatePkgInfo lists it, so the positional
// insert fits a created and an altered table alike. Rows already present read 0 in it. On a table
// that already has the column the statement fails.
inline constexpr const char* kAlterPkgInfo = "alter table pkg_info add pkg_issue_local_ver bigint default 0";
inline constexpr const char* kCreateTempPkgInfo =
    "create table temp_pkg_info(pkg_id bigint, pkg_ver bigint, pkg_state bigint, pkg_path varchar(255))";
inline constexpr const char* kCreatePkgDownAttributeInfo =
    "create table pkg_down_attribute_info(pkg_id bigint, pkg_down_type bigint, pkg_level bigint)";
inline constexpr const char* kCreateMenuInfo =
    "create table menu_info(menu_id bigint, menu_name varchar(255), menu_type bigint, menu_order bigint, "
    "menu_open_type bigint, menu_run_param varchar(255), menu_opt_time bigint, menu_image_type varchar(32))";
// The quotes around order are required: it is an SQL keyword and would be a syntax error as a bare
// column name.
inline constexpr const char* kCreateMiniMenuInfo =
    "create table mini_menu_info(resource_id bigint, \"order\" bigint, type bigint, run_param varchar(255), "
    "image_type varchar(32), time bigint)";
inline constexpr const char* kCreateMenuAssocPkgIdInfo =
    "create table menu_assoc_pkg_id_info(menu_id bigint, pkg_id bigint)";
inline constexpr const char* kCreateDownSpeedInfo =
    "create table down_speed_info(type bigint, up_speed bigint, down_speed bigint)";
inline constexpr const char* kCreateBcParamInfo =
    "create table barclient_param_info(key varchar(255), value text)";

}  // namespace cy::dbdatacache
