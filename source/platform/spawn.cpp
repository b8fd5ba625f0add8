#include "platform/spawn.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

bool spawn_detached(const std::string& file, const std::vector<std::string>& args, pid_t* pid,
                    std::string* reason, const std::string& working_folder) {
    if (file.empty() || file.find('\0') != std::string::npos) {
        if (reason) *reason = "bad file name";
        return false;
    }
    if (::access(file.c_str(), X_OK) != 0) {
        if (reason) *reason = "cannot run " + file + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(file);
    for (auto& arg : args) storage.push_back(arg);
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    pid_t child = -1;
    // glibc reports a failed exec (and a failed chdir) as the result of posix_spawn itself.
    int rc = ::posix_spawn(&child, file.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (reason) *reason = "cannot start " + file + ": " + std::strerror(rc);
        return false;
    }
    if (pid) *pid = child;
    return true;
}

}  // namespace platform
