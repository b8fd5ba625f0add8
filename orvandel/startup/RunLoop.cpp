#include "startup/RunLoop.h"

#include <mutex>

#include "base/stop_flag.h"
#include "base/string_util.h"
#include "platform/heartbeat.h"
#include "platform/stop_signal.h"
#include "ustd/log.h"

namespace orvandel {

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
}

}  // namespace orvandel
