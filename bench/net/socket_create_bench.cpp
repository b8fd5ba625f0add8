// The cost of a socket the pools create and drop, beside the bare system calls: a UDP socket
// bound to a loopback port of the system's choice, then closed. The pool's figure includes its
// table, the epoll registration and the descriptor floor's look at the limit.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/udp/udp_pool.h"

namespace {

// Anchor: socket, bind to 127.0.0.1:0, close.
void bare_udp_socket(benchmark::State& state) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        ::close(fd);
    }
}
BENCHMARK(bare_udp_socket);

void pool_udp_socket(benchmark::State& state) {
    ustd::net::asio::udp_init(2);
    auto& pool = ustd::net::asio::udp::UdpPool::instance();
    for (auto _ : state) {
        const uint32_t id = pool.create(INADDR_LOOPBACK, 0, {}, 0);
        if (id == 0) state.SkipWithError("create failed");
        pool.close(id);
    }
    ustd::net::asio::udp_release();
}
BENCHMARK(pool_udp_socket);

}  // namespace
