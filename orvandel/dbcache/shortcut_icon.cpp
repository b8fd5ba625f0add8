/*
 * Locates, reads and replaces the .ico files of shortcuts below an Image\ShortCut folder. A
 * numbered icon lies in the folder of its type; when it is absent, reading falls back to a default
 * picture chosen by type and, for custom shortcuts, by sub type. The base folder is the only
 * shared state. It is looked up anew for each path, so a change applies to the paths built
 * afterwards.
 */
#include "dbcache/shortcut_icon.h"

#include <mutex>

#include "base/file_util.h"
#include "base/module_path.h"
#include "base/path_util.h"
#include "base/string_util.h"
#include "platform/atomic_file.h"

namespace cy::dbdatacache {

namespace {

std::mutex g_base_mutex;
std::string g_base_dir;  // guarded by g_base_mutex; empty: the program's folder

// Takes g_base_mutex through shortcut_icon_base_dir, so it must not be called with that mutex
// held.
std::string icon_root() {
    return base::path_join(shortcut_icon_base_dir(), "Image\\ShortCut");
}

// Null marks an unknown type; get_shortcut_icon_path turns it into an empty path, which the
// callers here test for.
const char* type_folder(uint32_t type) {
    switch (type) {
        case kShortcutPkgClass:
            return "PkgClass";
        case kShortcutPkg:
            return "Pkg";
        case kShortcutCustom:
            return "Custom";
        case kShortcutSystemTool:
            return "SystemTool";
        default:
            return nullptr;
    }
}

// sub_type counts for custom shortcuts only; an unknown one has no default picture and gives null.
const char* default_icon_file(uint32_t type, int32_t sub_type) {
    switch (type) {
        case kShortcutPkgClass:
            return "default_pkgclass_shortcut.ico";
        case kShortcutPkg:
            return "default_pkg_shortcut.ico";
        case kShortcutSystemTool:
            return "default_systemtool_shortcut.ico";
        case kShortcutCustom:
            switch (sub_type) {
                case kShortcutCustomFile:
                    return "default_custom_file_shortcut.ico";
                case kShortcutCustomFolder:
                    return "default_custom_folder_shortcut.ico";
                case kShortcutCustomWebPage:
                    return "default_custom_webpage_shortcut.ico";
                default:
                    return nullptr;
            }
        default:
            return nullptr;
    }
}

// The default is used only when the numbered file does not exist, not when reading it fails. If
// there is no default name either, false is returned and out keeps its old content.
bool read_icon(uint32_t type, int32_t sub_type, int32_t number, std::string& out) {
    std::string path = get_shortcut_icon_path(type, number);
    if (path.empty() || !ustd::file_exists(path)) path = get_default_shortcut_icon_name(type, sub_type);
    if (path.empty()) return false;
    out.clear();
    return ustd::load_whole_file(path, out);
}

}  // namespace

void set_shortcut_icon_base_dir(const std::string& folder) {
    std::lock_guard<std::mutex> guard(g_base_mutex);
    g_base_dir = folder;
}

// Returns a copy made under the lock, so a later change of the folder cannot affect the caller's
// string.
std::string shortcut_icon_base_dir() {
    {
        std::lock_guard<std::mutex> guard(g_base_mutex);
        if (!g_base_dir.empty()) return g_base_dir;
    }
    return base::get_module_dir();
}

// Builds the name without checking that the file exists: type kShortcutPkg with number 12 gives
// Pkg and then 12.ico below the icon root.
std::string get_shortcut_icon_path(uint32_t type, int32_t number) {
    const char* folder = type_folder(type);
    if (folder == nullptr) return {};
    return base::path_join(base::path_join(icon_root(), folder), base::format_to_string("%d.ico", number));
}

std::string get_default_shortcut_icon_name(uint32_t type, int32_t sub_type) {
    const char* file = default_icon_file(type, sub_type);
    if (file == nullptr) return {};
    return base::path_join(base::path_join(icon_root(), "Default"), file);
}

bool read_pkgclass_shortcut_icon(int32_t number, std::string& out) {
    // The 0 is a filler: the sub type is not looked at for this type, nor for the package and
    // system tool readers below.
    return read_icon(kShortcutPkgClass, 0, number, out);
}

bool read_pkg_shortcut_icon(int32_t number, std::string& out) {
    return read_icon(kShortcutPkg, 0, number, out);
}

bool read_systemtool_shortcut_icon(int32_t number, std::string& out) {
    return read_icon(kShortcutSystemTool, 0, number, out);
}

bool read_custom_shortcut_icon(int32_t sub_type, int32_t number, std::string& out) {
    return read_icon(kShortcutCustom, sub_type, number, out);
}

// Writes numbered icons only, never those in Default. Empty bytes are refused first, so an
// existing icon cannot be replaced by an empty file; an unknown type has no path and also gives
// false.
bool replace_shortcut_icon_file(uint32_t type, int32_t number, const std::string& bytes) {
    if (bytes.empty()) return false;
    const std::string path = get_shortcut_icon_path(type, number);
    if (path.empty()) return false;
    // The type's folder may not exist before its first icon is stored.
    if (!ustd::create_directories(base::get_parent_dir(path))) return false;
    platform::ReplaceOptions options;
    options.clear_read_only = true;
    return platform::replace_file(path, bytes, options);
}

}  // namespace cy::dbdatacache
