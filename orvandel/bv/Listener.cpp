#include "bv/Listener.h"

#include "ustd/clock.h"
#include "ustd/log.h"

namespace cybs::bv {

int64_t now_seconds() { return ustd::Clock::wall_ms() / 1000; }

// Accepts and closes are logged at Trace; closes of links no longer in the table stay silent.
Listener::Listener() : Base({kMaxConsoleBody, "cybs::bv::Listener::on_packet", ustd::log::kTrace, false}) {}

}  // namespace cybs::bv
