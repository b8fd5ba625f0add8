#pragma once
// What the bar data cache asks of the local sync queue (down::PkgresourcemgrEx) on a main
// server. The queue installs itself with set(); null until it is built and started. Any thread.
#include <cstdint>

#include "dbcache/db_data_cache_records.h"
#include "dbcache/service_slot.h"

namespace down {

class PkgresourcemgrExService {
public:
    virtual ~PkgresourcemgrExService() = default;

    // Queues the package's local sync to that version with the sync record's state.
    virtual bool start_update_pkg(uint32_t order_key, const cy::dbdatacache::PkgInfo& pkg, uint32_t version,
                                  uint32_t state, uint32_t third, uint32_t fourth) = 0;
    // Queues the package's local sync from its record alone.
    virtual bool start_update_pkg(const cy::dbdatacache::PkgInfo& pkg) = 0;

    static PkgresourcemgrExService* get() { return cy::ServiceSlot<PkgresourcemgrExService>::get(); }
    static void set(PkgresourcemgrExService* s) { cy::ServiceSlot<PkgresourcemgrExService>::set(s); }
};

}  // namespace down
