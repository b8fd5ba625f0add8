// Framed request/response over many connections: every connection keeps one request in
// flight and waits for its answer. The same client drives, in one run, a bare epoll echo
// server written here (a worker per epoll instance that reads and writes the bytes back) and
// TcpFramework servers (decode each packet, encode and send it back) under several worker
// layouts of the TCP port. Prints round trips per second and the ratio to the bare echo.
//
//   net_echo_bench [seconds per run] [connections] [body bytes]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench_clock.h"
#include "net/loopback_socket.h"
#include "net/net_head.h"
#include "net/tcp_framework.h"
#include "net/test_codec.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace {

using net_bench::now_seconds;
using nettest::PacketHead;  // the transport tests' packet family
using nettest::PacketIo;

// User plus system time of the whole process, summed over its threads, so a difference of two
// readings covers the client threads and the server under test together.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Voluntary switches (a thread blocked) and involuntary ones (it was preempted), summed for the
// whole process as in cpu_seconds.
long context_switches() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// ---- the client: a few threads, each driving its share of the connections through epoll ----

struct ClientResult {
    // Answers counted by all client threads, divided by the time from the start signal until the
    // last of them has been joined.
    double round_trips_per_second;
    double cpu_per_round_trip_us;  // whole process (client and server)
    double switches_per_round_trip;
};

// Drives the server at a loopback port and returns once its threads have closed their sockets. An
// answer is recognised by its byte count alone, so the server must send back exactly as many bytes
// as it was sent; the contents are not compared.
ClientResult run_client(uint16_t port, int connections, size_t body, double seconds) {
    constexpr int kThreads = 4;
    std::vector<char> frame(cy::net::kNetHeadSize + body, 'x');
    cy::net::NetHead head;
    head.mark = 0xF0F0;
    // Length and checksum both carry the body's byte count, so a 64-byte body puts 64 in each.
    head.length = head.checksum = static_cast<uint32_t>(body);
    cy::net::put_net_head(frame.data(), head);
    frame[12] = 0, frame[13] = 0, frame[14] = 0, frame[15] = 1;  // command id 1

    // The threads connect first and then spin on go, so that they start sending together; stop
    // ends their loops.
    std::atomic<bool> go{false}, stop{false};
    std::atomic<uint64_t> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            int ep = ::epoll_create1(0);
            std::vector<int> fds;
            std::vector<size_t> got;
            // Connections are dealt out by stride: 10 connections over 4 threads give 3, 3, 2 and
            // 2.
            for (int c = t; c < connections; c += kThreads) {
                int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(port);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                // The socket is still blocking here, so connect returns with the link established.
                // Made non-blocking earlier, it would report EINPROGRESS and land in this abort.
                if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
                ::fcntl(fd, F_SETFL, O_NONBLOCK);
                epoll_event ev{};
                ev.events = EPOLLIN;
                // The event carries the index shared by fds and got, not the descriptor, so the
                // loop finds both the socket and its byte count without a search.
                ev.data.u32 = static_cast<uint32_t>(fds.size());
                ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
                fds.push_back(fd);
                got.push_back(0);
            }
            while (!go.load()) std::this_thread::yield();
            // Puts the first request in flight on each connection. From here on a request is sent
            // only after a whole answer, which keeps the number in flight at one.
            for (int fd : fds) ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            uint64_t done = 0;
            std::vector<char> buffer(1 << 17);
            epoll_event events[64];
            while (!stop.load(std::memory_order_relaxed)) {
                // The 100 ms timeout bounds how long an idle thread takes to notice stop.
                int n = ::epoll_wait(ep, events, 64, 100);
                for (int i = 0; i < n; ++i) {
                    uint32_t k = events[i].data.u32;
                    ssize_t r = ::recv(fds[k], buffer.data(), buffer.size(), 0);
                    if (r <= 0) continue;
                    // TCP may split an answer, so bytes are added up across reads. With a 100-byte
                    // frame, reads of 60 and 40 leave got at 60, then 100: one round trip, and got
                    // is back to 0.
                    got[k] += static_cast<size_t>(r);
                    while (got[k] >= frame.size()) {  // a whole answer: next request
                        got[k] -= frame.size();
                        ++done;
                        size_t sent = 0;
                        while (sent < frame.size()) {
                            ssize_t s = ::send(fds[k], frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
                            if (s > 0) sent += static_cast<size_t>(s);
                        }
                    }
                }
            }
            // Each thread counts locally and adds its sum once, so the threads don't contend for a
            // shared counter while being measured.
            total.fetch_add(done);
            for (int fd : fds) ::close(fd);
            ::close(ep);
        });
    }
    // Gives the threads time to connect before the first readings, to keep the set-up out of the
    // figures.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpu0 = cpu_seconds();
    const long switches0 = context_switches();
    const double start = now_seconds();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    // Read after the joins, because the threads go on counting answers until they notice stop; the
    // divisor has to cover that tail too.
    const double elapsed = now_seconds() - start;
    const double n = static_cast<double>(total.load());
    // CPU seconds become microseconds per round trip: 2 s over 100,000 round trips is 20 us.
    return {n / elapsed, (cpu_seconds() - cpu0) / n * 1e6, (context_switches() - switches0) / n};
}

// ---- the bare epoll echo server ----

