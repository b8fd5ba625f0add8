/*
 * Ends every process whose executable lies directly in one folder, judged by comparing the folder
 * of its /proc/<pid>/exe link with the folder asked for.
 */
#include "base/process_util.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/path_util.h"

namespace base {

int terminate_processes_in_folder(const std::string& native_folder) {
    if (native_folder.empty()) return 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    const pid_t self = ::getpid();
    int ended = 0;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Only a fully numeric name is a process: for "self", strtol stops at once and end points
        // to the "s". The caller's own pid is skipped so the sweep cannot end itself.
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        std::string link = std::string("/proc/") + entry->d_name + "/exe";
        char target[PATH_MAX + 1];
        ssize_t n = ::readlink(link.c_str(), target, PATH_MAX);
        if (n <= 0) continue;  // kernel threads, gone, or not ours to look at
        std::string exe(target, static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        // Linux appends this mark once the running file is unlinked: "/srv/a/x (deleted)" becomes
        // "/srv/a/x".
        if (exe.size() > deleted.size() &&
            exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
            exe.resize(exe.size() - deleted.size());
        }
        std::string folder = get_folder_prefix(exe);
        if (!folder.empty() && same_folder_path(folder, native_folder) &&
            ::kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
            // Counts signals accepted, not exits seen.
            ++ended;
        }
    }
    ::closedir(proc);
    return ended;
}

}  // namespace base
