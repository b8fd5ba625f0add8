#pragma once
// Whole-file reads and writes and folder trees, shared by both programs.
//
// Paths are native ("/srv/cafe/D/Games/x"); a stored Windows-form path is turned into one by
// platform::DriveMap::to_native first. None of these logs or throws; results report failure.
// No state; any thread.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace ustd {

// Creates or replaces the file with the bytes, through a temporary file and a rename, so a
// failed write never replaces a good file; a read-only file is replaced (and made writable by
// its owner). Returns length when every byte was written, else 0 (also 0 for length 0, which
// still creates an empty file).
size_t save_whole_file(const std::string& path, const void* data, size_t length);

// Appends the file's content to out; true when out is not empty afterwards, false when the file
// cannot be opened or read (out keeps what it had).
bool load_whole_file(const std::string& path, std::string& out);

// An existing file or folder (links followed).
bool file_exists(const std::string& path);
// An existing folder (links followed).
bool is_directory(const std::string& path);
// No entry besides "." and ".."; true as well when the folder cannot be listed.
bool is_directory_empty(const std::string& folder);
// Deletes one file (not a folder); true on success.
bool delete_file(const std::string& path);
// Deletes a folder with everything in it, never following links (a link is removed, not its
// target). true when the folder is gone or never was a folder; a failure stops at once and
// leaves what was not yet deleted.
bool delete_directory_tree(const std::string& folder);
// true when the folder exists; else creates it with its missing parents.
bool create_directories(const std::string& folder);
// Copies a folder tree into target (created when missing); files are copied over existing ones,
// links are skipped, single failures are ignored. true when the source could be listed.
bool copy_directory_tree(const std::string& target, const std::string& source);
// Copies one file over an existing target (through a temporary file and a rename, the source's
// mode kept); a read-only target is replaced too. true on success.
bool copy_file(const std::string& source, const std::string& target);

namespace detail {
// save_whole_file with the write step injected: tests prove that a write failing part way
// leaves the old file as it was.
size_t save_whole_file_with(const std::string& path, const void* data, size_t length,
                            const std::function<ssize_t(int, const void*, size_t)>& write_step);
}  // namespace detail

}  // namespace ustd
