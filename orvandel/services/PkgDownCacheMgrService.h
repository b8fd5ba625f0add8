#pragma once
// What the bar data cache asks of the upload cache (CPkgDownCacheMgr). Installed with set() by
// the upload cache; null until it is built. Any thread.
// Implemented by CPkgDownCacheMgr (pkgupdatemodule/ssn/); any thread; set in
// down::Pkgupdatemodulehelper::start, run by that start-up step.
#include <cstdint>

#include "services/service_slot.h"

class PkgDownCacheMgrService {
public:
    virtual ~PkgDownCacheMgrService() = default;

    // Drops the package from the upload cache.
    virtual void remove_pkg(uint32_t pkg_id) = 0;

    static PkgDownCacheMgrService* get() { return cy::ServiceSlot<PkgDownCacheMgrService>::get(); }
    static void set(PkgDownCacheMgrService* s) { cy::ServiceSlot<PkgDownCacheMgrService>::set(s); }
};
