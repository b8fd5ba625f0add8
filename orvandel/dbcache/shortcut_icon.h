#pragma once
// The icon files of the desktop shortcuts that the client agents place on the café PCs, kept
// beside the program:
//   Image/ShortCut/<PkgClass|Pkg|Custom|SystemTool>/<number>.ico   a shortcut's own icon
//   Image/ShortCut/Default/default_..._shortcut.ico              the default icon of a kind
// The number is the shortcut id for types 1 to 3 and the application id for type 4.
// Any thread; the functions hold no state besides the base folder.
#include <cstdint>
#include <string>

namespace cy::dbdatacache {

enum ShortcutType : uint32_t {
    kShortcutPkgClass = 1,
    kShortcutPkg = 2,
    kShortcutCustom = 3,
    kShortcutSystemTool = 4,
};

enum ShortcutCustomSubType : int32_t {
    kShortcutCustomFile = 1,
    kShortcutCustomFolder = 2,
    kShortcutCustomWebPage = 3,
};

// The folder that holds "Image" (the program's folder unless set; tests set their own).
void set_shortcut_icon_base_dir(const std::string& folder);
std::string shortcut_icon_base_dir();

// The shortcut's own icon path; empty for an unknown type.
std::string get_shortcut_icon_path(uint32_t type, int32_t number);
// The full path of the default icon of a type (and, for custom shortcuts, sub type); empty when
// there is none.
std::string get_default_shortcut_icon_name(uint32_t type, int32_t sub_type);

// The shortcut's own icon when its file exists, else the default icon of its kind, read whole
// into out. False when the chosen file cannot be read (or is empty).
bool read_pkgclass_shortcut_icon(int32_t number, std::string& out);
bool read_pkg_shortcut_icon(int32_t number, std::string& out);
bool read_systemtool_shortcut_icon(int32_t number, std::string& out);
bool read_custom_shortcut_icon(int32_t sub_type, int32_t number, std::string& out);

// Replaces a shortcut's own icon file with the bytes (its folder created when missing). The new
// file takes the old one's place in one rename, so a failure leaves the old file as it was.
// False for empty bytes (the file is kept), an unknown type or a failed write.
bool replace_shortcut_icon_file(uint32_t type, int32_t number, const std::string& bytes);

}  // namespace cy::dbdatacache
