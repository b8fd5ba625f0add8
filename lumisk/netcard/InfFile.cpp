/*
 * Turns the bytes of an INF file into a list of sections with normalised lines, in file order, and
 * answers lookups by scanning that list. Load reads the file and passes it to LoadBytes, which
 * converts UTF-16 first so that one parser serves both encodings. Section matches names for
 * HasContent and Value, and for LoadBytes when it looks for repeats. A new load replaces the
 * sections, so pointers obtained from Section before it must not be used afterwards.
 */
#include "netcard/InfFile.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/gbk_scan.h"

namespace netcard {
namespace {

std::string_view trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

// "name=value" with both parts trimmed; a line without '=' is its trimmed self.
std::string normalise_line(std::string_view line) {
    // The first '=' separates, so " a = b=c " becomes "a=b=c". A byte search is enough, as '='
    // cannot be the second byte of a GBK character.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::string(trim(line));
    std::string out(trim(line.substr(0, eq)));
    out += '=';
    out += trim(line.substr(eq + 1));
    return out;
}

}  // namespace

std::string Utf16LeToGbk(std::string_view bytes) {
    std::string out;
    iconv_t cd = iconv_open("GBK", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    out.reserve(bytes.size());
    char* in = const_cast<char*>(bytes.data());
    // An odd last byte is half a unit and is dropped; in_left then stays even, so the skip below
    // has a whole unit to step over.
    size_t in_left = bytes.size() & ~size_t{1};
    char buffer[4096];
    while (in_left > 0) {
        char* o = buffer;
        size_t o_left = sizeof buffer;
        const size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buffer, static_cast<size_t>(o - buffer));
        // Any result but -1 means the input is used up. On E2BIG only the buffer was full: its
        // content is already appended and the next call goes on from in.
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // Unconvertible or broken: one UTF-16 unit (a whole surrogate pair when there is one)
        // becomes '?'.
        const auto unit = [&](size_t at) {
            return static_cast<unsigned>(static_cast<unsigned char>(in[at])) |
                   static_cast<unsigned>(static_cast<unsigned char>(in[at + 1])) << 8;
        };
        size_t skip = 2;
        if (in_left >= 4 && unit(0) >= 0xD800 && unit(0) < 0xDC00 && unit(2) >= 0xDC00 && unit(2) < 0xE000) skip = 4;
        skip = std::min(skip, in_left);
        in += skip;
        in_left -= skip;
        out += '?';
    }
    iconv_close(cd);
    return out;
}

bool InfFile::Load(const std::string& path) {
    // A failed read returns before LoadBytes, so the sections of an earlier load remain.
    const std::optional<std::string> bytes = platform::read_file(path, kMaxBytes);
    if (!bytes) return false;
    LoadBytes(*bytes);
    return true;
}

void InfFile::LoadBytes(std::string_view bytes) {
    sections_.clear();
    std::string converted;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        converted = Utf16LeToGbk(bytes.substr(2));
        // The view now points into converted, which therefore has to live until the loop ends; the
        // sections keep copies.
        bytes = converted;
    }
    SectionLines* current = nullptr;
    bool skipping = false;  // inside a repeated section name: the first one wins
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view line = trim(bytes.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // ']' can be the second byte of a GBK character, hence the GBK-aware search. Without a
            // closing bracket the rest of the line is the name.
            const size_t close = platform::gbk::find_char(line, ']');
            const std::string_view name = trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            // With sections [a], [b] and [A], the lines under [A] are dropped; without the flag
            // they would land in [b], where current still points.
            skipping = Section(name) != nullptr;
            if (!skipping) {
                sections_.push_back(SectionLines{std::string(name), {}});
                current = &sections_.back();
            }
            continue;
        }
        if (current && !skipping) current->lines.push_back(normalise_line(line));
    }
}

const std::vector<std::string>* InfFile::Section(std::string_view name) const {
    name = trim(name);
    for (const SectionLines& s : sections_)
        if (platform::gbk::iequals(s.name, name)) return &s.lines;
    return nullptr;
}

bool InfFile::HasContent(std::string_view name) const {
    const std::vector<std::string>* lines = Section(name);
    return lines && !lines->empty();
}

std::optional<std::string> InfFile::Value(std::string_view section, std::string_view key) const {
    const std::vector<std::string>* lines = Section(section);
    if (!lines) return std::nullopt;
    key = trim(key);
    for (const std::string& line : *lines) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (!platform::gbk::iequals(std::string_view(line).substr(0, eq), key)) continue;
        std::string_view value = std::string_view(line).substr(eq + 1);
        // Quotes go only if the same one starts and ends the value: '"x"' gives x, but '"x" ;
        // note' is returned unchanged.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace netcard
