// An idle server: the real program started as `scripts/run` starts it (the default configuration
// beside it, a main server, nothing connected), in a temporary folder and a network namespace of
// its own (only loopback exists there, so its default ports meet nobody's). Once it is ready and
// has settled, its threads' context switches and its CPU time are read at the start and the end
// of a window; every time a thread goes to sleep (a voluntary switch) is one wake-up. Printed per thread name (with
// how many threads share it) and in total, beside the anchor: a plain process blocked in a sleep
// over the same window, which shows what the measurement itself reads when nothing wakes.
// Given several programs (say a build before and after a change), each runs in turn.
// Usage (as root, for the namespace):
//   idle_server_bench [window seconds=30] [settle seconds=5] [programs...]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "orvandel/server_net.h"
#include "orvandel/server_process.h"
#include "server_folder.h"

namespace {

struct ThreadSample {
    std::string name;
    uint64_t switches = 0;
};

std::string read_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Every thread of the process: its name and its voluntary context switches so far (each one a
// going to sleep, so each one a wake-up; the others are preemptions on a busy machine).
std::map<int, ThreadSample> sample_threads(pid_t pid) {
    std::map<int, ThreadSample> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ThreadSample s;
        s.name = read_line(task.path() / "comm");
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                s.switches += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
            }
        }
        out[std::atoi(task.path().filename().c_str())] = s;
    }
    return out;
}

struct Window {
    double seconds = 0;
    double cpu_seconds = 0;
    // Per thread name: threads, wake-ups in the window.
    std::map<std::string, std::pair<int, uint64_t>> by_name;
    uint64_t total = 0;
};

// Samples the process at both ends of `seconds`; threads that came or went count from 0.
Window measure(pid_t pid, int seconds) {
    Window w;
    const auto before = sample_threads(pid);
    const double cpu0 = bench::process_cpu_seconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto after = sample_threads(pid);
    w.cpu_seconds = bench::process_cpu_seconds(pid) - cpu0;
    w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (const auto& [tid, s] : after) {
        auto it = before.find(tid);
        const uint64_t d = s.switches - (it != before.end() ? std::min(it->second.switches, s.switches) : 0);
        auto& slot = w.by_name[s.name];
        ++slot.first;
        slot.second += d;
        w.total += d;
    }
    return w;
}

void print_window(const char* what, const Window& w) {
    std::printf("%s: %.1f wake-ups/s, CPU %.3f %% of a core (%.2f s CPU in %.1f s)\n", what, w.total / w.seconds,
                100.0 * w.cpu_seconds / w.seconds, w.cpu_seconds, w.seconds);
    std::vector<std::pair<std::string, std::pair<int, uint64_t>>> rows(w.by_name.begin(), w.by_name.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.second > b.second.second; });
    for (const auto& [name, slot] : rows) {
        std::printf("  %-16s x%-3d %8.2f /s\n", name.c_str(), slot.first, slot.second / w.seconds);
    }
}

using bench_server::output_has;

// A folder with the program and the default configuration beside it, as `scripts/run` lays it.
bool prepare(const std::string& dir, const std::string& program) {
    return bench_server::prepare_default_folder(dir, program);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> numbers;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0]))) {
            numbers.push_back(std::atoi(arg.c_str()));
        } else {
            programs.push_back(arg);
        }
    }
    const int window = numbers.size() > 0 ? std::max(1, numbers[0]) : 30;
    const int settle = numbers.size() > 1 ? std::max(0, numbers[1]) : 5;
    if (programs.empty()) programs.push_back(ORV_SERVER_PROGRAM);
    std::printf("idle server: %d s window after %d s settled; load %.1f\n", window, settle, bench::load_average());
    int failures = 0;
    for (const std::string& program : programs) {
        char pattern[] = "/tmp/idle-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return 1;
        const std::string dir = pattern;
        if (!prepare(dir, program)) {
            std::fprintf(stderr, "cannot lay out %s in %s\n", program.c_str(), dir.c_str());
            return 1;
        }
        orvtest::ServerProcess server;  // in a network namespace of its own, its loopback up
        server.set_before_exec([] { return orvtest::loopback_up(); });
        const std::string out = dir + "/server.out";
        if (!server.start(dir, "", "server.out")) return 1;
        bool ready = false;
        for (int i = 0; i < 120 * 50 && !ready; ++i) {
            ready = output_has(out, "server ready as");
            if (!ready) ::usleep(20 * 1000);
        }
        if (!ready) {
            std::fprintf(stderr, "%s: no ready line; see %s\n", program.c_str(), out.c_str());
            ++failures;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::seconds(settle));
        // The anchor sleeps through the same window, measured the same way.
        const pid_t anchor = bench::spawn({"/bin/sleep", std::to_string(window + 60)});
        Window anchor_window;
        Window server_window;
        std::thread anchor_thread([&] { anchor_window = measure(anchor, window); });
        server_window = measure(server.pid(), window);
        anchor_thread.join();
        if (anchor > 0) {
            ::kill(anchor, SIGKILL);
            ::waitpid(anchor, nullptr, 0);
        }
        std::printf("program %s\n", program.c_str());
        print_window("server", server_window);
        print_window("anchor (a sleeping process)", anchor_window);
        server.signal(SIGTERM);
        int status = 0;
        server.wait_exit(orvtest::kServerStopTimeoutMs, status);
        std::filesystem::remove_all(dir);
    }
    return failures == 0 ? 0 : 1;
}
