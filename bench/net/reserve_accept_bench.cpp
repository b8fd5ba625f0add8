// The accept path within the descriptor reserve: the pool asks who gives way before it takes or
// refuses a newcomer. One café PC, no PC registered under its addresses, holds one link from each of
// many addresses (until the pool refuses it; sixteen of them end again) and one address holds 16
// (what one PC keeps within the reserve). A registered PC's newcomer is taken while the oldest link
// of the address holding 16 gives way (it then leaves, and that address takes the room again: the
// newcomer's connect, and one taken without asking), or a newcomer from a fresh address is refused
// (nothing gives way). Each iteration is one newcomer, from connect until the pool has taken or
// refused it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "support/loopback_link.h"
#include "support/process_state_scope.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#include "ustd/registered_pcs.h"

namespace {

using ustd::net::asio::tcp::TcpPool;

constexpr rlim_t kLimit = 2048;
constexpr uint32_t kHeavy = 127u << 24 | 7u << 16 | 1;  // the address holding 16
constexpr uint32_t kPc = 127u << 24 | 8u << 16 | 1;     // a registered PC

std::atomic<size_t> g_accepted{0};

// Whether the pool took the link (announced it) rather than closing it.
bool taken(int fd, size_t before) {
    for (;;) {
        if (g_accepted.load() > before) return true;
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        if (::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) return false;
    }
}

struct Cafe {
    support::RegisteredPcsScope registered_scope;
    uint16_t port = 0;
    std::vector<int> links;
    std::deque<int> heavy;
    size_t addresses = 0;
    rlimit saved{};

    Cafe() {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = kLimit;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        ustd::net::asio::tcp_init(2);
        // No own subnet: each address counts alone (loopback is one of this machine's subnets, and
        // its unregistered addresses would count as one PC), as the café PC's addresses above are
        // meant to.
        TcpPool::pin_subnets({});
        TcpPool::set_descriptor_reserve(256);
        TcpPool::AddressSet pcs;
        pcs.insert(kPc);
        ustd::RegisteredPcs::publish_set(std::move(pcs));
        ustd::net::asio::TcpCallbacks callbacks;
        callbacks.accepted = [](uint32_t, uint32_t) { ++g_accepted; };
        const uint32_t listener = ustd::net::asio::tcp_create("127.0.0.1", 0, callbacks);
        TcpPool::instance().listen(listener);
        std::string ip;
        ustd::net::asio::tcp_get_local_address(listener, ip, port);
        for (int refused_in_a_row = 0; refused_in_a_row < 16; ++addresses) {
            const uint32_t a = static_cast<uint32_t>(addresses);
            const size_t before = g_accepted.load();
            const int fd = support::connect_from(127u << 24 | 5u << 16 | (a / 250) << 8 | (a % 250 + 1), port);
            if (fd >= 0 && taken(fd, before)) {
                links.push_back(fd);
                refused_in_a_row = 0;
            } else {
                if (fd >= 0) ::close(fd);
                ++refused_in_a_row;
            }
        }
        // Room for the address holding 16: sixteen café links end.
        for (int i = 0; i < 16 && !links.empty(); ++i) {
            ::close(links.back());
            links.pop_back();
        }
        const size_t held = links.size() + 1;
        while (TcpPool::instance().size() > held) ::usleep(1000);
        for (int i = 0; i < 16; ++i) {
            const size_t before = g_accepted.load();
            const int fd = support::connect_from(kHeavy, port);
            if (fd >= 0 && taken(fd, before)) heavy.push_back(fd);
        }
    }
};

Cafe& cafe() {
    static Cafe c;
    return c;
}

void reserve_makes_room(benchmark::State& state) {
    Cafe& c = cafe();
    size_t took = 0;
    for (auto _ : state) {
        const size_t before = g_accepted.load();
        const int fd = support::connect_from(kPc, c.port);
        if (fd < 0) continue;
        if (!taken(fd, before)) {
            ::close(fd);
            continue;
        }
        ++took;
        ::close(fd);
        ::close(c.heavy.front());  // the oldest, which gave way
        c.heavy.pop_front();
        const size_t held = c.links.size() + c.heavy.size() + 1;
        while (TcpPool::instance().size() > held) ::usleep(100);
        const size_t again = g_accepted.load();
        const int back = support::connect_from(kHeavy, c.port);
        if (back >= 0 && taken(back, again)) c.heavy.push_back(back);
    }
    state.counters["addresses"] = static_cast<double>(c.links.size());
    state.counters["heavy"] = static_cast<double>(c.heavy.size());
    state.counters["pool"] = static_cast<double>(TcpPool::instance().size());
    state.counters["taken"] = static_cast<double>(took) / static_cast<double>(state.iterations());
}
BENCHMARK(reserve_makes_room)->UseRealTime();

void reserve_refuses_a_newcomer(benchmark::State& state) {
    Cafe& c = cafe();
    uint32_t next = 0;
    size_t refused = 0;
    for (auto _ : state) {
        const uint32_t a = next++ % 60000;
        const size_t before = g_accepted.load();
        const int fd = support::connect_from(127u << 24 | 6u << 16 | (a / 250) << 8 | (a % 250 + 1), c.port);
        refused += fd >= 0 && !taken(fd, before) ? 1 : 0;
        if (fd >= 0) ::close(fd);
    }
    state.counters["addresses"] = static_cast<double>(c.links.size());
    state.counters["refused"] = static_cast<double>(refused) / static_cast<double>(state.iterations());
}
BENCHMARK(reserve_refuses_a_newcomer)->UseRealTime();

}  // namespace
