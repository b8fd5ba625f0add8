// A read request's way through the TFTP module's transfer table, in process (the request handed
// to the server as its port's socket would, timed to its first block's send): into a table with
// room (the anchor: the socket, the send and the table's bookkeeping, nothing to choose), into a
// full table of 1,024 addresses each holding one acknowledged transfer whose client has gone
// silent (each request from one of those addresses: the table is searched for the transfer that
// gives way, one goes, the request is served), into a full table of transfers nobody
// acknowledged (a blind flood's: the oldest goes), and into a full table of live transfers, where
// the search finds none and the request is refused; and a registered PC's request into a full
// table of one café PC's live transfers on addresses no PC is registered under, where one of them
// gives way. The clock is the driven one: the silence is the clock moved on, nothing sleeps.
// Last, the memory a table holds: the heap (malloc's bytes in use, every arena) and the resident
// size before and after a table of 1,024 and one of the cap (kMaxTransfers) is filled with
// requests, each from an address of its own, printed as counters (bytes per transfer, MB in all).
// A table that cannot be set up (the server not started, a client's block not come) skips its
// benchmark with the reason; the others still run.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/tftp/TFTPServer.h"
#include "kit/ScrambleBootFileData.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/registered_pcs.h"

namespace {

using cs::TFTPServer;

// The full table these benches fill: 1,024 places, as the table had when its transfers held
// descriptors (its own cap is memory's), so that the figures compare.
constexpr size_t kTable = 1024;

const std::string kRead("\0\1cy0.com\0octet\0", 16);
constexpr uint16_t kClientPort = 41069;

std::string address(size_t k) { return "127.4." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1); }

// The server on a loopback port of its own, serving one 20,000-byte boot file; the clock driven.
class Served {
public:
    Served() {
        ustd::log::set_mask(0);
        ustd::net::asio::udp_init();
        std::string pattern = std::filesystem::temp_directory_path().string() + "/orv-tftp-table-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        boot_ = pattern;
        std::vector<uint8_t> plain(20000), scrambled(plain.size());
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
        cs::ScrambleBootFileData(plain.data(), scrambled.data(), plain.size());
        std::ofstream(boot_ + "/cy0.com", std::ios::binary)
            .write(reinterpret_cast<const char*>(scrambled.data()), static_cast<std::streamsize>(scrambled.size()));
        ustd::Clock::drive(1000, 1700000000000);
    }
    ~Served() {
        TFTPServer::instance().uninit();
        TFTPServer::instance().set_max_transfers(TFTPServer::kMaxTransfers);  // the next benchmark's as a fresh process's
        std::filesystem::remove_all(boot_);
    }
    // An empty table of `cap` places; false when the server did not start.
    bool restart(size_t cap = kTable) {
        TFTPServer::instance().uninit();
        TFTPServer::instance().set_max_transfers(cap);
        // Each address a PC of its own, as outside the server's subnets (loopback's unregistered
        // addresses would count as one claimant).
        TFTPServer::instance().pin_subnets({});
        return TFTPServer::instance().init("127.0.0.1", 0, boot_) && TFTPServer::instance().port() != 0;
    }
    // Every place taken by an address of its own, each transfer acknowledged at its own port.
    bool fill() {
        if (!restart()) return false;
        const uint16_t server = TFTPServer::instance().port();
        for (size_t k = 0; k < kTable; ++k) {
            if (!acknowledged_transfer(address(k), server)) return false;
        }
        return TFTPServer::instance().transfer_count() == kTable;
    }
    // The request as the server's port hands it over.
    static void request(size_t k, uint16_t port = kClientPort) { request_from(address(k), port); }
    static void request_from(const std::string& from, uint16_t port = kClientPort) {
        TFTPServer::instance().ParsePacket(0, reinterpret_cast<const uint8_t*>(kRead.data()), kRead.size(), from,
                                           port);
    }

private:
    // A client at address:kClientPort asks, has block 1 and acknowledges it.
    static bool acknowledged_transfer(const std::string& from, uint16_t server) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(kClientPort);
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(server);
        ok = ok && ::sendto(fd, kRead.data(), kRead.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
        char buffer[600];
        socklen_t len = sizeof to;
        pollfd p{fd, POLLIN, 0};
        ok = ok && ::poll(&p, 1, 10000) == 1 &&
             ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&to), &len) > 4;
        const char ack[4] = {0, 4, 0, 1};
        ok = ok && ::sendto(fd, ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
        ok = ok && ::poll(&p, 1, 10000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 4;  // block 2: counted
        ::close(fd);
        return ok;
    }

    support::ProcessStateScope process_state_;  // the driven clock and the registered PCs go with it
    std::string boot_;
};

// Timed requests from addresses 0, 1, ...; before each run of `batch` of them, `prepare` (untimed)
// sets the table up again and returns why it could not (empty when it could). A benchmark whose
// table cannot be set up ends there with that reason: the library forbids timing again after it.
// Each from `port` of its address.
template <class Prepare>
void requests_in_batches(benchmark::State& state, size_t batch, Prepare prepare, uint16_t port = kClientPort) {
    size_t k = batch;
    for (auto _ : state) {
        if (k == batch) {
            state.PauseTiming();
            const std::string failed = prepare();
            if (!failed.empty()) {
                state.SkipWithError(failed.c_str());
                return;
            }
            k = 0;
            state.ResumeTiming();
        }
        Served::request(k++, port);
    }
}

// Anchor: a request into a table with room, emptied (untimed) before it fills.
void rrq_table_with_room(benchmark::State& state) {
    Served served;
    requests_in_batches(state, kTable - 1,
                        [&] { return served.restart() ? std::string() : std::string("the server did not start"); });
}
BENCHMARK(rrq_table_with_room);

