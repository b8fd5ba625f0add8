/*
 * Converts the two index files between XML bytes and plain records, with TinyXML doing the parsing
 * and printing. Decoding runs through decode_records, which parses the bytes and hands each record
 * element to a lambda that fills a view, keeping absent children apart from empty ones. Encoding
 * goes the other way: texts are checked, a tree is built with the add helpers, and print turns it
 * into bytes. Output is assigned only once nothing can be refused any more, so a false return
 * leaves the caller's view or bytes as they were.
 */
#include "pnpidx/pnp_index_codec.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>

namespace pkt::pnpidx {
namespace {

bool parse_document(std::string_view bytes, TiXmlDocument* doc, bool* blank, std::string* reason) {
    *blank = bytes.find_first_not_of(" \t\r\n") == std::string_view::npos;
    // The document stays unparsed here, since TinyXML reports an empty text as an error; the
    // caller has to look at *blank before using doc.
    if (*blank) return true;
    // TinyXML reads a NUL-terminated text; bytes after a NUL would be lost silently.
    if (bytes.find('\0') != std::string_view::npos) {
        if (reason) *reason = "NUL byte in the file";
        return false;
    }
    // A string_view need not end in NUL, and Parse needs a text that does, hence the copy.
    const std::string text(bytes);
    // The legacy encoding makes TinyXML take the text byte by byte; read as UTF-8, the double-byte
    // GBK characters would be taken for other sequences.
    doc->Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    if (doc->Error()) {
        if (reason) {
            char where[64];
            std::snprintf(where, sizeof where, " at line %d column %d", doc->ErrorRow(), doc->ErrorCol());
            *reason = std::string(doc->ErrorDesc() ? doc->ErrorDesc() : "parse error") + where;
        }
        return false;
    }
    return true;
}

// A null parent gives null, so look-ups can be chained without a test at each step.
const TiXmlElement* child(const TiXmlNode* parent, const char* name) {
    return parent ? parent->FirstChildElement(name) : nullptr;
}

// The first element of that name and every element after it at the same level.
template <class Visit>
void each_from_first(const TiXmlNode* parent, const char* first_name, Visit visit) {
    // Only the starting element is matched by name. With children A, VenDev, B the visits are
    // VenDev and B, which is why the views record each element's own name.
    for (const TiXmlElement* e = child(parent, first_name); e; e = e->NextSiblingElement()) visit(e);
}

// Only the first child node counts: an element that starts with a comment or another element gives
// an empty text, while a missing element gives nullopt.
OptText text_of(const TiXmlElement* e) {
    if (!e) return std::nullopt;
    const TiXmlNode* first = e->FirstChild();
    if (first && first->ToText()) return std::string(first->Value());
    return std::string();
}

OptText child_text(const TiXmlNode* parent, const char* name) {
    return text_of(child(parent, name));
}

OptNumber child_number(const TiXmlNode* parent, const char* name) {
    const OptText text = child_text(parent, name);
    // An absent child stays nullopt, but a present one without text goes on to ParseIndexNumber
    // and becomes 0.
    if (!text) return std::nullopt;
    return ParseIndexNumber(*text);
}

NamedText named(const TiXmlElement* e) {
    return NamedText{e->Value(), text_of(e)};
}

// TinyXML's own printer gives its standard layout; CR LF as the Windows text-mode file had.
// GCC's optimiser reports the printer's inline string members as maybe uninitialised inside
// TinyXML's header (a false positive at -O3); the warning is silenced for this function only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::string print(const TiXmlDocument& doc) {
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\r\n");
    doc.Accept(&printer);
    return printer.Str();
}
#pragma GCC diagnostic pop

TiXmlElement* add(TiXmlNode* parent, const char* name) {
    // InsertEndChild stores a copy of the temporary and returns that copy, which the parent owns.
    // Children must be added to the returned pointer, and it is valid only as long as the
    // document.
    return parent->InsertEndChild(TiXmlElement(name))->ToElement();
}

void add_text(TiXmlNode* parent, const char* name, const std::string& text) {
    TiXmlElement* e = add(parent, name);
    // An empty text gets no text node, so it prints as an empty-element tag.
    if (!text.empty()) e->InsertEndChild(TiXmlText(text.c_str()));
}

void add_number(TiXmlNode* parent, const char* name, uint32_t value) {
    char text[16];
    // Printed unsigned, at most 10 digits. 0x808610d3 is written as 2156269779 and reads back the
    // same.
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
    add_text(parent, name, text);
}

// TinyXML writes "&#x" through unescaped (it takes it for an entity already written), so a
// text holding it would read back as another text; control bytes have no place in names.
bool check_text(const std::string& text, size_t limit, const char* field, size_t record, std::string* reason) {
    // The cast matters: where char is signed, GBK bytes from 0x80 up are negative and would count
    // as control bytes.
    const bool control = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (text.size() <= limit && !control && text.find("&#x") == std::string::npos) return true;
    if (reason) {
        char what[160];
        std::snprintf(what, sizeof what, "record %zu: %s of %zu bytes (at most %zu, no control byte or \"&#x\")", record, field,
                      text.size(), limit);
        *reason = what;
    }
    return false;
}

}  // namespace

// Accepts both the signed and the unsigned spelling of a 32-bit number: "-2138697517" and
// "2156269779" both give 0x808610d3. Parsing stops quietly at the first byte that is no digit, so
// "12abc" is 12.
uint32_t ParseIndexNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    uint64_t value = 0;  // unsigned arithmetic: an overlong number wraps instead of overflowing
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Negation modulo 2^64 leaves the right low 32 bits: "-1" becomes 4294967295.
    if (negative) value = 0 - value;
    return static_cast<uint32_t>(value);
}

