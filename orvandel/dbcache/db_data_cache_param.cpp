// Bar base record, bar parameters, cloud link states, upload parameters, menus with their
// images, menu associations, mini menus, speed settings and client agent parameters.
#include <json/json.h>

#include "base/file_util.h"
#include "base/path_util.h"
#include "config/Inicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "dbcache/db_data_cache_schema.h"
#include "dbcache/db_data_cache_util.h"
#include "platform/path_guard.h"
#include "ustd/log.h"

namespace cy::dbdatacache {

using detail::read_text;
using detail::read_u32;

namespace {

// One bar parameter: its key and its field, in the order the rows are written.
struct ParamField {
    // Each row sets exactly one of number and text and leaves the other null. Storing and loading
    // test number first and dereference text otherwise, so a row with both null would go through a
    // null member pointer.
    const char* key;
    uint32_t BarParamInfo::*number;
    std::string BarParamInfo::*text;
};

// Serves both directions: store_bar_param_rows writes one row per entry and init_bar_param_info
// looks up the same keys. A new parameter needs a field in BarParamInfo and an entry here. After a
// key is renamed, the value stored under the old key is no longer picked up and the field loads
// from empty text.
const ParamField kParamRows[] = {
    {"down_load_speed", &BarParamInfo::down_load_speed, nullptr},
    {"up_load_speed", &BarParamInfo::up_load_speed, nullptr},
    {"bc_show_type", &BarParamInfo::bc_show_type, nullptr},
    {"net_type", &BarParamInfo::net_type, nullptr},
    {"bv_remote_login", &BarParamInfo::bv_remote_login, nullptr},
    {"down_task_count", &BarParamInfo::down_task_count, nullptr},
    {"game_path", nullptr, &BarParamInfo::game_path},
    {"user_name", nullptr, &BarParamInfo::user_name},
    {"user_password", nullptr, &BarParamInfo::user_password},
    {"user_local_password", nullptr, &BarParamInfo::user_local_password},
    {"p2p_enable", &BarParamInfo::p2p_enable, nullptr},
    {"p2p_nat_type", &BarParamInfo::p2p_nat_type, nullptr},
    {"ds_admin_pwd", nullptr, &BarParamInfo::ds_admin_pwd},
    {"sync_speed", &BarParamInfo::sync_speed, nullptr},
    {"sync_task_count", &BarParamInfo::sync_task_count, nullptr},
    {"universal_disk_enable", &BarParamInfo::universal_disk_enable, nullptr},
    {"universal_disk_path", nullptr, &BarParamInfo::universal_disk_path},
    {"sync_enable", &BarParamInfo::sync_enable, nullptr},
};

}  // namespace

// The game path of a secondary server from its GamePath: each entry names a drive by its first
// character; one entry gives "D:\;", several give "D:\;E:\" (no ';' after the last).
std::string game_path_from_game_disks(const std::string& game_disks) {
    // Traced for "D:\Games;;E": the first entry gives "D:\", the empty one between the two
    // semicolons is skipped, the last gives "E:\", and the result is "D:\;E:\".
    std::vector<std::string> roots;
    size_t start = 0;
    // With start equal to the size, find returns npos, the empty tail is skipped and start moves
    // one past the size, which ends the loop. So "" and "D;" need no case of their own.
    while (start <= game_disks.size()) {
        size_t end = game_disks.find(';', start);
        if (end == std::string::npos) end = game_disks.size();
        // The first character is taken as it stands: "d" gives "d:\", and a drive named twice
        // appears twice.
        if (end > start) roots.push_back(std::string(1, game_disks[start]) + ":\\");
        start = end + 1;
    }
    if (roots.empty()) return {};
    if (roots.size() == 1) return roots[0] + ";";
    std::string out = roots[0];
    for (size_t i = 1; i < roots.size(); ++i) out += ";" + roots[i];
    return out;
}

// ---- bar base record ----------------------------------------------------------------------------

BarBaseInfo DbDataCache::get_bar_base_info() {
    // Returns a copy made under the lock, which the caller can read without it and which a later
    // set does not change.
    std::lock_guard<std::mutex> lock(bar_base_mutex_);
    return bar_base_info_;
}

bool DbDataCache::set_bar_base_info(const BarBaseInfo& info) {
    {
        // Held across the store, so that of two writers the one whose row is stored last is also
        // the one left in memory. Readers wait for the database meanwhile.
        std::lock_guard<std::mutex> lock(bar_base_mutex_);
        // The table is handled as one record, so the old one is deleted before the new one is
        // inserted. When either step fails, memory keeps the old record.
        if (!store_in_transaction("bar_base_info",
                                  [&] { return db_delete_bar_base_info() && db_insert_bar_base_info(info); })) {
            return false;
        }
        bar_base_info_ = info;
    }
    // Runs after the inner block has released bar_base_mutex_. A failed store has returned by then
    // and leaves the stamp row as it was.
    rewrite_data_time_row(kDataBarBase);
    return true;
}

bool DbDataCache::init_bar_base_info() {
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!select_table("bar_base_info", "select_bar_base_info_table failed",
                      "select_bar_base_info_table is empty", rs, kCreateBarBaseInfo, nullptr)) {
        return false;
    }
    // No record set counts as success, and so does an empty one unless reading it failed. Either
    // way bar_base_info_ keeps what it holds.
    if (!rs || rs->is_eof()) return rs ? !rs->failed() : true;
    BarBaseInfo b;
    b.bar_id = read_u32(*rs, "bar_id");
    b.bar_name = read_text(*rs, "bar_name");
    b.bar_alliance_telenum = read_text(*rs, "bar_alliance_telenum");
    b.bar_alliance_name = read_text(*rs, "bar_alliance_name");
    b.bar_league_id = read_u32(*rs, "bar_league_id");
    b.bar_city_id = read_u32(*rs, "bar_city_id");
    b.bar_province_id = read_u32(*rs, "bar_province_id");
    b.bar_isp = read_u32(*rs, "bar_isp");
    // Taken once the local record is complete, so that readers are not blocked by the database and
    // cannot see a half-filled record.
    std::lock_guard<std::mutex> lock(bar_base_mutex_);
    bar_base_info_ = b;
    return true;
}

