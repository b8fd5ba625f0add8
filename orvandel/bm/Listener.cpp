#include "bm/Listener.h"

#include "ustd/log.h"

namespace cybs::bm {

// Accepts and closes are logged at Debug; closes of links no longer in the table stay silent.
// The monitor's log-in and requests are no larger than any of its packets. Its log-in carries no
// credential: the logged-in links of one address are capped.
Listener::Listener()
    : Base({.max_body_length = kMaxMonitorBody,
            .packet_function = "cybs::bm::Listener::on_packet",
            .link_log_level = ustd::log::kDebug,
            .login_max_body = kMaxMonitorBody,
            .after_login = cy::net::LoginGate::AfterLogin::kCapped}) {}

}  // namespace cybs::bm
