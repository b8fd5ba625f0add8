#pragma once
// The entries of a native folder with their names in the system's GBK form: the counterpart of
// DriveMap::to_native for everything that reads a folder and names what it found on the wire,
// in an index or in the database. Every entry carries both names; a name on disk that does not
// convert (native_name.h) is not listed but handed back in `refused`, for the caller to log
// with escaped_name and leave alone. "." and ".." are never listed.
// Reads the disk; any thread.
#include <string>
#include <vector>

namespace platform {

struct FolderEntry {
    enum class Kind { kFile, kFolder, kLink, kOther };
    std::string name;    // GBK, as the system names it
    std::string native;  // the name on disk
    Kind kind = Kind::kOther;  // by lstat: a link is never looked through
};

struct FolderListing {
    std::vector<FolderEntry> entries;  // in the order the file system lists them
    std::vector<std::string> refused;  // names on disk that have no GBK form
};

// False with the reason when the folder cannot be opened.
bool list_folder(const std::string& native_folder, FolderListing* out, std::string* reason = nullptr);

}  // namespace platform