namespace {

// Parses the file and hands every record element (the first of record_name and every element
// after it) to read_record; View has has_root and records.
template <class View, class ReadRecord>
bool decode_records(std::string_view bytes, const char* record_name, View* view, std::string* reason,
                    ReadRecord read_record) {
    TiXmlDocument doc;
    bool blank = false;
    // Returns before the view is reset, so a file that fails to parse does not wipe an earlier
    // result.
    if (!parse_document(bytes, &doc, &blank, reason)) return false;
    *view = View{};
    const TiXmlElement* root = blank ? nullptr : doc.FirstChildElement();
    // Blank input succeeds with an empty view; callers tell it from a file without records by
    // has_root.
    if (!root) return true;
    // The root's name is not compared with anything, so has_root says only that some root element
    // exists.
    view->has_root = true;
    each_from_first(root, record_name, [&](const TiXmlElement* e) { view->records.push_back(read_record(e)); });
    return true;
}

}  // namespace

bool DecodeFirstIndex(std::string_view bytes, FirstIndexView* view, std::string* reason) {
    return decode_records(bytes, "VenDev", view, reason, [](const TiXmlElement* e) {
        FirstRecordView r;
        r.element = e->Value();
        r.ven_dev = child_number(e, "VenDevID");
        r.subsys = child_number(e, "SubVenDevID");
        r.revision = child_number(e, "RevisionID");
        r.name = child_text(e, "NetworkCarName");
        r.id = child_number(e, "ID");
        return r;
    });
}

bool DecodeSecondIndex(std::string_view bytes, SecondIndexView* view, std::string* reason) {
    return decode_records(bytes, "SecondIndex", view, reason, [](const TiXmlElement* e) {
        SecondRecordView r;
        r.element = e->Value();
        r.id = child_number(e, "ID");
        // The flag keeps a missing list apart from one that is present but empty; both leave
        // reg_files empty.
        if (const TiXmlElement* regs = child(e, "RegFileNameNod")) {
            r.has_reg_files = true;
            each_from_first(regs, "RegFileName", [&](const TiXmlElement* f) { r.reg_files.push_back(named(f)); });
        }
        // Whatever element follows the first DevInfor also lands in dev_infos, under its own name,
        // so the order of a record's children matters.
        each_from_first(e, "DevInfor", [&](const TiXmlElement* d) {
            DevInforView info;
            info.element = d->Value();
            info.server_name = child_text(d, "ServerName");
            info.group_name = child_text(d, "GroupName");
            if (const TiXmlElement* files = child(d, "SysFileName")) {
                info.has_sys_files = true;
                each_from_first(files, "FileName", [&](const TiXmlElement* f) { info.files.push_back(named(f)); });
            }
            r.dev_infos.push_back(std::move(info));
        });
        return r;
    });
}

bool EncodeFirstIndex(const std::vector<FirstRecord>& records, std::string* bytes, std::string* reason) {
    TiXmlDocument doc;
    // The root is added before the loop, so an empty list still yields a file that decodes with
    // has_root set and no records.
    TiXmlElement* root = add(&doc, "PNPInfoFirst");
    for (size_t i = 0; i < records.size(); ++i) {
        const FirstRecord& r = records[i];
        // A refusal here drops the half-built tree with doc; the index i in the reason counts from
        // 0.
        if (!check_text(r.name, kMaxNameBytes, "NetworkCarName", i, reason)) return false;
        TiXmlElement* e = add(root, "VenDev");
        add_number(e, "VenDevID", r.ven_dev);
        add_number(e, "SubVenDevID", r.subsys);
        add_number(e, "RevisionID", r.revision);
        add_text(e, "NetworkCarName", r.name);
        add_number(e, "ID", r.id);
    }
    *bytes = print(doc);
    return true;
}

bool EncodeSecondIndex(const std::vector<SecondRecord>& records, std::string* bytes, std::string* reason) {
    TiXmlDocument doc;
    TiXmlElement* root = add(&doc, "PNPInfoSecond");
    for (size_t i = 0; i < records.size(); ++i) {
        const SecondRecord& r = records[i];
        // All texts of a record are checked before its element is added. The reason gives the
        // index of the package, not the position of the file within its list.
        for (const std::string& f : r.reg_files)
            if (!check_text(f, kMaxNameBytes, "RegFileName", i, reason)) return false;
        for (const std::string& f : r.files)
            if (!check_text(f, kMaxNameBytes, "FileName", i, reason)) return false;
        if (!check_text(r.server_name, kMaxServerNameBytes, "ServerName", i, reason) ||
            !check_text(r.group_name, kMaxGroupNameBytes, "GroupName", i, reason))
            return false;
        TiXmlElement* e = add(root, "SecondIndex");
        add_number(e, "ID", r.id);
        // Added even when there are no registry files, so has_reg_files is true on reading back.
        // It must stay ahead of DevInfor: placed after it, the decoder would take it for a further
        // device entry.
        TiXmlElement* regs = add(e, "RegFileNameNod");
        for (const std::string& f : r.reg_files) add_text(regs, "RegFileName", f);
        TiXmlElement* info = add(e, "DevInfor");
        add_text(info, "ServerName", r.server_name);
        add_text(info, "GroupName", r.group_name);
        // Like the registry list, written even when empty, so that has_sys_files reads back as
        // true.
        TiXmlElement* files = add(info, "SysFileName");
        for (const std::string& f : r.files) add_text(files, "FileName", f);
    }
    *bytes = print(doc);
    return true;
}

}  // namespace pkt::pnpidx
