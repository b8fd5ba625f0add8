#pragma once
// The package folder of a download as the comparison cleans it: lists what the new index does
// not name and deletes it, never outside the folder. A folder that is a drive's root, the root
// of the file system, or holds the program's or the working folder is never cleaned, whatever a
// stored path says. Download task thread.
#include <set>
#include <string>
#include <vector>

namespace down {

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
    // Entries the index does not name (children before their folder); resume files (".nm!",
    // ".nm#") go to resume_files instead; the index file itself is never listed.
    std::vector<Entry> collect(const std::set<std::string>& names,
                               std::vector<std::string>& resume_files) const;
    // Deletes an entry (a folder with its contents); false when it stays.
    bool remove(const Entry& entry) const;
    static bool remove_file(const std::string& path);

private:
    std::string folder_;
    std::string drive_root_;
};

}  // namespace down
