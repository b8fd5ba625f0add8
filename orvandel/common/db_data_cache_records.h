#pragma once
// The records that the bar data cache hands out by value. Each field is named after its database
// column where it has one. Texts are 8-bit strings in the system code page (GBK) and hold bytes,
// so image files of any content fit in them.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cy::dbdatacache {

// The data kinds of the change stamps (data_time_info.id).
enum DataKind : uint32_t {
    kDataBarBase = 1,
    kDataBarParam = 2,
    kDataPkgCatalogue = 3,
    kDataMenu = 4,
    kDataMenuAssoc = 5,
    kDataMiniMenu = 6,
    kDataLocalPkg = 7,
    kDataIdcLocalDp = 8,  // passed by the data server link, not kept
    kDataDownSpeed = 9,
};

// The two cloud links whose states the cache keeps.
enum CloudLink : uint32_t { kLinkDataServer = 0, kLinkPkgSource = 1 };
constexpr uint32_t kCloudLinkNotConnected = 100;
constexpr uint32_t kCloudLinkConnected = 101;

// Highest id of a package made on this bar; cloud packages have higher ids.
constexpr uint32_t kMaxLocalPkgId = 10000;

// One package (one pkg_info row).
struct PkgInfo {
    uint32_t pkg_id = 0;
    std::string pkg_name;
    uint32_t pkg_resource_type = 0;  // 0 cloud catalogue, 1 local package made on this bar
    uint32_t pkg_type = 1;
    uint32_t pkg_specialtype = 1;
    std::string pkg_run_exe;
    std::string pkg_main_exe;
    std::string pkg_run_param;
    uint32_t pkg_idc_version = 0;
    uint32_t pkg_local_version = 0;
    uint32_t pkg_issuever = 0;
    uint32_t pkg_issue_local_ver = 0;
    uint32_t pkg_issue_time = 0;
    uint32_t pkg_idc_time = 0;  // stored in both pkg_option_time and pkg_idc_time
    uint32_t pkg_size = 0;
    uint32_t pkg_globaldp = 0;
    uint32_t pkg_localdp = 0;
    uint32_t pkg_assoc_id = 0;
    std::string pkg_source;
    std::string pkg_alias;
    std::string pkg_vdisk;
    uint32_t pkg_local_time = 0;
    bool pkg_idc_delete_status = false;
    std::string pkg_down_path;
    uint32_t pkg_down_status = 0;  // 0 not here, 1 kept current, 2 stopped by a console

    friend bool operator==(const PkgInfo&, const PkgInfo&) = default;
};

// One menu (one menu_info row); the image is a file, held here in memory.
struct MenuInfo {
    uint32_t menu_id = 0;
    std::string menu_name;
    uint32_t menu_type = 0;
    uint32_t menu_order = 0;
    uint32_t menu_open_type = 1;
    std::string menu_run_param;
    uint32_t menu_opt_time = 0;
    std::string menu_image;       // the image file's bytes (not a column)
    std::string menu_image_type;  // the image file's extension

    friend bool operator==(const MenuInfo&, const MenuInfo&) = default;
};

// One mini menu (one mini_menu_info row).
struct MiniMenuInfo {
    uint32_t order = 0;
    uint32_t type = 0;
    uint32_t resource_id = 0;
    std::string run_param;
    std::string image;  // the image file's bytes (not a column)
    std::string image_type;
    uint32_t time = 0;

    friend bool operator==(const MiniMenuInfo&, const MiniMenuInfo&) = default;
};

struct MenuAssocPkgIdInfo {
    uint32_t menu_id = 0;
    uint32_t pkg_id = 0;
    uint32_t reserved = 0;  // always 0

    friend bool operator==(const MenuAssocPkgIdInfo&, const MenuAssocPkgIdInfo&) = default;
};

// The bar's own record (the one bar_base_info row).
struct BarBaseInfo {
    uint32_t bar_id = 0;
    std::string bar_name;
    std::string bar_alliance_telenum;
    std::string bar_alliance_name;
    uint32_t bar_league_id = 0;
    uint32_t bar_city_id = 0;
    uint32_t bar_province_id = 0;
    uint32_t bar_isp = 0;

