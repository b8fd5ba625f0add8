#pragma once
// Names on this machine's disks against names on the wire.
//
// The system's names are GBK (wire, database, ini and index files); names on Linux disks are
// UTF-8, so that an operator's own tools show a game folder's Chinese name as it is. These two
// conversions are the only place where one form turns into the other: the drive map
// (drive_map.h), the confined native paths (path_guard.h) and the folder listing
// (folder_listing.h) use them, and through those every file call of both programs.
// A name that does not convert is refused, never mangled: a GBK name with a byte sequence that
// is not GBK, a native name that is not UTF-8 or holds a character GBK lacks. ASCII converts to
// itself. Both keep '/' and '\\' (never part of a converted character) so whole paths convert.
// Pure; any thread (each thread keeps its own converters).
#include <string>
#include <string_view>

namespace platform {

// GBK bytes -> UTF-8 bytes for a native path.
bool native_of_gbk(std::string_view gbk, std::string* native, std::string* reason = nullptr);

// UTF-8 bytes of a native name or path -> GBK bytes for the wire.
bool gbk_of_native(std::string_view native, std::string* gbk, std::string* reason = nullptr);

// The name with every byte outside printable ASCII written as \xNN, so a
// log line shows a name that did not convert exactly as it is, whatever its encoding.
std::string escaped_name(std::string_view name);

// A native name or path as it goes into a log line. Log lines are GBK text, turned into UTF-8
// as they are written, so a native (UTF-8) path is put in in its GBK form and reads as it is on
// disk; in one without a GBK form, the characters that have one are converted and only the bytes
// of the others are escaped as escaped_name does ("笑脸😀.txt" gives 笑脸\xf0\x9f\x98\x80.txt).
// Also the form a message box shows such a name in (the box decodes GBK).
//     USTD_LOG(ustd::log::kError, "cannot open %s", platform::log_name(path).c_str());
std::string log_name(std::string_view native);

}  // namespace platform
