/*
 * Finds and deletes what lies in a package's folder but is not named by its index. collect walks
 * the folder and compares each entry, in the form key_of gives, with the wanted names; place_of
 * takes kept folders out of the walk. remove then deletes one listed entry at a time. Neither of
 * them calls safe_to_clean, so the caller has to ask it first.
 */
#include "down/PackageFolder.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/native_name.h"
#include "ustd/log.h"

namespace down {

namespace fs = std::filesystem;

namespace {

// weakly_canonical resolves links and also accepts a path whose last parts do not exist; an error
// gives an empty path.
fs::path canonical_or_empty(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(p, ec);
    return ec ? fs::path() : out;
}

// a is b or holds b.
bool contains(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return false;
    // Compares whole path components, so /srv/game does not hold /srv/game2.
    auto ai = a.begin(), bi = b.begin();
    for (; ai != a.end(); ++ai, ++bi) {
        if (ai->empty()) continue;  // a trailing separator
        if (bi == b.end() || *ai != *bi) return false;
    }
    return true;
}

fs::path program_folder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

PackageFolder::PackageFolder(std::string native_folder, std::string drive_root)
    : folder_(std::move(native_folder)), drive_root_(std::move(drive_root)) {}

// Turns "\Data/Map.TXT" into "data\map.txt". Bytes are folded one by one, so a letter that is the
// second byte of a GBK character changes as well; both sides of a comparison must therefore go
// through here.
std::string PackageFolder::key_of(const std::string& index_name) {
    std::string key = index_name;
    while (!key.empty() && key.front() == '\\') key.erase(key.begin());
    for (char& c : key) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// Refuses an empty or unresolvable folder, a file system root, the drive root, and a folder that
// is or holds the program's folder or the working directory. A package folder beneath the
// program's folder is allowed.
bool PackageFolder::safe_to_clean() const {
    if (folder_.empty()) return false;
    const fs::path folder = canonical_or_empty(folder_);
    if (folder.empty() || folder == folder.root_path()) return false;
    if (!drive_root_.empty() && folder == canonical_or_empty(drive_root_)) return false;
    std::error_code ec;
    if (contains(folder, canonical_or_empty(program_folder()))) return false;
    if (contains(folder, canonical_or_empty(fs::current_path(ec)))) return false;
    return true;
}

void PackageFolder::keep_folders(std::string windows_folder, std::vector<std::string> kept) {
    windows_folder_ = std::move(windows_folder);
    kept_ = std::move(kept);
}

// Maps a native path to its Windows form for the comparison: with folder_ /srv/d/game and
// windows_folder_ D:\game, /srv/d/game/a/b becomes D:\game\a\b. Without kept folders every path is
// free.
platform::KeptPlace PackageFolder::place_of(const std::string& native_path) const {
    if (kept_.empty()) return platform::KeptPlace::kFree;
    std::error_code ec;
    const std::string native_rel = fs::relative(native_path, folder_, ec).generic_string();
    std::string rel;
    // A name without a GBK form is no package's folder (collect keeps it anyway).
    if (ec || !platform::gbk_of_native(native_rel, &rel)) return platform::KeptPlace::kFree;
    std::replace(rel.begin(), rel.end(), '/', '\\');  // '/' is never a GBK trail byte
    return platform::place_among_kept(windows_folder_ + "\\" + rel, kept_);
}

// The names must already be in key_of's form, or their files would be listed for deletion.
std::vector<PackageFolder::Entry> PackageFolder::collect(const std::set<std::string>& names,
                                                         std::vector<std::string>& resume_files) const {
    std::vector<Entry> out;
    // An index may name a file without its folders: a folder that holds a named entry stays.
    std::set<std::string> holding;
    for (const auto& name : names) {
        // The name data\maps\a.map adds data and data\maps.
        for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1)) {
            holding.insert(name.substr(0, at));
        }
    }
    std::error_code ec;
    const fs::path root(folder_);
    std::vector<fs::path> found;
    // Links to folders are not followed, so what they point to is not listed.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const platform::KeptPlace place = place_of(it->path().string());
        // Nothing below a kept folder is visited at all.
        if (place == platform::KeptPlace::kKept) it.disable_recursion_pending();
        if (place != platform::KeptPlace::kFree) continue;  // what a folder on the way holds is listed
        found.push_back(it->path());
    }
    // Deeper paths first, so children are listed before their folder.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        // The number of components is the depth; equal depths are sorted by path, which makes the
        // order repeatable.
        const auto da = std::distance(a.begin(), a.end()), db = std::distance(b.begin(), b.end());
        return da != db ? da > db : a < b;
    });
    for (const auto& p : found) {
        const std::string native_rel = fs::relative(p, root, ec).generic_string();
        if (ec || native_rel.empty() || native_rel.rfind("..", 0) == 0) continue;
        // The index names entries in GBK; a name on disk that has none is no entry of it, but
        // neither is it deleted on a guess.
        std::string rel;
        if (!platform::gbk_of_native(native_rel, &rel)) {
            USTD_LOG(ustd::log::kWarning, "down file log: keeps %s: the name has no GBK form",
                     platform::escaped_name(p.string()).c_str());
            continue;
        }
        if (rel.find("cyqndspkg.idx") != std::string::npos) continue;
        const std::string key = key_of(rel);
        // Tested before the names, so such a file goes to resume_files and not to the result, even
        // when the index names it.
        if (rel.find(".nm!") != std::string::npos || rel.find(".nm#") != std::string::npos) {
            resume_files.push_back(p.string());
            continue;
        }
        if (names.count(key) != 0) continue;
        // symlink_status looks at the link itself, so a link to a folder counts as a file and only
        // the link is removed.
        const bool is_folder = fs::is_directory(fs::symlink_status(p, ec));
        if (is_folder && holding.count(key) != 0) continue;
        out.push_back({p.string(), is_folder});
    }
    return out;
}

bool PackageFolder::remove(const Entry& entry) const {
    std::error_code ec;
    if (entry.is_folder) {
        fs::remove_all(entry.path, ec);
    } else {
        fs::remove(entry.path, ec);
    }
    // An entry that is already gone counts as deleted, since the folder above it may have been
    // removed before.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        USTD_LOG(ustd::log::kInfo, "down file log: delete local file:%s, %u",
                 platform::log_name(entry.path).c_str(), static_cast<unsigned>(ec.value()));
        return false;
    }
    return true;
}

bool PackageFolder::remove_file(const std::string& path) {
    std::error_code ec;
    // A missing file is a success. A link whose target is gone still exists here and is deleted.
    if (!fs::exists(fs::symlink_status(path, ec))) return true;
    return PackageFolder(fs::path(path).parent_path().string()).remove({path, false});
}

}  // namespace down
