#pragma once
// The console's check of the server installation on its machine, before the log-in: when the
// server's ini in the three-level-update folder says main server ("Type" 1) and names an
// address that is not one of this machine's (MainServerIp, LocalServerIp, every "ServerIP"
// key of disklesscfg.ini), the fix-up program is started and the console ends. Main thread.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace lumisk::app {

struct StartCheckVerdict {
    bool pass = true;
    std::string foreign_address;  // the first address that is not this machine's
};

// folder: the three-level-update folder; local_ips: this machine's IPv4 addresses (dotted).
StartCheckVerdict CheckUpdateFolder(const std::string& folder, const std::vector<std::string>& local_ips);

// The whole check: pass → 0 (go on); foreign address → logged, fix_up started without
// arguments in the folder, and the exit status the console ends with: 0 when the program started,
// 1 when it could not (the reason goes to show_error first).
struct StartCheckOutcome {
    bool go_on = true;
    int exit_status = 0;
};
StartCheckOutcome RunStartCheck(const std::string& folder, const std::string& fix_up_program,
                                const std::vector<std::string>& local_ips,
                                const std::function<void(const std::string& reason)>& show_error,
                                pid_t* started = nullptr);

}  // namespace lumisk::app
