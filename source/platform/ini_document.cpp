/*
 * Splits ini text into classified lines, answers lookups by scanning them, and rebuilds the text
 * by joining them again. The constructor cuts the bytes into text and ending and hands each line
 * to parse_line, which records kind, name and value offset beside the untouched text. Lookups go
 * from section header to section end to key, with no index kept, so every call is a linear scan.
 * Edits change the line vector in place and parse each line they write, so later lookups see it at
 * once. Edits do not check names or values themselves, so the static check functions must run
 * first.
 */
#include "platform/ini_document.h"

#include "platform/gbk_scan.h"

namespace platform {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// "[name]". Built by appending: g++ 12's optimiser warns (-Wrestrict, a false alarm) on
// "[" + std::string(name) + "]".
std::string section_header(std::string_view section) {
    std::string header;
    header.reserve(section.size() + 2);
    header.push_back('[');
    header.append(section);
    header.push_back(']');
    return header;
}

// Returns a view into the argument, so the underlying text must outlive the result. Text made only
// of blanks gives an empty view.
std::string_view trim(std::string_view s) {
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

// The value as GetPrivateProfileString hands it out: trimmed, one pair of enclosing quotes
// dropped, cut at a NUL byte like the C string it was.
std::string clean_value(std::string_view raw) {
    std::string_view v = trim(raw);
    size_t nul = v.find('\0');
    if (nul != std::string_view::npos) v = v.substr(0, nul);
    // The size test keeps a lone quote character as a value, since it would otherwise match itself
    // as both ends. Only one pair goes and blanks inside it stay: "' x '" reads as " x ".
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return std::string(v);
}

}  // namespace

IniDocument::IniDocument(std::string_view bytes) {
    // The mark is set aside so that a header on the first line still begins with '['; serialize
    // puts it back in front.
    if (bytes.substr(0, kBom.size()) == kBom) {
        bom_ = std::string(kBom);
        bytes.remove_prefix(kBom.size());
    }
    bool eol_known = false;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t nl = bytes.find('\n', pos);
        std::string text, eol;
        if (nl == std::string_view::npos) {
            // A CR at the very end ends the line, as it does once an LF follows it.
            size_t end = bytes.size();
            // The end > pos test keeps the look-back inside the current line when that line is
            // empty.
            if (end > pos && bytes[end - 1] == '\r') --end;
            text = std::string(bytes.substr(pos, end - pos));
            eol = std::string(bytes.substr(end));
            pos = bytes.size();
        } else {
            size_t end = nl;
            if (end > pos && bytes[end - 1] == '\r') --end;
            text = std::string(bytes.substr(pos, end - pos));
            // For "a\r\n" at pos 0, nl is 2 and end is 1, so text is "a", the ending is "\r\n" and
            // the next line starts at 3.
            eol = std::string(bytes.substr(end, nl + 1 - end));
            pos = nl + 1;
            // The first line that ends in LF decides the ending of added lines, even in a file
            // with mixed endings. A file without any LF keeps the default "\n".
            if (!eol_known) {
                eol_ = eol;
                eol_known = true;
            }
        }
        lines_.push_back(parse_line(std::move(text), std::move(eol)));
    }
}

IniDocument::Line IniDocument::parse_line(std::string text, std::string eol) {
    Line line;
    line.text = std::move(text);
    line.eol = std::move(eol);
    // The view is taken from line.text after the move, because the parameter no longer holds the
    // text.
    std::string_view t = trim(line.text);
    if (t.empty()) {
        line.kind = Kind::kBlank;
    } else if (t.front() == ';' || t.front() == '#') {
        line.kind = Kind::kComment;
    } else if (t.front() == '[') {
        line.kind = Kind::kSection;
        // The search goes by GBK characters because ']' (0x5D) can be the second byte of one. Text
        // after the bracket is ignored, and a header without a closing bracket takes the rest of
        // the line as its name.
        size_t close = gbk::find_char(t, ']', 1);
        std::string_view name = close == std::string_view::npos ? t.substr(1) : t.substr(1, close - 1);
        line.name = std::string(trim(name));
    } else {
        line.kind = Kind::kKey;
        // A plain byte search is enough here, as '=' (0x3D) lies below the range of GBK second
        // bytes. The offset counts from the start of the untrimmed line, which is what get,
        // entries and set cut by.
        size_t eq = line.text.find('=');
        if (eq == std::string::npos) {
            line.name = std::string(t);
        } else {
            line.name = std::string(trim(std::string_view(line.text).substr(0, eq)));
            line.value_pos = eq + 1;
        }
    }
    return line;
}

