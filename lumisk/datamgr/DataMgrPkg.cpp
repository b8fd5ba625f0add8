// DataMgr: packages, download attributes, menu classes and their package links, and the
// packages each secondary server holds in sync.
#include <algorithm>

#include "common/console_tables.h"
#include "datamgr/DataMgr.h"
#include "datamgr/copy_found.h"

namespace cy::bv {
namespace {

// The package type is the record's fifth field: 0, 1 and 9 ordinary, 2 the special package.
bool is_ordinary_pkg(const pkt::bsbv::PkgInfoItem& pkg) {
    return pkg.pkg_specialtype == 0 || pkg.pkg_specialtype == 1 || pkg.pkg_specialtype == 9;
}

constexpr uint32_t kFirstCentrePkgId = 10001;  // lower ids are the café's own packages
// Menus with this open type are left out of get_menu_info unless asked for, and they give no class
// name to a package.
constexpr uint32_t kHiddenMenuType = 2;

// The id is also the index into the name table, so it must lie within that table; get_menu_info
// passes 1 and 2.
pkt::bsbv::MenuInfoItem builtin_menu(uint32_t id, uint32_t order) {
    pkt::bsbv::MenuInfoItem menu;
    menu.menu_id = id;
    menu.menu_name = tables::kBuiltinMenuClassNames[id];
    menu.menu_order = order;
    menu.menu_open_type = 1;
    return menu;
}

}  // namespace

// Replaces the whole table. If an id occurs twice in the list, the later record stays.
void DataMgr::set_pkg_info_list(const std::vector<pkt::bsbv::PkgInfoItem>& pkgs) {
    std::lock_guard<std::mutex> guard(pkg_lock_);
    pkgs_.clear();
    for (const auto& pkg : pkgs) pkgs_[pkg.pkg_id] = pkg;
}

void DataMgr::update_pkg_info(const pkt::bsbv::PkgInfoItem& pkg) {
    std::lock_guard<std::mutex> guard(pkg_lock_);
    pkgs_[pkg.pkg_id] = pkg;
}

void DataMgr::get_pkg_info_map(std::map<uint32_t, pkt::bsbv::PkgInfoItem>& out) {
    std::lock_guard<std::mutex> guard(pkg_lock_);
    out = pkgs_;
}

bool DataMgr::get_pkg_info(uint32_t id, pkt::bsbv::PkgInfoItem& out) {
    std::lock_guard<std::mutex> guard(pkg_lock_);
    return copy_found(pkgs_, id, out);
}

// Walks the packages by ascending id, so if several are marked special, the lowest id is returned.
bool DataMgr::get_special_pkg(pkt::bsbv::PkgInfoItem& out) {
    std::lock_guard<std::mutex> guard(pkg_lock_);
    for (const auto& entry : pkgs_) {
        if (entry.second.pkg_specialtype == 2) {
            out = entry.second;
            return true;
        }
    }
    return false;
}

// Returns true whether or not the id was held, so the result does not show that something was
// removed.
bool DataMgr::delete_pkg_info(uint32_t id) {
    std::lock_guard<std::mutex> guard(pkg_lock_);
    pkgs_.erase(id);
    return true;
}

void DataMgr::set_pkg_down_attribute_info(const std::vector<pkt::bsbv::PkgDownAttributeItem>& items) {
    std::lock_guard<std::mutex> guard(pkg_attr_lock_);
    pkg_attrs_.clear();
    for (const auto& item : items) pkg_attrs_[item.pkg_id] = item;
}

// Builds the new record but does not store it. It calls get_pkg_down_attribute, which locks
// pkg_attr_lock_, so the caller must not hold that lock.
pkt::bsbv::PkgDownAttributeItem DataMgr::updated_down_attribute(uint32_t id, uint8_t flag) {
    pkt::bsbv::PkgDownAttributeItem stored;
    const bool known = get_pkg_down_attribute(id, stored);
    pkt::bsbv::PkgDownAttributeItem entry;
    entry.pkg_id = id;
    // The flag is inverted on storing: nonzero becomes type 0, which is_pkg_auto_update reads as
    // on, and zero becomes type 1.
    entry.pkg_down_type = flag != 0 ? 0 : 1;
    // The request carries no level, so the stored one is kept; a package without a record starts
    // at 0.
    entry.pkg_level = known ? stored.pkg_level : 0;
    return entry;
}

void DataMgr::update_pkg_down_attributes(const PkgDownAttributeUpdate& request) {
    for (uint32_t id : request.pkg_ids) {
        const pkt::bsbv::PkgDownAttributeItem entry = updated_down_attribute(id, request.flag);
        // Locked only after updated_down_attribute has returned, because that call takes the same
        // non-recursive mutex. The lock is taken anew for each id, so a reader may see a request
        // half applied.
        std::lock_guard<std::mutex> guard(pkg_attr_lock_);
        pkg_attrs_[id] = entry;
    }
}

bool DataMgr::get_pkg_down_attribute(uint32_t id, pkt::bsbv::PkgDownAttributeItem& out) {
    std::lock_guard<std::mutex> guard(pkg_attr_lock_);
    return copy_found(pkg_attrs_, id, out);
}

// A package without a record counts as automatically updated; only a stored type other than 0
// turns it off.
bool DataMgr::is_pkg_auto_update(uint32_t id) {
    std::lock_guard<std::mutex> guard(pkg_attr_lock_);
    auto found = pkg_attrs_.find(id);
    return found == pkg_attrs_.end() || found->second.pkg_down_type == 0;
}

void DataMgr::set_menu_info(const std::vector<pkt::bsbv::MenuInfoItem>& menus) {
    std::lock_guard<std::mutex> guard(menu_lock_);
    menus_.clear();
    for (const auto& menu : menus) menus_[menu.menu_id] = menu;
}

// Adds to out without clearing it. Menus without a name are skipped even when include_hidden is
// set.
void DataMgr::get_menu_info(std::map<uint32_t, pkt::bsbv::MenuInfoItem>& out, bool include_hidden,
                            bool add_builtin) {
    std::lock_guard<std::mutex> guard(menu_lock_);
    for (const auto& entry : menus_) {
        if (entry.second.menu_name.empty()) continue;
        if (!include_hidden && entry.second.menu_open_type == kHiddenMenuType) continue;
        out[entry.first] = entry.second;
    }
    if (add_builtin) {
        // Set after the loop, so the built-in classes replace stored menus with ids 1 and 2. They
        // exist only in out, so get_menu_class does not find them unless menus_ holds these ids.
        out[1] = builtin_menu(1, 1);
        out[2] = builtin_menu(2, 256);
    }
}

bool DataMgr::get_menu_class(uint32_t class_id, pkt::bsbv::MenuInfoItem& out) {
    std::lock_guard<std::mutex> guard(menu_lock_);
    return copy_found(menus_, class_id, out);
}

// Stores the links by class and builds the reverse index by package. Links {3: [10001, 10002], 4:
// [10001]} give pkg_classes_ {10001: [3, 4], 10002: [3]}. pkg_link_lock_ is held throughout and
// pkg_class_lock_ is taken inside it; keep that order.
void DataMgr::set_menu_assoc_pkg_ids(const std::map<uint32_t, std::vector<uint32_t>>& links) {
    std::lock_guard<std::mutex> guard(pkg_link_lock_);
    class_links_.clear();
    {
        // Released at the end of this block because set_pkg_class_paths locks the same mutex.
        // Until the loop ends, get_pkg_class_name may find the index empty or partly filled.
        std::lock_guard<std::mutex> index_guard(pkg_class_lock_);
        pkg_classes_.clear();
    }
    for (const auto& link : links) {
        class_links_[link.first] = link.second;
        set_pkg_class_paths(link.first, link.second);
    }
}

// Adds the class to each package and removes nothing, so stale links vanish only when
// set_menu_assoc_pkg_ids clears the index first. The search keeps a class from being listed twice.
void DataMgr::set_pkg_class_paths(uint32_t class_id, const std::vector<uint32_t>& pkg_ids) {
    std::lock_guard<std::mutex> guard(pkg_class_lock_);
    for (uint32_t pkg_id : pkg_ids) {
        std::vector<uint32_t>& classes = pkg_classes_[pkg_id];
        if (std::find(classes.begin(), classes.end(), class_id) == classes.end()) classes.push_back(class_id);
    }
}

bool DataMgr::get_menu_assoc_pkg_ids(uint32_t class_id, std::vector<uint32_t>& out) {
    std::lock_guard<std::mutex> guard(pkg_link_lock_);
    return copy_found(class_links_, class_id, out);
}

bool DataMgr::is_pkg_in_class(uint32_t class_id, uint32_t pkg_id) {
    std::lock_guard<std::mutex> guard(pkg_link_lock_);
    auto found = class_links_.find(class_id);
    return found != class_links_.end() &&
           std::find(found->second.begin(), found->second.end(), pkg_id) != found->second.end();
}

// Decides in order: a package that is not ordinary gets the special name, an id below 10001 the
// local name even if it is linked to a class, and the rest the name of a linked class. The unknown
// name remains when no linked class is usable.
std::string DataMgr::get_pkg_class_name(const pkt::bsbv::PkgInfoItem& pkg) {
    if (!is_ordinary_pkg(pkg)) return tables::kSpecialResourceName;
    std::lock_guard<std::mutex> guard(pkg_class_lock_);
    std::string name = tables::kUnknownClassName;
    if (pkg.pkg_id < kFirstCentrePkgId) return tables::kLocalAppClassName;
    auto found = pkg_classes_.find(pkg.pkg_id);
    if (found == pkg_classes_.end()) return name;
    for (uint32_t class_id : found->second) {
        pkt::bsbv::MenuInfoItem menu;
        // get_menu_class takes menu_lock_ while pkg_class_lock_ is held, so code holding
        // menu_lock_ must not ask for pkg_class_lock_. The loop has no break: with usable classes
        // 3 and 4 in that order, the name of 4 is returned.
        if (get_menu_class(class_id, menu) && menu.menu_open_type != kHiddenMenuType && !menu.menu_name.empty()) {
            name = menu.menu_name;
        }
    }
    return name;
}

// Merges into what the server already holds. If it has 1 and 2 and the list brings 2 and 3, it
// ends with 1, 2 and 3; a package leaves only through delete_sync_pkg.
void DataMgr::set_sync_pkg_list(uint32_t server, const std::vector<pkt::bsbv::PkgInfoItem>& pkgs) {
    std::lock_guard<std::mutex> guard(sync_pkg_lock_);
    auto& held = sync_pkgs_[server];
    for (const auto& pkg : pkgs) held[pkg.pkg_id] = pkg;
}

void DataMgr::update_sync_pkg_state(uint32_t server, const pkt::bsbv::PkgInfoItem& pkg) {
    std::lock_guard<std::mutex> guard(sync_pkg_lock_);
    sync_pkgs_[server][pkg.pkg_id] = pkg;
}

// operator[] creates an empty table for a server not seen before, which get_sync_pkg_map then
// finds. An unknown package id changes nothing.
void DataMgr::delete_sync_pkg(uint32_t server, uint32_t pkg_id) {
    std::lock_guard<std::mutex> guard(sync_pkg_lock_);
    sync_pkgs_[server].erase(pkg_id);
}

bool DataMgr::get_sync_pkg_map(uint32_t server, std::map<uint32_t, pkt::bsbv::PkgInfoItem>& out) {
    std::lock_guard<std::mutex> guard(sync_pkg_lock_);
    return copy_found(sync_pkgs_, server, out);
}

// Uses find at both levels, so a query adds no empty table for an unknown server. False covers an
// unknown server as well as a package it does not hold.
bool DataMgr::get_sync_pkg(uint32_t server, uint32_t pkg_id, pkt::bsbv::PkgInfoItem& out) {
    std::lock_guard<std::mutex> guard(sync_pkg_lock_);
    auto table = sync_pkgs_.find(server);
    if (table == sync_pkgs_.end()) return false;
    auto found = table->second.find(pkg_id);
    if (found == table->second.end()) return false;
    out = found->second;
    return true;
}

}  // namespace cy::bv
