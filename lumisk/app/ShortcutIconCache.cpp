/*
 * Finds, writes and tidies the shortcut icon files below the update folder. The path methods only
 * build names, while replacing and staging both end in write_icon(), which checks the source
 * before it hands icon bytes to WriteIconFile. The constructor sweeps the type folders once, using
 * the process id inside a leftover file's name to tell what an ended console left from what a
 * running one may still need.
 */
#include "app/ShortcutIconCache.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "controls/ExeIconGroup.h"
#include "platform/drive_map.h"
#include "platform/gbk_scan.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace lumisk::app {

namespace fs = std::filesystem;

namespace {

// The sweep appends the result to a string without a null check, so its loop must stay within the
// types named here.
const char* type_folder(uint32_t type) {
    switch (type) {
    case 1: return "PkgClass";
    case 2: return "Pkg";
    case 3: return "Custom";
    case 4: return "SystemTool";
    default: return nullptr;
    }
}

// Reserved word 0, type 1 (icon), at least one image.
bool looks_like_ico(const std::vector<uint8_t>& bytes) {
    // The size test comes first because it guards the indexed reads. The count is stored low byte
    // first: 00 00 01 00 01 00 is the head of a file with one image.
    return bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0 &&
           (bytes[4] != 0 || bytes[5] != 0);
}

bool ends_with(const std::string& name, const std::string& suffix) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether a file the console leaves beside an icon ("<n>.ico.<pid>-<k>.staged",
// "<n>.ico.<pid>.replaced", or without the process id as earlier versions named them) belongs
// to a console that may still run: its process exists.
bool left_by_running_console(const std::string& name, const std::string& suffix) {
    // For "12.ico.4711-2.staged" the tag is "4711-2" and the number must end exactly at the dash,
    // giving 4711. In "12.ico.staged" the tag would start at 7, past the tail at 6, so the name
    // has no process id and counts as abandoned.
    const size_t ico = name.find(".ico.");
    const size_t tail = name.size() - suffix.size();  // the caller checked the suffix
    if (ico == std::string::npos || ico + 5 > tail) return false;
    const std::string tag = name.substr(ico + 5, tail - (ico + 5));
    const size_t dash = suffix == ".staged" ? tag.find('-') : tag.size();
    if (dash == std::string::npos || dash == 0) return false;
    char* end = nullptr;
    const long pid = std::strtol(tag.c_str(), &end, 10);
    if (end != tag.c_str() + dash || pid <= 0) return false;
    if (pid == ::getpid()) return true;
    // Signal 0 delivers nothing and only tests for the process. Any error but ESRCH, such as EPERM
    // for another user's process, counts as running. So does an id since reused by another
    // program; the file then waits for a later sweep.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// A console that ended while it placed icons for a list left the icon a placed one replaced:
// the icon in place stays (the list that carried it may have left); where none took its place,
// the set-aside one goes back.
void settle_set_aside_icon(const fs::path& set_aside, const std::string& name) {
    // Cuts the name after ".ico": "12.ico.4711.replaced" belongs to "12.ico" in the same folder.
    const fs::path own = set_aside.parent_path() / name.substr(0, name.find(".ico.") + 4);
    std::error_code ec;
    const bool placed = fs::exists(own, ec);
    if (placed) fs::remove(set_aside, ec);
    else fs::rename(set_aside, own, ec);
    const std::string reason = ec ? " (" + ec.message() + ")" : std::string();
    USTD_LOG(ec ? ustd::log::kWarning : ustd::log::kInfo, "shortcut icon set aside by a console that ended %s: %s%s",
             placed ? (ec ? "not removed" : "removed") : (ec ? "not put back" : "put back"),
             platform::log_name(set_aside.string()).c_str(), reason.c_str());
}

}  // namespace

ShortcutIconCache::ShortcutIconCache(std::string update_folder)
    : root_(std::move(update_folder)), drives_(std::make_unique<platform::DriveMap>(root_, root_ + "/orvandel.ini")) {
    drives_->set_creatable_letters("");  // looking a path up never makes a drive folder in the server's folder
    remove_abandoned_staged_icons();
}

void ShortcutIconCache::remove_abandoned_staged_icons() const {
    for (uint32_t type = 1; type <= 4; ++type) {
        std::error_code ec;
        // A type folder that does not exist sets ec, which ends the loop without an exception, and
        // the sweep goes on with the next type.
        for (fs::directory_iterator it(root_ + "/Image/ShortCut/" + type_folder(type), ec), end; !ec && it != end;
             it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (ends_with(name, ".replaced")) {
                if (!left_by_running_console(name, ".replaced")) settle_set_aside_icon(it->path(), name);
                continue;
            }
            // A write cut short leaves its temporary file beside the staged one.
            if (ends_with(name, ".tmp")) name.resize(name.size() - 4);
            // Only the copy in name lost its ".tmp"; the removal below goes by the iterator's path
            // and so hits the real file.
            if (!ends_with(name, ".staged") || left_by_running_console(name, ".staged")) continue;
            // Kept apart from ec, so that one file that cannot be removed does not end the sweep
            // of its folder.
            std::error_code removed;
            fs::remove(it->path(), removed);
            USTD_LOG(removed ? ustd::log::kWarning : ustd::log::kInfo, "shortcut icon staged by a console that ended %s: %s",
                     removed ? "not removed" : "removed", platform::log_name(it->path().string()).c_str());
        }
    }
}

ShortcutIconCache::~ShortcutIconCache() = default;

std::string ShortcutIconCache::local_path(const std::string& server_path) const {
    std::string native;
    if (server_path.empty() || !drives_->to_native(server_path, &native)) return {};
    return native;
}

std::string ShortcutIconCache::get_icon_cache_path(uint32_t type, int32_t id) const {
    const char* folder = type_folder(type);
    if (!folder) return {};
    // Type 2 with id 15 gives "Image/ShortCut/Pkg/15.ico" below the root.
    return root_ + "/Image/ShortCut/" + folder + "/" + std::to_string(id) + ".ico";
}

std::string ShortcutIconCache::get_default_icon_path(uint32_t type, int32_t sub_type) const {
    const char* file = nullptr;
    if (type == 1) file = "default_pkgclass_shortcut.ico";
    else if (type == 2) file = "default_pkg_shortcut.ico";
    else if (type == 3 && sub_type == 1) file = "default_custom_file_shortcut.ico";
    else if (type == 3 && sub_type == 2) file = "default_custom_folder_shortcut.ico";
    else if (type == 3 && sub_type == 3) file = "default_custom_webpage_shortcut.ico";
    else if (type == 4) file = "default_systemtool_shortcut.ico";
    if (!file) return {};
    return root_ + "/Image/ShortCut/Default/" + file;
}

bool ShortcutIconCache::replace_shortcut_icon(uint32_t type, int32_t id, const std::string& source) const {
    return write_icon(get_icon_cache_path(type, id), source);
}

bool ShortcutIconCache::write_icon(const std::string& target, const std::string& source) const {
    std::error_code ec;
    // Tested before any folder is made, so a missing source leaves the disk as it was.
    if (source.empty() || !fs::exists(source, ec)) return false;
    // An unknown type arrives here as an empty target, because get_icon_cache_path() found no
    // folder for it.
    if (target.empty()) return false;
    fs::create_directories(fs::path(target).parent_path(), ec);
    if (ec) return false;
    const size_t slash = source.find_last_of('/');
    const size_t dot = source.find_last_of('.');
    // A dot counts only after the last slash: "/a.b/icon" has no extension and is read as a
    // program.
    const std::string extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? source.substr(dot + 1) : std::string();
    if (platform::gbk::iequals(extension, "ico")) {
        std::ifstream in(source, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A file that could not be opened leaves the stream neither good nor at its end.
        if (!(in.good() || in.eof()) || !looks_like_ico(bytes)) return false;
        return controls::WriteIconFile(bytes, target);
    }
    const auto group = controls::LoadExeIconGroup(source);
    // Returning before the write keeps the icon already at target when the source has none.
    if (!group) return false;
    return controls::WriteIconFile(controls::EncodeIcoFile(*group), target);
}

}  // namespace lumisk::app
