/*
 * Each reset gives one process-wide piece of ustd its starting value, and the combined reset calls
 * the other four, with the log window's last.
 */
#include "support/process_state_scope.h"

#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/privileged_peers.h"
#include "ustd/registered_pcs.h"

namespace support {

void RegisteredPcsScope::reset() { ustd::RegisteredPcs::publish({}); }

void ClockScope::reset() { ustd::Clock::use_system(); }

void PeerLogWindowScope::reset() { ustd::log::reset_peer_window(); }

void PrivilegedPeersScope::reset() { ustd::PrivilegedPeers::publish(nullptr); }

void ProcessStateScope::reset() {
    RegisteredPcsScope::reset();
    PrivilegedPeersScope::reset();
    ClockScope::reset();
    PeerLogWindowScope::reset();
}

}  // namespace support
