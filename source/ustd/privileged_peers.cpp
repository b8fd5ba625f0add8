/*
 * Keeps one process-wide predicate that publishing replaces whole under a lock, while snapshots
 * taken earlier keep the old one alive.
 */
#include "ustd/privileged_peers.h"

#include <mutex>
#include <utility>

namespace ustd {
namespace {

std::mutex g_lock;
std::shared_ptr<const PrivilegedPeers::Predicate> g_privileged;

}  // namespace

void PrivilegedPeers::publish(Predicate privileged) {
    // An empty predicate is stored as null, so a snapshot can be null.
    auto fresh = privileged ? std::make_shared<const Predicate>(std::move(privileged)) : nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    g_privileged = std::move(fresh);
}

std::shared_ptr<const PrivilegedPeers::Predicate> PrivilegedPeers::snapshot() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_privileged;
}

}  // namespace ustd