// ---- bar parameters -----------------------------------------------------------------------------

BarParamInfo DbDataCache::get_bar_param_info() {
    std::lock_guard<std::mutex> lock(bar_param_mutex_);
    return bar_param_info_;
}

// Expects update_bar_param_info to hold bar_param_mutex_ and to have opened the transaction. It
// writes the record passed in, not bar_param_info_, which at this point still has the old values.
bool DbDataCache::store_bar_param_rows(const BarParamInfo& info) {
    if (!db_delete_bar_param_info()) return false;
    for (const ParamField& f : kParamRows) {
        // Numbers are stored as decimal text, so 5 becomes "5" and goes back through parse_u32 on
        // loading.
        const std::string value = f.number != nullptr ? std::to_string(info.*(f.number)) : info.*(f.text);
        if (!db_insert_bar_param_info(f.key, value)) return false;
    }
    return true;
}

// Replaces the whole record. Code that reads a copy, edits one field and passes it in here undoes
// whatever another thread changed in between; update_bar_param_info is the way to change single
// fields.
bool DbDataCache::set_bar_param_info(const BarParamInfo& info) {
    return update_bar_param_info([&info](BarParamInfo& p) { p = info; });
}

// Applies change to a copy, stores the copy and then makes it the current record. The callback
// runs with bar_param_mutex_ held, so it must not call get_bar_param_info or a setter of this
// record: std::mutex cannot be locked twice by one thread.
bool DbDataCache::update_bar_param_info(const std::function<void(BarParamInfo&)>& change) {
    {
        // Held across the store so that two writers never leave memory and rows apart.
        std::lock_guard<std::mutex> lock(bar_param_mutex_);
        BarParamInfo info = bar_param_info_;
        change(info);
        if (!store_in_transaction("bar_param_info", [&] { return store_bar_param_rows(info); })) return false;
        bar_param_info_ = std::move(info);
    }
    rewrite_data_time_row(kDataBarParam);
    return true;
}

