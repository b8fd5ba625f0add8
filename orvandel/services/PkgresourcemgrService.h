#pragma once
// What the bar data cache, the consoles, the block server and the package mover ask of the update
// queue (down::Pkgresourcemgr): queue, run, reorder or stop a package's update. The queue installs
// itself with set(); null until it is started. Any thread.
// Implemented by down::Pkgresourcemgr (pkgupdatemodule/pkgresource/); any thread; set by the start-up steps
// DbDataCache::init and down::Pkgresourcemgr::start.
#include <cstdint>

#include "common/db_data_cache_records.h"
#include "services/service_slot.h"

namespace down {

class PkgresourcemgrService {
public:
    virtual ~PkgresourcemgrService() = default;

    // Queues an update (predown false) or a predownload (true) of that version of the package;
    // true when queued or already updating to that version.
    virtual bool start_update_pkg_from_idc(uint32_t order_key, const cy::dbdatacache::PkgInfo& pkg,
                                           uint32_t version, uint32_t down_status, bool predown) = 0;
    // The same for work left pending at a restart.
    virtual bool start_update_pkg_from_restart_bs(uint32_t order_key, const cy::dbdatacache::PkgInfo& pkg,
                                                  uint32_t version, uint32_t down_status, bool predown) = 0;
    // Queues an update asked for by a notice (the cloud's game-option notice): flag 0. False
    // when not queued; the queue that is not built yet queues nothing.
    virtual bool start_update_pkg_from_other(uint32_t order_key, uint32_t pkg_id, uint32_t version,
                                             uint32_t down_status, uint32_t flag) {
        (void)order_key;
        (void)pkg_id;
        (void)version;
        (void)down_status;
        (void)flag;
        return false;
    }
    // Queues a special package.
    virtual bool start_update_special_pkg(const cy::dbdatacache::PkgInfo& pkg, uint32_t version,
                                          bool predown) = 0;

    // Queues a repair of the live version after the block server failed to read one of its
    // blocks; update_type 2 compares every local block (after a bad checksum), 0 the index.
    virtual bool start_repair_pkg(const cy::dbdatacache::PkgInfo& pkg, uint32_t version,
                                  uint32_t update_type) {
        (void)update_type;
        return start_update_special_pkg(pkg, version, false);
    }
    // Runs the package's update at once, stopping the lowest running download to make room.
    virtual bool start_update_pkg_right_now(uint32_t /*pkg_id*/, uint32_t /*version*/) { return false; }
    // Takes the package out of the queue and stops its download (status 7).
    virtual void stop_update_pkg(uint32_t /*pkg_id*/) {}
    // Puts the package's waiting update on top (true) or first in line (false).
    virtual void move_task_to_top(uint32_t /*pkg_id*/, bool /*to_top*/) {}
    // Drops the package's waiting update; false when none waits.
    virtual bool remove_task(uint32_t /*pkg_id*/) { return false; }
    // Whether the package waits in the queue or downloads (the package mover refuses it then).
    virtual bool is_pkg_queued_or_running(uint32_t /*pkg_id*/) { return false; }
    // The bar's speed limits in KiB/s, for the block request speed manager.
    virtual void set_speed_param(uint32_t /*down_kib*/, uint32_t /*up_kib*/, uint32_t /*sync_kib*/) {}

    static PkgresourcemgrService* get() { return cy::ServiceSlot<PkgresourcemgrService>::get(); }
    static void set(PkgresourcemgrService* s) { cy::ServiceSlot<PkgresourcemgrService>::set(s); }
};

}  // namespace down
