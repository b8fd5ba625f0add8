#include "bv/Listener.h"

#include "ustd/clock.h"
#include "ustd/log.h"

namespace cybs::bv {

int64_t now_seconds() { return ustd::Clock::wall_ms() / 1000; }

cy::net::LoginGate& Listener::login_gate() {
    static cy::net::LoginGate* gate = new cy::net::LoginGate;  // never destroyed: links may close at exit
    return *gate;
}

// Accepts and closes are logged at Trace; closes of links no longer in the table stay silent.
Listener::Listener()
    : Base({kMaxConsoleBody, "cybs::bv::Listener::on_packet", ustd::log::kTrace, false, kLoginMaxBody,
            &login_gate()}) {}

}  // namespace cybs::bv
