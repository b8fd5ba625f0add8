// A package synced from a main server to a secondary server as an operator starts it, beside a
// plain TCP copy of the same files followed by a sync of the file system, in the same run.
//
// Two real server programs, each in a network namespace of its own (made and removed by this
// program), joined by a veth pair: the main server on 10.86.0.1, the secondary on 10.86.0.2, no
// speed limit anywhere. A console on the main server (a stand-in, on its loopback) sends the
// sync option 3 for the secondary; the time runs from that send to the package index file on the
// secondary, which the download writes last; beside it the block phase alone, from the secondary's
// log (planned block count to the task's finish). The anchor copies the same files from the main
// server's folder to the secondary's drive over one TCP link between the same namespaces (file
// name, length and bytes, read and written in 1 MiB pieces) and is timed without and with the
// sync of the target file system after it; so is rsync (its daemon in the secondary's namespace)
// when it is installed. Each tree is compared with the main server's. Below each row: the CPU time
// and minor page faults of each server during its sync, and what TCP sent again and the
// namespaces' interfaces dropped meanwhile.
//
// Two package shapes: many large files (default 2048 MiB in 256 files) and many small ones
// (default 20,000 files of 1 to 31 KiB, about 328 MB). --small divides both by 8.
// Usage (as root):
//   sync_bench [--small] [--large MiB:files] [--many files] [--shape large|many|both] [--program path]
//              [--logs folder]
// --program runs another build of the server (say main's, for a before and after); --logs keeps
// both servers' output.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"

#include "bs/sync_package.h"
#include "cs/netns_pair.h"
#include "down/down_test_kit.h"
#include "orvandel/test_server.h"
#include "peers/console_standin.h"
#include "pkgidx/pkg_idx_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kMainIp = "10.86.0.1";
constexpr const char* kSecondaryIp = "10.86.0.2";
constexpr uint32_t kSecondaryAddress = 0x0A560002;
constexpr uint16_t kCopyPort = 18686;
constexpr uint32_t kVersion = 1;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// What a process has cost so far: minor page faults and CPU seconds.
struct ProcessCost {
    uint64_t minor_faults = 0;
    double cpu_seconds = 0;
};

ProcessCost process_cost(pid_t pid) {
    if (pid <= 0) return {};
    return {bench::minor_page_faults(pid), bench::process_cpu_seconds(pid)};
}

struct Shape {
    std::string name;
    uint32_t pkg_id = 0;
    uint32_t files = 0;
    uint64_t min_bytes = 0;  // each file's size is drawn between these
    uint64_t max_bytes = 0;
};

// Bytes that do not compress and cost little to make.
void fill(std::vector<char>& buffer, uint64_t& state) {
    auto* words = reinterpret_cast<uint64_t*>(buffer.data());
    for (size_t i = 0; i < buffer.size() / 8; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        words[i] = state;
    }
}

uint64_t write_package(const std::string& root, const Shape& shape) {
    uint64_t state = 0x9E3779B97F4A7C15ull ^ shape.pkg_id;
    uint64_t total = 0;
    std::vector<char> buffer(1 << 20);
    for (uint32_t i = 0; i < shape.files; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const uint64_t span = shape.max_bytes - shape.min_bytes;
        const uint64_t size = shape.min_bytes + (span == 0 ? 0 : state % (span + 1));
        const std::string path = root + "/d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".bin";
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (uint64_t left = size; left > 0;) {
            fill(buffer, state);
            const uint64_t n = std::min<uint64_t>(left, buffer.size());
            out.write(buffer.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        total += size;
    }
    return total;
}

bool same_tree(const std::string& a, const std::string& b) {
    const std::string cmd = "diff -rq -x cyqndspkg.idx '" + a + "' '" + b + "' > /dev/null";
    return std::system(cmd.c_str()) == 0;
}

// The target's file system made durable, as `sync -f` does.
void sync_fs(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::syncfs(fd);
    ::close(fd);
}

bool send_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool recv_all(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The anchor's receiving side, in the secondary's namespace: takes one link and writes each file.
void receive_tree(int listener, const std::string& root, bool& ok) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        uint32_t name_length = 0;
        if (!recv_all(fd, &name_length, sizeof name_length)) break;
        if (name_length == 0) {
            ok = true;
            break;
        }
        std::string name(name_length, '\0');
        uint64_t size = 0;
        if (!recv_all(fd, name.data(), name.size()) || !recv_all(fd, &size, sizeof size)) break;
        const std::string path = root + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) break;
        bool good = true;
        for (uint64_t left = size; left > 0 && good;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
            good = recv_all(fd, buffer.data(), n) && ::write(out, buffer.data(), n) == static_cast<ssize_t>(n);
            left -= n;
        }
        ::close(out);
        if (!good) break;
    }
    ::close(fd);
}

