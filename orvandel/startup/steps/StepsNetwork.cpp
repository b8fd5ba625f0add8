// The network pools: their limits and start, and their release after every service that uses them.
#include "startup/steps/Steps.h"

#include <malloc.h>
#include <sys/resource.h>

#include <fstream>

#include "platform/spawn.h"
#include "ustd/log.h"

#ifdef ORV_HAVE_USTD_NET
#include "bs/PeerAllowList.h"
#include "net/link_backlog.h"
#include "net/login_gate.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#endif

namespace orvandel {

namespace steps {

#ifdef ORV_HAVE_USTD_NET
namespace {

// Every link takes a descriptor: the soft limit a shell hands down (1,024 on a stock login) is
// raised to the hard one, which only the administrator sets (systemd: LimitNOFILE). An unlimited
// hard limit stands for the system's ceiling for one process.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t soft = limit.rlim_cur;
    rlim_t target = limit.rlim_max;
    if (target == RLIM_INFINITY) {
        std::ifstream in("/proc/sys/fs/nr_open");
        unsigned long long ceiling = 0;
        target = in >> ceiling && ceiling > 0 ? static_cast<rlim_t>(ceiling) : soft;
    }
    if (target > soft) {
        // The programs the server starts (patches, the restart script) are not made for so many.
        platform::set_started_programs_descriptor_limit(soft);
        limit.rlim_cur = target;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = soft;
    }
    USTD_LOG(limit.rlim_cur > soft || soft == target ? ustd::log::kStartup : ustd::log::kWarning,
             "descriptor limit: soft %llu, hard %llu; the server runs with %llu", static_cast<unsigned long long>(soft),
             static_cast<unsigned long long>(limit.rlim_max), static_cast<unsigned long long>(limit.rlim_cur));
}

}  // namespace
#endif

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
                                             limits.logged_in_links_per_address, limits.logged_in_claimant_bytes,
                                             limits.logged_in_idle_s,          limits.logged_in_frame_ms};
            raise_descriptor_limit();
            ustd::net::asio::tcp::TcpPool::set_descriptor_reserve(limits.descriptor_reserve);
            // The café's own servers and the operator's allowed peers keep their links within
            // the reserve as 127.0.0.1 does, and count alone in every fair share. The list is made
            // here, not at a table's first question, which its lock (the log's among them) holds.
            ustd::PrivilegedPeers::publish(
                [peers = cybs::bs::PeerAllowList::server_peers()](uint32_t ip) { return peers->allowed(ip); });
            // Receive buffers of large frames come and go: taken from and given back to the system
            // whole, instead of staying pinned in the heap after a burst of them.
            ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
            // Fixing that threshold also fixes the trim threshold at its 128 KiB default: a download,
            // which takes and frees its 32 KiB blocks a megabyte at a time, would then hand the top of
            // its heap back to the system (a TLB flush on every core) and fault it in again for each
            // megabyte it writes. The top of a heap is kept up to 8 MiB for the next blocks.
            ::mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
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
