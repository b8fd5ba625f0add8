// The shared read-only copies of the package, menu, association and mini-menu lists. Each
// list's setters empty its snapshot under the list's lock; the next reader makes a new one, so
// a list that does not change is copied once however many agents and consoles pull it.
#include "dbcache/db_data_cache.h"

namespace cy::dbdatacache {

std::shared_ptr<const std::vector<PkgInfo>> DbDataCache::get_pkg_info_snapshot() {
    // One pass into room reserved for the whole table, under the lock: the readers that arrive
    // meanwhile wait for this copy instead of each making one of their own.
    std::lock_guard<std::mutex> lock(pkg_mutex_);
    if (!pkg_snapshot_) {
        auto list = std::make_shared<std::vector<PkgInfo>>();
        list->reserve(pkg_map_.size());
        for (const auto& [id, p] : pkg_map_) list->push_back(p);
        pkg_snapshot_ = std::move(list);
    }
    return pkg_snapshot_;
}

std::shared_ptr<const std::vector<MenuInfo>> DbDataCache::get_menu_info_snapshot() {
    std::lock_guard<std::mutex> lock(menu_mutex_);
    if (!menu_snapshot_) {
        auto list = std::make_shared<std::vector<MenuInfo>>();
        list->reserve(menu_map_.size());
        for (const auto& [id, m] : menu_map_) list->push_back(m);
        menu_snapshot_ = std::move(list);
    }
    return menu_snapshot_;
}

std::shared_ptr<const DbDataCache::MenuAssocMap> DbDataCache::get_menu_assoc_snapshot() {
    std::lock_guard<std::mutex> lock(menu_assoc_mutex_);
    if (!menu_assoc_snapshot_) menu_assoc_snapshot_ = std::make_shared<const MenuAssocMap>(menu_assoc_pkg_map_);
    return menu_assoc_snapshot_;
}

std::shared_ptr<const std::vector<MiniMenuInfo>> DbDataCache::get_mini_menu_info_snapshot() {
    std::lock_guard<std::mutex> lock(mini_menu_mutex_);
    if (!mini_menu_snapshot_) mini_menu_snapshot_ = std::make_shared<const std::vector<MiniMenuInfo>>(mini_menu_list_);
    return mini_menu_snapshot_;
}

}  // namespace cy::dbdatacache
