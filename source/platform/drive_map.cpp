/*
 * Translates drive letters and Windows-form paths into native folders and paths. The ini section
 * is loaded into a letter table, and drive_root consults that table first, then falls back to a
 * folder under the working folder. Path conversion and free-space queries both go through
 * drive_root, so they share its checks and its creation of default folders. One mutex guards the
 * table and the creatable letters, while the two folder strings are not changed after
 * construction.
 */
#include "platform/drive_map.h"

#include <filesystem>
#include <memory>

#include "base/module_path.h"
#include "platform/ini_file.h"
#include "platform/native_name.h"
#include "platform/path_guard.h"

namespace platform {
namespace {

// Settings for the shared map, kept apart from it so they can be given before it exists. Once set
// is true, the values are final.
struct InstanceConfig {
    std::mutex mutex;
    std::string working_folder;
    std::string ini_path;
    bool set = false;
};

InstanceConfig& instance_config() {
    static InstanceConfig config;
    return config;
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

DriveMap::DriveMap(std::string working_folder, std::string ini_path)
    : working_folder_(std::move(working_folder)), ini_path_(std::move(ini_path)) {
    reload();
}

DriveMap& DriveMap::instance() {
    // The static initialiser runs once even when threads race here. The map is never deleted, so
    // it stays usable while other statics are destroyed at exit.
    static DriveMap* map = [] {
        InstanceConfig& config = instance_config();
        std::lock_guard<std::mutex> guard(config.mutex);
        if (!config.set) {
            config.working_folder = base::get_module_dir();
            config.ini_path = config.working_folder + "/orvandel.ini";
        }
        // Also closes the door on configure_instance, which from now on returns without changing
        // anything.
        config.set = true;
        return new DriveMap(config.working_folder, config.ini_path);
    }();
    return *map;
}

void DriveMap::configure_instance(std::string working_folder, std::string ini_path) {
    InstanceConfig& config = instance_config();
    std::lock_guard<std::mutex> guard(config.mutex);
    if (config.set) return;
    config.working_folder = std::move(working_folder);
    config.ini_path = std::move(ini_path);
    config.set = true;
}

void DriveMap::reload() {
    std::map<char, std::string> configured;
    std::vector<char> order;
    // The file is read before the mutex is taken, so lookups never wait for this read and see
    // either the old table or the new one.
    for (auto& [key, value] : ini::read_section(ini_path_, "Drives")) {
        if (key.size() != 1) continue;
        char letter = upper(key[0]);
        // The first entry for a letter wins: with "d" and then "D" in the section, the second is
        // ignored.
        if (letter < 'A' || letter > 'Z' || configured.count(letter)) continue;
        configured[letter] = value;
        order.push_back(letter);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    configured_ = std::move(configured);
    order_ = std::move(order);
}

bool DriveMap::drive_root(char letter, std::string* root, std::string* reason) {
    letter = upper(letter);
    if (letter < 'A' || letter > 'Z') {
        if (reason) *reason = "not a drive letter";
        return false;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = configured_.find(letter);
    // A configured letter never falls back to the default folder: a bad value is an error,
    // reported at lookup rather than when the ini is loaded.
    if (it != configured_.end()) {
        std::string value = it->second;
        if (value.empty() || value[0] != '/' || value.find('\0') != std::string::npos) {
            if (reason)
                *reason = std::string("drive ") + letter + " is mapped to a path that is not absolute";
            return false;
        }
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        *root = value;
        return true;
    }
    // Trailing slashes are cut before joining, so "/srv/app/" and letter D give
    // "/srv/app/drives/D".
    std::string folder = working_folder_;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += "/drives/";
    folder += letter;
    std::error_code ec;
    // The disk is consulted only for a letter outside the limit, whose folder is accepted if it
    // already exists.
    if (creatable_limited_ && creatable_.find(letter) == std::string::npos &&
        !std::filesystem::is_directory(folder, ec)) {
        if (reason) *reason = std::string("drive ") + letter + " is not a game disk of this server";
        return false;
    }
    // An existing folder is no error here, so repeated lookups succeed.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        if (reason) *reason = "cannot create " + log_name(folder) + ": " + ec.message();
        return false;
    }
    *root = folder;
    return true;
}

bool DriveMap::to_native(std::string_view windows_path, std::string* native, std::string* reason) {
    WindowsPath parsed;
    if (!parse_windows_path(windows_path, false, &parsed, reason)) return false;
    if (parsed.drive == 0) {
        if (reason) *reason = "path has no drive";
        return false;
    }
    std::string out;
    // This can create the drive's default folder, so even a pure path conversion may touch the
    // disk.
    if (!drive_root(parsed.drive, &out, reason)) return false;
    for (auto& part : parsed.parts) {
        std::string name;
        if (!native_of_gbk(part, &name, reason)) return false;
        // A drive mapped to "/" already ends in a slash, and adding another would give "//Games".
        if (out.back() != '/') out += '/';
        out += name;
    }
    *native = std::move(out);
    return true;
}

bool DriveMap::free_space(char letter, DiskSpace* out, std::string* reason) {
    std::string root;
    if (!drive_root(letter, &root, reason)) return false;
    return disk_space(root, out, reason);
}

void DriveMap::set_creatable_letters(const std::string& letters) {
    std::string upper_letters;
    for (char c : letters) {
        const char u = upper(c);
        if (u >= 'A' && u <= 'Z' && upper_letters.find(u) == std::string::npos) upper_letters.push_back(u);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // Each call replaces the earlier list. An empty list still switches the limit on, so no new
    // default folder is created for any letter.
    creatable_limited_ = true;
    creatable_ = std::move(upper_letters);
}

std::vector<char> DriveMap::configured_letters() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return order_;
}

std::vector<char> DriveMap::present_letters() const {
    std::vector<char> letters;
    std::string folder = working_folder_;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += "/drives/";
    std::lock_guard<std::mutex> guard(mutex_);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::error_code ec;
        // A configured letter is listed without checking that its folder exists; only the default
        // folders are looked up on disk.
        if (configured_.count(letter) || std::filesystem::is_directory(folder + letter, ec)) letters.push_back(letter);
    }
    return letters;
}

}  // namespace platform
