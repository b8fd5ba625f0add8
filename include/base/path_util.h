#pragma once
// Path text helpers for both path forms of this system.
//
// Windows-form paths ("D:\Games\x") are what is stored and sent; native paths ("/srv/orv/x")
// come from this machine (the program's own folder, drive roots). Both '\' and '/' count as
// separators, except where a function says otherwise; a '\' that is the second byte of a GBK
// character is never a separator. Pure text: nothing touches the disk. Any thread.
#include <string>
#include <string_view>

namespace base {

// Empty folder: the name as given. Else the folder, one separator unless it already ends in one,
// and the name without its leading separators. The separator is '/' when the folder is native
// (begins with '/'), and then the name's backslashes become '/' too ("data\data.db"); else '\'.
// path_join("C:\a", "\\b") == "C:\a\b"; path_join("C:\a", "") == "C:\a\".
std::string path_join(std::string_view folder, std::string_view name);

// The path without trailing separators, cut before its last separator; "" when none remains
// ("/" for a native path directly under the root).
std::string get_parent_dir(std::string_view path);

// A copy without trailing backslashes ('/' is kept).
std::string strip_trailing_backslashes(std::string_view path);

// The text after the last separator (the whole path when there is none).
std::string get_file_name(std::string_view path);

// The text after the last '.', when that '.' comes after the last separator; "" otherwise and ""
// when the path has no separator at all.
std::string get_file_ext(std::string_view path);

// The text up to and including the last '/' or, when there is none, the last '\'; "" when
// there is neither.
std::string get_folder_prefix(std::string_view path);

// Both non-empty and equal after trailing separators are removed and ASCII letters are
// upper-cased, '\' and '/' counting as equal.
bool same_folder_path(std::string_view a, std::string_view b);

}  // namespace base
