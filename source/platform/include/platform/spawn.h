#pragma once
// Starting a program or script in place of ShellExecuteA: the file itself, without a shell, in a
// session of its own (it outlives this server, as a restart script must), with default signal
// handling and an empty signal mask. Descriptors of this process are close-on-exec and are not
// inherited.
// Success is reported honestly: a file that cannot be run (missing, not executable, exec
// failure, a working folder that cannot be entered) returns false with the reason. The caller
// may wait for *pid (waitpid) or leave it.
// Any thread.
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// file: native path of the program; args: the arguments after argv[0] (which is file).
// working_folder: where the program starts (empty: this process's current folder).
bool spawn_detached(const std::string& file, const std::vector<std::string>& args, pid_t* pid = nullptr,
                    std::string* reason = nullptr, const std::string& working_folder = {});

// The soft descriptor limit the programs started from here begin with (never above the hard
// limit). A server that raised its own soft limit for thousands of links gives the programs it
// starts the one it was started with, as they would have had from its parent. 0 (the default):
// they keep this process's. Any thread.
void set_started_programs_descriptor_limit(rlim_t soft);

}  // namespace platform
