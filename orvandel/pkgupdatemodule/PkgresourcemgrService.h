#pragma once
// What the bar data cache asks of the update queue (down::Pkgresourcemgr): queue an update or a
// predownload of a package. The queue installs itself with set(); null until it is built and
// started. Any thread.
#include <cstdint>

#include "dbcache/db_data_cache_records.h"
#include "dbcache/service_slot.h"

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
    static PkgresourcemgrService* get() { return cy::ServiceSlot<PkgresourcemgrService>::get(); }
    static void set(PkgresourcemgrService* s) { cy::ServiceSlot<PkgresourcemgrService>::set(s); }
};

}  // namespace down
