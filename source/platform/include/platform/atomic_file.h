#pragma once
// Whole-file replacement that a crash or a failed write never leaves half done.
//
// The bytes go to a temporary file beside the target, are flushed to disk, and only then is the
// temporary renamed over the target; on any failure the temporary is removed and the target keeps
// its old content. Any thread; callers serialise writers of one path themselves.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One write(2)-like step; tests hand in one that fails after some bytes.
using WriteStep = std::function<ssize_t(int fd, const void* data, size_t length)>;

struct ReplaceOptions {
    // Mode of a file that did not exist yet; an existing file keeps its own mode, owner and group.
    mode_t new_file_mode = 0644;
    // Make a kept mode writable by its owner (the old file was read-only).
    bool clear_read_only = false;
    // Flush file and folder to disk before returning.
    bool sync = true;
    WriteStep write_step;  // empty: write(2)
};

// Replaces (or creates) the file at path with data. A symbolic link at path is followed, so
// the file it names is replaced. An existing file's owner, group and mode stay as they were; one
// whose owner or group this process may not give (not root) is not replaced. false with the
// reason on failure.
bool replace_file(const std::string& path, std::string_view data, const ReplaceOptions& options,
                  std::string* reason = nullptr);

// A mkstemp pattern in the target's folder: "<target>.tmp.XXXXXX", or "<folder>/.tmp.XXXXXX" when
// the longer name would exceed the file system's name limit.
std::string temp_pattern_beside(const std::string& target);

// Reads a whole regular file of at most max_bytes. nullopt when it is missing, unreadable, not
// a regular file or too large; *missing tells the first case apart from the others.
std::optional<std::string> read_file(const std::string& path, size_t max_bytes, bool* missing = nullptr);

}  // namespace platform
