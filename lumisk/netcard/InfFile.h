#pragma once
// An INF file read the way the Windows profile calls read it, which the driver reader relies on:
// section and key names match ignoring ASCII case and surrounding blanks; the first section of
// a name wins; blank lines and lines that start with ';' are not lines of a section; a line is
// "name=value" with blanks around both removed (a line without '=' is a name alone); a value
// read by key loses one pair of enclosing quotes; comments after a value are left for the
// caller to cut.
//
// Files are ANSI (GBK) or UTF-16LE with a byte-order mark; UTF-16 text is converted to GBK,
// a character GBK cannot hold becoming '?', as the Windows conversion does. The whole reader
// works on GBK text. Not thread-safe; one thread per object.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netcard {

class InfFile {
public:
    // Largest INF accepted; driver INFs are well below it.
    static constexpr size_t kMaxBytes = 16u << 20;

    // false when the file cannot be read, is not a regular file or is larger than kMaxBytes.
    bool Load(const std::string& path);
    // The same from bytes in memory (tests, fuzzing).
    void LoadBytes(std::string_view bytes);

    // The section's lines as GetPrivateProfileSection gives them ("name=value" or "name");
    // nullptr when the file has no such section.
    const std::vector<std::string>* Section(std::string_view name) const;
    // True when the section exists and has at least one line.
    bool HasContent(std::string_view name) const;
    // The value of the first line of the section whose name is key; nullopt when absent.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;

private:
    struct SectionLines {
        std::string name;
        std::vector<std::string> lines;
    };
    std::vector<SectionLines> sections_;
};

// UTF-16LE (after its byte-order mark) to GBK; unconvertible characters become '?'.
std::string Utf16LeToGbk(std::string_view bytes);

}  // namespace netcard
