/*
 * Turns the two XML texts of an exported image into checked records. read_export and read_versions
 * each hand their bytes to parse, walk the sibling elements and pull every value through
 * child_text, with export_number for the figures. The first defect ends the read: fail stores a
 * reason and the caller gets nullopt, never a partial result. ImageImport joins the file names in
 * these records to folder paths, so it depends on the name checks made here.
 */
#include "Dlg/DlgDisklessModule/ImageExportReader.h"

#include <tinyxml.h>

#include <cstdlib>
#include <set>

#include "platform/gbk_scan.h"
#include "platform/path_guard.h"

namespace lumisk::diskless {
namespace {

// kFound includes an element that is present but empty; a caller that needs text must test for
// that itself.
enum class Child { kMissing, kTooLong, kFound };

// The text of the first child element of that name ("" without text).
Child child_text(const TiXmlElement& parent, const char* name, std::string& out) {
    // Only the first element of that name counts. When there is none, out keeps its old content,
    // so the result must be tested before out is used.
    const TiXmlElement* child = parent.FirstChildElement(name);
    if (!child) return Child::kMissing;
    const char* text = child->GetText();
    out = text ? text : "";
    // Bytes are counted, not characters: 259 pass and 260 are too long.
    return out.size() > kExportTextMax ? Child::kTooLong : Child::kFound;
}

// Returns false so that a bool function can end with it; functions returning an optional drop that
// value with the comma operator and yield nullopt. reason may be null.
bool fail(std::string* reason, std::string why) {
    if (reason) *reason = std::move(why);
    return false;
}

bool parse(std::string_view xml, TiXmlDocument& doc, std::string* reason) {
    if (xml.size() > kExportFileMax) return fail(reason, "file too large");
    const std::string text(xml);  // TinyXML wants a terminated string
    // The legacy encoding keeps TinyXML from reading the GBK bytes as UTF-8 sequences.
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    if (doc.Error() || !doc.RootElement()) return fail(reason, "not an XML document");
    return true;
}

// A '/' that the GBK-aware split took for the second byte of a character still separates
// names on this system's file names: such a name is refused.
bool slash_inside(const platform::WindowsPath& parsed) {
    for (const std::string& part : parsed.parts) {
        if (part.find('/') != std::string::npos) return true;
    }
    return false;
}

// A version's file name: the part after the last backslash, which must be a plain name.
bool plain_name(const std::string& text, std::string& out) {
    const size_t cut = text.rfind('\\');
    // For example "D:\img\a.data" gives "a.data", while a text without a backslash is taken whole.
    // out is written even if the checks below then refuse it.
    out = cut == std::string::npos ? text : text.substr(cut + 1);
    platform::WindowsPath parsed;
    std::string why;
    // '/' and ':' are never GBK trail bytes, so a byte search is safe; the parser alone let a
    // trailing '/' through (it ends the path there).
    if (out.empty() || out == "." || out == ".." || out.find_first_of("/:") != std::string::npos) return false;
    return platform::parse_windows_path(out, true, &parsed, &why) && parsed.drive == 0 && parsed.parts.size() == 1 &&
           !slash_inside(parsed);
}

}  // namespace

uint32_t export_number(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    // Reads the sign and steps past it in one go; a second sign is no digit, so "--5" gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping after each digit keeps the next multiplication far inside 64 bits:
        // "99999999999" stays at 4294967295.
        if (value > 0xFFFFFFFFLL) value = 0xFFFFFFFFLL;  // no overflow, whatever the digits
    }
    // The conversion wraps modulo 2^32, so "-1" becomes 4294967295. A text without leading digits
    // gives 0, and "12abc" gives 12.
    return static_cast<uint32_t>(negative ? -value : value);
}