size_t IniDocument::find_section(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::kSection && gbk::iequals(lines_[i].name, section)) return i;
    }
    return std::string::npos;
}

// Also gives the insertion limit for a section at the end of the file, where the result is the
// line count. The header must be a valid index, so callers test find_section for npos first.
size_t IniDocument::section_end(size_t header) const {
    size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != Kind::kSection) ++i;
    return i;
}

size_t IniDocument::find_key(size_t header, std::string_view key) const {
    size_t end = section_end(header);
    for (size_t i = header + 1; i < end; ++i) {
        if (lines_[i].kind == Kind::kKey && gbk::iequals(lines_[i].name, key)) return i;
    }
    return std::string::npos;
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
    size_t s = find_section(section);
    if (s == std::string::npos) return std::nullopt;
    size_t k = find_key(s, key);
    if (k == std::string::npos) return std::nullopt;
    const Line& line = lines_[k];
    // Must come before the substr below, which would throw for an offset of npos.
    if (line.value_pos == std::string::npos) return std::string();
    return clean_value(std::string_view(line.text).substr(line.value_pos));
}

bool IniDocument::has_section(std::string_view section) const {
    return find_section(section) != std::string::npos;
}

std::vector<std::string> IniDocument::keys(std::string_view section) const {
    std::vector<std::string> out;
    for (auto& [key, value] : entries(section)) out.push_back(key);
    return out;
}

IniDocument::Entries IniDocument::entries(std::string_view section) const {
    Entries out;
    size_t s = find_section(section);
    if (s == std::string::npos) return out;
    size_t end = section_end(s);
    for (size_t i = s + 1; i < end; ++i) {
        const Line& line = lines_[i];
        // A line such as "=x" parses as a key with an empty name and is left out here.
        if (line.kind != Kind::kKey || line.name.empty()) continue;
        std::string value;
        if (line.value_pos != std::string::npos) {
            value = clean_value(std::string_view(line.text).substr(line.value_pos));
        }
        out.emplace_back(line.name, std::move(value));
    }
    return out;
}

std::vector<std::string> IniDocument::sections() const {
    std::vector<std::string> out;
    for (const Line& line : lines_) {
        // Repeated names are listed each time they occur, although lookups by name reach only the
        // first of them.
        if (line.kind == Kind::kSection) out.push_back(line.name);
    }
    return out;
}

// Called before a line is put after this one; without an ending the two would run together in the
// serialized text.
void IniDocument::ensure_line_ending(size_t index) {
    if (index >= lines_.size()) return;
    std::string& eol = lines_[index].eol;
    if (eol.empty()) {
        eol = eol_;
    } else if (eol == "\r") {
        eol = "\r\n";  // a lone CR at the end of the file: an LF completes it
    }
}

// Inserting shifts later lines, so indexes at or beyond this one and references into lines_ are
// stale afterwards.
void IniDocument::insert_line(size_t index, std::string text) {
    if (index > 0) ensure_line_ending(index - 1);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), parse_line(std::move(text), eol_));
}

void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    size_t s = find_section(section);
    if (s == std::string::npos) {
        insert_line(lines_.size(), section_header(section));
        // The header just added is the last line, so appending puts the key in the new section.
        insert_line(lines_.size(), std::string(key) + "=" + std::string(value));
        return;
    }
    size_t k = find_key(s, key);
    if (k != std::string::npos) {
        Line& line = lines_[k];
        // Keeps everything up to and including '=', so indentation and spacing before it survive,
        // while old quotes and blanks after it go. "Port = 80" set to 90 becomes "Port =90"; a
        // bare "Debug " set to 1 becomes "Debug=1".
        std::string text = line.value_pos == std::string::npos
                               ? std::string(std::string_view(line.text).substr(
                                     0, line.text.find_last_not_of(kBlanks) + 1)) +
                                     "="
                               : line.text.substr(0, line.value_pos);
        text += value;
        // Parsing again keeps value_pos in step with the new text, which matters when the '=' was
        // just added.
        line = parse_line(std::move(text), std::move(line.eol));
        return;
    }
    // After the section's last non-blank line, so blank lines before the next section stay there.
    size_t at = section_end(s);
    while (at > s + 1 && lines_[at - 1].kind == Kind::kBlank) --at;
    // With the header at 0, a key at 1, a blank at 2 and the next header at 3, the new key goes in
    // at 2.
    insert_line(at, std::string(key) + "=" + std::string(value));
}

