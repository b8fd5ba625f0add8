// The shared read-only copies of the package, menu, association and mini-menu lists. Each
// list's setters empty its snapshot under the list's lock; the next reader makes a new one, so
// a list that does not change is copied once however many agents and consoles pull it.
#include "dbcache/db_data_cache.h"

#include <atomic>

namespace cy::dbdatacache {

std::shared_ptr<const std::vector<PkgInfo>> DbDataCache::get_pkg_info_snapshot() {
    // A copy of a large table in fresh memory costs far more than the copy itself (the system
    // maps and clears it page by page), and more the larger the table. So the copies made before
    // are kept, and one that no reader holds any longer is written over in place: its records
    // and texts keep their memory. Only when there is none is fresh room made, outside the lock.
    {
        std::lock_guard<std::mutex> lock(pkg_mutex_);
        if (pkg_snapshot_) return pkg_snapshot_;
        if (fill_pkg_snapshot_locked(nullptr)) return pkg_snapshot_;
    }
    // Fresh room (the first copy after start-up, or while readers hold both kept copies) is the
    // costly part: a new mapping is paid page by page, 0.3-0.6 s for 100,000 packages on a
    // virtual machine. One reader makes it; those arriving meanwhile wait for that copy instead
    // of each paying for room of its own and then throwing it away.
    std::lock_guard<std::mutex> making(pkg_snapshot_making_mutex_);
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(pkg_mutex_);
        if (pkg_snapshot_) return pkg_snapshot_;  // made while this reader waited
        if (fill_pkg_snapshot_locked(nullptr)) return pkg_snapshot_;
        count = pkg_map_.size();
    }
    auto room = std::make_shared<std::vector<PkgInfo>>(count);  // touched here, not under the lock
    std::lock_guard<std::mutex> lock(pkg_mutex_);
    if (!pkg_snapshot_) fill_pkg_snapshot_locked(std::move(room));
    return pkg_snapshot_;
}

bool DbDataCache::fill_pkg_snapshot_locked(std::shared_ptr<std::vector<PkgInfo>> fresh) {
    std::shared_ptr<std::vector<PkgInfo>> room;
    for (const auto& kept : pkg_snapshot_rooms_) {
        if (kept && kept.use_count() == 1) {  // only this table holds it: no reader can reach it
            // The count is read relaxed: the fence orders the last reader's use of the copy
            // (before its release of it) ahead of the writes below.
            std::atomic_thread_fence(std::memory_order_acquire);
            room = kept;
            break;
        }
    }
    if (!room) {
        if (!fresh) return false;
        room = std::move(fresh);
        pkg_snapshot_rooms_[next_pkg_snapshot_room_] = room;  // a copy still read stays with its readers
        next_pkg_snapshot_room_ = (next_pkg_snapshot_room_ + 1) % pkg_snapshot_rooms_.size();
    }
    // One pass into the room.
    room->resize(pkg_map_.size());
    size_t i = 0;
    for (const auto& [id, p] : pkg_map_) (*room)[i++] = p;
    pkg_snapshot_ = std::move(room);
    return true;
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
