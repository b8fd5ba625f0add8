/*
 * Keeps the program's shared state in one object that threads read and write through copies. The
 * data is split into groups, each with its own mutex, so work on one group does not hold up
 * another. Setters store a copy and getters copy out while the lock is held, so callers never hold
 * a reference into the guarded members. std::mutex is not recursive, so a method must not call
 * another one of the same group while it holds the guard.
 */
#include "datamgr/DataMgr.h"
#include "datamgr/copy_found.h"

#include "base/module_path.h"
#include "platform/gbk_scan.h"

namespace cy::bv {

DataMgr* DataMgr::instance() {
    // The language makes the initialisation of a local static happen once, even when several
    // threads make the first call together.
    static DataMgr* const model = new DataMgr();  // never destroyed: pages may read it until exit
    return model;
}

DataMgr::DataMgr() = default;

DataMgr::~DataMgr() {
    stop();
}

// ---- main group ----

void DataMgr::set_connection_state(uint32_t state) {
    std::lock_guard<std::mutex> guard(main_lock_);
    connection_state_ = state;
}

uint32_t DataMgr::get_connection_state() {
    std::lock_guard<std::mutex> guard(main_lock_);
    return connection_state_;
}

void DataMgr::set_local_console_flag(uint32_t flag) {
    std::lock_guard<std::mutex> guard(main_lock_);
    local_console_flag_ = flag;
}

uint32_t DataMgr::is_local_console() {
    std::lock_guard<std::mutex> guard(main_lock_);
    return local_console_flag_;
}

void DataMgr::set_login_ack_info(const std::string& text1, const std::string& text2) {
    std::lock_guard<std::mutex> guard(main_lock_);
    // Both texts change under one lock, so a reader cannot get one new and one old text.
    version_text1_ = text1;
    version_text2_ = text2;
}

void DataMgr::get_login_ack_info(std::string& text1, std::string& text2) {
    std::lock_guard<std::mutex> guard(main_lock_);
    text1 = version_text1_;
    text2 = version_text2_;
}

void DataMgr::set_server_address(const std::string& address, const std::string& password) {
    // Address and password belong together; one lock for both keeps a reader from pairing a new
    // address with the previous password.
    std::lock_guard<std::mutex> guard(main_lock_);
    server_address_ = address;
    server_password_ = password;
}

void DataMgr::get_server_address(std::string& address, std::string& password) {
    std::lock_guard<std::mutex> guard(main_lock_);
    address = server_address_;
    password = server_password_;
}

void DataMgr::set_bar_param_info(const pkt::bsbv::BarParamInfoAck& params) {
    std::lock_guard<std::mutex> guard(main_lock_);
    bar_params_ = params;
}

pkt::bsbv::BarParamInfoAck DataMgr::get_bar_param_info() {
    std::lock_guard<std::mutex> guard(main_lock_);
    // The return value is copied before the guard is destroyed, so the copy is made entirely under
    // the lock.
    return bar_params_;
}

void DataMgr::set_user_info(const pkt::bsbv::UserInfoAck& info) {
    std::lock_guard<std::mutex> guard(main_lock_);
    user_info_ = info;
}

pkt::bsbv::UserInfoAck DataMgr::get_user_info() {
    std::lock_guard<std::mutex> guard(main_lock_);
    return user_info_;
}

void DataMgr::set_ssn_port(uint32_t port) {
    std::lock_guard<std::mutex> guard(main_lock_);
    ssn_port_ = port;
}

uint32_t DataMgr::get_ssn_port() {
    std::lock_guard<std::mutex> guard(main_lock_);
    return ssn_port_;
}

void DataMgr::set_barclient_param_info(const std::vector<pkt::bsbv::BarclientParamItem>& params) {
    // Replaces the whole list, including entries that set_barclient_param added or changed.
    std::lock_guard<std::mutex> guard(main_lock_);
    barclient_params_ = params;
}

// Changes the first entry whose key matches byte for byte, or appends a new one, so the order of
// existing entries is kept.
void DataMgr::set_barclient_param(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> guard(main_lock_);
    for (pkt::bsbv::BarclientParamItem& entry : barclient_params_) {
        if (entry.key == key) {
            entry.value = value;
            return;
        }
    }
    barclient_params_.push_back({key, value});
}

// The first matching entry wins. On a miss value is left untouched, so a caller can fill in a
// default beforehand and ignore the result.
bool DataMgr::get_barclient_param(const std::string& key, std::string& value) {
    std::lock_guard<std::mutex> guard(main_lock_);
    for (const pkt::bsbv::BarclientParamItem& entry : barclient_params_) {
        if (platform::gbk::iequals(entry.key, key)) {
            value = entry.value;
            return true;
        }
    }
    return false;
}

void DataMgr::get_barclient_params(std::vector<pkt::bsbv::BarclientParamItem>& out) {
    std::lock_guard<std::mutex> guard(main_lock_);
    out = barclient_params_;
}

// ---- speed parameters ----

void DataMgr::set_speed_params(const std::vector<pkt::bsbv::SpeedParamItem>& entries) {
    std::lock_guard<std::mutex> guard(speed_lock_);
    speed_params_ = entries;
}

void DataMgr::get_speed_params(uint32_t table, std::vector<pkt::bsbv::SpeedParamItem>& out) {
    std::lock_guard<std::mutex> guard(speed_lock_);
    for (const auto& entry : speed_params_) {
        // Appends to out without clearing it, so results of several tables can be gathered in one
        // vector; a caller that reuses a vector must empty it first.
        if (entry.type == table) out.push_back(entry);
    }
}

uint32_t DataMgr::get_speed_param_value(uint32_t table, uint32_t item) {
    std::lock_guard<std::mutex> guard(speed_lock_);
    uint32_t value = 0;
    for (const auto& entry : speed_params_) {
        // Here down_speed serves as the item's key and up_speed as its value. The loop does not
        // stop at a match, so the last one wins: values 100 and then 200 for the same table and
        // item give 200. No match gives 0.
        if (entry.type == table && entry.down_speed == item) value = entry.up_speed;
    }
    return value;
}

// ---- main server's disks ----

void DataMgr::set_bar_server_disk_info(const std::vector<pkt::bsbv::BarServerDiskItem>& disks) {
    std::lock_guard<std::mutex> guard(server_disk_lock_);
    bar_server_disks_ = disks;
}

void DataMgr::get_bar_server_disk_info(std::vector<pkt::bsbv::BarServerDiskItem>& out) {
    std::lock_guard<std::mutex> guard(server_disk_lock_);
    out = bar_server_disks_;
}

// ---- personal-disk server ----

void DataMgr::set_pds_link_state(uint32_t state) {
    std::lock_guard<std::mutex> guard(pds_lock_);
    pds_info_.link_state = state;
}

uint32_t DataMgr::get_pds_link_state() {
    std::lock_guard<std::mutex> guard(pds_lock_);
    return pds_info_.link_state;
}

void DataMgr::set_pds_login_flag(uint32_t word) {
    std::lock_guard<std::mutex> guard(pds_lock_);
    pds_info_.login_word = word;
}

uint32_t DataMgr::get_pds_login_flag() {
    std::lock_guard<std::mutex> guard(pds_lock_);
    return pds_info_.login_word;
}

void DataMgr::set_pds_info(const std::string& text1, const std::string& text2) {
    std::lock_guard<std::mutex> guard(pds_lock_);
    pds_info_.text1 = text1;
    pds_info_.text2 = text2;
}

void DataMgr::get_pds_info(std::string& text1, std::string& text2) {
    std::lock_guard<std::mutex> guard(pds_lock_);
    text1 = pds_info_.text1;
    text2 = pds_info_.text2;
}

// The parameters have a lock apart from the link state and texts, so the two groups can be updated
// independently and are not read as one consistent whole.
void DataMgr::set_pds_param_info(const PdsParamInfo& params) {
    std::lock_guard<std::mutex> guard(pds_param_lock_);
    pds_params_ = params;
}

PdsParamInfo DataMgr::get_pds_param_info() {
    std::lock_guard<std::mutex> guard(pds_param_lock_);
    return pds_params_;
}

void DataMgr::set_pds_user_list(const std::vector<PdsUserInfo>& users) {
    std::lock_guard<std::mutex> guard(pds_user_lock_);
    // Merges by user name: known users are overwritten, new ones added, and users absent from the
    // list stay. Use replace_pds_user_list to drop those. Within one list a later entry with the
    // same name wins.
    for (const PdsUserInfo& user : users) pds_users_[user.user_name] = user;
}

void DataMgr::replace_pds_user_list(const std::vector<PdsUserInfo>& users) {
    // The new map is built before the lock is taken, so readers wait only for the swap. As fresh
    // is declared before the guard, it is destroyed after the unlock, and the old entries are
    // freed outside the lock too.
    std::map<std::string, PdsUserInfo> fresh;
    for (const PdsUserInfo& user : users) fresh[user.user_name] = user;
    std::lock_guard<std::mutex> guard(pds_user_lock_);
    pds_users_.swap(fresh);
}

void DataMgr::get_pds_user_map(std::map<std::string, PdsUserInfo>& out) {
    std::lock_guard<std::mutex> guard(pds_user_lock_);
    out = pds_users_;
}

bool DataMgr::get_pds_user(const std::string& name, PdsUserInfo& out) {
    // An empty name is refused before the lock is taken, whatever the map holds.
    if (name.empty()) return false;
    std::lock_guard<std::mutex> guard(pds_user_lock_);
    return copy_found(pds_users_, name, out);
}

void DataMgr::update_pds_user_clear_type(const std::vector<PdsUserClearType>& changes) {
    std::lock_guard<std::mutex> guard(pds_user_lock_);
    for (const PdsUserClearType& change : changes) {
        auto found = pds_users_.find(change.user_name);
        // Uses find instead of operator[], so a change for an unknown user is ignored and does not
        // create a blank record.
        if (found != pds_users_.end()) found->second.clear_type = change.clear_type;
    }
}

void DataMgr::delete_pds_users(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> guard(pds_user_lock_);
    // Erasing a name that is not in the map does nothing, so the list may contain unknown or
    // repeated names.
    for (const std::string& name : names) pds_users_.erase(name);
}

// ---- shortcuts ----

void DataMgr::alloc_shortcut_id(ShortCutItem& item) {
    // An id of 0 asks for a new one: if the highest id is 7, the item gets 8. The id is written
    // into the caller's item, which is how the caller learns it. An item that already has an id is
    // stored under that id.
    if (item.shortcut_id == 0) item.shortcut_id = shortcuts_.highest_id() + 1;
    shortcuts_.add_item(item.shortcut_id, item);
}

}  // namespace cy::bv