// The anchor's sending side, in the main server's namespace.
bool send_tree(const std::string& root) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kCopyPort);
    ::inet_pton(AF_INET, kSecondaryIp, &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return false;
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename() == "cyqndspkg.idx") continue;
        const std::string name = fs::relative(entry.path(), root).string();
        const uint32_t name_length = static_cast<uint32_t>(name.size());
        const uint64_t size = entry.file_size();
        ok = send_all(fd, &name_length, sizeof name_length) && send_all(fd, name.data(), name.size()) &&
             send_all(fd, &size, sizeof size);
        const int in = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        for (uint64_t left = size; ok && left > 0;) {
            const ssize_t r = ::read(in, buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer.size())));
            ok = r > 0 && send_all(fd, buffer.data(), static_cast<size_t>(r));
            left -= r > 0 ? static_cast<uint64_t>(r) : left;
        }
        ::close(in);
        if (!ok) break;
    }
    const uint32_t end = 0;
    ok = ok && send_all(fd, &end, sizeof end);
    char byte = 0;
    (void)::recv(fd, &byte, 1, 0);  // the receiver closes when it has written everything
    ::close(fd);
    return ok;
}

struct CopyTimes {
    double copy = 0;
    double with_sync = 0;
    bool ok = false;
};

CopyTimes copy_anchor(const std::string& ns_main, const std::string& ns_secondary, const std::string& from,
                      const std::string& to) {
    CopyTimes t;
    int listener = -1;
    netns_test::NetnsPair::run_in(ns_secondary, [&] {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kCopyPort);
        ::inet_pton(AF_INET, kSecondaryIp, &at.sin_addr);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 1) != 0) {
            ::close(listener);
            listener = -1;
        }
    });
    if (listener < 0) return t;
    bool received = false;
    const auto t0 = Clock::now();
    std::thread receiver([&] { receive_tree(listener, to, received); });
    bool sent = false;
    netns_test::NetnsPair::run_in(ns_main, [&] { sent = send_tree(from); });
    receiver.join();
    t.copy = seconds_since(t0);
    sync_fs(to);
    t.with_sync = seconds_since(t0);
    ::close(listener);
    t.ok = sent && received && same_tree(from, to);
    return t;
}

