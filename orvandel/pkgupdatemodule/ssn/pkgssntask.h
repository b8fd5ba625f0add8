#pragma once
// One bound finish link of the block server: the package version it serves and how.
// Created on a bind worker, then read on the threads that serve its blocks (which keep it, see
// SeenEntry, until its link closes); last_active_tick is atomic.
#include <atomic>
#include <cstdint>

#include "ssn/seen_by_thread.h"

namespace cybs::bs {

// The link kind of a secondary server's local sync (a peer bar server's is 2).
inline constexpr uint32_t kSyncLink = 3;

struct pkgssntask : SeenEntry {
    uint32_t pkg_id = 0;
    uint32_t pkg_ver = 0;
    uint32_t link_kind = 0;  // 2 a peer bar server, kSyncLink a secondary server's local sync
    std::atomic<uint32_t> last_active_tick{0};
    char drive_letter = 0;  // of the package folder; 0 when the data cache had no record
    bool is_issue_version = false;
};

}  // namespace cybs::bs