bool DbDataCache::init_bar_param_info() {
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!select_table("bar_param_info", "select_bar_param_info_table failed",
                      "select_bar_param_info_table is empty", rs, kCreateBarParamInfo, nullptr)) {
        return false;
    }
    // Collects the rows by key before anything is converted, so their order in the table does not
    // matter. A key stored twice keeps the value read last, and a key absent from kParamRows is
    // ignored.
    Json::Value rows(Json::objectValue);
    if (rs) {
        for (; !rs->is_eof(); rs->move_next()) {
            rows[read_text(*rs, "key")] = read_text(*rs, "value");
        }
        // A read that broke off must stop here, because the store further down would replace the
        // table with the part that was read.
        if (rs->failed()) return false;
    }
    std::string game_path;
    // With type 0 the path is derived from the local game disks and the stored row is disregarded;
    // with another type the stored row counts.
    if (cybs::config::Inicfghelper::instance().get_type() != 0) {
        game_path = rows.get("game_path", "").asString();
    } else {
        game_path = game_path_from_game_disks(get_local_game_path());
    }
    USTD_LOG(ustd::log::kInfo, "DbDataCache::init_bar_param_info game_path:%s", game_path.c_str());

    BarParamInfo info;
    for (const ParamField& f : kParamRows) {
        // A key without a row yields empty text, which then takes the same way as a stored value.
        const std::string value = rows.get(f.key, "").asString();
        if (f.number != nullptr) {
            info.*(f.number) = detail::parse_u32(value);
        } else {
            info.*(f.text) = value;
        }
    }
    // Has to follow the loop, which fills game_path from its row like the other text fields and
    // would overwrite the derived path.
    info.game_path = game_path;
    // Writes the loaded record straight back, so that the rows hold the keys of kParamRows and the
    // game path chosen above. The call takes bar_param_mutex_ itself, so it must not be held here.
    if (!set_bar_param_info(info)) {
        // The loaded values still serve; the rows are rewritten at the next change.
        std::lock_guard<std::mutex> lock(bar_param_mutex_);
        bar_param_info_ = info;
    }
    return true;
}

// ---- cloud link states, upload parameters ----------------------------------------------------------

std::pair<uint32_t, uint32_t> DbDataCache::get_cloud_link_state() {
    // Both values are read under one lock and so belong to the same moment. They are elements 0
    // and 1 of the array that set_cloud_link_state indexes by link.
    std::lock_guard<std::mutex> lock(cloud_link_mutex_);
    return {cloud_link_state_[0], cloud_link_state_[1]};
}

void DbDataCache::set_cloud_link_state(CloudLink link, uint32_t value) {
    // link is used as an array index below, so a value other than these two is dropped without a
    // message. The states live in memory alone; no row is written for them.
    if (link != kLinkDataServer && link != kLinkPkgSource) return;
    std::lock_guard<std::mutex> lock(cloud_link_mutex_);
    cloud_link_state_[link] = value;
}

LsvsParamInfo DbDataCache::get_lsvs_param_info() {
    std::lock_guard<std::mutex> lock(lsvs_param_mutex_);
    return lsvs_param_info_;
}

// Changes memory alone: neither a row nor a stamp follows, so a caller that needs the values after
// a restart has to set them again.
void DbDataCache::set_lsvs_param_info(const LsvsParamInfo& info) {
    std::lock_guard<std::mutex> lock(lsvs_param_mutex_);
    lsvs_param_info_ = info;
}

// ---- menu images ----------------------------------------------------------------------------------

std::string DbDataCache::menu_image_dir() const {
    // Menu images and mini menu images need separate folders because both are named by plain
    // numbers: menu 7 and mini menu resource 7 would otherwise share "7.png". It also lets one set
    // be cleared without the other.
    return base::path_join(module_dir_, "MenuImage\\menu");
}

std::string DbDataCache::mini_menu_image_dir() const {
    return base::path_join(module_dir_, "MenuImage\\minimenu");
}

namespace {
// The image file "<id>.<type>" inside dir; false when the type (which comes from the cloud or a
// console) would name anything but one file in that folder.
bool image_path(const std::string& dir, uint32_t id, const std::string& type, std::string& path) {
    // Id 12 with type "png" names "12.png". A type such as "x/../a" contains a separator and is
    // refused before a path is built.
    if (type.find_first_of("/\\") != std::string::npos) return false;
    std::string reason;
    // The reason is dropped here; a caller learns only that the name was refused and must not use
    // path then.
    return platform::confine_native(dir, std::to_string(id) + "." + type, &path, &reason);
}
}  // namespace

