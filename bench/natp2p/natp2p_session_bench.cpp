// Streams 256 MiB (ORV_NATP2P_BENCH_MB to change) over one peer session on loopback, records of
// one block answer each, and prints MB/s beside a plain UDP copy of the same bytes in 1400-byte
// datagrams between two sockets of the same run (held at most 1 MiB ahead of its receiver, so
// the kernel drops nothing). The session is set up through the stand-in register and session
// servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "natp2p/Natp2pserverhelper.h"
#include "natp2p/Natp2ptask.h"
#include "peers/nat_register_standin.h"
#include "peers/nat_session_standin.h"
#include "ustd/net/asio/asio.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kRecord = 43000;

// Counts in units of 1,000,000 bytes, not MiB: 256 MiB in 2 seconds is 268.4 / 2 = 134.2 MB/s.
double mb_per_s(uint64_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// Returns the rate of the bytes that arrived, not of those sent, and 0 when bind fails, which main
// prints as a ratio of 0.00.
double plain_udp(uint64_t total) {
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0), tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so bind lets the kernel choose one; getsockname then writes it
    // into the same addr, which the sender uses as its destination.
    socklen_t len = sizeof addr;
    if (::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
    const int rcvbuf = 4 << 20;
    ::setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    timeval wait{1, 0};  // a lost datagram ends the copy instead of hanging it
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
    std::atomic<uint64_t> got{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buf[2048];
        while (got < total) {
            const ssize_t n = ::recv(rx, buf, sizeof buf, 0);
            if (n <= 0) break;
            got += static_cast<uint64_t>(n);
        }
        // Also reached when the receive times out. Without this flag the sender would yield
        // forever after a loss, since got no longer grows and the gap never closes.
        stop = true;
    });
    std::vector<char> chunk(1400, 'u');
    const auto start = Clock::now();
    for (uint64_t sent = 0; sent < total && !stop;) {
        // Flow control by the shared counter: a datagram goes out only while the reader is at most
        // 131,072 bytes behind, so at most 1400 more than that are outstanding.
        if (sent - got.load() > (128u << 10)) {
            std::this_thread::yield();
            continue;
        }
        // The last datagram carries the rest: 268,449,000 bytes make 191,749 full datagrams and
        // one of 400 bytes.
        const size_t n = std::min<uint64_t>(chunk.size(), total - sent);
        // A failed send leaves sent unchanged, so the same stretch is tried again.
        if (::sendto(tx, chunk.data(), n, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) > 0) sent += n;
    }
    // The join comes before the clock is read, so the time runs until the reader has finished;
    // after a loss it includes the one-second receive timeout.
    reader.join();
    const double rate = mb_per_s(got, Clock::now() - start);
    if (got < total) std::fprintf(stderr, "plain UDP copy lost datagrams: %llu of %llu bytes\n",
                                  static_cast<unsigned long long>(got.load()), static_cast<unsigned long long>(total));
    ::close(rx);
    ::close(tx);
    return rate;
}

// The callbacks keep references to the two counters, so the counters must outlive the helper.
std::unique_ptr<cybs::natp2p::Natp2pserverhelper> make_helper(uint32_t bar, uint16_t reg, uint16_t ses,
                                                              std::atomic<uint64_t>& received,
                                                              std::atomic<uint32_t>& connected) {
    auto helper = std::make_unique<cybs::natp2p::Natp2pserverhelper>(
        cybs::natp2p::make_listener_transport("127.0.0.1"));
    cybs::natp2p::HelperConfig config;
    config.bar_id = bar;
    config.register_port = reg;
    config.session_port = ses;
    // The session number doubles as the connected flag: main starts it at 0 and waits for it to
    // change.
    config.session_connected = [&connected](uint32_t s, uint32_t, uint32_t, uint32_t) { connected = s; };
    config.stream_data = [&received](uint32_t, const char*, uint32_t n, const std::string&, uint16_t) {
        received += n;
    };
    helper->configure(config);
    helper->set_local_ips([](std::vector<std::string>& out) {
        out = {"127.0.0.1"};
        return true;
    });
    return helper;
}

