#pragma once
// One waiting update of the update queue (down::Pkgresourcemgr), held by value.
#include <cstdint>

namespace down {

struct PkgUpdateTask {
    uint32_t order_key = 0;  // the package's pkg_globaldp; larger keys stand earlier
    uint32_t pkg_id = 0;
    uint32_t version = 0;
    uint32_t queue_tick = 0;    // service clock tick at the (re)insertion
    int64_t top_time = 0;       // steady seconds when put on top (only their order counts); 0 otherwise
    int64_t run_now_time = 0;   // steady seconds when put first in line (likewise); 0 otherwise
    uint32_t type = 0;          // 0 update, 1 predownload, 2 compare every block, 3 compare index sums
    uint32_t down_status = 0;   // 0 none, 1 to be run, 2 stopped by the operator, 3 last attempt failed

    friend bool operator==(const PkgUpdateTask&, const PkgUpdateTask&) = default;
};

}  // namespace down
