// Frames per second and MB/s through TcpFramework over loopback, beside a plain blocking-socket
// baseline doing the same work (encode, frame, send; receive, cut, decode), for 64-byte and
// 32 KiB bodies. One link each way; the sender of the framework keeps at most a window of
// bytes in flight so that the queue does not grow without bound.
//
// Other work on the machine moves single runs a lot, so each body size runs as interleaved
// pairs (blocking, framework, blocking, framework, ...): every pair's ratio is printed, and the
// median ratio beside the goal, with the load average at the start and the end. Unpinned, the
// blocking side alone moves between about 3 and 5.5 GB/s with where the scheduler puts its two
// threads; under `taskset -c <one cpu>` every thread shares one CPU and the ratio (the cost per
// byte, not the parallelism) holds within a few hundredths from pair to pair.
// BENCH_BUDGET: the receiving link logs in at once and its buffer counts in a logged-in byte budget
// (the defaults' 64 MiB), as an agent's does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_clock.h"
#include "net/login_gate.h"
#include "net/net_head.h"
#include "net/tcp_framework.h"
#include "net/test_codec.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace {

using net_bench::now_seconds;
using nettest::PacketHead;  // the transport tests' packet family
using nettest::PacketIo;

struct Figures {
    double frames_per_second;
    double mb_per_second;
};

Figures figures(uint64_t frames, size_t body, double seconds) {
    return {frames / seconds, frames * double(body + cy::net::kNetHeadSize) / seconds / 1e6};
}

// ---- framework ---------------------------------------------------------------------------

std::atomic<uint64_t> g_received{0};
std::atomic<uint64_t> g_received_bytes{0};
std::atomic<uint32_t> g_link{0};

template <int N>
class Side : public cy::net::TcpFramework<PacketHead, PacketIo, N> {
public:
    using Framework = cy::net::TcpFramework<PacketHead, PacketIo, N>;
    ~Side() override { this->detach(); }
    void on_accepted(uint32_t, uint32_t id) override {
        if (std::getenv("BENCH_BUDGET") == nullptr) return;
        // Never destroyed: links name them until their last close.
        static cy::net::LoginGate* const gate = new cy::net::LoginGate;
        static cy::net::LoginGate* const budget = new cy::net::LoginGate(cy::net::LoginGate::Kind::kBudget);
        Framework::set_logged_in_budget(budget);
        if (Framework::gate_link(id, 1 << 20, *gate)) Framework::mark_logged_in(id);
    }
    void on_connected(uint32_t id) override { g_link = id; }
    void on_closed(uint32_t) override {}
    void on_packet(uint32_t, std::shared_ptr<PacketHead>& p) override {
        g_received_bytes.fetch_add(p->payload.size() + 4, std::memory_order_relaxed);
        g_received.fetch_add(1, std::memory_order_release);
    }
};

Figures run_framework(size_t body, uint64_t frames) {
    Side<0> server;
    Side<1> client;
    g_received = 0;
    g_received_bytes = 0;
    g_link = 0;
    uint32_t listener = server.listen("127.0.0.1", 0);
    uint32_t ip = 0;
    uint16_t port = 0;
    ustd::net::asio::tcp::TcpPool::instance().get_local_address(listener, ip, port);
    client.connect("127.0.0.1", port);
    while (g_link.load() == 0) std::this_thread::yield();
    PacketHead packet;
    packet.cmd_id = 1;
    packet.payload.assign(body - 4, 'x');
    const uint64_t window = std::max<uint64_t>(8 * 1024 * 1024 / (body + 12), 64);
    // BENCH_DETAIL: also count the sends that found bytes already queued on the link (they
    // cannot go to the socket at once), at the cost of a look at the queue per send.
    const bool detail = std::getenv("BENCH_DETAIL") != nullptr;
    auto& pool = ustd::net::asio::tcp::TcpPool::instance();
    uint64_t behind_queue = 0;
    double start = now_seconds();
    for (uint64_t i = 0; i < frames; ++i) {
        while (i - g_received.load(std::memory_order_acquire) > window) std::this_thread::yield();
        if (detail && pool.queued_bytes(g_link) != 0) ++behind_queue;
        static_cast<void>(client.send_packet(g_link, packet));
    }
    double sent = now_seconds() - start;
    if (detail) {
        std::printf("  (framework send loop %.3f s, %.1f %% of sends behind a queue)\n", sent,
                    100.0 * behind_queue / frames);
    }
    while (g_received.load(std::memory_order_acquire) < frames) std::this_thread::yield();
    double seconds = now_seconds() - start;
    client.close(g_link);
    server.close(listener);
    return figures(frames, body, seconds);
}

// ---- baseline ----------------------------------------------------------------------------