// rsync's daemon in the secondary's namespace, the client in the main server's: the same files
// between the same namespaces as a tool operators know. A negative copy time when rsync is not
// installed or did not run.
CopyTimes rsync_anchor(const std::string& ns_main, const std::string& ns_secondary, const std::string& from,
                       const std::string& to) {
    CopyTimes t;
    t.copy = t.with_sync = -1;
    bool have = false;
    diskmgr_test::run_command("command -v rsync", &have);
    if (!have) return t;
    const std::string conf = to + ".rsyncd.conf";
    const std::string pid = to + ".rsyncd.pid";
    {
        std::ofstream c(conf);
        c << "pid file = " << pid << "\nuse chroot = false\nuid = root\ngid = root\n[target]\npath = " << to
          << "\nread only = false\n";
    }
    const std::string port = std::to_string(kCopyPort + 1);
    bool ok = false;
    diskmgr_test::run_command("ip netns exec " + ns_secondary + " rsync --daemon --port=" + port +
                                  " --address=" + kSecondaryIp + " --config=" + conf,
                              &ok);
    // The daemon forks away; it takes links once its pid file is written.
    for (int i = 0; i < 400 && ok && !fs::exists(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ok && fs::exists(pid)) {
        const auto t0 = Clock::now();
        diskmgr_test::run_command("ip netns exec " + ns_main + " rsync -a --exclude=cyqndspkg.idx '" + from +
                                      "/' rsync://" + kSecondaryIp + ":" + port + "/target/",
                                  &ok);
        t.copy = seconds_since(t0);
        sync_fs(to);
        t.with_sync = seconds_since(t0);
        t.ok = ok && same_tree(from, to);
        diskmgr_test::run_command("kill $(cat '" + pid + "')");
    }
    std::error_code ec;
    fs::remove(conf, ec);
    return t;
}

// What TCP lost in a namespace so far: segments sent again, retransmission time-outs (each a
// wait of at least 200 ms, doubled for every further loss of the same segment) and packets its
// interfaces dropped. A run that waits with no CPU to show for it shows here whether it waited
// on the network.
struct NetLosses {
    uint64_t retransmitted = 0;
    uint64_t timeouts = 0;
    uint64_t dropped = 0;
};

NetLosses net_losses(const std::string& ns) {
    NetLosses losses;
    // /proc/net/snmp and /proc/net/netstat: a line of names, then a line of values, same prefix.
    std::istringstream stats(diskmgr_test::run_command("ip netns exec " + ns + " cat /proc/net/snmp /proc/net/netstat"));
    std::string names, values;
    while (std::getline(stats, names) && std::getline(stats, values)) {
        std::istringstream n(names), v(values);
        std::string name, value;
        n >> name;
        v >> value;
        while (n >> name && v >> value) {
            if (name == "RetransSegs") losses.retransmitted = std::strtoull(value.c_str(), nullptr, 10);
            if (name == "TCPTimeouts") losses.timeouts = std::strtoull(value.c_str(), nullptr, 10);
        }
    }
    // /proc/net/dev: "name: rx bytes packets errs drop ... tx bytes packets errs drop ...".
    std::istringstream dev(diskmgr_test::run_command("ip netns exec " + ns + " cat /proc/net/dev"));
    for (std::string line; std::getline(dev, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream f(line.substr(colon + 1));
        uint64_t field[16] = {};
        for (uint64_t& x : field) f >> x;
        losses.dropped += field[3] + field[11];
    }
    return losses;
}

NetLosses operator-(const NetLosses& a, const NetLosses& b) {
    return {a.retransmitted - b.retransmitted, a.timeouts - b.timeouts, a.dropped - b.dropped};
}

// Seconds of the day of a log line's "[HH:MM:SS.mmm]" stamp; -1 when it has none.
double stamp_of(const std::string& line) {
    int h = 0, m = 0, sec = 0, ms = 0;
    if (std::sscanf(line.c_str(), "[%d:%d:%d.%d]", &h, &m, &sec, &ms) != 4) return -1;
    return h * 3600.0 + m * 60.0 + sec + ms / 1000.0;
}

// The block phase of a package's download in a server's output: from the planned block count to
// the task's finish; -1 when the lines are not there.
double block_phase_seconds(const std::string& log, uint32_t pkg_id) {
    const std::string id = std::to_string(pkg_id) + ":" + std::to_string(kVersion);
    double begin = -1, end = -1;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[" + id + "]need down block count") != std::string::npos) begin = stamp_of(line);
        if (line.find("task finish [" + id + ":") != std::string::npos) end = stamp_of(line);
    }
    if (begin < 0 || end < 0) return -1;
    return end >= begin ? end - begin : end + 86400 - begin;
}

// The preparation of a package's download in a server's output: from the task's start to the
// planned block count (the index answer and the comparison); -1 when the lines are not there.
double preparation_seconds(const std::string& log, uint32_t pkg_id) {
    const std::string start = "on_down_bengin_prepare_option_function:[" + std::to_string(pkg_id) + ":";
    const std::string planned = "[" + std::to_string(pkg_id) + ":" + std::to_string(kVersion) + "]need down block count";
    double begin = -1, end = -1;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (begin < 0 && line.find(start) != std::string::npos) begin = stamp_of(line);
        if (line.find(planned) != std::string::npos) end = stamp_of(line);
    }
    if (begin < 0 || end < 0) return -1;
    return end >= begin ? end - begin : end + 86400 - begin;
}

