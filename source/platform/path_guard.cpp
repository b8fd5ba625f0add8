/*
 * Checks paths given as GBK text and confines them below a root, in Windows or native form.
 * parse_windows_path does the splitting and the name checks that the confining functions build on.
 * confine_relative, confine_within and confine_native work on text alone, so their result need not
 * exist. refuse_links_below, confine_resolved and resolve_nocase_native consult the file system,
 * because a symbolic link cannot be seen in the text.
 */
#include "platform/path_guard.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/folder_listing.h"
#include "platform/gbk_scan.h"
#include "platform/native_name.h"

namespace platform {
namespace {

// Counted in bytes, so a two-byte GBK character uses two.
constexpr size_t kMaxPath = 4096;

bool fail(std::string* reason, const char* text) {
    if (reason) *reason = text;
    return false;
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Splits at '\\' and '/' that are not GBK trail bytes. Keeps empty names.
std::vector<std::string> split(std::string_view path) {
    // Starting with one empty name means the result is never empty: "" gives one empty name, and
    // "a\" gives "a" and an empty one.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < path.size();) {
        // A two-byte character is taken whole, so a trail byte equal to '\\' does not split the
        // name.
        size_t n = gbk::char_length(path, i);
        if (n == 1 && is_separator(path[i])) {
            parts.emplace_back();
        } else {
            parts.back().append(path.substr(i, n));
        }
        i += n;
    }
    return parts;
}

// Returns null for an acceptable name, otherwise the reason to refuse it.
const char* check_name(const std::string& name) {
    for (unsigned char c : name) {
        if (c == 0) return "path holds NUL";
        if (c < 0x20 || c == 0x7F) return "path holds a control character";
        if (c == ':') return "name holds ':' (a drive or stream)";
    }
    // Catches "..", "..." and ". ", while ".hidden" passes. It would match an empty name too, but
    // parse_windows_path deals with those before calling this.
    if (name.find_first_not_of(". ") == std::string::npos) {
        return name == ".." ? "path climbs out with \"..\"" : "name made only of dots and blanks";
    }
    return nullptr;
}

// The root "/" already ends in its separator, so "/" with a and b gives "/a/b" and not "//a/b".
std::string join(std::string_view head, const std::vector<std::string>& parts, char separator) {
    std::string out(head);
    while (out.size() > 1 && is_separator(out.back())) out.pop_back();
    for (auto& part : parts) {
        // Decided by position, not by the last byte: a GBK name may end in the byte '\\'.
        if (out != "/") out += separator;
        out += part;
    }
    return out;
}

// Checks a relative untrusted path; fills parts.
bool relative_parts(std::string_view untrusted, std::vector<std::string>* parts, std::string* reason,
                    bool allow_root) {
    parts->clear();
    if (untrusted.size() > kMaxPath) return fail(reason, "path too long");
    if (untrusted.find('\0') != std::string_view::npos) return fail(reason, "path holds NUL");
    if (!untrusted.empty() && is_separator(untrusted[0])) return fail(reason, "absolute path");
    // This has to be refused here: parse_windows_path accepts a drive even when strict, and since
    // only the parts are taken from its result, "C:\x" would pass as plain "x".
    if (untrusted.size() >= 2 && untrusted[1] == ':' && is_letter(untrusted[0])) {
        return fail(reason, "path names a drive");
    }
    if (!untrusted.empty()) {
        WindowsPath parsed;
        if (!parse_windows_path(untrusted, true, &parsed, reason)) return false;
        *parts = std::move(parsed.parts);
    }
    // Strict parsing refuses "." and empty names, so the list is empty only for empty input.
    if (parts->empty() && !allow_root) return fail(reason, "path names the root itself");
    return true;
}

}  // namespace

// Strict mode refuses empty names, "." and a leading separator, which the other mode skips:
// "D:\a\.\b" gives a and b only when not strict. ".." is refused in both. A failure can leave out
// partly filled, so use it only after true.
bool parse_windows_path(std::string_view path, bool strict, WindowsPath* out, std::string* reason) {
    *out = WindowsPath{};
    if (path.size() > kMaxPath) return fail(reason, "path too long");
    if (path.find('\0') != std::string_view::npos) return fail(reason, "path holds NUL");
    std::string_view rest = path;
    if (rest.size() >= 2 && rest[1] == ':' && is_letter(rest[0])) {
        out->drive = upper(rest[0]);
        rest.remove_prefix(2);
        // "D:name" depends on the current folder of that drive, so it has no fixed meaning. "D:"
        // alone is accepted as the drive with no names.
        if (!rest.empty() && !is_separator(rest[0])) return fail(reason, "drive-relative path");
        if (!rest.empty()) rest.remove_prefix(1);
    } else if (!rest.empty() && is_separator(rest[0])) {
        // Refused in both modes, before a single leading separator is considered.
        if (rest.size() >= 2 && is_separator(rest[1])) return fail(reason, "network (UNC) path");
        if (strict) return fail(reason, "absolute path");
        rest.remove_prefix(1);
    }
    // "", "D:" and "D:\" end here with no parts. Going on would make split return one empty name,
    // which strict mode refuses.
    if (rest.empty()) return true;
    std::vector<std::string> parts = split(rest);
    // One trailing separator names a folder; it adds no name.
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    for (auto& part : parts) {
        if (part.empty() || part == ".") {
            if (strict) return fail(reason, part.empty() ? "empty name between separators" : "\".\" in path");
            continue;
        }
        if (const char* why = check_name(part)) return fail(reason, why);
        out->parts.push_back(std::move(part));
    }
    return true;
}

namespace {
// Whether the first names of longer are those of shorter.
bool starts_with_folder(const WindowsPath& longer, const WindowsPath& shorter) {
    // Whole names are compared, so D:\ab does not count as lying below D:\a. Two paths without a
    // drive both hold 0 and match.
    if (longer.drive != shorter.drive || longer.parts.size() < shorter.parts.size()) return false;
    for (size_t i = 0; i < shorter.parts.size(); ++i) {
        if (!gbk::iequals(longer.parts[i], shorter.parts[i])) return false;
    }
    return true;
}
}  // namespace

// The result tells where folder lies as seen from other: D:\a\b against D:\a is kInside, and the
// reverse is kAround. When either path does not parse, it returns false and leaves out alone.
bool relate_windows_folders(std::string_view folder, std::string_view other, FolderRelation* out) {
    WindowsPath a, b;
    std::string ignored;
    if (!parse_windows_path(folder, false, &a, &ignored) || !parse_windows_path(other, false, &b, &ignored)) {
        return false;
    }
    if (starts_with_folder(a, b)) {
        *out = a.parts.size() == b.parts.size() ? FolderRelation::kSame : FolderRelation::kInside;
    } else if (starts_with_folder(b, a)) {
        *out = FolderRelation::kAround;
    } else {
        *out = FolderRelation::kApart;
    }
    return true;
}

// kKept means the path is a kept folder or lies below one; kOnTheWay means that a kept folder lies
// somewhere below the path. With D:\a\b kept, D:\a\b\c is kKept, D:\a is kOnTheWay and D:\x is
// kFree.
KeptPlace place_among_kept(std::string_view windows_path, const std::vector<std::string>& kept) {
    KeptPlace place = KeptPlace::kFree;
    for (const std::string& folder : kept) {
        FolderRelation relation;
        if (!relate_windows_folders(folder, windows_path, &relation)) continue;
        if (relation == FolderRelation::kSame || relation == FolderRelation::kAround) return KeptPlace::kKept;
        // The search goes on, since a later folder in the list may still make the path kKept.
        if (relation == FolderRelation::kInside) place = KeptPlace::kOnTheWay;
    }
    return place;
}

bool confine_relative(std::string_view root, std::string_view untrusted, std::string* confined,
                      std::string* reason, bool allow_root) {
    if (root.empty()) return fail(reason, "empty root");
    std::vector<std::string> parts;
    if (!relative_parts(untrusted, &parts, reason, allow_root)) return false;
    std::string out = join(root, parts, '\\');
    // join trims the root "D:\" to "D:", which by itself would mean the drive's current folder, so
    // the separator is put back.
    if (parts.empty() && !out.empty() && out.back() == ':') out += '\\';
    *confined = std::move(out);
    return true;
}

// Takes a full path with a drive, unlike confine_relative, and demands that its first names are
// those of the root, ignoring case.
bool confine_within(std::string_view root, std::string_view untrusted, std::string* confined,
                    std::string* reason, bool allow_root) {
    WindowsPath r, u;
    if (!parse_windows_path(root, false, &r, reason)) return false;
    if (r.drive == 0) return fail(reason, "root has no drive");
    if (untrusted.size() < 2 || untrusted[1] != ':' || !is_letter(untrusted[0])) {
        return fail(reason, "path has no drive");
    }
    if (!parse_windows_path(untrusted, true, &u, reason)) return false;
    if (u.drive != r.drive) return fail(reason, "path names another drive");
    if (u.parts.size() < r.parts.size()) return fail(reason, "path lies outside its root");
    for (size_t i = 0; i < r.parts.size(); ++i) {
        if (!gbk::iequals(u.parts[i], r.parts[i])) return fail(reason, "path lies outside its root");
    }
    if (u.parts.size() == r.parts.size() && !allow_root) return fail(reason, "path names the root itself");
    std::string out(1, r.drive);
    out += ":\\";
    for (size_t i = 0; i < u.parts.size(); ++i) {
        if (i) out += '\\';
        // Names shared with the root are taken in the root's spelling: root D:\Data with
        // d:\DATA\x.txt gives D:\Data\x.txt.
        out += i < r.parts.size() ? r.parts[i] : u.parts[i];
    }
    *confined = std::move(out);
    return true;
}

bool confine_native(std::string_view native_root, std::string_view untrusted, std::string* confined,
                    std::string* reason, bool allow_root) {
    if (native_root.empty() || native_root[0] != '/') return fail(reason, "root is not an absolute path");
    std::vector<std::string> parts;
    if (!relative_parts(untrusted, &parts, reason, allow_root)) return false;
    // Conversion comes after the split, because the split and the name checks work on GBK bytes.
    for (std::string& part : parts) {
        std::string name;
        if (!native_of_gbk(part, &name, reason)) return false;
        part = std::move(name);
    }
    *confined = join(native_root, parts, '/');
    return true;
}

// Looks at each name below the root and refuses any symbolic link, wherever it leads. The root
// itself may be or pass through a link.
bool refuse_links_below(const std::string& native_root, const std::string& native_path, std::string* reason) {
    std::string root = native_root;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // The byte after the root must be '/', so that /srv/D2 is not taken for a path below /srv/D.
    if (native_path.compare(0, root.size(), root) != 0 ||
        (native_path.size() > root.size() && native_path[root.size()] != '/' && root != "/")) {
        return fail(reason, "path lies outside its root");
    }
    std::string walk = root;
    size_t pos = root.size();
    // Each turn adds one name: with root /srv/D and path /srv/D/a/b it looks at /srv/D/a, then at
    // /srv/D/a/b. lstat reports a link itself rather than its target.
    while (pos < native_path.size()) {
        size_t next = native_path.find('/', pos + 1);
        if (next == std::string::npos) next = native_path.size();
        walk = native_path.substr(0, next);
        pos = next;
        struct stat st {};
        if (::lstat(walk.c_str(), &st) != 0) return true;  // the rest does not exist yet
        if (S_ISLNK(st.st_mode)) return fail(reason, "path passes through a symbolic link");
    }
    return true;
}

// Milder than refuse_links_below: links are allowed as long as the resolved path stays inside the
// resolved root. Both sides are resolved, so a root reached through a link compares correctly.
bool confine_resolved(const std::string& native_root, const std::string& native_path, std::string* resolved,
                      std::string* reason) {
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::weakly_canonical(native_root, ec);
    if (ec) return fail(reason, "root cannot be resolved");
    const std::filesystem::path real = std::filesystem::weakly_canonical(native_path, ec);
    if (ec) return fail(reason, "path cannot be resolved");
    // Component by component, so that /srv/D2 is not taken for a path inside /srv/D.
    auto r = root.begin();
    auto p = real.begin();
    // A root that ends in a separator has an empty last component; stopping there keeps it from
    // being compared with a real name.
    for (; r != root.end() && !r->empty(); ++r, ++p) {
        if (p == real.end() || *p != *r) return fail(reason, "path leads out of its root through a link");
    }
    *resolved = real.string();
    return true;
}

// Takes a native folder and a GBK name, and returns the native path of the entry as it is spelled
// on disk. Empty means that no entry was found, the name has no native form or the folder could
// not be listed.
std::string find_entry_nocase(const std::string& folder, const std::string& name) {
    std::string native;
    if (!native_of_gbk(name, &native)) return {};
    const std::string exact = folder + "/" + native;
    struct stat st {};
    // The exact spelling is tried first: it saves listing the folder and wins where two entries
    // differ only in case. lstat lets a link with a lost target count as an entry too.
    if (::lstat(exact.c_str(), &st) == 0) return exact;
    FolderListing listing;
    if (!list_folder(folder, &listing)) return {};
    for (const FolderEntry& entry : listing.entries) {
        if (gbk::iequals(entry.name, name)) return folder + "/" + entry.native;
    }
    return {};
}

// Walks down from the root name by name, so each name is looked up in a folder already found and
// known not to be a link. missing tells a file that was not found from a path that was refused;
// both return false.
bool resolve_nocase_native(std::string_view native_root, std::string_view untrusted, std::string* native,
                           std::string* reason, bool* missing) {
    if (missing) *missing = false;
    if (native_root.empty() || native_root[0] != '/') return fail(reason, "root is not an absolute path");
    std::vector<std::string> parts;
    if (!relative_parts(untrusted, &parts, reason, false)) return false;
    std::string walk(native_root);
    while (walk.size() > 1 && walk.back() == '/') walk.pop_back();
    for (const std::string& part : parts) {
        // A name without a native form is refused, never taken for one that is absent: the
        // caller's log line then shows it as it came.
        std::string native_part;
        if (!native_of_gbk(part, &native_part)) {
            if (reason) *reason = "name " + escaped_name(part) + " is not valid GBK";
            return false;
        }
        const std::string next = find_entry_nocase(walk, part);
        if (next.empty()) {
            if (missing) *missing = true;
            return fail(reason, "no such file");
        }
        struct stat st {};
        // The entry can vanish between the lookup and this call, which counts as missing too.
        if (::lstat(next.c_str(), &st) != 0) {
            if (missing) *missing = true;
            return fail(reason, "no such file");
        }
        if (S_ISLNK(st.st_mode)) return fail(reason, "path passes through a symbolic link");
        // Goes on with the spelling found on disk, so the result can differ in case from the path
        // asked for.
        walk = next;
    }
    *native = std::move(walk);
    return true;
}

}  // namespace platform
