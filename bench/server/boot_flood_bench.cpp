// Port 900 under one PC's flood: the real program (each program given in turn, say a build
// before and after a change) with an official driver store and four registered PCs, in a
// network namespace of its own. Two PCs (127.0.0.21 and .24) boot over and over: a device
// request for their card, then the driver file's size and its pieces. Their round-trip times
// are printed for each phase beside the anchor, the same rounds with no flood in the same run:
// while 127.0.0.23 sends device requests for new cards (each a copy) 50 and 400 a second, and
// the first rounds after that flood stopped (what its backlog still holds up). A round that gets
// no answer within 5 s counts as lost.
// Usage (as root, for the namespace):
//   boot_flood_bench [rounds per phase=30] [programs...]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "orvandel/server_net.h"
#include "orvandel/server_process.h"
#include "peers/driver_pc.h"
#include "server_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench_server::output_has;

// The program with the default configuration beside it, a main server on 127.0.0.1 with the
// official driver store.
bool prepare(const std::string& dir, const std::string& program) {
    if (!bench_server::prepare_default_folder(dir, program)) return false;
    std::ofstream(dir + "/orvandel.ini") << "[Main]\nType=1\nConverType=0\nLocalServerIp=127.0.0.1\n"
                                            "MainServerIp=127.0.0.1\n[Disk]\nKeepFreeMB=0\n";
    return peers::write_official_driver_store(dir, std::string(5000, 'd'));
}

// Starts the server and waits for its ready line.
bool start(orvtest::ServerProcess& server, const std::string& dir, const char* out) {
    server.set_before_exec([] { return orvtest::loopback_up(); });
    if (!server.start(dir, "", out)) return false;
    for (int i = 0; i < 120 * 50; ++i) {
        if (output_has(dir + "/" + out, "server ready as")) return true;
        ::usleep(20 * 1000);
    }
    return false;
}

void stop(orvtest::ServerProcess& server) {
    server.signal(SIGTERM);
    int status = 0;
    server.wait_exit(orvtest::kServerStopTimeoutMs, status);
}

struct Figures {
    std::vector<double> ms;  // each answered round
    int lost = 0;
};

// One round of a PC: its card, then its driver file whole; the milliseconds it took, or < 0.
double round_ms(peers::DriverPc& pc, uint16_t card) {
    pc.drain();  // late answers of a lost round
    const auto t0 = Clock::now();
    const auto answer = pc.ask_device(card, 0);
    if (!answer.answered || answer.result != 0 || answer.files.empty()) return -1;
    const auto bytes = pc.fetch(answer.files[0]);
    if (!bytes || bytes->size() != 5000) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void rounds(peers::DriverPc& a, peers::DriverPc& c, int count, Figures& out) {
    for (int i = 0; i < count; ++i) {
        for (auto* pc : {&a, &c}) {
            const double ms = round_ms(*pc, pc == &a ? 0x21 : 0x24);
            if (ms < 0) {
                ++out.lost;
            } else {
                out.ms.push_back(ms);
            }
        }
    }
}

void print(const char* phase, Figures f) {
    std::sort(f.ms.begin(), f.ms.end());
    auto at = [&f](double q) { return f.ms.empty() ? 0.0 : f.ms[std::min(f.ms.size() - 1, size_t(q * f.ms.size()))]; };
    std::printf("  %-34s rounds %3zu  lost %3d  median %8.1f ms  p90 %8.1f ms  max %8.1f ms\n", phase, f.ms.size(),
                f.lost, at(0.5), at(0.9), f.ms.empty() ? 0.0 : f.ms.back());
}

// Device requests for new cards from 127.0.0.23, `per_second` a second, until stopped.
class Flood {
public:
    explicit Flood(int per_second) : pc_("127.0.0.23"), thread_([this, per_second] { run(per_second); }) {}
    ~Flood() {
        stop_ = true;
        thread_.join();
    }
    uint32_t sent() const { return sent_; }

private:
    void run(int per_second) {
        auto next = Clock::now();
        while (!stop_) {
            pc_.send_device(0x900, 0x1000 + sent_++);
            pc_.drain();
            next += std::chrono::microseconds(1000000 / per_second);
            std::this_thread::sleep_until(next);
        }
    }
    peers::DriverPc pc_;
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> sent_{0};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    int count = 30;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0]))) {
            count = std::max(1, std::atoi(arg.c_str()));
        } else {
            programs.push_back(arg);
        }
    }
    if (programs.empty()) programs.push_back(ORV_SERVER_PROGRAM);
    std::printf("port 900 under one PC's flood: %d rounds of 2 PCs per phase; load %.1f\n", count,
                bench::load_average());
    int failures = 0;
    for (const std::string& program : programs) {
        char pattern[] = "/tmp/boot-flood-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return 1;
        const std::string dir = pattern;
        orvtest::ServerProcess server;
        if (!prepare(dir, program) || !start(server, dir, "first.out")) {
            std::fprintf(stderr, "%s: could not start in %s\n", program.c_str(), dir.c_str());
            ++failures;
            continue;
        }
        stop(server);
        std::string sql;
        for (uint32_t host = 21; host <= 24; ++host) {
            sql += "insert into cs_client_info(client_name, client_mac, client_ip, client_state, disk_id) values('pc" +
                   std::to_string(host) + "', '0200000000" + std::to_string(host) + "', " +
                   std::to_string(0x7F000000u + host) + ", 0, 0);";
        }
        const std::string command = "sqlite3 -batch '" + dir + "/data/data.db' \"" + sql + "\"";
        if (std::system(command.c_str()) != 0 || !start(server, dir, "server.out")) {
            std::fprintf(stderr, "%s: could not register the PCs\n", program.c_str());
            ++failures;
            continue;
        }
        {
            orvtest::ServerNet net;
            if (!orvtest::ServerNet::join(server.pid())) {
                std::fprintf(stderr, "cannot join the server's network\n");
                return 1;
            }
            peers::DriverPc a("127.0.0.21"), c("127.0.0.24");
            std::printf("program %s\n", program.c_str());
            Figures quiet, flood50, flood400, after;
            rounds(a, c, count, quiet);
            {
                Flood flood(50);
                rounds(a, c, count, flood50);
            }
            uint32_t sent = 0;
            {
                Flood flood(400);
                rounds(a, c, count, flood400);
                sent = flood.sent();
            }
            rounds(a, c, std::max(1, count / 3), after);
            print("anchor: no flood", quiet);
            print("flood 50/s", flood50);
            print("flood 400/s", flood400);
            print("right after the 400/s flood", after);
            std::printf("  (the 400/s flood sent %u requests)\n", sent);
        }
        stop(server);
        std::filesystem::remove_all(dir);
    }
    return failures == 0 ? 0 : 1;
}
