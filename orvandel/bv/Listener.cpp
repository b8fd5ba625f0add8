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
    : Base({.max_body_length = kMaxConsoleBody,
            .packet_function = "cybs::bv::Listener::on_packet",
            .link_log_level = ustd::log::kTrace,
            .login_max_body = kLoginMaxBody,
            .login_gate = &login_gate()}) {}

}  // namespace cybs::bv
