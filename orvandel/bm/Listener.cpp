#include "bm/Listener.h"

#include "ustd/log.h"

namespace cybs::bm {

// Accepts and closes are logged at Debug; closes of links no longer in the table stay silent.
// The monitor's log-in and requests are no larger than any of its packets. Its log-in carries no
// credential: the logged-in links of one address are capped.
Listener::Listener()
    : Base({kMaxMonitorBody, "cybs::bm::Listener::on_packet", ustd::log::kDebug, false, kMaxMonitorBody, nullptr,
            cy::net::LoginGate::AfterLogin::kCapped}) {}

}  // namespace cybs::bm