// The wait in the update queue: from the console's request (wall-clock seconds of the day) to
// the task's start in the secondary's log; -1 when the line is not there.
double queue_wait_seconds(const std::string& log, uint32_t pkg_id, double sent_at) {
    const std::string start = "on_down_bengin_prepare_option_function:[" + std::to_string(pkg_id) + ":";
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(start) == std::string::npos) continue;
        const double at = stamp_of(line);
        if (at < 0) return -1;
        return at >= sent_at ? at - sent_at : at + 86400 - sent_at;
    }
    return -1;
}

double seconds_of_day_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    const double fraction =
        std::chrono::duration<double>(now.time_since_epoch()).count() - static_cast<double>(t);
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
}

class Bench {
public:
    Bench(const std::string& program) : program_(program) {}

    // The namespaces, both servers' folders and data, the packages; false (said why) on failure.
    bool prepare(const std::vector<Shape>& shapes) {
        std::string why = ns_.make_pair("sb", std::string(kMainIp) + "/24", "02:4f:52:56:00:86");
        for (const std::string& cmd : {"ip -n " + ns_.client + " link set lo up",
                                       "ip -n " + ns_.client + " addr add " + kSecondaryIp + "/24 dev " + ns_.client_if}) {
            if (!why.empty()) break;
            bool ok = false;
            diskmgr_test::run_command(cmd, &ok);
            if (!ok) why = "failed: " + cmd;
        }
        if (!why.empty()) return fail(why);
        const auto server = [&](orvtest::TestServer& s, const std::string& ns, orvtest::ServerIni ini) {
            s.options.own_network = false;
            s.options.listen_ip = "0.0.0.0";
            s.options.before_exec = [ns] { return netns_test::NetnsPair::join(ns); };
            s.options.ini = ini;
            if (!s.prepare()) return false;
            if (!program_.empty()) {
                std::error_code ec;
                fs::remove(s.dir.file("orvandel"), ec);
                fs::copy_file(program_, s.dir.file("orvandel"), ec);
                if (ec) return false;
            }
            fs::create_directories(s.dir.file("data"));
            return true;
        };
        if (!server(main_, ns_.server,
                    orvtest::ServerIni{.type = 1, .local_ip = kMainIp, .main_ip = kMainIp, .keep_free_mb = "0",
                                       .bind_address = kMainIp, .allow = kSecondaryIp}) ||
            !server(secondary_, ns_.client,
                    orvtest::ServerIni{.type = 0, .local_ip = kSecondaryIp, .main_ip = kMainIp, .keep_free_mb = "0",
                                       .bind_address = kSecondaryIp, .allow = kMainIp})) {
            return fail("cannot prepare the servers' folders");
        }
        // Both namespaces have the same ports.
        secondary_.dir.write("config.xml", main_.config.xml);
        main_.dir.write("disklesscfg.ini", std::string("[General]\nGamePath=D\n[ServerIP]\n") + kMainIp + "=0\n");
        secondary_.dir.write("disklesscfg.ini",
                             std::string("[General]\nGamePath=E\n[ServerIP]\n") + kSecondaryIp + "=0\n");
        fs::create_directories(secondary_.dir.file("drives/E/games"));
        const std::string no_limits =
            "delete from bar_param_info where key in ('down_load_speed', 'up_load_speed', 'sync_speed');"
            "insert into bar_param_info values ('down_load_speed', '0');"
            "insert into bar_param_info values ('up_load_speed', '0');"
            "insert into bar_param_info values ('sync_speed', '0');";
        for (orvtest::TestServer* s : {&main_, &secondary_}) {
            const std::string out = s->sqlite(orvtest::read_fixture("bv/console_data.sql") + no_limits);
            if (!out.empty()) return fail("data: " + out);
        }
        for (const Shape& shape : shapes) {
            const std::string root = served(shape);
            const auto t0 = Clock::now();
            const uint64_t bytes = write_package(root, shape);
            auto index = down_test::build_index(root);
            index.package_id = shape.pkg_id;
            index.version = kVersion;
            if (!pkt::pkgidx::save_pkg_idx(root + "/cyqndspkg.idx", index)) return fail("cannot save an index");
            std::printf("package %-6s %u files, %.1f MB, made in %.1f s\n", shape.name.c_str(), shape.files,
                        static_cast<double>(bytes) / 1e6, seconds_since(t0));
            const std::string path = "D:\\games\\" + shape.name;
            const std::string out = main_.sqlite(bs_test::sync_package_row(shape.pkg_id, kVersion, kVersion, 1, path)) +
                                    secondary_.sqlite(bs_test::sync_package_row(shape.pkg_id, kVersion, 0, 0, ""));
            if (!out.empty()) return fail("package rows: " + out);
        }
        return true;
    }

