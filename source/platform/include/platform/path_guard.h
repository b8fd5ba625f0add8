#pragma once
// Paths that come from outside (a socket, a console, the cloud) confined to their root.
//
// Stored and sent paths keep their Windows form ("D:\Games\x"): peers are Windows PCs. Every
// path that arrives from outside goes through one of the confine functions before any file
// call: they refuse "..", absolute paths, other drives, NUL and control bytes, ':' inside a
// name, names made only of dots and blanks (Windows reads ". ." as "."), empty names between
// separators, and more than 4096 bytes, and return false with the reason instead of a path.
// '\\' and '/' both separate; a '\\' that is the second byte of a GBK character does not.
// The checks are lexical: links on disk are the caller's matter (refuse_links_below,
// confine_resolved). Pure except those two; any thread.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct WindowsPath {
    char drive = 0;                  // upper-case letter, 0 for a relative path
    std::vector<std::string> parts;  // names between separators
};

// Splits a Windows-form path. strict (paths from outside): empty names, "." and a leading
// separator without drive are refused; otherwise (own stored paths) empty names and "." are
// skipped. Both refuse "..", NUL, control bytes, ':' inside a name, dot-and-blank names,
// drive-relative "D:x", UNC "\\server\share" and overlong paths.
bool parse_windows_path(std::string_view path, bool strict, WindowsPath* out, std::string* reason);

// Where one Windows-form folder lies against another: the same folder, inside it (below it),
// around it (the other lies below this one) or apart (another drive or branch). Names compare
// as confine_within compares them (ASCII letters without case, GBK characters exactly), after
// parse_windows_path's own-path cleaning ("D:\a\." is "D:\a"). false when either path does
// not parse.
enum class FolderRelation { kApart, kSame, kInside, kAround };
bool relate_windows_folders(std::string_view folder, std::string_view other, FolderRelation* out);

// Where a Windows-form path lies against folders that must stay (Windows form): one of them or
// inside one (kept), a folder on the way to one (it holds one), or apart from them all (free).
enum class KeptPlace { kFree, kKept, kOnTheWay };
KeptPlace place_among_kept(std::string_view windows_path, const std::vector<std::string>& kept);

// untrusted is relative to the Windows-form root ("Games\x" under "D:\"). *confined gets
// root + '\' + the cleaned relative path. An empty relative path names the root itself and is
// refused unless allow_root.
bool confine_relative(std::string_view root, std::string_view untrusted, std::string* confined,
                      std::string* reason, bool allow_root = false);

// untrusted is a full Windows-form path that must lie inside root on root's drive (names
// compared without ASCII case, as Windows does). *confined gets the cleaned full path.
bool confine_within(std::string_view root, std::string_view untrusted, std::string* confined,
                    std::string* reason, bool allow_root = false);

// As confine_relative for a native root ("/srv/cafe/boot"): *confined gets root/clean/path, its
// GBK names turned into the disk's UTF-8 ones (native_name.h); a name that does not convert is
// refused.
bool confine_native(std::string_view native_root, std::string_view untrusted, std::string* confined,
                    std::string* reason, bool allow_root = false);

// Refuses when any existing name of native_path below native_root is a symbolic link, so a
// delete or move inside the root cannot be led out of it.
bool refuse_links_below(const std::string& native_root, const std::string& native_path, std::string* reason);

// Resolves every symbolic link of native_path (a missing tail is kept as it is) and of
// native_root, and takes the result only when it still lies inside the root: *resolved gets the
// real path to write to. For files written on someone else's behalf, where a link that stays
// on its drive is harmless but one that leads out of it is not.
bool confine_resolved(const std::string& native_root, const std::string& native_path, std::string* resolved,
                      std::string* reason);

// The entry of a native folder for the GBK `name`, matched exactly or else without ASCII case
// (Windows names ignore case); "" when there is none or the name does not convert. Links are
// not looked through.
std::string find_entry_nocase(const std::string& folder, const std::string& name);

// As confine_native, then each name below the root is found on disk without regard to case and
// none may be a symbolic link: *native gets the existing path. false with the reason; *missing
// (when given) tells a path that is sound but absent from a refused one. A name that does not
// convert is refused (not missing), its reason showing the name's bytes escaped as \xNN.
bool resolve_nocase_native(std::string_view native_root, std::string_view untrusted, std::string* native,
                           std::string* reason, bool* missing = nullptr);

}  // namespace platform
