#pragma once
// What the bar data cache and the server's own server-to-server client ask of the local sync
// queue (down::PkgresourcemgrEx) on a main server. The queue installs itself with set(); null
// until it is started (and on a secondary server). Any thread.
// Implemented by down::PkgresourcemgrEx (pkgupdatemodule/pkgresource/); any thread; set by the start-up step
// down::PkgresourcemgrEx::start.
#include <cstdint>

#include "common/db_data_cache_records.h"
#include "services/service_slot.h"

namespace down {

class PkgresourcemgrExService {
public:
    virtual ~PkgresourcemgrExService() = default;

    // Queues the package's local sync to that version with the sync record's state; compare
    // (third) non-zero compares every local file block by block. fourth is not used.
    virtual bool start_update_pkg(uint32_t order_key, const cy::dbdatacache::PkgInfo& pkg, uint32_t version,
                                  uint32_t state, uint32_t compare, uint32_t fourth) = 0;
    // Runs the package's local sync from its record alone, without queueing it.
    virtual bool start_update_pkg(const cy::dbdatacache::PkgInfo& pkg) = 0;

    // The main server's sync options for its own address; the queue overrides every one.
    // Queues the sync (options 3, 6 and 7).
    virtual bool start_update_pkg(uint32_t /*order_key*/, uint32_t /*pkg_id*/, uint32_t /*version*/,
                                  uint32_t /*state*/, bool /*compare_files*/) {
        return false;
    }
    // Runs it at once, stopping the lowest running sync to make room (option 10).
    virtual bool start_update_pkg_now(uint32_t /*pkg_id*/) { return false; }
    // Takes it out of the queue and stops its task (option 2).
    virtual void stop_update_pkg(uint32_t /*pkg_id*/) {}
    // Puts its waiting sync on top (option 11) or first in line (option 12).
    virtual void move_task_to_top(uint32_t /*pkg_id*/, bool /*to_top*/) {}
    // Drops its waiting sync (deletions); false when none waits.
    virtual bool remove_task(uint32_t /*pkg_id*/) { return false; }
    // Drops its status record (deletions).
    virtual void erase_pkg_record(uint32_t /*pkg_id*/) {}

    static PkgresourcemgrExService* get() { return cy::ServiceSlot<PkgresourcemgrExService>::get(); }
    static void set(PkgresourcemgrExService* s) { cy::ServiceSlot<PkgresourcemgrExService>::set(s); }
};

}  // namespace down
