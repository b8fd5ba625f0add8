#include "bm/Listener.h"

#include "ustd/log.h"

namespace cybs::bm {

// Accepts and closes are logged at Debug; closes of links no longer in the table stay silent.
Listener::Listener() : Base({kMaxMonitorBody, "cybs::bm::Listener::on_packet", ustd::log::kDebug, false}) {}

}  // namespace cybs::bm
