#pragma once
// What the console service and the block server ask of the package mover
// (cybs::pkgmovemgr::CPkgMoveMgr): run a console's move list for this server, stop it, and
// whether a package is being moved. Installed with set() at start-up; null until then. Any
// thread.
// Implemented by cybs::pkgmovemgr::CPkgMoveMgr (pkgmove/); any thread; set by the start-up table
// (connect_package_mover).
#include <cstdint>
#include <string>
#include <vector>

#include "services/service_slot.h"

namespace cybs::pkgmovemgr {

class PkgMoveService {
public:
    struct Entry {
        uint32_t pkg_id = 0;
        uint32_t copy = 0;  // 1 copy, 0 move
        std::string folder;
    };
    virtual ~PkgMoveService() = default;

    virtual bool build_move_list(const std::vector<Entry>& entries) = 0;
    virtual void stop_move() = 0;
    virtual bool is_moving(uint32_t pkg_id) = 0;

    static PkgMoveService* get() { return cy::ServiceSlot<PkgMoveService>::get(); }
    static void set(PkgMoveService* s) { cy::ServiceSlot<PkgMoveService>::set(s); }
};

}  // namespace cybs::pkgmovemgr
