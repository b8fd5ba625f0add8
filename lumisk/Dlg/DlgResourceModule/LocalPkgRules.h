#pragma once
// The rules of the local package editor that need no window: the package name a picked folder gives,
// the program path relative to the package folder, the checks before accepting and the record an
// accepted package becomes. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "bsbv/bsbv_packet_io.h"

namespace lumisk::resource {

inline constexpr const char* kLocalPkgIconFile = "Pkgicons\\pkg.ico";

// The folder's own name: "Abc" for "D:\Games\Abc\" (or without the last '\'); empty for "D:\".
std::string folder_name_of(const std::string& windows_folder);

// The program path relative to folder when picked lies inside it ("bin\run.exe" for
// "d:\games\abc\bin\run.exe" below "D:\Games\Abc\"), compared without letter case the GBK way
// (the trailing byte of a two-byte character is never folded). The whole of picked for an
// empty folder; nullopt when picked lies outside.
std::optional<std::string> program_in_folder(const std::string& folder, const std::string& picked);

// Lower-cases the ASCII letters of a GBK text, leaving two-byte characters whole.
std::string gbk_lower(const std::string& text);

// The first missing field, or the first too long for the server, in the order the editor checks them.
enum class LocalPkgField { kNone, kName, kProgram, kFolder, kParams };
struct LocalPkgCheck {
    LocalPkgField missing = LocalPkgField::kNone;
    std::string message;  // GBK; empty when nothing is missing
};
// name, program and folder are trimmed of blanks first; one of only blanks counts as empty. Each
// text, as fill_local_pkg puts it into the record, must fit a column of the server's.
LocalPkgCheck check_local_pkg(const std::string& name, const std::string& program, const std::string& folder,
                              const std::string& params);

struct LocalPkgInput {
    uint32_t pkg_id = 0;  // 0 for a new package
    std::string name, folder, program, params;
    uint64_t total_bytes = 0;  // of the index just made
    uint32_t now = 0;          // seconds since 1970
};
// Fills the record an accepted package becomes; fields the editor does not own keep their value.
void fill_local_pkg(pkt::bsbv::PkgInfoItem& pkg, const LocalPkgInput& input);

// Blanks trimmed from both ends (space, tab, CR, LF).
std::string trim_blanks(const std::string& text);

}  // namespace lumisk::resource
