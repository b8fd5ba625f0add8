#include "startup/RunLoop.h"

#include <fstream>
#include <mutex>

#include "base/stop_flag.h"
#include "base/string_util.h"
#include "platform/heartbeat.h"
#include "platform/stop_signal.h"
#include "ustd/log.h"

namespace orvandel {

namespace {

// The name a process runs under (/proc/<pid>/comm); empty when it cannot be read (the process
// ended, or another user's process under a restricted /proc).
std::string process_name(pid_t pid) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}

// Says which signal stopped the server and who sent it, as far as the kernel told.
void log_stop_cause() {
    const platform::StopSignal::Cause cause = platform::StopSignal::instance().cause();
    const char* signal = platform::StopSignal::signal_name(cause.signal);
    if (cause.signal == 0) {
        USTD_LOG(ustd::log::kShutdown, "stop asked by the server itself");
    } else if (!cause.sender_known) {
        USTD_LOG(ustd::log::kShutdown, "stop asked by %s from the kernel (a terminal's interrupt or hang-up)",
                 signal);
    } else if (cause.sender_pid == 0) {
        // The kernel gives pid 0 for a sender this process cannot see: one outside the server's
        // process namespace (a container's host, or a tool run outside the server's sandbox).
        USTD_LOG(ustd::log::kShutdown,
                 "stop asked by %s from a process outside the server's process namespace, user %u", signal,
                 static_cast<unsigned>(cause.sender_uid));
    } else {
        const std::string name = process_name(cause.sender_pid);
        USTD_LOG(ustd::log::kShutdown, "stop asked by %s from process %d (%s), user %u", signal,
                 static_cast<int>(cause.sender_pid), name.empty() ? "name not readable" : name.c_str(),
                 static_cast<unsigned>(cause.sender_uid));
    }
}

}  // namespace

void run_until_stopped(const std::string& folder, const std::string& exe_name) {
    // The handlers go in before the heartbeat exists: a stop from now on is never lost.
    platform::StopSignal::instance().install();

    platform::Heartbeat heartbeat(folder, "Global\\" + base::to_lower(exe_name) + ".evt");
    std::string reason;
    if (!heartbeat.open(&reason)) {
        USTD_LOG(ustd::log::kError, "heartbeat file cannot be created: %s", reason.c_str());
        return;
    }
    // Everything start-up logged is on disk before anyone is told the server is ready.
    ustd::log::flush();
    heartbeat.ready();

    std::mutex mutex;
    std::unique_lock<std::mutex> lock(mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!base::wait_stop_flag(lock, deadline)) {
        heartbeat.beat();
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    log_stop_cause();
}

}  // namespace orvandel