// Returns empty text when the folder or the file is missing or the type is refused, so a caller
// cannot tell these cases from an empty image file. The order of the tests matters, since
// image_path fills the path that file_exists looks at.
std::string DbDataCache::read_image(const std::string& dir, uint32_t id, const std::string& type) {
    std::string path;
    if (!ustd::is_directory(dir) || !image_path(dir, id, type, path) || !ustd::file_exists(path)) return {};
    std::string bytes;
    ustd::load_whole_file(path, bytes);
    return bytes;
}

// Replaces the image file in dir, creating the folder when needed. The callers clear the folder
// before writing a new set, so the creation here is what brings it back.
bool DbDataCache::write_image(const std::string& dir, uint32_t id, const std::string& type,
                              const std::string& bytes) {
    std::string path;
    if (!image_path(dir, id, type, path)) {
        USTD_LOG(ustd::log::kError, "menu image of %u refused: bad image type", id);
        return false;
    }
    ustd::create_directories(dir);
    // Looks at the outcome instead of the result of the creation, so a folder that was there
    // already passes as well.
    if (!ustd::is_directory(dir)) return false;
    // An old file that cannot be removed ends the write with its contents untouched.
    if (ustd::file_exists(path) && !ustd::delete_file(path)) return false;
    const size_t written = ustd::save_whole_file(path, bytes.data(), bytes.size());
    // For an empty image the byte count proves nothing, as 0 == 0 would hold even if no file was
    // made. The existence of the file is tested instead.
    return bytes.empty() ? ustd::file_exists(path) : written == bytes.size();
}

// Needs menu_id and menu_image_type to be set, as they form the file name. It returns the bytes
// and leaves storing them in the record to the caller.
std::string DbDataCache::read_menu_image(const MenuInfo& m) {
    return read_image(menu_image_dir(), m.menu_id, m.menu_image_type);
}

// Mini menu images are named by resource_id, not by a menu id.
std::string DbDataCache::read_mini_menu_image(const MiniMenuInfo& m) {
    return read_image(mini_menu_image_dir(), m.resource_id, m.image_type);
}

bool DbDataCache::write_menu_image(const MenuInfo& m) {
    return write_image(menu_image_dir(), m.menu_id, m.menu_image_type, m.menu_image);
}

bool DbDataCache::write_mini_menu_image(const MiniMenuInfo& m) {
    return write_image(mini_menu_image_dir(), m.resource_id, m.image_type, m.image);
}

// Removes the folder with all images in it. write_image creates it again for the next one.
void DbDataCache::clear_menu_images() {
    ustd::delete_directory_tree(menu_image_dir());
}

void DbDataCache::clear_mini_menu_images() {
    ustd::delete_directory_tree(mini_menu_image_dir());
}

// ---- menus ------------------------------------------------------------------------------------------

void DbDataCache::get_menu_info_list(std::vector<MenuInfo>& out) {
    // Appends without clearing out, so a vector used twice holds the entries twice. Each copy
    // includes the image bytes.
    std::lock_guard<std::mutex> lock(menu_mutex_);
    for (const auto& [id, m] : menu_map_) out.push_back(m);
}

// Leaves out untouched when the id is unknown.
bool DbDataCache::get_menu_info(uint32_t menu_id, MenuInfo& out) {
    std::lock_guard<std::mutex> lock(menu_mutex_);
    auto it = menu_map_.find(menu_id);
    if (it == menu_map_.end()) return false;
    out = it->second;
    return true;
}

void DbDataCache::clear_menu_map() {
    std::lock_guard<std::mutex> lock(menu_mutex_);
    // The snapshot is dropped under the same lock wherever menu_map_ changes, so that nothing
    // taken from the old map stays in use. New code that changes the map has to do the same. Rows
    // and image files are left alone here.
    menu_snapshot_.reset();
    menu_map_.clear();
}

