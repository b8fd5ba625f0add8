#pragma once
// The main thread's wait for a stop (SIGINT, SIGTERM, SIGHUP), with the once-a-second
// heartbeat: READY=1 to systemd when the loop starts, then WATCHDOG=1 and a touch of the
// heartbeat file about once a second until a stop is requested. Main thread.
#include <string>

namespace orvandel {

// `folder` holds the heartbeat file, `exe_name` names the heartbeat ("Global\<name>.evt", the
// name in lower case). Returns when a stop was requested, or at once when the heartbeat file
// cannot be made (the server then shuts down).
void run_until_stopped(const std::string& folder, const std::string& exe_name);

}  // namespace orvandel
