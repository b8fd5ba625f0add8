#pragma once
// The package folder of a download as the comparison cleans it: lists what the new index does
// not name and deletes it, never outside the folder. A folder that is a drive's root, the root
// of the file system, or holds the program's or the working folder is never cleaned, whatever a
// stored path says, nor what another package uses inside it. Download task thread.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/path_guard.h"

namespace down {

// A folder (Windows form) that another package uses, and how it lies against the folder asked for.
struct OtherPackageFolder {
    uint32_t pkg_id = 0;
    std::string pkg_name;
    std::string folder;
    platform::FolderRelation relation = platform::FolderRelation::kSame;
};
// The folders of packages other than pkg_id that are windows_folder, hold it or lie inside it
// (the data cache's package list and local sync records). Any thread.
using OtherPackagesHook =
    std::function<std::vector<OtherPackageFolder>(uint32_t pkg_id, const std::string& windows_folder)>;

class PackageFolder {
public:
    struct Entry {
        std::string path;  // native, inside the folder
        bool is_folder = false;
    };

    // native_folder: the package folder on this machine; drive_root: the native root of its drive.
    PackageFolder(std::string native_folder, std::string drive_root = {});

    // The key a name of the index is compared by: no leading '\', ASCII lower case.
    static std::string key_of(const std::string& index_name);

    bool safe_to_clean() const;
    // windows_folder: the package folder in its stored form; kept: folders other packages use
    // inside it (Windows form). Those stay with all they hold, resume files too, and so do the
    // folders on the way to them.
    void keep_folders(std::string windows_folder, std::vector<std::string> kept);
    // Entries the index does not name (children before their folder); resume files (".nm!",
    // ".nm#") go to resume_files instead; the index file itself is never listed.
    std::vector<Entry> collect(const std::set<std::string>& names,
                               std::vector<std::string>& resume_files) const;
    // Deletes an entry (a folder with its contents); false when it stays.
    bool remove(const Entry& entry) const;
    static bool remove_file(const std::string& path);

private:
    // Where an entry found below the folder lies against the kept folders.
    platform::KeptPlace place_of(const std::string& native_path) const;

    std::string folder_;
    std::string drive_root_;
    std::string windows_folder_;
    std::vector<std::string> kept_;
};

}  // namespace down
