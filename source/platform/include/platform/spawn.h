#pragma once
// Starting a program or script in place of ShellExecuteA: posix_spawn of the file itself,
// without a shell, in a session of its own (it outlives this server, as a restart script must),
// with default signal handling and an empty signal mask. Descriptors of this process are
// close-on-exec and are not inherited.
// Success is reported honestly: a file that cannot be run (missing, not executable, exec
// failure) returns false with the reason. The caller may wait for *pid (waitpid) or leave it.
// Any thread.
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// file: native path of the program; args: the arguments after argv[0] (which is file).
// working_folder: where the program starts (empty: this process's current folder).
bool spawn_detached(const std::string& file, const std::vector<std::string>& args, pid_t* pid = nullptr,
                    std::string* reason = nullptr, const std::string& working_folder = {});

}  // namespace platform
