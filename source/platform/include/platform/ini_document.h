#pragma once
// An ini file held as its lines, with the reading rules of the Windows private-profile calls.
//
// Why it keeps every byte: operators edit these files by hand and comments, blank lines,
// unknown keys, line endings and GBK bytes must survive the server's own writes. An edit
// rewrites only the lines it touches; serialize() gives the file back byte for byte otherwise.
//
// Reading rules: section and key names compare without ASCII case (GBK characters exactly);
// names and values are trimmed of blanks and tabs; a value enclosed in matching single or double
// quotes loses them; the first section of a name and the first key of a name in it count; lines
// beginning with ';' or '#' are comments; lines before the first section belong to none.
// A plain value type: one thread at a time.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class IniDocument {
public:
    using Entries = std::vector<std::pair<std::string, std::string>>;

    IniDocument() = default;
    explicit IniDocument(std::string_view bytes);

    // nullopt when the section or the key is missing; a key line without '=' reads as "".
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    bool has_section(std::string_view section) const;
    // Key names of the section in file order (duplicates kept, empty names skipped).
    std::vector<std::string> keys(std::string_view section) const;
    // Key/value pairs of the section in file order.
    Entries entries(std::string_view section) const;
    // Section names in file order.
    std::vector<std::string> sections() const;

    // Edits. Names and values must have passed check_section_name / check_key_name / check_value.
    // Sets the value of the first such key; adds the key after the section's last line, or the
    // section at the end of the file, when missing.
    void set(std::string_view section, std::string_view key, std::string_view value);
    // Returns whether something was removed.
    bool erase_key(std::string_view section, std::string_view key);
    bool erase_section(std::string_view section);
    // Replaces the section's keys and comments with entries (the section is added when missing).
    void replace_section(std::string_view section, const Entries& entries);

    std::string serialize() const;

    // Why a text cannot be written as a name and read back as the same name. This one rule is
    // also the rule of every text another program lets a user type that ends up as a key here
    // (the console's safety-centre entries), so that what it accepts is what can be stored.
    enum class NameFault {
        kNone,
        kEmpty,
        kLineBreak,       // CR, LF or NUL
        kEquals,          // '=' would end a key name
        kBracket,         // ']' would end a section name
        kSplitCharacter,  // ends inside a GBK character, which would take the byte after it
        kEdgeBlank,       // a blank or tab at either end is trimmed on reading
        kLeadingMark,     // '[' makes a section line, ';' and '#' a comment
    };
    // A key name: not empty, no CR, LF, NUL or '=', not ending inside a GBK character, no blank
    // at either end, not beginning with '[', ';' or '#'. A ']' inside is fine: a line is a
    // section header only when it begins with '['.
    static NameFault key_name_fault(std::string_view name);
    // A section name: a key name without ']' (outside GBK characters).
    static NameFault section_name_fault(std::string_view name);
    // The reason in words; nullptr for kNone.
    static const char* fault_text(NameFault fault);
    // nullptr when the text may be written as a key / section name, else the reason.
    static const char* check_key_name(std::string_view name);
    static const char* check_section_name(std::string_view name);
    // nullptr when the text may be written as a value, else the reason.
    static const char* check_value(std::string_view value);

private:
    enum class Kind { kBlank, kComment, kSection, kKey, kOther };
    struct Line {
        std::string text;  // without its line ending
        std::string eol;   // "\r\n", "\n" or "" for a last line without ending
        Kind kind = Kind::kOther;
        std::string name;                      // section or key name, trimmed
        size_t value_pos = std::string::npos;  // for keys: offset just after '='
    };

    static Line parse_line(std::string text, std::string eol);
    // Index of the first section header of that name; npos when absent.
    size_t find_section(std::string_view section) const;
    // One past the last line of the section body starting after header index.
    size_t section_end(size_t header) const;
    size_t find_key(size_t header, std::string_view key) const;
    void ensure_line_ending(size_t index);
    void insert_line(size_t index, std::string text);

    std::string bom_;
    std::string eol_ = "\n";  // ending given to new lines: the file's own
    std::vector<Line> lines_;
};

}  // namespace platform