class BareEcho {
public:
    explicit BareEcho(int threads) {
        listener_ = nettest::bind_loopback(SOCK_STREAM, port_);
        ::listen(listener_, 1024);
        for (int i = 0; i < threads; ++i) {
            eps_.push_back(::epoll_create1(0));
            // The descriptor is copied into the lambda, since later push_backs may move the
            // vector's storage.
            workers_.emplace_back([this, ep = eps_.back()] { serve(ep); });
        }
        // Started after eps_ is complete; the vector is not changed again while threads run, so it
        // is read without a lock.
        acceptor_ = std::thread([this] {
            size_t next = 0;
            for (;;) {
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
                // Also the way out at shutdown: the destructor shuts the listener down, which
                // makes the blocked accept4 fail.
                if (fd < 0) return;
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.fd = fd;
                ::epoll_ctl(eps_[next++ % eps_.size()], EPOLL_CTL_ADD, fd, &ev);
            }
        });
    }
    // The order matters: the acceptor is joined before the epoll descriptors are closed, as it
    // still adds connections to them, and the workers are joined first too, as they wait on them.
    ~BareEcho() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (auto& w : workers_) w.join();
        for (int ep : eps_) ::close(ep);
        ::close(listener_);
    }
    uint16_t port() const { return port_; }

private:
    // Echoes whatever bytes arrive without looking for frames. The epoll is level-triggered, so
    // data beyond the 128 KiB buffer raises another event.
    void serve(int ep) {
        std::vector<char> buffer(1 << 17);
        epoll_event events[64];
        while (!stop_.load(std::memory_order_relaxed)) {
            int n = ::epoll_wait(ep, events, 64, 100);
            for (int i = 0; i < n; ++i) {
                int fd = events[i].data.fd;
                ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
                // Closing the descriptor also removes it from the epoll set, as no duplicate of it
                // exists.
                if (r <= 0) {
                    ::close(fd);
                    continue;
                }
                size_t sent = 0;
                while (sent < static_cast<size_t>(r)) {
                    ssize_t s = ::send(fd, buffer.data() + sent, r - sent, MSG_NOSIGNAL);
                    if (s > 0) sent += static_cast<size_t>(s);
                }
            }
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> eps_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// ---- the framework echo server ----

class EchoServer : public cy::net::TcpFramework<PacketHead, PacketIo, 7> {
public:
    // Detaches while the object is still an EchoServer; once this destructor has finished, virtual
    // calls no longer reach the overrides below.
    ~EchoServer() override { detach(); }
    void on_closed(uint32_t) override {}
    // Sends the decoded packet back on the link it came from, so the run pays for a decode and an
    // encode per round trip, unlike the bare echo.
    void on_packet(uint32_t id, std::shared_ptr<PacketHead>& p) override {
        static_cast<void>(send_packet(id, *p));
    }
};

// A base of 0 marks the reference run itself and prints a ratio of 1.00; otherwise 80,000 against
// a base of 100,000 prints 0.80.
void report(const char* name, const ClientResult& r, double base) {
    std::printf("%-34s %12.0f %8.2f %10.1f %8.2f\n", name, r.round_trips_per_second, base > 0 ? r.round_trips_per_second / base : 1.0,
                r.cpu_per_round_trip_us, r.switches_per_round_trip);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 64;
    const size_t body = argc > 3 ? static_cast<size_t>(std::atoi(argv[3])) : 64;
    const unsigned cpus = std::thread::hardware_concurrency();
    std::printf("framed %zu-byte request/response over %d connections, %.1f s per run, %u processors\n", body,
                connections, seconds, cpus);
    std::printf("%-34s %12s %8s %10s %8s\n", "server", "round trips/s", "ratio", "cpu us/rt", "cs/rt");
    double base = 0;
    {
        // Scoped so that the bare server's threads are gone before the framework runs begin and
        // can't add to their CPU and switch figures.
        BareEcho echo(static_cast<int>(cpus));
        ClientResult r = run_client(echo.port(), connections, body, seconds);
        base = r.round_trips_per_second;
        report("bare epoll echo", r, 0);
    }
    struct Layout {
        uint32_t workers, per_shard;
    };
    // {0, 0}: the shipped default.
    for (Layout layout : {Layout{0, 0}, Layout{2 * cpus + 2, 2}, Layout{cpus, 1}, Layout{cpus / 2, 1}, Layout{cpus, 2}}) {
        // The layout is set before tcp_init, and the port is released after each run so that the
        // next layout starts from a fresh one.
        ustd::net::asio::set_port_layout(layout.workers, layout.per_shard);
        if (!ustd::net::asio::tcp_init()) return 1;
        char name[64];
        std::snprintf(name, sizeof name, "TcpFramework %u workers, %u/epoll%s", ustd::net::asio::worker_count(),
                      ustd::net::asio::workers_per_shard(true), layout.workers == 0 ? " (default)" : "");
        {
            // The inner scope destroys the server before tcp_release takes down the port it runs
            // on.
            EchoServer server;
            uint16_t port = 0;
            uint32_t listener = server.listen("127.0.0.1", 0, &port);
            ClientResult r = run_client(port, connections, body, seconds);
            report(name, r, base);
            server.close(listener);
        }
        ustd::net::asio::tcp_release();
        ustd::net::asio::set_port_layout(0, 0);
    }
    // The target is only printed for the reader: the exit code stays 0 whatever the ratio, and is
    // 1 only when tcp_init fails.
    std::printf("target: the default layout >= 0.70 of the bare epoll echo\n");
    return 0;
}
