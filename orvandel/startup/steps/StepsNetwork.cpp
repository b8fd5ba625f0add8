// The network pools: their limits and start, and their release after every service that uses them.
#include "startup/steps/Steps.h"

#include <malloc.h>

#ifdef ORV_HAVE_USTD_NET
#include "net/link_backlog.h"
#include "net/login_gate.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#endif

namespace orvandel {

namespace steps {

void add_net_pool_steps(std::vector<StartupStep>& t, ServerState& state) {
    const Phase n = Phase::kNet;
#ifdef ORV_HAVE_USTD_NET
    t.push_back(built(
        n, "ustd::net::asio::tcp_init",
        [&state] {
            const cybs::config::NetLimitsConfig& limits = state.config.net;
            ustd::net::asio::tcp::TcpPool::set_send_queue_limit(limits.send_queue_limit);
            const cy::net::LoginLimits login{limits.login_links_per_address,   limits.login_links_total,
                                             limits.login_held_bytes,          limits.login_silent_ms,
                                             limits.logged_in_held_bytes,      limits.login_deadline_ms,
                                             limits.logged_in_links_per_address, limits.logged_in_address_bytes,
                                             limits.logged_in_idle_s,          limits.logged_in_frame_ms};
            ustd::net::asio::tcp::TcpPool::set_descriptor_reserve(limits.descriptor_reserve);
            // Receive buffers of large frames come and go: taken from and given back to the system
            // whole, instead of staying pinned in the heap after a burst of them.
            ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
            // Every port's pool follows these.
            cy::net::LoginGate::set_default_limits(login);
            cy::net::LinkBacklog::set_limits({limits.link_queued_requests, limits.link_queued_bytes});
            return ustd::net::asio::tcp_init();
        },
        "网络模块初始化失败", true));
    t.push_back(built(
        n, "ustd::net::asio::udp_init", [] { return ustd::net::asio::udp_init(); }, "网络模块初始化失败",
        true));
#else
    t.push_back(unbuilt(n, "ustd::net::asio::tcp_init", Role::kAll, "网络模块初始化失败"));
    t.push_back(unbuilt(n, "ustd::net::asio::udp_init", Role::kAll, "网络模块初始化失败"));
#endif
}

void add_net_pool_release_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase v = Phase::kStopServices;
    // The TCP and UDP pools are deleted last: every service above sends, connects or closes
    // links through them from its task threads and timers until its stop.
#ifdef ORV_HAVE_USTD_NET
    t.push_back(built(v, "ustd::net::asio::tcp_release", [] {
        ustd::net::asio::tcp_release();
        return true;
    }));
    t.push_back(built(v, "ustd::net::asio::udp_release", [] {
        ustd::net::asio::udp_release();
        return true;
    }));
#else
    t.push_back(unbuilt(v, "ustd::net::asio::tcp_release"));
    t.push_back(unbuilt(v, "ustd::net::asio::udp_release"));
#endif
}

}  // namespace steps

}  // namespace orvandel