// A request from an address whose own acknowledged transfer has been silent for 31 s, in a full
// table where every address holds one such transfer: one gives way, the request is served. From
// another port of the address: one from the transfer's own port starts nothing while it is not spent.
void rrq_full_table_silent_transfer_gives_way(benchmark::State& state) {
    Served served;
    requests_in_batches(state, kTable, [&] {
        if (!served.fill()) return std::string("the table was not filled");
        ustd::Clock::advance(31000);
        // The server's timer sends every transfer's block again at this move of the clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return std::string();
    }, kClientPort + 1);
}
BENCHMARK(rrq_full_table_silent_transfer_gives_way);

// Every place taken by a request nobody acknowledged (a blind flood's), each from an address of its
// own; with `lapsed`, the first block and its copy out past the grace (the clock moved on twice,
// the server's timer sending the copies in between).
bool fill_unacknowledged(Served& served, bool lapsed) {
    if (!served.restart()) return false;
    for (size_t k = 0; k < kTable; ++k) Served::request(k);
    for (int i = 0; lapsed && i < 2; ++i) {
        ustd::Clock::advance(static_cast<uint32_t>(TFTPServer::kRetransmitMs));  // the grace
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return TFTPServer::instance().transfer_count() == kTable;
}

// A request from a new address in a full table of a blind flood's transfers whose first blocks
// are out past the grace: the oldest gives way, the request is served.
void rrq_full_table_of_unacknowledged(benchmark::State& state) {
    Served served;
    size_t k = 2 * kTable;
    for (auto _ : state) {
        if (k == 2 * kTable) {
            state.PauseTiming();
            if (!fill_unacknowledged(served, true)) {
                state.SkipWithError("not full");
                return;
            }
            k = kTable;
            state.ResumeTiming();
        }
        Served::request(k++);
    }
}
BENCHMARK(rrq_full_table_of_unacknowledged);

// The same within the grace (requested just now): nothing gives way, the request is refused.
void rrq_full_table_of_unacknowledged_within_grace(benchmark::State& state) {
    Served served;
    if (!fill_unacknowledged(served, false)) {
        state.SkipWithError("not full");
        return;
    }
    size_t k = kTable;
    for (auto _ : state) Served::request(k++ % 60000);
}
BENCHMARK(rrq_full_table_of_unacknowledged_within_grace);

// A request from a new address in a full table of live transfers: refused.
void rrq_full_table_refused(benchmark::State& state) {
    Served served;
    if (!served.fill()) {
        state.SkipWithError("the table was not filled");
        return;
    }
    for (auto _ : state) Served::request(kTable + 1);
    if (TFTPServer::instance().transfer_count() != kTable) state.SkipWithError("not refused");
}
BENCHMARK(rrq_full_table_refused);

// A request from a registered PC (a fresh one each time) in a full table of live transfers of
// addresses no PC is registered under: the oldest transfer of the address holding the most gives
// way, found by looking up, and the request is served.
void rrq_full_table_registered_pc_takes_an_unregistered_place(benchmark::State& state) {
    Served served;
    std::vector<std::string> pcs;
    std::vector<uint32_t> registered;
    for (size_t k = 0; k < kTable; ++k) {
        pcs.push_back("127.5." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1));
        registered.push_back(127u << 24 | 5u << 16 | static_cast<uint32_t>(k / 250) << 8 | (k % 250 + 1));
    }
    ustd::RegisteredPcs::publish(registered);
    size_t k = kTable;
    for (auto _ : state) {
        if (k == kTable) {
            state.PauseTiming();
            if (!served.fill()) {
                state.SkipWithError("the table was not filled");
                return;
            }
            k = 0;
            state.ResumeTiming();
        }
        Served::request_from(pcs[k++]);
    }
    if (TFTPServer::instance().transfer_count() != kTable) state.SkipWithError("not served");
}
BENCHMARK(rrq_full_table_registered_pc_takes_an_unregistered_place);

// The heap in use (every arena) and the resident size, in bytes.
size_t heap_in_use() { return ::mallinfo2().uordblks; }
size_t resident() {
    size_t pages = 0, resident_pages = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident_pages;
    return resident_pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// What a table of `places` transfers holds: an empty table of that cap, then a request from each
// of `places` addresses (each a transfer, its block 1 sent, nobody acknowledging: a flood's full
// table, the costliest kind, every transfer also followed as unproven).
void table_memory(benchmark::State& state) {
    Served served;
    const auto places = static_cast<size_t>(state.range(0));
    double heap = 0, rss = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool started = served.restart(places);
        ::malloc_trim(0);
        const size_t heap_before = heap_in_use(), rss_before = resident();
        state.ResumeTiming();
        if (!started) {
            state.SkipWithError("the server did not start");
            return;
        }
        for (size_t k = 0; k < places; ++k) Served::request(k);
        state.PauseTiming();
        if (TFTPServer::instance().transfer_count() != places) {
            state.SkipWithError("not full");
            return;
        }
        heap = static_cast<double>(heap_in_use()) - static_cast<double>(heap_before);
        rss = static_cast<double>(resident()) - static_cast<double>(rss_before);
        state.ResumeTiming();
    }
    state.counters["heap_per_transfer_B"] = heap / static_cast<double>(places);
    state.counters["heap_MB"] = heap / 1e6;
    state.counters["rss_MB"] = rss / 1e6;
}
BENCHMARK(table_memory)->Arg(static_cast<int64_t>(kTable))->Arg(static_cast<int64_t>(TFTPServer::kMaxTransfers))
    ->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