// Replaces the complete set of menus in the table, in memory and on disk; an empty list therefore
// removes them all. The lock covers all three, so a reader sees either the old set or the new one.
bool DbDataCache::set_menu_info(const std::vector<MenuInfo>& menus) {
    {
        std::lock_guard<std::mutex> lock(menu_mutex_);
        const bool stored = store_in_transaction("menu_info", [&] {
            if (!db_delete_menu_info()) return false;
            for (const MenuInfo& m : menus) {
                if (!db_insert_menu_info(m)) return false;
            }
            return true;
        });
        if (!stored) return false;
        menu_map_.clear();
        menu_snapshot_.reset();
        // Comes after the store, so a failed transaction leaves the old images beside the old
        // rows. The whole folder goes because a dropped menu, or one whose type changed from "png"
        // to "ico", would leave its old file behind.
        clear_menu_images();
        for (const MenuInfo& m : menus) {
            write_menu_image(m);  // an image that cannot be written is passed over
            // If a menu_id occurs twice in the list, the later entry is the one kept in memory.
            menu_map_[m.menu_id] = m;
        }
    }
    rewrite_data_time_row(kDataMenu);
    return true;
}

bool DbDataCache::init_menu_info() {
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!select_table("menu_info", "select_menu_info_table failed", "select_menu_info_table is empty", rs,
                      kCreateMenuInfo, nullptr)) {
        return false;
    }
    if (!rs) return true;
    for (; !rs->is_eof(); rs->move_next()) {
        MenuInfo m;
        m.menu_id = read_u32(*rs, "menu_id");
        m.menu_name = read_text(*rs, "menu_name");
        m.menu_type = read_u32(*rs, "menu_type");
        m.menu_order = read_u32(*rs, "menu_order");
        m.menu_open_type = read_u32(*rs, "menu_open_type");
        m.menu_run_param = read_text(*rs, "menu_run_param");
        m.menu_opt_time = read_u32(*rs, "menu_opt_time");
        m.menu_image_type = read_text(*rs, "menu_image_type");
        // The table has no image bytes; they come from the file named by the id and type read
        // above. A missing file gives an empty image and the menu is loaded all the same.
        m.menu_image = read_menu_image(m);
        // Taken for each row after the image has been read, so file access does not hold it. A
        // reader during loading can therefore see a part of the menus.
        std::lock_guard<std::mutex> lock(menu_mutex_);
        menu_snapshot_.reset();
        // std::move is only a cast, so the key is still read from an intact record; the contents
        // move in the assignment that follows.
        menu_map_[m.menu_id] = std::move(m);
    }
    // A failure here does not undo the loading: the rows read before it stay in the map.
    return !rs->failed();
}

// ---- menu associations ------------------------------------------------------------------------------

void DbDataCache::get_menu_assoc_pkg_list(uint32_t menu_id, std::vector<MenuAssocPkgIdInfo>& out) {
    // Appends to out, and adds nothing for a menu without associations.
    std::lock_guard<std::mutex> lock(menu_assoc_mutex_);
    auto it = menu_assoc_pkg_map_.find(menu_id);
    if (it == menu_assoc_pkg_map_.end()) return;
    out.insert(out.end(), it->second.begin(), it->second.end());
}

// Changes memory alone, which suits the loader, whose entries come from the table. The result is
// true for a duplicate too.
bool DbDataCache::add_menu_assoc_pkg_id(const MenuAssocPkgIdInfo& entry) {
    std::lock_guard<std::mutex> lock(menu_assoc_mutex_);
    add_menu_assoc_pkg_id_locked(entry);
    return true;
}

// The caller must hold menu_assoc_mutex_. This form exists beside the locking one because
// set_menu_assoc_pkg_id_info keeps the mutex over its whole rebuild and cannot lock it a second
// time.
void DbDataCache::add_menu_assoc_pkg_id_locked(const MenuAssocPkgIdInfo& entry) {
    menu_assoc_snapshot_.reset();
    // Creates an empty list for a menu met for the first time.
    std::vector<MenuAssocPkgIdInfo>& list = menu_assoc_pkg_map_[entry.menu_id];
    for (const MenuAssocPkgIdInfo& e : list) {
        // An entry is a duplicate when both pkg_id and reserved match; the same package with
        // another reserved value is kept as a second entry.
        if (e.pkg_id == entry.pkg_id && e.reserved == entry.reserved) return;
    }
    list.push_back(entry);
}

