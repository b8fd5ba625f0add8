// Our TFTP server beside Debian's in.tftpd, as a café's tools see them: each server runs as a
// process of its own on loopback (ours is this program started again with --serve), and Debian's
// tftp-hpa client fetches the same four 16 MiB files (scrambled for ours, plain for theirs) with
// 1, 8 and 32 clients at once. Each line is the median of interleaved repetitions and prints the
// throughput of both, their ratio beside its goal (1.0), each server's CPU time per MB (with the
// processes in.tftpd forks), and the load (/proc/loadavg) while it ran. Then one client fetches
// a 16 MiB file six times in a row while a café PC forges read requests from free addresses at
// 0, 1,000 and 2,000 a second, nobody acknowledging them (a raw socket: needs CAP_NET_RAW); each
// rate prints how many fetches came whole and their times beside those without the flood (goal:
// 6 of 6, each within 3 times).
//
// Needs /usr/bin/tftp (tftp-hpa, installed by the scripts) and /usr/sbin/in.tftpd (tftpd-hpa, not
// installed by the scripts: it would start a TFTP daemon on port 69 of a developer's machine);
// without in.tftpd the anchor is skipped with a line saying so and only our figures are printed.
//
//   bench_tftp [repetitions]     (default 3)
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cs/client/tftp/TFTPServer.h"
#include "cs/public/ScrambleBootFileData.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "bench_process.h"
#include "peers/udp_forger.h"

namespace {

constexpr size_t kFileBytes = 16u << 20;
constexpr const char* kClient = "/usr/bin/tftp";
constexpr const char* kAnchor = "/usr/sbin/in.tftpd";

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}




// Starts one tftp-hpa fetch of name into target.
pid_t start_fetch(uint16_t port, const std::string& name, const std::string& target) {
    return bench::spawn({kClient, "-m", "binary", "127.0.0.1", std::to_string(port), "-c", "get", name, target});
}

