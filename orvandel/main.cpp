// Orvandel, the bar server.
#include <csignal>
#include <unistd.h>

#include "ustd/log.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_stop_signal(int) { g_stop = 1; }
}  // namespace

int main() {
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    USTD_LOG(ustd::log::kStartup, "Orvandel started");
    while (!g_stop) pause();
    USTD_LOG(ustd::log::kShutdown, "Orvandel stopped");
    return 0;
}