void DbDataCache::clear_menu_assoc_pkg_map() {
    std::lock_guard<std::mutex> lock(menu_assoc_mutex_);
    menu_assoc_snapshot_.reset();
    menu_assoc_pkg_map_.clear();
}

bool DbDataCache::set_menu_assoc_pkg_id_info(const std::vector<MenuAssocPkgIdInfo>& entries) {
    {
        // Held across the store and the rebuild: two writers never leave memory and rows apart,
        // and a reader never sees a part of the list.
        std::lock_guard<std::mutex> lock(menu_assoc_mutex_);
        const bool stored = store_in_transaction("menu_assoc_pkg_id_info", [&] {
            if (!db_delete_menu_assoc_pkg_id_info()) return false;
            // The rows take the entries as passed, repeats included, while the rebuild in memory
            // below drops exact repeats.
            for (const MenuAssocPkgIdInfo& e : entries) {
                if (!db_insert_menu_assoc_pkg_id_info(e)) return false;
            }
            return true;
        });
        if (!stored) return false;
        menu_assoc_snapshot_.reset();
        menu_assoc_pkg_map_.clear();
        for (const MenuAssocPkgIdInfo& e : entries) add_menu_assoc_pkg_id_locked(e);
    }
    rewrite_data_time_row(kDataMenuAssoc);
    return true;
}

bool DbDataCache::init_menu_assoc_pkg_id_info() {
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!select_table("menu_assoc_pkg_id_info", "select_menu_assoc_pkg_id_info_table failed",
                      "select_menu_assoc_pkg_id_info_table is empty", rs, kCreateMenuAssocPkgIdInfo,
                      nullptr)) {
        return false;
    }
    if (!rs) return true;
    for (; !rs->is_eof(); rs->move_next()) {
        MenuAssocPkgIdInfo e;
        e.menu_id = read_u32(*rs, "menu_id");
        e.pkg_id = read_u32(*rs, "pkg_id");
        // Locks for each row, so menu_assoc_mutex_ must not be held around this loop.
        add_menu_assoc_pkg_id(e);
    }
    return !rs->failed();
}

// ---- mini menus -----------------------------------------------------------------------------------

void DbDataCache::get_mini_menu_info_list(std::vector<MiniMenuInfo>& out) {
    std::lock_guard<std::mutex> lock(mini_menu_mutex_);
    out.insert(out.end(), mini_menu_list_.begin(), mini_menu_list_.end());
}

// Appends without looking for a duplicate and without writing a row; the loader relies on it for
// rows that are already stored.
bool DbDataCache::add_mini_menu_info(const MiniMenuInfo& info) {
    std::lock_guard<std::mutex> lock(mini_menu_mutex_);
    mini_menu_snapshot_.reset();
    mini_menu_list_.push_back(info);
    return true;
}

bool DbDataCache::set_mini_menu_info(const std::vector<MiniMenuInfo>& menus) {
    {
        std::lock_guard<std::mutex> lock(mini_menu_mutex_);
        const bool stored = store_in_transaction("mini_menu_info", [&] {
            if (!db_delete_mini_menu_info()) return false;
            for (const MiniMenuInfo& m : menus) {
                if (!db_insert_mini_menu_info(m)) return false;
            }
            return true;
        });
        if (!stored) return false;
        mini_menu_snapshot_.reset();
        // The list keeps the order in which the menus were passed, and get_mini_menu_info_list
        // hands them out in that order.
        mini_menu_list_ = menus;
        clear_mini_menu_images();
        // The result is ignored: an image that could not be written is still served from memory,
        // but comes back empty when the menus are next loaded from disk.
        for (const MiniMenuInfo& m : menus) write_mini_menu_image(m);
    }
    rewrite_data_time_row(kDataMiniMenu);
    return true;
}

