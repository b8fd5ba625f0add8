#pragma once
// Ini files read and written with the semantics of the Windows private-profile calls
// (GetPrivateProfileString / Int / SectionNames, WritePrivateProfileString / Section).
//
// Every call reads the file anew, as the Windows calls do. Writes keep every other line and
// comment of the file byte for byte (IniDocument), create the file, section or key when missing,
// and replace the file through a temporary file and a rename, so a crash never leaves half a
// file. Files created here get mode 0600 (they may hold passwords); an existing file keeps its
// mode. Calls on one path are serialised by a process-wide lock per path.
// Names and values that could not be read back as written are refused (IniDocument's rules: a
// value with CR, LF or NUL; a key name with '=', CR, LF or NUL, edge blanks or a leading '[', ';'
// or '#'; a section name also with ']'). Bytes above
// 0x7F (GBK text) pass through untouched. A file larger than 16 MiB is treated as unreadable.
// Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::ini {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The value, or nullopt when the file, section or key is missing.
std::optional<std::string> find_string(const std::string& path, std::string_view section,
                                       std::string_view key);
// The value, or def when the file, section or key is missing (a present empty value reads "").
std::string read_string(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view def = {});
// def when missing; else the leading decimal number of the value (optional blanks and sign),
// 0 when the value has no digits, as atoi.
int32_t read_int(const std::string& path, std::string_view section, std::string_view key, int32_t def = 0);
// Key names of the section in file order; empty when missing.
std::vector<std::string> read_section_keys(const std::string& path, std::string_view section);
// Key/value pairs of the section in file order.
Entries read_section(const std::string& path, std::string_view section);
// Section names in file order.
std::vector<std::string> read_section_names(const std::string& path);

// Writes one key (creating file and section as needed). false with the reason when a name or
// the value is refused or the file cannot be written; the file is then unchanged.
bool write_string(const std::string& path, std::string_view section, std::string_view key,
                  std::string_view value, std::string* reason = nullptr);
bool write_int(const std::string& path, std::string_view section, std::string_view key, int32_t value,
               std::string* reason = nullptr);
// Removes one key / a whole section; true also when there was nothing to remove.
bool delete_key(const std::string& path, std::string_view section, std::string_view key,
                std::string* reason = nullptr);
bool delete_section(const std::string& path, std::string_view section, std::string* reason = nullptr);
// Replaces the keys of a section by entries, in order (WritePrivateProfileSection).
bool write_section(const std::string& path, std::string_view section, const Entries& entries,
                   std::string* reason = nullptr);

// Edits of one file that must land together: write_changes applies them in order and replaces
// the file once, so the file holds all of them or, when a name or value is refused or the file
// cannot be written, none (never a section removed and its new keys missing). A refusal's
// reason names the text refused.
class Changes {
public:
    // As write_string.
    Changes& set(std::string section, std::string key, std::string value);
    // As write_section.
    Changes& replace_section(std::string section, Entries entries);
    // As delete_section.
    Changes& erase_section(std::string section);
    // Replaces the section's keys by entries; no entries removes the section.
    Changes& section(std::string section, Entries entries);

private:
    friend bool write_changes(const std::string& path, const Changes& changes, std::string* reason);
    enum class Kind { kSet, kReplaceSection, kEraseSection };
    struct Change {
        Kind kind;
        std::string section;
        std::string key;
        std::string value;
        Entries entries;
    };
    std::vector<Change> list_;
};
bool write_changes(const std::string& path, const Changes& changes, std::string* reason = nullptr);

}  // namespace platform::ini
