#include "common/ServerDrivePaths.h"

#include <algorithm>

#include "platform/drive_map.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace lumisk::common {

std::string windows_path_of(platform::DriveMap& drives, const std::string& native_path) {
    // A '\\' inside a Linux name, or a step up, would give a Windows path naming something else.
    if (native_path.find('\\') != std::string::npos || native_path.find("/../") != std::string::npos ||
        native_path.ends_with("/..")) {
        return {};
    }
    std::string folder = native_path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The longest drive folder that holds the pick wins (one drive's folder may lie in another's).
    std::string best_root;
    char best_letter = 0;
    for (char letter : drives.present_letters()) {
        std::string root;
        if (!drives.drive_root(letter, &root)) continue;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        // A drive mapped to "/" holds every absolute path.
        const bool inside = folder == root || (root == "/" && folder.starts_with('/')) ||
                            (folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
                             folder[root.size()] == '/');
        if (inside && root.size() > best_root.size()) {
            best_root = root;
            best_letter = letter;
        }
    }
    if (best_letter == 0) return {};
    // The names on disk are UTF-8; the server's form is GBK, and '/' is never part of a character.
    std::string rest, reason;
    if (!platform::gbk_of_native(folder.substr(best_root.size()), &rest, &reason)) {
        USTD_LOG(ustd::log::kWarning, "folder %s refused: %s", platform::escaped_name(native_path).c_str(), reason.c_str());
        return {};
    }
    std::replace(rest.begin(), rest.end(), '/', '\\');
    if (!rest.empty() && rest.front() == '\\') rest.erase(0, 1);
    return std::string(1, best_letter) + ":\\" + rest;
}

std::string windows_folder_of(platform::DriveMap& drives, const std::string& native_folder) {
    std::string out = windows_path_of(drives, native_folder);
    if (!out.empty() && out.back() != '\\') out += '\\';
    return out;
}

}  // namespace lumisk::common
