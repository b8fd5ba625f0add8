/*
 * Lists one folder, giving each entry its GBK name, its disk name and its kind. Names are
 * converted first: those that fail go to the refused list without a look at their kind, the rest
 * are classified by lstat.
 */
#include "platform/folder_listing.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>

#include "platform/native_name.h"

namespace platform {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

FolderEntry::Kind kind_of(const std::string& path) {
    struct stat st {};
    // An entry can vanish between being listed and being examined; it then stays in the listing as
    // kOther.
    if (::lstat(path.c_str(), &st) != 0) return FolderEntry::Kind::kOther;
    if (S_ISLNK(st.st_mode)) return FolderEntry::Kind::kLink;
    if (S_ISDIR(st.st_mode)) return FolderEntry::Kind::kFolder;
    if (S_ISREG(st.st_mode)) return FolderEntry::Kind::kFile;
    return FolderEntry::Kind::kOther;
}

}  // namespace

bool list_folder(const std::string& native_folder, FolderListing* out, std::string* reason) {
    *out = FolderListing{};
    // The smart pointer closes the folder on every way out.
    std::unique_ptr<DIR, DirCloser> dir(::opendir(native_folder.c_str()));
    if (!dir) {
        if (reason) *reason = std::string("cannot open folder: ") + ::strerror(errno);
        return false;
    }
    const std::string prefix = (!native_folder.empty() && native_folder.back() == '/') ? native_folder : native_folder + "/";
    while (const dirent* item = ::readdir(dir.get())) {
        // Copied because the next readdir call may overwrite the entry.
        const std::string native = item->d_name;
        if (native == "." || native == "..") continue;
        FolderEntry entry;
        if (!gbk_of_native(native, &entry.name)) {
            out->refused.push_back(native);
            continue;
        }
        entry.native = native;
        entry.kind = kind_of(prefix + native);
        out->entries.push_back(std::move(entry));
    }
    return true;
}

}  // namespace platform