// Polls about every millisecond, for some ten seconds at least before giving up. The condition is
// tested once more at the end, so one that came true during the last sleep still counts.
bool wait(const std::function<bool()>& done) {
    for (int i = 0; i < 10000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

}  // namespace

// Exit codes tell the failed step: 1 for UDP start-up, 2 for a NAT test without a result, 3 for a
// session that did not connect, 4 for a stream that did not arrive in full.
int main() {
    const char* mb = std::getenv("ORV_NATP2P_BENCH_MB");
    // The variable is in MiB; unset gives 256 << 20 = 268,435,456 bytes, and text that is no
    // number parses as 0, which streams nothing.
    const uint64_t total = (mb ? std::strtoull(mb, nullptr, 10) : 256) << 20;
    if (!ustd::net::asio::udp_init()) return 1;
    peers::NatRegisterStandin reg;
    peers::NatSessionStandin ses;
    const uint16_t reg_port = reg.start(), ses_port = ses.start();
    std::atomic<uint64_t> received_a{0}, received_b{0};
    std::atomic<uint32_t> connected_a{0}, connected_b{0};
    auto a = make_helper(1, reg_port, ses_port, received_a, connected_a);
    auto b = make_helper(2, reg_port, ses_port, received_b, connected_b);
    // Each helper needs its socket open before the NAT test starts, and both must have a NAT type
    // before a opens the session to b, whose bar id is 2.
    for (auto* h : {a.get(), b.get()}) {
        h->open_socket();
        h->start_nat_test();
        if (!wait([h] { int32_t t = 0; return h->get_nat_type(t); })) return 2;
    }
    uint32_t session = 0;
    // Side a must report the very number open_session gave it; side b only has to report a nonzero
    // one, which later finds its end of the session.
    if (!a->open_session(2, session) || !wait([&] { return connected_a == session && connected_b != 0; })) return 3;
    // Stall recovery is the periodic acknowledgement's job: drive timer 10 as the helper's thread would.
    std::atomic<bool> done{false};
    std::thread timers([&] {
        // Runs until done is set, after the wait for the last bytes, so the timers keep firing
        // while the tail of the stream is delivered.
        while (!done) {
            a->on_timer(cybs::natp2p::Natp2pserverhelper::kTimerStream);
            b->on_timer(cybs::natp2p::Natp2pserverhelper::kTimerStream);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<char> record(kRecord, 's');
    // Rounded up to whole records: 268,435,456 bytes need 6243 records, so 268,449,000 bytes are
    // really sent.
    const uint64_t records = (total + kRecord - 1) / kRecord;
    const auto start = Clock::now();
    for (uint64_t i = 0; i < records;) {
        // The index moves on only when the record is accepted; a refused one is offered again
        // after a yield, so none is skipped.
        if (a->send_data(session, record.data(), kRecord)) {
            ++i;
        } else {
            std::this_thread::yield();
            // Set at the first refusal and kept across passes, so debug lines come more than two
            // seconds apart.
            static auto last = Clock::now();
            if (std::getenv("ORV_NATP2P_BENCH_DEBUG") && Clock::now() - last > std::chrono::seconds(2)) {
                last = Clock::now();
                auto s = a->find_session(session);
                auto r = b->find_session(connected_b);
                std::fprintf(stderr, "in flight %u first %u last %u stale %u; peer acked %u held %zu; got %llu\n",
                             s->send_window().in_flight(), s->send_window().first_in_flight(),
                             s->send_window().last_number(), s->send_window().stale_count(), r->recv_window().acked(),
                             r->recv_window().held(), static_cast<unsigned long long>(received_b.load()));
            }
        }
    }
    // Waits for the rounded-up amount, not total, because whole records were sent.
    const bool all = wait([&] { return received_b.load() >= records * kRecord; });
    if (std::getenv("ORV_NATP2P_BENCH_DEBUG")) {
        auto s = a->find_session(session);
        auto r = b->find_session(connected_b);
        std::fprintf(stderr, "in flight %u first %u last %u stale %u; peer acked %u held %zu; got %llu\n",
                     s->send_window().in_flight(), s->send_window().first_in_flight(), s->send_window().last_number(),
                     s->send_window().stale_count(), r->recv_window().acked(), r->recv_window().held(),
                     static_cast<unsigned long long>(received_b.load()));
    }
    // Taken after the wait, so the time covers delivery and not just handing records over.
    const auto took = Clock::now() - start;
    done = true;
    // The thread calls into both helpers, so it must have ended before they are destroyed below.
    timers.join();
    const double session_rate = mb_per_s(received_b.load(), took);
    // Copies the same rounded-up byte count as the session, so both rates rest on equal work.
    const double udp_rate = plain_udp(records * kRecord);
    std::printf("peer session: %.1f MB/s (%llu MiB%s)\nplain UDP copy: %.1f MB/s\nratio %.2f\n", session_rate,
                static_cast<unsigned long long>(received_b.load() >> 20), all ? "" : ", incomplete", udp_rate,
                udp_rate > 0 ? session_rate / udp_rate : 0.0);
    a.reset();
    b.reset();
    return all ? 0 : 4;
}