std::optional<ExportInfo> read_export(std::string_view xml, std::string* reason) {
    TiXmlDocument doc;
    if (!parse(xml, doc, reason)) return std::nullopt;
    const TiXmlElement* disk = doc.RootElement()->FirstChildElement("Disk");
    if (!disk) return fail(reason, "no Disk element"), std::nullopt;
    std::optional<ExportInfo> last;
    // The walk takes every later sibling whatever its name, and one bad element refuses the whole
    // file even if another is good.
    for (; disk; disk = disk->NextSiblingElement()) {  // the last one wins
        ExportInfo info;
        std::string size;
        // DiskVersion is the one value that may be missing: it then stays empty, which makes
        // ImageImport::run convert the image.
        if (child_text(*disk, "DiskVersion", info.disk_version) == Child::kTooLong ||
            child_text(*disk, "DiskSize", size) != Child::kFound ||
            child_text(*disk, "DiskName", info.disk_name) != Child::kFound ||
            child_text(*disk, "VersionPath", info.version_path) != Child::kFound) {
            return fail(reason, "a Disk element lacks a value or holds one over 259 bytes"), std::nullopt;
        }
        info.disk_size = export_number(size);
        platform::WindowsPath parsed;
        std::string why;
        if (!platform::parse_windows_path(info.version_path, true, &parsed, &why) || parsed.drive != 0 ||
            parsed.parts.empty() || slash_inside(parsed)) {
            return fail(reason, "VersionPath leaves the export's folder: " + why), std::nullopt;
        }
        last = std::move(info);
    }
    return last;
}

std::optional<std::vector<VersionRecord>> read_versions(std::string_view xml, std::string* reason) {
    TiXmlDocument doc;
    if (!parse(xml, doc, reason)) return std::nullopt;
    const TiXmlElement* element = doc.RootElement()->FirstChildElement("Version");
    if (!element) return fail(reason, "no Version element"), std::nullopt;
    std::vector<VersionRecord> versions;
    std::set<uint32_t> ids;
    std::set<std::string> names;
    for (; element; element = element->NextSiblingElement()) {
        VersionRecord v;
        std::string text;
        // Reads one number through the shared text buffer. An optional element that is missing
        // gives 0, and so does a present but empty one, even where it is required; a text that is
        // too long always fails.
        auto number = [&](const char* name, uint32_t& out, bool required) {
            const Child c = child_text(*element, name, text);
            if (c == Child::kTooLong || (required && c == Child::kMissing)) return false;
            out = c == Child::kFound ? export_number(text) : 0;
            return true;
        };
        uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
        if (!number("ID", v.id, true) || !number("Type", v.type, false) ||
            !number("CurrentSnapshotID", v.current_snapshot_id, false) || !number("ChildID", v.child_id, true) ||
            !number("BrotherID", v.brother_id, true) || !number("ParentID", v.parent_id, true) ||
            !number("VersionState", v.state, true) || !number("VersionIsHide", v.is_hide, true) ||
            !number("CreateYear", year, true) || !number("CreateMonth", month, true) ||
            !number("CreateDate", day, true) || !number("CreateHour", hour, true) ||
            !number("CreateMinute", minute, true) || !number("CreateSecond", second, true) ||
            !number("CreateMilliSecond", ms, true) || child_text(*element, "SnapshotName", v.name) != Child::kFound) {
            return fail(reason, "a Version element lacks a value or holds one over 259 bytes"), std::nullopt;
        }
        std::string version_path, index_path;
        // Both paths are cut down to their last name, so the records hold no folder part and the
        // files are looked up in the export's own folder.
        if (child_text(*element, "VersionPath", version_path) != Child::kFound ||
            child_text(*element, "IndexPath", index_path) != Child::kFound ||
            !plain_name(version_path, v.version_path) || !plain_name(index_path, v.index_path)) {
            return fail(reason, "a version's file is not a plain file name"), std::nullopt;
        }
        // Two versions writing one destination file would overwrite each other.
        if (!ids.insert(v.id).second || !names.insert(platform::gbk::to_lower_ascii(v.version_path)).second ||
            !names.insert(platform::gbk::to_lower_ascii(v.index_path)).second) {
            return fail(reason, "two versions share an id or a file"), std::nullopt;
        }
        // The fixed 0 is the day of the week; make_announcement skips that slot.
        v.time = {static_cast<uint16_t>(year), static_cast<uint16_t>(month), 0, static_cast<uint16_t>(day),
                  static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), static_cast<uint16_t>(second),
                  static_cast<uint16_t>(ms)};
        versions.push_back(std::move(v));
    }
    // ImageImport::convert hangs its new version below version 1, so a list without it is refused
    // here.
    if (ids.count(1) == 0) return fail(reason, "no root version 1"), std::nullopt;
    return versions;
}

}  // namespace lumisk::diskless