// Appends to the list without emptying it, so a second call would double the entries, unlike the
// menu loader, which overwrites by id.
bool DbDataCache::init_mini_menu_info() {
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!select_table("mini_menu_info", "select_mini_menu_info_table failed",
                      "select_mini_menu_info_table is empty", rs, kCreateMiniMenuInfo, nullptr)) {
        return false;
    }
    if (!rs) return true;
    for (; !rs->is_eof(); rs->move_next()) {
        MiniMenuInfo m;
        m.resource_id = read_u32(*rs, "resource_id");
        m.order = read_u32(*rs, "order");
        m.type = read_u32(*rs, "type");
        m.run_param = read_text(*rs, "run_param");
        m.image_type = read_text(*rs, "image_type");
        m.time = read_u32(*rs, "time");
        // Must follow the reading of resource_id and image_type, which make up the file name.
        m.image = read_mini_menu_image(m);
        add_mini_menu_info(m);
    }
    return !rs->failed();
}

// ---- speed settings -----------------------------------------------------------------------------

void DbDataCache::get_down_speed_list(std::vector<DownSpeedInfo>& out) {
    std::lock_guard<std::mutex> lock(down_speed_mutex_);
    out.insert(out.end(), down_speed_list_.begin(), down_speed_list_.end());
}

bool DbDataCache::set_down_speed_info(const std::vector<DownSpeedInfo>& list) {
    // The list's lock is held while the table is written (then the stamps': speed list, then stamps).
    // An empty list changes nothing but the stamp row.
    std::lock_guard<std::mutex> lock(down_speed_mutex_);
    // As a consequence, speeds once stored can be replaced through this method but not removed.
    if (!list.empty()) {
        const bool stored = store_in_transaction("down_speed_info", [&] {
            if (!db_delete_down_speed_info()) return false;
            for (const DownSpeedInfo& d : list) {
                if (!db_insert_down_speed_info(d)) return false;
            }
            return true;
        });
        if (!stored) return false;
        down_speed_list_ = list;
    }
    // Unlike the other setters this runs with the list's lock still held, so code that holds the
    // stamps' lock must not call the speed methods: the two locks would then be taken in opposite
    // orders.
    rewrite_data_time_row(kDataDownSpeed);
    return true;
}

bool DbDataCache::init_down_speed_info() {
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!select_table("down_speed_info", "db_select_down_speed_info failed",
                      "db_select_down_speed_info is empty", rs, kCreateDownSpeedInfo, nullptr)) {
        return false;
    }
    if (!rs) return true;
    for (; !rs->is_eof(); rs->move_next()) {
        DownSpeedInfo d;
        d.type = read_u32(*rs, "type");
        d.up_speed = read_u32(*rs, "up_speed");
        d.down_speed = read_u32(*rs, "down_speed");
        std::lock_guard<std::mutex> lock(down_speed_mutex_);
        // Appends, so the loader is meant for an empty list; a second run would repeat the rows.
        down_speed_list_.push_back(d);
    }
    return !rs->failed();
}

// ---- client agent parameters --------------------------------------------------------------------

void DbDataCache::get_bc_param_list(std::vector<BcParamInfo>& out) {
    std::lock_guard<std::mutex> lock(bc_param_mutex_);
    out.insert(out.end(), bc_param_list_.begin(), bc_param_list_.end());
}

// Differs from the speed settings in two points: an empty list does clear the table and memory,
// and no stamp row is rewritten.
bool DbDataCache::set_bc_param_info(const std::vector<BcParamInfo>& list) {
    std::lock_guard<std::mutex> lock(bc_param_mutex_);
    const bool stored = store_in_transaction("barclient_param_info", [&] {
        if (!db_delete_bc_param_info()) return false;
        for (const BcParamInfo& b : list) {
            if (!db_insert_bc_param_info(b)) return false;
        }
        return true;
    });
    if (!stored) return false;
    bc_param_list_ = list;
    return true;
}

bool DbDataCache::init_bc_param_info() {
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!select_table("barclient_param_info", "db_select_bc_param_info failed",
                      "db_select_bc_param_info is empty", rs, kCreateBcParamInfo, nullptr)) {
        return false;
    }
    if (!rs) return true;
    for (; !rs->is_eof(); rs->move_next()) {
        BcParamInfo b;
        b.key = read_text(*rs, "key");
        b.value = read_text(*rs, "value");
        std::lock_guard<std::mutex> lock(bc_param_mutex_);
        // Keys are not compared, so two rows with the same key become two entries in the order
        // they were read.
        bc_param_list_.push_back(std::move(b));
    }
    return !rs->failed();
}

}  // namespace cy::dbdatacache