Figures run_baseline(size_t body, uint64_t frames) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(listener, 1);
    int writer = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::connect(writer, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int reader = ::accept(listener, nullptr, nullptr);
    ::close(listener);

    std::atomic<uint64_t> received{0};
    std::thread rx([&] {
        std::vector<char> buffer;
        std::vector<char> chunk(131072);
        while (received.load() < frames) {
            ssize_t n = ::recv(reader, chunk.data(), chunk.size(), 0);
            if (n <= 0) break;
            buffer.insert(buffer.end(), chunk.data(), chunk.data() + n);
            size_t offset = 0;
            while (buffer.size() - offset >= cy::net::kNetHeadSize) {
                cy::net::NetHead head;
                uint32_t pos = 0;
                cy::net::read_net_head(buffer.data() + offset, cy::net::kNetHeadSize, pos, head);
                if (buffer.size() - offset - cy::net::kNetHeadSize < head.length) break;
                std::shared_ptr<PacketHead> p;
                PacketIo::read(buffer.data() + offset + cy::net::kNetHeadSize, head.length, p);
                offset += cy::net::kNetHeadSize + head.length;
                received.fetch_add(1, std::memory_order_relaxed);
            }
            buffer.erase(buffer.begin(), buffer.begin() + offset);
        }
    });
    PacketHead packet;
    packet.cmd_id = 1;
    packet.payload.assign(body - 4, 'x');
    double start = now_seconds();
    for (uint64_t i = 0; i < frames; ++i) {
        std::vector<char> encoded;
        PacketIo::write(packet, encoded);
        cy::net::NetHead head;
        head.length = head.checksum = static_cast<uint32_t>(encoded.size());
        char head_bytes[cy::net::kNetHeadSize];
        cy::net::put_net_head(head_bytes, head);
        iovec iov[2] = {{head_bytes, sizeof head_bytes}, {encoded.data(), encoded.size()}};
        size_t total = sizeof head_bytes + encoded.size();
        size_t sent = 0;
        while (sent < total) {
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = 2;
            ssize_t n = ::sendmsg(writer, &msg, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
            if (sent < total) {  // rare on a blocking socket: send the rest plainly
                std::vector<char> rest(head_bytes, head_bytes + sizeof head_bytes);
                rest.insert(rest.end(), encoded.begin(), encoded.end());
                while (sent < total) {
                    ssize_t m = ::send(writer, rest.data() + sent, total - sent, MSG_NOSIGNAL);
                    if (m <= 0) break;
                    sent += static_cast<size_t>(m);
                }
            }
        }
    }
    rx.join();
    double seconds = now_seconds() - start;
    ::close(writer);
    ::close(reader);
    return figures(frames, body, seconds);
}

// The three load averages, as /proc/loadavg gives them.
std::string load_average() {
    char text[64] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%15s %15s %15s", text, text + 16, text + 32) == 3) {
            std::string out = std::string(text) + " " + (text + 16) + " " + (text + 32);
            std::fclose(f);
            return out;
        }
        std::fclose(f);
    }
    return "unknown";
}

struct Run {
    size_t body;
    uint64_t frames;  // per run of one side
    int pairs;
    double goal;  // least median ratio wanted; 0: none
};

void run_pairs(const Run& run) {
    std::vector<double> ratios;
    for (int pair = 1; pair <= run.pairs; ++pair) {
        const Figures base = run_baseline(run.body, run.frames);
        const Figures framework = run_framework(run.body, run.frames);
        const double ratio = framework.mb_per_second / base.mb_per_second;
        ratios.push_back(ratio);
        std::printf("%-8zu %4d %12.0f %10.1f %12.0f %10.1f %7.2f\n", run.body, pair, base.frames_per_second,
                    base.mb_per_second, framework.frames_per_second, framework.mb_per_second, ratio);
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    std::printf("%-8zu median ratio (framework / blocking MB/s) of %zu pairs: %.2f (min %.2f, max %.2f)", run.body, n,
                median, ratios.front(), ratios.back());
    if (run.goal > 0) {
        std::printf("  goal >= %.2f: %s", run.goal, median >= run.goal ? "met" : "NOT met");
    }
    std::printf("\n");
}

}  // namespace

// Arguments, when given: the body sizes to run (64 and/or 32768); all of them otherwise.
int main(int argc, char** argv) {
    std::vector<size_t> only;
    for (int i = 1; i < argc; ++i) only.push_back(std::strtoul(argv[i], nullptr, 10));
    if (!ustd::net::asio::tcp_init()) return 1;
    std::printf("load average at start: %s\n", load_average().c_str());
    if (std::getenv("BENCH_BUDGET") != nullptr) std::printf("the receiving link counts in a logged-in byte budget\n");
    std::printf("%-8s %4s %12s %10s %12s %10s %7s\n", "body", "pair", "blocking f/s", "MB/s", "framework f/s",
                "MB/s", "ratio");
    // The 64-byte line has no goal here (its request/response goal is in net_echo_bench).
    for (const Run& run : {Run{64, 600000, 3, 0}, Run{32768, 100000, 9, 0.90}}) {
        if (only.empty() || std::find(only.begin(), only.end(), run.body) != only.end()) run_pairs(run);
    }
    std::printf("load average at end: %s\n", load_average().c_str());
    ustd::net::asio::tcp_release();
    return 0;
}
