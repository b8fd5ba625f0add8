#pragma once
// What the benches that run servers or clients as processes of their own share: starting a
// program, the CPU time and page faults of another process, and the load of the machine.
#include <spawn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Starts args[0] (a path) with args; its standard output and input are stdout_fd and stdin_fd when
// given (open them close-on-exec: the program gets only these). -1 when it could not be started.
inline pid_t spawn(const std::vector<std::string>& args, int stdout_fd = -1, int stdin_fd = -1) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The fields of /proc/<pid>/stat after the process's name, which may hold spaces: the first is
// field 3 (the state). Empty when the process cannot be read.
inline std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) return {};
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// Field n (as numbered in proc(5)) of those fields, or 0.
inline uint64_t stat_field(const std::vector<std::string>& fields, size_t n) {
    return n >= 3 && n - 3 < fields.size() ? std::strtoull(fields[n - 3].c_str(), nullptr, 10) : 0;
}

// CPU seconds of a process, with those of the children it has waited for (a server that forks a
// process per client and reaps it is charged for them): utime, stime, cutime and cstime.
inline double process_cpu_seconds(pid_t pid) {
    const std::vector<std::string> fields = stat_fields(pid);
    uint64_t ticks = 0;
    for (size_t n = 14; n <= 17; ++n) ticks += stat_field(fields, n);
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Minor page faults of a process so far (minflt): pages it touched that were not mapped yet.
inline uint64_t minor_page_faults(pid_t pid) { return stat_field(stat_fields(pid), 10); }

// The resident memory of a process (rss, in KiB).
inline uint64_t resident_kib(pid_t pid) {
    return stat_field(stat_fields(pid), 24) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// Context switches of every thread of a process so far (voluntary and not).
inline uint64_t context_switches(pid_t pid) {
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
            }
        }
    }
    return total;
}

// The load average of the last minute (/proc/loadavg).
inline double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

}  // namespace bench
