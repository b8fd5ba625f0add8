/*
 * Splits, joins and compares paths that may use either separator and may hold GBK text. In GBK the
 * second byte of a character can equal the backslash, so backslash searches step through whole
 * characters from the start instead of scanning bytes backwards. The functions work on text alone
 * and never touch the file system.
 */
#include "base/path_util.h"

#include "platform/gbk_scan.h"

namespace base {
namespace {

namespace gbk = platform::gbk;
constexpr std::string_view kSeparators = "\\/";

// Length of text without its trailing characters of set (GBK-aware: a trail byte stays).
size_t length_without_trailing(std::string_view text, std::string_view set) {
    size_t keep = 0;
    for (size_t i = 0; i < text.size();) {
        size_t n = gbk::char_length(text, i);
        // keep moves past each character that must stay, so it ends after the last of them: for
        // "ab//" it stops at 2.
        if (n == 2 || set.find(text[i]) == std::string_view::npos) keep = i + n;
        i += n;
    }
    return keep;
}

// Position after the leading characters of set.
size_t skip_leading(std::string_view text, std::string_view set) {
    size_t i = 0;
    while (i < text.size() && set.find(text[i]) != std::string_view::npos) ++i;
    return i;
}

// Same text with every single-byte '\' replaced by to.
std::string replace_backslashes(std::string_view text, char to) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t n = gbk::char_length(text, i);
        if (n == 1 && text[i] == '\\') {
            out += to;
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

bool ends_with_separator(std::string_view text) {
    return !text.empty() && length_without_trailing(text, kSeparators) < text.size();
}

}  // namespace

std::string path_join(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    // A leading slash marks a native path, which gets '/' throughout the added part: "/a" and
    // "\b\c" give "/a/b/c". Otherwise "C:\x" and "/y" give "C:\x\y".
    bool native = folder.front() == '/';
    std::string out(folder);
    if (!ends_with_separator(folder)) out += native ? '/' : '\\';
    std::string_view rest = name.substr(skip_leading(name, kSeparators));
    out += native ? replace_backslashes(rest, '/') : std::string(rest);
    return out;
}

std::string get_parent_dir(std::string_view path) {
    std::string_view trimmed = path.substr(0, length_without_trailing(path, kSeparators));
    size_t cut = gbk::find_last_of(trimmed, kSeparators);
    if (cut == std::string_view::npos) return {};
    std::string_view parent = trimmed.substr(0, cut);
    // "/a/b/" gives "/a", and "/a" gives "/" rather than an empty string; a bare "a" has no parent
    // and gives an empty one.
    if (parent.empty() && trimmed.front() == '/') return "/";
    return std::string(parent);
}

std::string strip_trailing_backslashes(std::string_view path) {
    return std::string(path.substr(0, length_without_trailing(path, "\\")));
}

std::string get_file_name(std::string_view path) {
    size_t cut = gbk::find_last_of(path, kSeparators);
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string get_file_ext(std::string_view path) {
    size_t separator = gbk::find_last_of(path, kSeparators);
    if (separator == std::string_view::npos) return {};
    // A plain byte search is enough, as '.' is never the second byte of a GBK character. A dot
    // before the last separator belongs to a folder, so "/a.b/c" has no extension.
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < separator) return {};
    return std::string(path.substr(dot + 1));
}

std::string get_folder_prefix(std::string_view path) {
    // Any '/' takes precedence over backslashes, even later ones: "a/b\c" gives "a/". The
    // separator stays in the result.
    size_t cut = path.rfind('/');
    if (cut == std::string_view::npos) cut = gbk::find_last_of(path, "\\");
    if (cut == std::string_view::npos) return {};
    return std::string(path.substr(0, cut + 1));
}

bool same_folder_path(std::string_view a, std::string_view b) {
    // An empty path matches nothing, not even another empty one. Otherwise separators and trailing
    // ones are evened out, so "C:\Dir\" and "C:/Dir" match.
    if (a.empty() || b.empty()) return false;
    auto normal = [](std::string_view p) {
        std::string s = replace_backslashes(p.substr(0, length_without_trailing(p, kSeparators)), '/');
        return gbk::to_upper_ascii(s);
    };
    return normal(a) == normal(b);
}

}  // namespace base
