// Our TFTP server beside Debian's in.tftpd, as a café's tools see them, in one run: the TFTP module
// alone in a process of its own (this program started again with --serve), the whole server program
// (the built orvandel, run from a temporary folder of its own with DHCP and TFTP on, as the
// end-to-end tests run it), in.tftpd and a bare server (--bare), all on loopback; Debian's tftp-hpa
// client fetches the same four 16 MiB boot files (scrambled in the server's pnp/boot, which the
// module serves too; plain for in.tftpd and the bare server) with 1, 8 and 32 clients at once. Each
// line is the median of interleaved repetitions (module, server, in.tftpd, bare server in turn) and
// prints the throughput of each, each one's ratio to in.tftpd in the same repetition beside its
// goal (1.2), each server's CPU time per MB (with the processes in.tftpd forks; goal 31 ms) and the
// load (/proc/loadavg) while it ran. The bare lock-step server (bare_lockstep_server.h: a send and
// a blocking receive a block, nothing else) is the floor of CPU per MB, what the kernel and the
// machine's load cost any server of such clients: each CPU figure is printed as a share of its
// figure in the same repetition too. Then one client fetches a 16 MiB file six times in a row from
// the module while a café PC forges read requests from free addresses at 0, 1,000 and 2,000 a
// second, nobody acknowledging them (a raw socket: needs CAP_NET_RAW); each rate prints how many
// fetches came whole and their times beside those without the flood (goal: 6 of 6, each within 3
// times). Last, three fetches each from the module and from in.tftpd while 2,000 requests a second
// are forged in the fetching PC's own name (goal: 3 of 3).
//
// As root everything runs in a network namespace of its own (the server's fixed ports and the
// flood stay there); otherwise on the machine's loopback with every port of the server free.
// Needs /usr/bin/tftp (tftp-hpa, installed by the scripts) and /usr/sbin/in.tftpd (tftpd-hpa, not
// installed by the scripts: it would start a TFTP daemon on port 69 of a developer's machine);
// without in.tftpd the anchor is skipped with a line saying so and only our figures are printed.
//
// With --before, a second whole server runs from the given program (an earlier build of
// orvandel) in the same repetitions, printed as "before": a change's figures beside the code
// before it under the same load.
//
//   bench_tftp [repetitions] [--before PROGRAM]     (repetitions: default 3)
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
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
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/tftp/TFTPServer.h"
#include "kit/ScrambleBootFileData.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "bare_lockstep_server.h"
#include "bench_process.h"
#include "orvandel/server_net.h"
#include "orvandel/test_server.h"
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
// `rate` a second from addresses 127.2.0.1 onwards, or all in the fetching PC's own name
// (127.0.0.1), each with a port of its own; the seconds each fetch took, negative for one that
// failed.
std::vector<double> fetch_under_flood(uint16_t port, int rate, int fetches, const std::string& folder,
                                      bool in_pc_name = false) {
    orvtest::UdpForger forger;
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        if (rate == 0) return;
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t k = 0; !stop.load(); ++k) {
            const uint32_t n = static_cast<uint32_t>(k % 60000);
            // Source ports below the ephemeral range: every 127.x.y.z is this machine's own, so
            // an answer to a forged pair would reach the client, bound to the wildcard address.
            forger.send(in_pc_name ? 0x7F000001u : 127u << 24 | 2u << 16 | (n / 250) << 8 | (n % 250 + 1),
                        static_cast<uint16_t>(1024 + k % 30000),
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

// The whole server program with DHCP and TFTP on, in a temporary folder of its own whose pnp/boot
// the caller fills; every port of its own is free, its DHCP broadcasts go to loopback.
struct WholeServer {
    orvtest::TestServer server;
    uint16_t tftp_port = 0;

    bool prepare() {
        server.options.own_network = false;  // this bench's network: the clients and in.tftpd are here
        server.options.free_control_ports = true;
        // A free server-to-server port too: an earlier build's server (--before) runs beside it.
        server.options.ini = orvtest::ServerIni{.enable_server = 1,
                                                .local_ip = "127.0.0.1",
                                                .main_ip = "127.0.0.1",
                                                .own_ds_port = true,
                                                .sections = "Bslistenport=" +
                                                            std::to_string(orvtest::free_loopback_port()) + "\n"};
        if (!server.prepare()) return false;
        const std::string ports = server.dir.read("ControlServer.ini");
        const size_t at = ports.find("TftpPort=");
        if (at == std::string::npos) return false;
        tftp_port = static_cast<uint16_t>(std::atoi(ports.c_str() + at + 9));
        server.dir.write("ControlServer.ini", ports + "DhcpBroadcast=127.0.0.1\n");
        std::error_code ec;
        std::filesystem::create_directories(boot(), ec);
        return tftp_port != 0 && !ec;
    }
    // Runs `program` (an earlier build) instead of the built one; after prepare.
    bool use_program(const std::string& program) {
        const std::string installed = server.dir.file("orvandel");
        std::error_code ec;
        std::filesystem::remove(installed, ec);  // a hard link to the build: never written through
        return std::filesystem::copy_file(program, installed, ec) && !ec;
    }
    std::string boot() const { return server.dir.file("pnp/boot"); }
    bool start() { return server.launch() && server.wait_ready(); }
    pid_t pid() const { return server.process.pid(); }
};

// A server run as this program again (`mode` --serve or --bare): its standard output tells the
// port, its standard input closing stops it.
struct ChildServer {
    pid_t pid = -1;
    uint16_t port = 0;
    int stop_fd = -1;  // closing it stops the server

    void stop() const {
        ::close(stop_fd);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
};

ChildServer start_child_server(const char* mode, const std::string& folder) {
    ChildServer child;
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return child;
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return child;
    }
    child.pid = bench::spawn({std::filesystem::read_symlink("/proc/self/exe").string(), mode, folder}, out[1], in[0]);
    ::close(out[1]);
    ::close(in[0]);
    child.stop_fd = in[1];
    char text[16] = {};
    const ssize_t got = child.pid > 0 ? ::read(out[0], text, sizeof text - 1) : -1;
    ::close(out[0]);
    child.port = got > 0 ? static_cast<uint16_t>(std::atoi(text)) : 0;
    return child;
}

// One server's figures at one number of clients over the repetitions.
struct Series {
    std::vector<double> mb_per_s, cpu_ms_per_mb, ratio, cpu_of_floor;
};

void print_series(const char* name, const Series& s, bool anchor, bool of_floor = true) {
    std::printf("  %-8s %6.1f MB/s, %5.1f ms CPU per MB", name, median(s.mb_per_s), median(s.cpu_ms_per_mb));
    if (of_floor) std::printf(" (%.2f of the bare server's)", median(s.cpu_of_floor));
    if (anchor) std::printf(", %.2f of in.tftpd (goal 1.2)", median(s.ratio));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--serve") return serve(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--bare") return bench::serve_bare_lockstep(argv[2]);
    int repetitions = 3;
    std::string before_program;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--before" && i + 1 < argc) {
            before_program = argv[++i];
        } else {
            repetitions = std::max(1, std::atoi(argv[i]));
        }
    }
    if (::access(kClient, X_OK) != 0) {
        std::printf("tftp-hpa's client %s is missing: nothing measured\n", kClient);
        return 0;
    }
    // A network of its own where permitted (root): the servers, in.tftpd, the clients and the
    // forged flood all share its loopback.
    // in.tftpd resolves its address with AI_ADDRCONFIG, which finds nothing where loopback
    // holds the only addresses: the namespace gets one more, reachable from nowhere.
    const bool own_network = ::unshare(CLONE_NEWNET) == 0 && orvtest::loopback_up() &&
                             std::system("ip addr add 10.254.0.1/32 dev lo") == 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, also into a pipe
    // In memory where it can be: the clients write what they fetch.
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    pattern += "/orvandel-tftp-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::string root = pattern;
    ::chmod(root.c_str(), 0755);
    std::filesystem::create_directories(root + "/plain");
    WholeServer whole;
    if (!whole.prepare()) {
        std::fprintf(stderr, "the server's folder could not be prepared\n");
        return 1;
    }
    std::unique_ptr<WholeServer> before;
    if (!before_program.empty()) {
        before = std::make_unique<WholeServer>();
        if (!before->prepare() || !before->use_program(before_program)) {
            std::fprintf(stderr, "the earlier server's folder could not be prepared from %s\n", before_program.c_str());
            return 1;
        }
    }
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
        std::ofstream(whole.boot() + name, std::ios::binary).write(reinterpret_cast<char*>(scrambled.data()), kFileBytes);
        if (before) {
            std::ofstream(before->boot() + name, std::ios::binary)
                .write(reinterpret_cast<char*>(scrambled.data()), kFileBytes);
        }
        ::chmod((root + "/plain" + name).c_str(), 0644);
    }
    ::chmod((root + "/plain").c_str(), 0755);

    const ChildServer module = start_child_server("--serve", whole.boot());
    const ChildServer bare = start_child_server("--bare", root + "/plain");
    if (module.port == 0 || bare.port == 0) {
        std::fprintf(stderr, "the TFTP module or the bare server did not start\n");
        return 1;
    }
    const uint16_t module_port = module.port;
    if (!whole.start()) {
        std::fprintf(stderr, "the server program did not start:\n%s\n", whole.server.log().c_str());
        return 1;
    }
    if (before && !before->start()) {
        std::fprintf(stderr, "the earlier server program did not start:\n%s\n", before->server.log().c_str());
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
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                int status = 0;
                if (::waitpid(theirs, &status, WNOHANG) == theirs) {  // the port was taken
                    theirs = -1;
                    break;
                }
                if (wait_ok(start_fetch(candidate, "cy0.com", root + "/check-theirs")) &&
                    same_file(root + "/check-theirs", root + "/plain/cy0.com")) {
                    their_port = candidate;
                    break;
                }
            }
            if (their_port == 0 && theirs > 0) {
                ::kill(theirs, SIGTERM);
                ::waitpid(theirs, nullptr, 0);
                theirs = -1;
            }
        }
        if (their_port == 0) std::printf("anchor skipped: in.tftpd did not answer on loopback\n");
    }
    const auto exact = [&](uint16_t port, const std::string& target) {
        return wait_ok(start_fetch(port, "cy0.com", root + "/" + target)) &&
               same_file(root + "/" + target, root + "/plain/cy0.com");
    };
    const bool module_ok = exact(module_port, "check-module");
    const bool whole_ok = exact(whole.tftp_port, "check-server");
    const bool before_ok = !before || exact(before->tftp_port, "check-before");
    const bool bare_ok = exact(bare.port, "check-bare");
    std::printf("16 MiB boot file fetched by tftp-hpa: module %s, server %s", module_ok ? "byte-exact" : "WRONG",
                whole_ok ? "byte-exact" : "WRONG");
    if (their_port != 0) {
        std::printf(", in.tftpd %s", same_file(root + "/check-theirs", root + "/plain/cy0.com") ? "byte-exact" : "WRONG");
    }
    if (before) std::printf(", before %s", before_ok ? "byte-exact" : "WRONG");
    std::printf(", bare %s", bare_ok ? "byte-exact" : "WRONG");
    std::printf(" (%d processors, %s, median of %d interleaved runs)\n",
                static_cast<int>(std::thread::hardware_concurrency()),
                own_network ? "a network namespace of its own" : "the machine's loopback", repetitions);

    for (const int clients : {1, 8, 32}) {
        Series mod, server, earlier, anchor, floor;
        std::vector<double> load;
        int failures = 0;
        for (int r = 0; r < repetitions; ++r) {
            const Run x = measure(module_port, module.pid, clients, root);
            const Run w = measure(whole.tftp_port, whole.pid(), clients, root);
            Run b;
            if (before) b = measure(before->tftp_port, before->pid(), clients, root);
            Run y;
            if (their_port != 0) y = measure(their_port, theirs, clients, root);
            const Run z = measure(bare.port, bare.pid, clients, root);
            for (const auto& [series, run] : {std::pair{&mod, x}, std::pair{&server, w}, std::pair{&earlier, b},
                                              std::pair{&anchor, y}, std::pair{&floor, z}}) {
                series->mb_per_s.push_back(run.mb_per_s);
                series->cpu_ms_per_mb.push_back(run.cpu_ms_per_mb);
                series->ratio.push_back(y.mb_per_s > 0 ? run.mb_per_s / y.mb_per_s : 0.0);
                series->cpu_of_floor.push_back(z.cpu_ms_per_mb > 0 ? run.cpu_ms_per_mb / z.cpu_ms_per_mb : 0.0);
                failures += run.failures;
            }
            load.push_back(x.load);
            load.push_back(w.load);
        }
        std::printf("%2d clients (load %.1f):\n", clients, median(load));
        print_series("module", mod, their_port != 0);
        print_series("server", server, their_port != 0);
        if (before) print_series("before", earlier, their_port != 0);
        if (their_port != 0) print_series("in.tftpd", anchor, false);
        print_series("bare", floor, their_port != 0, false);
        if (failures > 0) std::printf("  (%d fetches failed)\n", failures);
    }
    if (!orvtest::UdpForger().ready()) {
        std::printf("flood skipped: forging sources needs a raw socket (CAP_NET_RAW)\n");
    } else {
        constexpr int kFetches = 6;
        double calm = 0;
        for (const int rate : {0, 1000, 2000}) {
            const std::vector<double> times = fetch_under_flood(module_port, rate, kFetches, root);
            std::vector<double> whole_fetches;
            std::string list;
            for (double t : times) {
                if (t > 0) whole_fetches.push_back(t);
                char item[32];
                std::snprintf(item, sizeof item, "%s%.2f%s", list.empty() ? "" : " ", t > 0 ? t : -t, t > 0 ? "" : "!");
                list += item;
            }
            if (rate == 0) calm = median(whole_fetches);
            const double worst = whole_fetches.empty() ? 0 : *std::max_element(whole_fetches.begin(), whole_fetches.end());
            std::printf("16 MiB from the module under %4d forged requests/s: %zu of %d whole; s: %s; worst %.2f s = "
                        "%.1f x calm (goal %d of %d, each within 3 x), load %.1f\n",
                        rate, whole_fetches.size(), kFetches, list.c_str(), worst, calm > 0 ? worst / calm : 0.0,
                        kFetches, kFetches, bench::load_average());
        }
        // Forged in the fetching PC's own name: a blind forger can ask as the PC but never
        // acknowledge; in.tftpd beside it.
        constexpr int kNamed = 3;
        for (const auto& [who, port] : {std::pair<const char*, uint16_t>{"the module", module_port},
                                        std::pair<const char*, uint16_t>{"in.tftpd", their_port}}) {
            if (port == 0) continue;
            const std::vector<double> times = fetch_under_flood(port, 2000, kNamed, root, true);
            const auto whole_fetches = std::count_if(times.begin(), times.end(), [](double t) { return t > 0; });
            std::string list;
            for (double t : times) {
                char item[32];
                std::snprintf(item, sizeof item, "%s%.2f%s", list.empty() ? "" : " ", t > 0 ? t : -t, t > 0 ? "" : "!");
                list += item;
            }
            std::printf("16 MiB from %s under 2000 forged requests/s in the PC's own name: %ld of %d whole; s: %s "
                        "(goal %d of %d), load %.1f\n",
                        who, static_cast<long>(whole_fetches), kNamed, list.c_str(), kNamed, kNamed,
                        bench::load_average());
        }
    }
    module.stop();
    bare.stop();
    int status = -1;
    const bool stopped = whole.server.stop(&status);
    if (!stopped || status != 0) std::printf("the server program did not stop cleanly (status %d)\n", status);
    if (before) before->server.stop(&status);
    if (theirs > 0) {
        ::kill(theirs, SIGTERM);
        ::waitpid(theirs, nullptr, 0);
    }
    std::filesystem::remove_all(root);
    return module_ok && whole_ok && before_ok && bare_ok ? 0 : 1;
}