bool wait_ok(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool same_file(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    const std::string p((std::istreambuf_iterator<char>(x)), std::istreambuf_iterator<char>());
    const std::string q((std::istreambuf_iterator<char>(y)), std::istreambuf_iterator<char>());
    return !p.empty() && p == q;
}

// CPU seconds of a server and of the processes it forks while `run` runs: in.tftpd forks one per
// transfer and lets the kernel reap it, so its children are sampled from /proc every 10 ms (each
// lives for the whole of its 16 MiB transfer; what one spends after its last sample is lost).
template <class F>
double server_cpu_seconds(pid_t server, F run) {
    std::atomic<bool> done{false};
    std::map<pid_t, double> children;
    std::thread sampler([&] {
        while (!done.load()) {
            for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
                const std::string name = entry.path().filename();
                if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
                std::ifstream in(entry.path() / "stat");
                std::string line;
                std::getline(in, line);
                const size_t close = line.rfind(')');
                if (close == std::string::npos) continue;
                std::istringstream fields(line.substr(close + 2));
                std::string state;
                pid_t parent = 0;
                if (fields >> state >> parent && parent == server) {
                    const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
                    children[pid] = std::max(children[pid], bench::process_cpu_seconds(pid));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const double before = bench::process_cpu_seconds(server);
    run();
    const double after = bench::process_cpu_seconds(server);
    done = true;
    sampler.join();
    double total = after - before;
    for (const auto& [pid, seconds] : children) total += seconds;
    return total;
}

struct Run {
    double mb_per_s = 0;
    double cpu_ms_per_mb = 0;
    double load = 0;
    int failures = 0;
};

// `clients` tftp-hpa processes at once, each fetching one 16 MiB file into a file of its own in
// `folder` (the client says nothing of a failure in its exit status: the size tells).
Run measure(uint16_t port, pid_t server, int clients, const std::string& folder) {
    Run run;
    double wall = 0;
    const double cpu = server_cpu_seconds(server, [&] {
        const double w0 = now_seconds();
        std::vector<pid_t> pids;
        for (int c = 0; c < clients; ++c) {
            const std::string target = folder + "/got" + std::to_string(c);
            std::filesystem::remove(target);
            pids.push_back(start_fetch(port, "cy" + std::to_string(c % 4) + ".com", target));
        }
        for (int c = 0; c < clients; ++c) {
            std::error_code ec;
            const bool ok = wait_ok(pids[c]) &&
                            std::filesystem::file_size(folder + "/got" + std::to_string(c), ec) == kFileBytes;
            run.failures += ok ? 0 : 1;
        }
        wall = now_seconds() - w0;
    });
    const double mb = static_cast<double>(kFileBytes) * (clients - run.failures) / 1e6;
    run.mb_per_s = mb / wall;
    run.cpu_ms_per_mb = mb > 0 ? cpu * 1000 / mb : 0;
    run.load = bench::load_average();
    return run;
}

// Fetches of one 16 MiB file, one after another, while forged read requests for it come in at
// `rate` a second from addresses 127.2.0.1 onwards, each with a port of its own; the seconds
// each fetch took, negative for one that failed.
std::vector<double> fetch_under_flood(uint16_t port, int rate, int fetches, const std::string& folder) {
    orvtest::UdpForger forger;
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        if (rate == 0) return;
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t k = 0; !stop.load(); ++k) {
            const uint32_t n = static_cast<uint32_t>(k % 60000);
            // Source ports below the ephemeral range: every 127.x.y.z is this machine's own, so
            // an answer to a forged pair would reach the client, bound to the wildcard address.
            forger.send(127u << 24 | 2u << 16 | (n / 250) << 8 | (n % 250 + 1), static_cast<uint16_t>(1024 + k % 30000),
                        0x7F000001u, port, std::string("\0\1cy0.com\0octet\0", 16));
            if (k % 10 == 9) std::this_thread::sleep_until(start + std::chrono::microseconds((k + 1) * 1000000 / rate));
        }
    });
    std::vector<double> seconds;
    for (int f = 0; f < fetches; ++f) {
        const std::string target = folder + "/flooded";
        std::filesystem::remove(target);
        const double t0 = now_seconds();
        const bool ok = wait_ok(start_fetch(port, "cy0.com", target)) && same_file(target, folder + "/plain/cy0.com");
        seconds.push_back(ok ? now_seconds() - t0 : -(now_seconds() - t0));
    }
    stop = true;
    flood.join();
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The server process: our TFTP server on a free loopback port; prints the port, then serves
// until its standard input closes.
int serve(const std::string& boot) {
    ustd::log::set_mask(0);
    if (!ustd::net::asio::udp_init() || !cs::TFTPServer::instance().init("127.0.0.1", 0, boot)) {
        std::fprintf(stderr, "our server did not start\n");
        return 1;
    }
    std::printf("%u\n", cs::TFTPServer::instance().port());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    cs::TFTPServer::instance().uninit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--serve") return serve(argv[2]);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (::access(kClient, X_OK) != 0) {
        std::printf("tftp-hpa's client %s is missing: nothing measured\n", kClient);
        return 0;
    }
    // In memory where it can be: the clients write what they fetch.
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    pattern += "/orvandel-tftp-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::string root = pattern;
    ::chmod(root.c_str(), 0755);
    std::filesystem::create_directories(root + "/plain");
    std::filesystem::create_directories(root + "/boot");
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> plain(kFileBytes), scrambled(kFileBytes);
        uint32_t x = 0x9E3779B9u * (i + 1);
        for (auto& b : plain) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
        cs::ScrambleBootFileData(plain.data(), scrambled.data(), plain.size());
        const std::string name = "/cy" + std::to_string(i) + ".com";
        std::ofstream(root + "/plain" + name, std::ios::binary).write(reinterpret_cast<char*>(plain.data()), kFileBytes);
        std::ofstream(root + "/boot" + name, std::ios::binary).write(reinterpret_cast<char*>(scrambled.data()), kFileBytes);
        ::chmod((root + "/plain" + name).c_str(), 0644);
    }
    ::chmod((root + "/plain").c_str(), 0755);

    // Ours, as a process of its own: its standard output tells the port, its standard input
    // closing stops it.
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return 1;
    const pid_t ours =
        bench::spawn({std::filesystem::read_symlink("/proc/self/exe").string(), "--serve", root + "/boot"}, out[1], in[0]);
    ::close(out[1]);
    ::close(in[0]);
    char text[16] = {};
    const ssize_t got = ours > 0 ? ::read(out[0], text, sizeof text - 1) : -1;
    const uint16_t our_port = got > 0 ? static_cast<uint16_t>(std::atoi(text)) : 0;
    if (our_port == 0) {
        std::fprintf(stderr, "our server did not start\n");
        return 1;
    }

    // in.tftpd in the foreground on a free loopback port (-L), serving the plain files.
    pid_t theirs = -1;
    uint16_t their_port = 0;
    if (::access(kAnchor, X_OK) != 0) {
        std::printf("anchor skipped: %s (Debian package tftpd-hpa) is not installed\n", kAnchor);
    } else {
        const passwd* me = ::getpwuid(::getuid());
        for (uint16_t candidate = 42069; candidate < 42169 && their_port == 0; ++candidate) {
            theirs = bench::spawn({kAnchor, "-L", "-u", me != nullptr ? me->pw_name : "root", "-s", root + "/plain", "-a",
                            "127.0.0.1:" + std::to_string(candidate)});
            for (int i = 0; i < 50 && theirs > 0; ++i) {
                if (wait_ok(start_fetch(candidate, "cy0.com", root + "/check-theirs")) &&
                    same_file(root + "/check-theirs", root + "/plain/cy0.com")) {
                    their_port = candidate;
                    break;
                }
                int status = 0;
                if (::waitpid(theirs, &status, WNOHANG) == theirs) break;  // the port was taken
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (their_port == 0 && theirs > 0) {
                ::kill(theirs, SIGTERM);
                ::waitpid(theirs, nullptr, 0);
                theirs = -1;
            }
        }
        if (their_port == 0) std::printf("anchor skipped: in.tftpd did not answer on loopback\n");
    }
    const bool ours_ok = wait_ok(start_fetch(our_port, "cy0.com", root + "/check-ours")) &&
                         same_file(root + "/check-ours", root + "/plain/cy0.com");
    std::printf("16 MiB boot file fetched by tftp-hpa: ours %s", ours_ok ? "byte-exact" : "WRONG");
    if (their_port != 0) {
        std::printf(", in.tftpd %s", same_file(root + "/check-theirs", root + "/plain/cy0.com") ? "byte-exact" : "WRONG");
    }
    std::printf(" (%d processors, median of %d interleaved runs)\n", static_cast<int>(std::thread::hardware_concurrency()),
                repetitions);

    for (const int clients : {1, 8, 32}) {
        std::vector<double> a, b, ca, cb, load;
        int failures = 0;
        for (int r = 0; r < repetitions; ++r) {
            const Run x = measure(our_port, ours, clients, root);
            a.push_back(x.mb_per_s);
            ca.push_back(x.cpu_ms_per_mb);
            load.push_back(x.load);
            failures += x.failures;
            if (their_port != 0) {
                const Run y = measure(their_port, theirs, clients, root);
                b.push_back(y.mb_per_s);
                cb.push_back(y.cpu_ms_per_mb);
                load.push_back(y.load);
                failures += y.failures;
            }
        }
        std::printf("%2d clients: ours %6.1f MB/s (%4.1f ms CPU per MB)", clients, median(a), median(ca));
        if (their_port != 0) {
            std::printf(", in.tftpd %6.1f MB/s (%4.1f ms CPU per MB), ratio %.2f (goal 1.0)", median(b), median(cb),
                        median(b) > 0 ? median(a) / median(b) : 0.0);
        }
        std::printf(", load %.1f\n", median(load));
        if (failures > 0) std::printf("  (%d fetches failed)\n", failures);
    }
    if (!orvtest::UdpForger().ready()) {
        std::printf("flood skipped: forging sources needs a raw socket (CAP_NET_RAW)\n");
    } else {
        constexpr int kFetches = 6;
        double calm = 0;
        for (const int rate : {0, 1000, 2000}) {
            const std::vector<double> times = fetch_under_flood(our_port, rate, kFetches, root);
            std::vector<double> whole;
            std::string list;
            for (double t : times) {
                if (t > 0) whole.push_back(t);
                char item[32];
                std::snprintf(item, sizeof item, "%s%.2f%s", list.empty() ? "" : " ", t > 0 ? t : -t, t > 0 ? "" : "!");
                list += item;
            }
            if (rate == 0) calm = median(whole);
            const double worst = whole.empty() ? 0 : *std::max_element(whole.begin(), whole.end());
            std::printf("16 MiB under %4d forged requests/s: %zu of %d whole; s: %s; worst %.2f s = %.1f x calm "
                        "(goal %d of %d, each within 3 x), load %.1f\n",
                        rate, whole.size(), kFetches, list.c_str(), worst, calm > 0 ? worst / calm : 0.0, kFetches,
                        kFetches, bench::load_average());
        }
    }
    ::close(in[1]);  // ours stops
    ::waitpid(ours, nullptr, 0);
    if (theirs > 0) {
        ::kill(theirs, SIGTERM);
        ::waitpid(theirs, nullptr, 0);
    }
    std::filesystem::remove_all(root);
    return ours_ok ? 0 : 1;
}