    friend bool operator==(const BarBaseInfo&, const BarBaseInfo&) = default;
};

// The bar parameters; each field is stored under its own name as key in bar_param_info.
struct BarParamInfo {
    uint32_t down_load_speed = 0;
    uint32_t up_load_speed = 0;
    uint32_t net_type = 0;
    uint32_t p2p_enable = 0;
    uint32_t p2p_nat_type = 0;
    uint32_t bc_show_type = 0;
    uint32_t bv_remote_login = 0;
    uint32_t down_task_count = 0;
    uint32_t sync_speed = 0;
    uint32_t sync_task_count = 0;
    uint32_t universal_disk_enable = 0;
    std::string universal_disk_path;
    std::string game_path;
    std::string user_local_password;
    std::string user_name;
    std::string user_password;  // lower-case hexadecimal text of the password's bytes
    std::string ds_admin_pwd;
    uint32_t sync_enable = 0;

    friend bool operator==(const BarParamInfo&, const BarParamInfo&) = default;
};

// The local sync record of a package (one temp_pkg_info row).
struct TempPkgInfo {
    uint32_t pkg_id = 0;
    uint32_t pkg_ver = 0;
    uint32_t pkg_state = 0;
    std::string pkg_path;

    friend bool operator==(const TempPkgInfo&, const TempPkgInfo&) = default;
};

struct PkgDownAttributeInfo {
    uint32_t pkg_id = 0;
    uint32_t pkg_down_type = 0;  // 0 automatic update, 1 manual update
    uint32_t pkg_level = 0;

    friend bool operator==(const PkgDownAttributeInfo&, const PkgDownAttributeInfo&) = default;
};

struct DownSpeedInfo {
    uint32_t type = 0;
    uint32_t down_speed = 0;
    uint32_t up_speed = 0;

    friend bool operator==(const DownSpeedInfo&, const DownSpeedInfo&) = default;
};

// A parameter for the client agents (one barclient_param_info row).
struct BcParamInfo {
    std::string key;
    std::string value;

    friend bool operator==(const BcParamInfo&, const BcParamInfo&) = default;
};

// The peer-to-peer upload parameters that the cloud data server sends.
struct LsvsParamInfo {
    // Handed on without interpretation to the upload cache, the block server for peers and the
    // download tasks.
    uint32_t upload_cache_count = 5;
    uint32_t bs_peer_count = 128;
    uint32_t downing_peer_limit = 64;
    std::vector<uint32_t> values;
    uint8_t report_upload_speed = 0;  // makes the data server link report the upload speed
    uint8_t second_flag = 0;

    friend bool operator==(const LsvsParamInfo&, const LsvsParamInfo&) = default;
};

struct PkgVerInfo {
    uint32_t pkg_id = 0;
    uint32_t pkg_idc_version = 0;
    uint32_t pkg_idc_time = 0;

    friend bool operator==(const PkgVerInfo&, const PkgVerInfo&) = default;
};

// One package item of the cloud's package list, as the merge reads it.
struct LsvsPkgItem {
    uint32_t pkg_id = 0;
    uint32_t pkg_size = 0;
    std::string pkg_name;
    std::string pkg_main_exe;
    std::string pkg_run_exe;
    std::string pkg_run_param;
    uint32_t pkg_assoc_id = 0;
    uint32_t pkg_type = 1;
    uint32_t pkg_specialtype = 1;
    uint32_t version = 0;
    uint32_t idc_time = 0;
    uint32_t globaldp = 0;
    uint32_t is_issue = 0;  // 1: the version announced for predownload; else the current version
    uint32_t issue_time = 0;
    std::string pkg_source;
    std::string pkg_alias;
};

// The cloud's package list keyed by (version, package id): a package may have two items.
using LsvsPkgMap = std::map<std::pair<uint32_t, uint32_t>, LsvsPkgItem>;

}  // namespace cy::dbdatacache
