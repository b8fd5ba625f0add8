#include "common/ServerDrivePaths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/drive_map.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace lumisk::common {

std::string windows_path_of(platform::DriveMap& drives, const std::string& native_path, std::string* unusable) {
    if (unusable) unusable->clear();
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
        USTD_LOG(ustd::log::kWarning, "folder %s refused: %s", platform::log_name(native_path).c_str(), reason.c_str());
        if (unusable) {
            // The first name below the drive's folder that does not convert.
            const std::string below = folder.substr(best_root.size());
            size_t start = 0;
            while (start <= below.size()) {
                const size_t end = std::min(below.find('/', start), below.size());
                const std::string name = below.substr(start, end - start);
                std::string gbk;
                if (!name.empty() && !platform::gbk_of_native(name, &gbk)) {
                    *unusable = platform::log_name(name);
                    break;
                }
                start = end + 1;
            }
            if (unusable->empty()) *unusable = platform::log_name(below);
        }
        return {};
    }
    std::replace(rest.begin(), rest.end(), '/', '\\');
    if (!rest.empty() && rest.front() == '\\') rest.erase(0, 1);
    return std::string(1, best_letter) + ":\\" + rest;
}

std::string windows_folder_of(platform::DriveMap& drives, const std::string& native_folder, std::string* unusable) {
    std::string out = windows_path_of(drives, native_folder, unusable);
    if (!out.empty() && out.back() != '\\') out += '\\';
    return out;
}

std::string unusable_name_text(const std::string& escaped_name) {
    return "名称“" + escaped_name + "”无法转换为GBK编码，服务器不能使用，请改名后再选择！";
}

std::string server_file_of(platform::DriveMap& drives, const std::string& windows_path) {
    if (windows_path.size() < 2 || windows_path[1] != ':') return {};
    // A letter the server does not have would get its default folder made by to_native.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(windows_path[0])));
    const std::vector<char> letters = drives.present_letters();
    if (std::find(letters.begin(), letters.end(), letter) == letters.end()) return {};
    std::string native;
    struct stat st {};
    if (!drives.to_native(windows_path, &native) || ::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return native;
}

std::string native_path_of(platform::DriveMap& drives, const std::string& windows_path) {
    // Only a drive the server has: the map would create a missing drive's default folder.
    const std::vector<char> letters = drives.present_letters();
    if (windows_path.size() < 2 || windows_path[1] != ':' ||
        std::find(letters.begin(), letters.end(), std::toupper(static_cast<unsigned char>(windows_path[0]))) ==
            letters.end()) {
        return {};
    }
    std::string native;
    return drives.to_native(windows_path, &native) ? native : std::string();
}

std::vector<std::string> drive_folders(platform::DriveMap& drives) {
    std::vector<std::string> folders;
    for (char letter : drives.present_letters()) {
        std::string root;
        if (drives.drive_root(letter, &root)) folders.push_back(root);
    }
    return folders;
}

}  // namespace lumisk::common
