#pragma once
// Ending the processes that run from a folder (a package's folder, before its files are
// replaced). Any thread.
#include <string>

namespace base {

// Ends (SIGKILL) every process whose executable lies directly in the native folder, compared as
// same_folder_path does; this process is never ended. Returns how many were signalled.
// A Windows-form folder is turned native by platform::DriveMap::to_native first.
int terminate_processes_in_folder(const std::string& native_folder);

}  // namespace base
