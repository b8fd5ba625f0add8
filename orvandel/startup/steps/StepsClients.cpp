// The services of the café's PCs and consoles: client agents, monitors, consoles; and their ends.
#include "startup/steps/Steps.h"

#include "bc/ClientMgr.h"
#include "bm/ClientMgr.h"
#include "bv/BvClientMgr.h"

namespace orvandel {

namespace steps {

void add_monitor_steps(std::vector<StartupStep>& t, ServerState& state) {
    const Phase n = Phase::kNet;
    t.push_back(built(
        n, "cybs::bm::ClientMgr::start", [&state] { return cybs::bm::ClientMgr::instance().start(state.config); },
        "bm start failed", true, Role::kMain));
}

void add_client_service_steps(std::vector<StartupStep>& t, ServerState& state) {
    const Phase n = Phase::kNet;
    t.push_back(built(
        n, "cybs::client::ClientMgr::start",
        [&state] { return cybs::client::ClientMgr::instance()->start(state.config); }, "bc start failed", true));
    t.push_back(built(
        n, "cybs::bv::BvClientMgr::start", [&state] { return cybs::bv::BvClientMgr::instance().start(state.config); },
        "bv start failed", true));
}

void add_client_service_close_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase s = Phase::kStopNet;
    t.push_back(built(s, "cybs::client::ClientMgr listener close_all", [] {
        cybs::client::ClientMgr::instance()->close_listener();
        return true;
    }));
    t.push_back(built(
        s, "cybs::bm::ClientMgr listener close_all",
        [] {
            cybs::bm::ClientMgr::instance().stop();
            return true;
        },
        "", false, Role::kMain));
    // The console service ends before the data cache is released: its listener closes, the
    // request it is running finishes and its task thread is joined, so no queued console
    // request writes the cache or the database during shut-down.
    t.push_back(built(s, "cybs::bv::BvClientMgr::stop", [] {
        cybs::bv::BvClientMgr::instance().stop();
        return true;
    }));
}

void add_client_service_timer_stop_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase v = Phase::kStopServices;
    t.push_back(built(v, "cybs::client::ClientMgr kill_timer(1)", [] {
        cybs::client::ClientMgr::instance()->stop();
        return true;
    }));
    // The monitor manager's stop in the listener step above has already ended its timer.
    t.push_back(built(v, "cybs::bm::ClientMgr kill_timer(1)", [] { return true; }));
}

}  // namespace steps

}  // namespace orvandel
