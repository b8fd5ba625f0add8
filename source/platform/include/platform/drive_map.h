#pragma once
// Drive letters on Linux.
//
// Stored and sent paths keep their drive letters ("D:\Games\x"): the client PCs are Windows and
// peers rely on them. For file I/O a drive letter maps to a native folder: the ini section
// `Drives` of orvandel.ini (key = letter, value = absolute native folder, e.g. D=/srv/cafe/D),
// or by default <working folder>/drives/<letter>, created on demand. All conversion of
// Windows-form paths to native ones goes through to_native, which also turns the GBK names of
// the system into the UTF-8 names of the disk; folder_listing.h turns them back. Paths from outside are confined
// first (path_guard.h); to_native still refuses "..", NUL, ':' in names, UNC and drive-relative
// paths, so even a stored path cannot leave its drive's folder.
// Thread-safe: the map is read once (reload() re-reads it); any thread.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk_space.h"

namespace platform {

class DriveMap {
public:
    // working_folder holds the default drives/<letter>; ini_path is orvandel.ini.
    DriveMap(std::string working_folder, std::string ini_path);

    // The process-wide map: the program's folder and orvandel.ini in it, unless
    // configure_instance ran before the first call. Any thread.
    static DriveMap& instance();
    // Sets the folders of the process-wide map; takes effect only before instance() first runs.
    static void configure_instance(std::string working_folder, std::string ini_path);

    // Re-reads the `Drives` section.
    void reload();

    // Native folder of a drive letter (either case). The default folder is created when
    // missing; a configured folder must be an absolute path (it is not created).
    bool drive_root(char letter, std::string* root, std::string* reason = nullptr);

    // "D:\Games\x" (or "d:/Games/x") -> "<root of D>/Games/x"; "D:" or "D:\" -> the root.
    // Names turn from GBK into the UTF-8 of the disk (native_name.h); one that does not is refused.
    bool to_native(std::string_view windows_path, std::string* native, std::string* reason = nullptr);

    // Free space of a drive's folder.
    bool free_space(char letter, DiskSpace* out, std::string* reason = nullptr);

    // Letters set in the `Drives` section, upper-case, in file order.
    std::vector<char> configured_letters() const;
    // The drives this server has: the configured letters and those whose default folder
    // exists, upper-case, in letter order. Creates nothing.
    std::vector<char> present_letters() const;

    // Limits the default folders that drive_root creates to these letters (the server's game
    // disks, either case); a missing folder of another letter is refused, an existing one still
    // serves. Until called, every letter's folder is created on demand. Any thread.
    void set_creatable_letters(const std::string& letters);

private:
    std::string working_folder_;
    std::string ini_path_;
    mutable std::mutex mutex_;
    std::map<char, std::string> configured_;  // guarded by mutex_
    std::vector<char> order_;                 // guarded by mutex_
    bool creatable_limited_ = false;          // guarded by mutex_
    std::string creatable_;                   // upper-case letters; guarded by mutex_
};

}  // namespace platform