bool IniDocument::erase_key(std::string_view section, std::string_view key) {
    size_t s = find_section(section);
    if (s == std::string::npos) return false;
    size_t k = find_key(s, key);
    if (k == std::string::npos) return false;
    // Only the first match goes; a later duplicate in the section then becomes the one get
    // returns.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(k));
    return true;
}

bool IniDocument::erase_section(std::string_view section) {
    size_t s = find_section(section);
    if (s == std::string::npos) return false;
    // Comments and blank lines up to the next header go too. A later section of the same name then
    // becomes the one that lookups find.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(s),
                 lines_.begin() + static_cast<std::ptrdiff_t>(section_end(s)));
    return true;
}

void IniDocument::replace_section(std::string_view section, const Entries& entries) {
    size_t s = find_section(section);
    if (s == std::string::npos) {
        insert_line(lines_.size(), section_header(section));
        s = lines_.size() - 1;
    } else {
        size_t end = section_end(s);
        size_t keep_from = end;
        while (keep_from > s + 1 && lines_[keep_from - 1].kind == Kind::kBlank) --keep_from;
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(s + 1),
                     lines_.begin() + static_cast<std::ptrdiff_t>(keep_from));
    }
    size_t at = s + 1;
    for (auto& [key, value] : entries) insert_line(at++, key + "=" + value);
}

std::string IniDocument::serialize() const {
    std::string out = bom_;
    for (const Line& line : lines_) {
        out += line.text;
        out += line.eol;
    }
    return out;
}

IniDocument::NameFault IniDocument::key_name_fault(std::string_view name) {
    if (name.empty()) return NameFault::kEmpty;
    // The explicit length of 3 is needed, because a view built from the literal alone would stop
    // before the NUL.
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return NameFault::kLineBreak;
    if (name.find('=') != std::string_view::npos) return NameFault::kEquals;
    // Walks by character to find where the last one starts. Bytes 0x41 0xB0 leave last at 1, a
    // lead byte with nothing after it, so the name is refused. The empty test above guarantees
    // that name[last] exists.
    size_t last = 0;
    for (size_t i = 0; i < name.size(); i += gbk::char_length(name, i)) last = i;
    if (gbk::is_lead_byte(static_cast<unsigned char>(name[last])) && last + 1 == name.size()) {
        return NameFault::kSplitCharacter;
    }
    if (trim(name).size() != name.size()) return NameFault::kEdgeBlank;
    if (name.front() == '[' || name.front() == ';' || name.front() == '#') return NameFault::kLeadingMark;
    return NameFault::kNone;
}

IniDocument::NameFault IniDocument::section_name_fault(std::string_view name) {
    // The key rules come first, so a section name with '=' is refused as well, and their fault is
    // reported ahead of a bracket.
    const NameFault fault = key_name_fault(name);
    if (fault != NameFault::kNone) return fault;
    return gbk::find_char(name, ']') != std::string_view::npos ? NameFault::kBracket : NameFault::kNone;
}

const char* IniDocument::fault_text(NameFault fault) {
    switch (fault) {
        case NameFault::kNone: return nullptr;
        case NameFault::kEmpty: return "empty name";
        case NameFault::kLineBreak: return "name holds CR, LF or NUL";
        case NameFault::kEquals: return "name holds '='";
        case NameFault::kBracket: return "name holds ']'";
        case NameFault::kSplitCharacter: return "name ends inside a GBK character";
        case NameFault::kEdgeBlank: return "name begins or ends with a blank";
        case NameFault::kLeadingMark: return "name begins with '[', ';' or '#'";
    }
    // Reached only by a value outside the enumerators, and still not nullptr, so callers treat it
    // as a refusal.
    return "name refused";
}

const char* IniDocument::check_key_name(std::string_view name) { return fault_text(key_name_fault(name)); }

const char* IniDocument::check_section_name(std::string_view name) { return fault_text(section_name_fault(name)); }

const char* IniDocument::check_value(std::string_view value) {
    // A line break would split the value into a second line on the next parse, and a NUL would cut
    // it short in clean_value.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        return "value holds CR, LF or NUL";
    }
    return nullptr;
}

}  // namespace platform