    bool start() {
        if (!main_.launch("main") || !main_.wait_ready()) return fail("the main server did not start:\n" + main_.log());
        if (!secondary_.launch("secondary") || !secondary_.wait_ready()) {
            return fail("the secondary server did not start:\n" + secondary_.log());
        }
        // The console on the main server's own loopback.
        if (!netns_test::NetnsPair::join(ns_.server) || !orvtest::loopback_up()) return fail("cannot join");
        if (!console_.connect(main_.config.console_port) || console_.login("") != 0) return fail("console log-in");
        if (!main_.log_shows(std::string("on_packet_login_bs: ip:") + kSecondaryIp, 120)) {
            return fail("the secondary did not log in:\n" + secondary_.log());
        }
        return true;
    }

    // Our sync of one package: from the console's request to the index file on the secondary.
    double sync(const Shape& shape, bool& ok) {
        const std::string target = secondary_.dir.file("drives/E/games/" + shape.name);
        const ProcessCost main_before = process_cost(main_.process.pid());
        const ProcessCost secondary_before = process_cost(secondary_.process.pid());
        const NetLosses main_net_before = net_losses(ns_.server);
        const NetLosses secondary_net_before = net_losses(ns_.client);
        const auto t0 = Clock::now();
        sent_at_ = seconds_of_day_now();
        console_.send_packet(bs_test::kSyncPkgOption, peers::ConsoleBody()
                                                          .u32(kSecondaryAddress)
                                                          .u32(shape.pkg_id)
                                                          .u32(0)
                                                          .u32(3)
                                                          .text("E:\\games\\" + shape.name));
        ok = false;
        while (seconds_since(t0) < 3600) {
            if (fs::exists(target + "/cyqndspkg.idx")) {
                ok = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double took = seconds_since(t0);
        const ProcessCost main_after = process_cost(main_.process.pid());
        const ProcessCost secondary_after = process_cost(secondary_.process.pid());
        main_cost_ = {main_after.minor_faults - main_before.minor_faults,
                      main_after.cpu_seconds - main_before.cpu_seconds};
        secondary_cost_ = {secondary_after.minor_faults - secondary_before.minor_faults,
                           secondary_after.cpu_seconds - secondary_before.cpu_seconds};
        main_net_ = net_losses(ns_.server) - main_net_before;
        secondary_net_ = net_losses(ns_.client) - secondary_net_before;
        ok = ok && same_tree(served(shape), target);
        return took;
    }

    // The server writes its lines within 0.2 s.
    double block_phase(const Shape& shape) const {
        double seconds = -1;
        for (int i = 0; i < 40 && seconds < 0; ++i) {
            seconds = block_phase_seconds(secondary_.log(), shape.pkg_id);
            if (seconds < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return seconds;
    }

    // Resident memory of the main server and the secondary (KiB).
    std::pair<uint64_t, uint64_t> resident() const {
        return {bench::resident_kib(main_.process.pid()), bench::resident_kib(secondary_.process.pid())};
    }

    // What each server cost during the last sync.
    ProcessCost main_cost() const { return main_cost_; }
    ProcessCost secondary_cost() const { return secondary_cost_; }
    NetLosses main_net() const { return main_net_; }
    NetLosses secondary_net() const { return secondary_net_; }

    double preparation(const Shape& shape) const { return preparation_seconds(secondary_.log(), shape.pkg_id); }

    // The update queue's wait of the last sync (its 5-s timer picks the next update).
    double queue_wait(const Shape& shape) const {
        return queue_wait_seconds(secondary_.log(), shape.pkg_id, sent_at_);
    }

    CopyTimes copy(const Shape& shape) {
        return anchored(shape, "anchor-", copy_anchor);
    }

    CopyTimes rsync(const Shape& shape) {
        return anchored(shape, "rsync-", rsync_anchor);
    }

    // The servers' output into `folder` (nothing when it is empty), before their folders go.
    void stop(const std::string& folder) {
        console_.disconnect();
        secondary_.stop();
        main_.stop();
        if (folder.empty()) return;
        std::error_code ec;
        fs::create_directories(folder, ec);
        fs::copy_file(main_.dir.file(main_.out), folder + "/main.out", fs::copy_options::overwrite_existing, ec);
        fs::copy_file(secondary_.dir.file(secondary_.out), folder + "/secondary.out",
                      fs::copy_options::overwrite_existing, ec);
    }

    const std::string& error() const { return error_; }

private:
    template <typename Anchor>
    CopyTimes anchored(const Shape& shape, const std::string& prefix, Anchor anchor) {
        const std::string target = secondary_.dir.file("drives/E/" + prefix + shape.name);
        std::error_code ec;
        fs::remove_all(target, ec);
        fs::create_directories(target);
        CopyTimes t = anchor(ns_.server, ns_.client, served(shape), target);
        fs::remove_all(target, ec);
        return t;
    }

    std::string served(const Shape& shape) const { return main_.dir.file("drives/D/games/" + shape.name); }
    bool fail(const std::string& why) {
        error_ = why;
        return false;
    }

    std::string program_;
    double sent_at_ = 0;
    ProcessCost main_cost_;
    ProcessCost secondary_cost_;
    NetLosses main_net_;
    NetLosses secondary_net_;
    netns_test::NetnsPair ns_;
    orvtest::TestServer main_;
    orvtest::TestServer secondary_;
    peers::ConsoleStandin console_;
    std::string error_;
};

}  // namespace

int main(int argc, char** argv) {
    uint64_t large_mib = 2048;
    uint32_t large_files = 256;
    uint32_t many_files = 20000;
    std::string which = "both";
    std::string program;
    std::string logs;
    bool small = false;
    unsigned rest = 60;  // seconds at rest after each sync before its memory is read (0: not read)
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--small") {
            small = true;
        } else if (a == "--large" && i + 1 < argc) {
            std::sscanf(argv[++i], "%" SCNu64 ":%u", &large_mib, &large_files);
        } else if (a == "--many" && i + 1 < argc) {
            many_files = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else if (a == "--shape" && i + 1 < argc) {
            which = argv[++i];
        } else if (a == "--rest" && i + 1 < argc) {
            rest = static_cast<unsigned>(std::atoi(argv[++i]));
        } else if (a == "--logs" && i + 1 < argc) {
            logs = argv[++i];
        } else if (a == "--program" && i + 1 < argc) {
            program = fs::absolute(argv[++i]).string();
        } else {
            std::fprintf(stderr,
                         "usage: %s [--small] [--large MiB:files] [--many files] [--shape large|many|both] "
                         "[--program path] [--rest seconds] [--logs folder]\n",
                         argv[0]);
            return 2;
        }
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "needs root (network namespaces)\n");
        return 2;
    }
    if (small) {
        large_mib /= 8;
        large_files /= 8;
        many_files /= 8;
    }
    std::vector<Shape> shapes;
    if (which != "many") {
        const uint64_t each = (large_mib << 20) / std::max<uint32_t>(large_files, 1);
        shapes.push_back({"large", 86001, large_files, each, each});
    }
    if (which != "large") shapes.push_back({"many", 86002, many_files, 1024, 31 * 1024});

    Bench bench(program);
    if (!bench.prepare(shapes) || !bench.start()) {
        std::fprintf(stderr, "%s\n", bench.error().c_str());
        bench.stop(logs);
        return 1;
    }
    // "ours" runs from the console's request; the update queue's timer takes up to 5 s of it
    // before the task starts ("queue"), so the last column leaves that wait out.
    std::printf("%-7s %7s %7s %8s %8s %11s %8s %11s %10s %11s %13s\n", "package", "ours s", "queue s", "blocks s",
                "copy s", "copy+sync s", "rsync s", "rsync+sync", "ours/copy+", "ours/rsync+",
                "(ours-queue)/rsync+");
    int failures = 0;
    // A secondary gives back what a sync took once it ends: its memory at rest before the first
    // sync beside its memory `rest` seconds after each one (the main server keeps its upload
    // cache).
    const auto [main_start_kib, secondary_start_kib] = bench.resident();
    for (const Shape& shape : shapes) {
        const CopyTimes anchor = bench.copy(shape);
        const CopyTimes rsync = bench.rsync(shape);
        bool ok = false;
        const double ours = bench.sync(shape, ok);
        const double blocks = bench.block_phase(shape);
        const double queue = bench.queue_wait(shape);
        if (!ok || !anchor.ok || (rsync.copy >= 0 && !rsync.ok)) ++failures;
        const double against_rsync = rsync.copy > 0 ? ours / rsync.with_sync : -1.0;
        const double work_against_rsync = rsync.copy > 0 && queue >= 0 ? (ours - queue) / rsync.with_sync : -1.0;
        std::printf("%-7s %7.2f %7.2f %8.2f %8.2f %11.2f %8.2f %11.2f %10.2f %11.2f %13.2f%s%s%s\n",
                    shape.name.c_str(), ours, queue, blocks, anchor.copy, anchor.with_sync, rsync.copy,
                    rsync.with_sync, ours / anchor.with_sync, against_rsync, work_against_rsync,
                    ok ? "" : "  (sync NOT equal)", anchor.ok ? "" : "  (copy failed)",
                    rsync.copy < 0 ? "  (no rsync)" : rsync.ok ? "" : "  (rsync failed)");
        // Page faults show memory that is handed back to the system and taken again per block.
        std::printf("        preparation (index answer and comparison) %.2f s\n", bench.preparation(shape));
        std::printf("        during the sync: main %.2f CPU s, %" PRIu64 " page faults; secondary %.2f CPU s, %" PRIu64
                    " page faults\n",
                    bench.main_cost().cpu_seconds, bench.main_cost().minor_faults, bench.secondary_cost().cpu_seconds,
                    bench.secondary_cost().minor_faults);
        std::printf("        TCP during the sync: main %" PRIu64 " segments sent again, %" PRIu64
                    " time-outs; secondary %" PRIu64 ", %" PRIu64 "; packets dropped %" PRIu64 ", %" PRIu64 "\n",
                    bench.main_net().retransmitted, bench.main_net().timeouts, bench.secondary_net().retransmitted,
                    bench.secondary_net().timeouts, bench.main_net().dropped, bench.secondary_net().dropped);
        std::fflush(stdout);
        if (rest > 0) {
            const auto [main_end_kib, secondary_end_kib] = bench.resident();
            std::this_thread::sleep_for(std::chrono::seconds(rest));
            const auto [main_rest_kib, secondary_rest_kib] = bench.resident();
            std::printf("        resident MB: secondary %.1f before the first sync, %.1f at the end, %.1f %u s later"
                        " (%+.1f); main %.1f, %.1f, %.1f\n",
                        secondary_start_kib / 1024.0, secondary_end_kib / 1024.0, secondary_rest_kib / 1024.0, rest,
                        (static_cast<double>(secondary_rest_kib) - static_cast<double>(secondary_start_kib)) / 1024.0,
                        main_start_kib / 1024.0, main_end_kib / 1024.0, main_rest_kib / 1024.0);
            std::fflush(stdout);
        }
    }
    bench.stop(logs);
    return failures == 0 ? 0 : 1;
}
