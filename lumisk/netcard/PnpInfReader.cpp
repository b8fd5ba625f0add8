/*
 * Turns a loaded INF into the driver record of one PCI device, and then into registry text. Open
 * or OpenBytes resets the reader; CheckVersion then builds header_line_, which RenderRegFile puts
 * in front of its output. FindDriver chains the search: CollectModelSections fills candidates_,
 * FindModelLine picks a line and sets nvnet_, and BuildDeviceDriver reads services, files and
 * AddReg names of the install section. install_cache_, file_table_ and addreg_sections_ grow over
 * successive FindDriver calls until the next Open, so RenderRegFiles and SourceOf have something
 * to report once the searches are done.
 */
#include "netcard/PnpInfReader.h"

#include <sys/stat.h>

#include <cstdio>

#include "netcard/InfText.h"
#include "netcard/PnpOsCode.h"
#include "platform/gbk_scan.h"
#include "platform/path_guard.h"
#include "pnpidx/pnp_hwid.h"
#include "ustd/log.h"

namespace netcard {
namespace {

constexpr std::string_view kNetClassGuid = "{4d36e972-e325-11ce-bfc1-08002be10318}";
// Must stay upper case: it is looked up with a plain find in text that went through UpperAscii, so
// a lower-case letter here would stop it matching.
constexpr std::string_view kNvnetBusGuid = "{1A3E09BE-1E45-494B-9174-D7385B45BBF5}";

bool iequals(std::string_view a, std::string_view b) {
    return platform::gbk::iequals(a, b);
}

// Position of needle in the upper-cased text when it lies after the start; npos otherwise.
size_t find_after_start(const std::string& upper, std::string_view needle) {
    // A hit at 0 counts as no hit and later occurrences are not tried: "PCI\VEN_8086" gives 4 for
    // "VEN_", while "VEN_8086" gives npos.
    const size_t at = upper.find(needle);
    return at == 0 ? std::string::npos : at;
}

// to is an absolute end position, not a length. The size test comes first because substr throws
// when from lies past the end; from equal to the size gives an empty view.
std::string_view between(std::string_view text, size_t from, size_t to) {
    if (from > text.size()) return {};
    return text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
}

}  // namespace

// The reset destroys driver_ and install_cache_, so pointers that FindDriver returned for the
// previous INF are invalid afterwards, even when loading fails.
bool PnpInfReader::Open(const std::string& path) {
    *this = PnpInfReader();
    if (!inf_.Load(path)) return false;
    const size_t slash = path.rfind('/');
    // The slash is kept: "/a/b/net.inf" gives "/a/b/", and a bare "net.inf" gives "./".
    inf_folder_ = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    return true;
}

// inf_folder must not be a reference to this reader's own InfFolder(): the reset empties that
// string before it is copied.
void PnpInfReader::OpenBytes(std::string_view bytes, const std::string& inf_folder) {
    *this = PnpInfReader();
    inf_.LoadBytes(bytes);
    inf_folder_ = inf_folder;
}

// The header line is built before signature and class are tested, so it is filled even when one of
// those makes the result false. A missing Signature or DriverVer returns earlier and leaves it
// untouched.
bool PnpInfReader::CheckVersion() {
    const std::optional<std::string> signature = inf_.Value("version", "Signature");
    if (!signature) return false;
    const std::optional<std::string> driver_ver = inf_.Value("version", "DriverVer");
    if (!driver_ver) return false;
    // DriverVer is month/day/year,version; the header keeps the parts as written.
    const std::string_view ver = *driver_ver;
    // For "06/21/2006,6.1.7600.16385" the slashes are at 2 and 5 and the comma at 10, which gives
    // the header ";2006-06-21".
    const size_t slash1 = ver.find('/');
    const size_t slash2 = slash1 == std::string_view::npos ? std::string_view::npos : ver.find('/', slash1 + 1);
    const size_t comma = ver.find(',');
    const std::string_view month = between(ver, 0, slash1);
    // Day and year are taken only when their slash exists: npos + 1 would wrap to 0 and copy the
    // text from its start.
    const std::string_view day = slash1 == std::string_view::npos ? std::string_view() : between(ver, slash1 + 1, slash2);
    const std::string_view year = slash2 == std::string_view::npos ? std::string_view() : between(ver, slash2 + 1, comma);
    header_line_ = ";";
    header_line_.append(year).append("-").append(month).append("-").append(day).append("\r\n");

    const std::string_view sig = TrimQuotes(CutComment(*signature));
    if (!iequals(sig, "$Windows NT$") && !iequals(sig, "$Chicago$")) return false;
    const std::optional<std::string> guid = inf_.Value("version", "ClassGUID");
    return guid && iequals(TrimQuotes(CutComment(*guid)), kNetClassGuid);
}

// Joins each line that ends in a backslash with the line after it, dropping the backslash:
// "CopyFiles = a," continued by "b" is returned as "CopyFiles = a,b". A missing section gives an
// empty list.
std::vector<std::string> PnpInfReader::LogicalLines(std::string_view section) const {
    std::vector<std::string> out;
    const std::vector<std::string>* lines = inf_.Section(section);
    if (!lines) return out;
    std::string joined;
    bool open = false;
    for (const std::string& line : *lines) {
        if (!line.empty() && line.back() == '\\') {
            joined += std::string_view(line).substr(0, line.size() - 1);
            open = true;
            continue;
        }
        joined += line;
        out.push_back(std::move(joined));
        // A moved-from string has an unspecified value, so it is cleared before the next line is
        // appended.
        joined.clear();
        open = false;
    }
    // When the section's last line ends in a backslash there is nothing left to join, and the text
    // gathered so far is still returned.
    if (open) out.push_back(std::move(joined));
    return out;
}

// The value stops at a second '=': "A=b=c" gives "A" and "b". Without any '=' the whole line is
// the name and the value is empty. Blanks are kept, so callers trim. name must not point at line
// itself, which is read again after name is written.
void PnpInfReader::SplitNameValue(const std::string& line, std::string* name, std::string* value) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
        *name = line;
        value->clear();
        return;
    }
    *name = line.substr(0, eq);
    const size_t next = line.find('=', eq + 1);
    *value = line.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
}

// Text that is not a token comes back unchanged, quotes included, whatever trim_quotes says. For a
// token, nullopt means that the key is missing or its text is empty; callers choose their own
// substitute.
std::optional<std::string> PnpInfReader::ResolveString(std::string_view text, bool trim_quotes) const {
    if (!IsToken(text)) return std::string(text);
    const std::string_view key = text.substr(1, text.size() - 2);
    // The section is chosen once for the whole lookup: when Strings.0804 (Simplified Chinese) has
    // content, a key missing there is not searched for in Strings.
    const char* section = inf_.HasContent("Strings.0804") ? "Strings.0804" : "Strings";
    const std::optional<std::string> value = inf_.Value(section, key);
    if (!value) return std::nullopt;
    std::string resolved(trim_quotes ? TrimQuotes(*value) : std::string_view(*value));
    if (resolved.empty()) return std::nullopt;
    return resolved;
}

std::optional<std::string> PnpInfReader::NormalizeDecoration(std::string_view decoration) {
    size_t dots = 0;
    size_t second = std::string_view::npos;
    // Counts the dots and remembers where the second one is; further dots raise the count but
    // leave second alone.
    for (size_t i = 0; i < decoration.size(); ++i)
        if (decoration[i] == '.' && ++dots == 2) second = i;
    if (dots == 1) return std::nullopt;
    if (dots <= 2) return std::string(decoration);
    return std::string(decoration.substr(0, std::min(decoration.size(), second + 2)));
}

// Works on the first Manufacturer line. From "%V% = Vendor, NTx86.5.1, NTamd64.6.1" and the
// decorations wanted for code 63 it keeps "Vendor.NTamd64.6.1". candidates_ is a sorted map, so
// sections are later visited in key order, not in the order of wanted.
void PnpInfReader::CollectModelSections(const std::vector<std::string>& wanted) {
    candidates_.clear();
    const std::vector<std::string>* lines = inf_.Section("Manufacturer");
    if (!lines || lines->empty()) return;
    const std::string& first = lines->front();
    const size_t eq = first.find('=');
    const std::string_view rest = eq == std::string::npos ? std::string_view(first) : std::string_view(first).substr(eq + 1);
    const size_t comma = rest.find(',');
    const std::string section(TrimBlanks(rest.substr(0, comma)));
    // A line without decorations has a single model section, taken for any OS code, even one with
    // no wanted decorations.
    if (comma == std::string_view::npos) {
        candidates_.emplace(section, std::string());
        return;
    }
    for (std::string_view deco : SplitCommas(rest.substr(comma + 1))) {
        // For an all-blank item find_first_not_of returns npos, and min turns that into removing
        // the whole view instead of running past its end.
        deco.remove_prefix(std::min(deco.size(), deco.find_first_not_of(" \t")));
        const std::optional<std::string> normal = NormalizeDecoration(deco);
        if (!normal) continue;
        for (const std::string& w : wanted) {
            if (!iequals(*normal, w)) continue;
            // The normalized form serves the comparison alone. The key keeps the decoration as
            // written, because it has to name the section in the INF.
            candidates_.emplace(section + "." + std::string(deco), std::string(deco));
            break;
        }
    }
}

std::vector<std::string> PnpInfReader::Candidates() const {
    std::vector<std::string> out;
    for (const auto& [key, deco] : candidates_) out.push_back(key);
    return out;
}

// Judges a model section by the value of its first line; an empty or missing section is false.
bool PnpInfReader::HasNvnetBusId(std::string_view section) const {
    const std::vector<std::string>* lines = inf_.Section(section);
    if (!lines || lines->empty()) return false;
    std::string name, value;
    SplitNameValue(lines->front(), &name, &value);
    return UpperAscii(CutComment(value)).find(kNvnetBusGuid) != std::string::npos;
}

// "PCI\VEN_8086&DEV_100E" gives 0x8086. An id with both "NVNET_" and the bus GUID gives the fixed
// 0x10DE without looking for "VEN_".
uint32_t PnpInfReader::GetHwIdVendor(std::string_view hwid) {
    const std::string upper = UpperAscii(hwid);
    if (find_after_start(upper, "NVNET_") != std::string::npos && upper.find(kNvnetBusGuid) != std::string::npos)
        return 0x10DE;
    const size_t ven = find_after_start(upper, "VEN_");
    if (ven == std::string::npos) return 0;
    // The vendor digits must be closed by an '&'; an id that ends right after them gives 0.
    const size_t amp = upper.find('&', ven);
    if (amp == std::string::npos) return 0;
    return pkt::pnpidx::ParseHexA(between(upper, ven + 4, amp));
}

// Two spellings are read: "NVNET_DEV0269" holds the number after "_DEV", up to the end of the
// text, and other ids hold it after "DEV_", up to the next '&' or the end. An NVNET_ id without
// "_DEV" falls through to the second spelling.
uint32_t PnpInfReader::GetHwIdDevice(std::string_view hwid) {
    const std::string upper = UpperAscii(hwid);
    if (find_after_start(upper, "NVNET_") != std::string::npos) {
        const size_t dev = find_after_start(upper, "_DEV");
        if (dev != std::string::npos) return pkt::pnpidx::ParseHexA(between(upper, dev + 4, std::string::npos));
    }
    const size_t dev = find_after_start(upper, "DEV_");
    if (dev == std::string::npos) return 0;
    return pkt::pnpidx::ParseHexA(between(upper, dev + 4, upper.find('&', dev)));
}

uint32_t PnpInfReader::GetHwIdSubsys(std::string_view hwid) {
    const std::string upper = UpperAscii(hwid);
    const size_t sub = upper.find("SUBSYS_");
    if (sub == std::string::npos) return 0;
    const size_t rev = upper.find("&REV_");
    // "&REV_" ends the subsystem number only when it follows it; otherwise the text is read to its
    // end.
    const size_t end = rev != std::string::npos && sub < rev ? rev : std::string::npos;
    return pkt::pnpidx::ParseHexA(between(upper, sub + 7, end));
}

uint32_t PnpInfReader::GetHwIdRevision(std::string_view hwid) {
    const std::string upper = UpperAscii(hwid);
    const size_t rev = find_after_start(upper, "&REV_");
    if (rev == std::string::npos) return 0;
    return pkt::pnpidx::ParseHexA(between(upper, rev + 5, std::string::npos));
}

// Returns the first line whose four numbers all equal the wanted ones. A part missing from the id
// reads as 0, so an argument of 0 means "the line does not give this part", not "any value".
std::optional<PnpModelLine> PnpInfReader::FindModelLine(uint32_t ven_dev, uint32_t subsys, uint32_t revision) {
    for (const auto& [key, deco] : candidates_) {
        std::string section = key;
        // When the decorated section has no content the plain one is read: "Vendor.NTx86" has 12
        // characters, less 5 for the decoration and 1 for the dot leaves "Vendor".
        if (!inf_.HasContent(section) && !deco.empty()) section = key.substr(0, key.size() - deco.size() - 1);
        // Set for each section before its lines are searched, so after a match it describes the
        // section the line came from. ReadCopyFiles relies on that.
        nvnet_ = HasNvnetBusId(section);
        for (const std::string& line : LogicalLines(section)) {
            std::string name, raw;
            SplitNameValue(line, &name, &raw);
            const std::string_view value = Trim(CutComment(raw));
            const size_t comma = value.find(',');
            // A line without a comma has no hardware id, and one starting with a comma has no
            // install section.
            if (comma == std::string_view::npos || comma == 0) continue;
            const std::string hwid(Trim(value.substr(comma + 1)));
            if (GetHwIdVendor(hwid) != ven_dev >> 16 || GetHwIdDevice(hwid) != (ven_dev & 0xFFFF) ||
                GetHwIdSubsys(hwid) != subsys || GetHwIdRevision(hwid) != revision)
                continue;
            PnpModelLine found;
            found.hwid = hwid;
            found.install_section = std::string(value.substr(0, comma));
            // A token that cannot be resolved stays as the description in its raw form.
            found.description = ResolveString(name, true).value_or(name);
            return found;
        }
    }
    return std::nullopt;
}

// The result stays valid until the next FindDriver that finds a driver, or the next Open. A search
// that returns nullptr leaves the previous record alive.
const PnpDeviceDriver* PnpInfReader::FindDriver(uint32_t ven_dev, uint32_t subsys, uint32_t revision, int os_code) {
    CollectModelSections(WantedDecorations(os_code));
    // Must be set before BuildDeviceDriver, which derives the install section's suffix from it.
    os_code_ = os_code;
    std::optional<PnpModelLine> line = FindModelLine(ven_dev, subsys, revision);
    // Each retry goes through all candidate sections again, so a more specific line in a later
    // section wins over a general one in an earlier section.
    if (!line) line = FindModelLine(ven_dev, subsys, 0);
    if (!line) line = FindModelLine(ven_dev, 0, revision);
    if (!line) line = FindModelLine(ven_dev, 0, 0);
    if (!line) return nullptr;
    char folder[32];
    // Uses the numbers asked for, not those of the matched line: 0x8086100E, 0x001E8086 and 2 give
    // "8086100e001e808600000002\". That is 25 characters and the terminator, which fits the 32
    // bytes.
    std::snprintf(folder, sizeof folder, "%08x%08x%08x\\", static_cast<unsigned>(ven_dev), static_cast<unsigned>(subsys),
                  static_cast<unsigned>(revision));
    return BuildDeviceDriver(*line, folder);
}

// Tries the plain install section, then ".nt", then the OS suffix, and takes the first form that
// yields both a service and a file. When none does, the result is nullptr and nothing is cached.
const PnpDeviceDriver* PnpInfReader::BuildDeviceDriver(const PnpModelLine& line, const std::string& device_folder) {
    auto driver = std::make_unique<PnpDeviceDriver>();
    driver->ven_dev = GetHwIdVendor(line.hwid) << 16 | (GetHwIdDevice(line.hwid) & 0xFFFF);
    driver->subsys = GetHwIdSubsys(line.hwid);
    driver->revision = GetHwIdRevision(line.hwid);
    driver->description = line.description;
    // Model lines that share an install section share one PnpInstallInfo, whose paths carry the
    // folder of the device that was read first.
    const auto cached = install_cache_.find(line.install_section);
    if (cached != install_cache_.end()) {
        driver->install = cached->second.get();
        driver_ = std::move(driver);
        return driver_.get();
    }
    auto info = std::make_unique<PnpInstallInfo>();
    const std::string forms[] = {line.install_section, line.install_section + ".nt",
                                 line.install_section + InstallDecoration(os_code_)};
    // With an empty suffix the third form would repeat the first.
    const size_t form_count = InstallDecoration(os_code_).empty() ? 2 : 3;
    bool taken = false;
    for (size_t i = 0; i < form_count && !taken; ++i) {
        Form form;
        ReadAddService(forms[i], device_folder, &form);
        ReadCopyFiles(forms[i], device_folder, &form);
        // Writes straight into info, unlike the two calls above, whose findings vanish with form.
        // AddReg names of a form that is not taken therefore remain.
        ReadAddReg(forms[i], device_folder, info.get());
        if (form.services.empty() || form.files.empty()) continue;
        taken = true;
        PnpServiceInfo& first = form.services.front();
        // A copy, not a reference: the push_back below can reallocate first.files while binary is
        // still being compared.
        const std::string binary = first.files.front();
        bool dropped = false;
        // The binary already heads the list, so its first mention among the copied files is left
        // out. The remaining files all go to the first service, whichever service uses them.
        for (const std::string& f : form.files) {
            if (!dropped && iequals(f, binary)) {
                dropped = true;
                continue;
            }
            first.files.push_back(f);
        }
        info->services = std::move(form.services);
    }
    if (!taken) return nullptr;
    // The pointer is taken before info moves into the cache; the object itself stays where it is
    // on the heap.
    driver->install = info.get();
    install_cache_.emplace(line.install_section, std::move(info));
    driver_ = std::move(driver);
    return driver_.get();
}

// Reads "AddService = name, flags, section" and looks up the binary and group in the named
// section. Each service added has its binary as files.front(), which BuildDeviceDriver reads
// without a check.
void PnpInfReader::ReadAddService(const std::string& form, const std::string& device_folder, Form* out) const {
    for (const std::string& line : LogicalLines(form + ".Services")) {
        std::string name, value;
        SplitNameValue(line, &name, &value);
        if (!iequals(Trim(name), "AddService")) continue;
        const std::vector<std::string_view> fields = SplitCommas(CutComment(value));
        if (fields.size() < 3) continue;
        PnpServiceInfo service;
        service.name = std::string(Trim(fields[0]));
        const std::string install(fields[2]);
        // The helpers return views into the value_or temporary, so the text is copied into a
        // string within the same statement.
        std::string binary(Trim(TrimQuotes(CutComment(inf_.Value(install, "ServiceBinary").value_or("")))));
        if (binary.size() >= 1 && binary[0] == '%') {
            const size_t second = binary.find('%', 1);
            // Drops the folder token and the separator after it: in "%12%\net.sys" the second '%'
            // is at 3, so 5 characters go and "net.sys" stays.
            if (second != std::string::npos) binary.erase(0, std::min(binary.size(), second + 2));
        }
        // A service without a binary has nothing to boot; it does not count for its form.
        if (binary.empty()) continue;
        if (!IsPlainFileName(binary)) {
            USTD_LOG(ustd::log::kError, "inf service binary is not a plain file name, skipped:%s", binary.c_str());
            continue;
        }
        service.group = std::string(TrimQuotes(CutComment(inf_.Value(install, "LoadOrderGroup").value_or(""))));
        service.files.push_back(device_folder + binary);
        out->services.push_back(std::move(service));
    }
}

// The lookup is case-sensitive and expects the name as TakeFile recorded it; an unrecorded name is
// returned as its own source.
std::string PnpInfReader::SourceOf(const std::string& listed_name) const {
    const auto it = file_table_.find(listed_name);
    return it == file_table_.end() ? listed_name : it->second;
}

std::string PnpInfReader::NativeFileOf(const std::string& name) const {
    std::string folder = inf_folder_;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string native = platform::find_entry_nocase(folder, name);
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is accepted and a folder is not.
    if (native.empty() || ::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return native;
}

// A .sys source passes without a look at the disk, so it is listed even when the file is absent;
// other files must exist beside the INF.
bool PnpInfReader::SourceAvailable(const std::string& source) const {
    return HasExtension(source, "sys") || !NativeFileOf(source).empty();
}

// Adds one file to the form and records where it is copied from. An unavailable source is passed
// over without a log line.
void PnpInfReader::TakeFile(const std::string& dest, const std::string& source, const std::string& device_folder,
                            Form* out) {
    if (!IsPlainFileName(dest) || !IsPlainFileName(source)) {
        USTD_LOG(ustd::log::kError, "inf file name is not a plain file name, skipped:%s,%s", dest.c_str(), source.c_str());
        return;
    }
    if (!SourceAvailable(source)) return;
    std::string used = dest;
    const auto known = file_table_.find(dest);
    if (known == file_table_.end()) {
        file_table_.emplace(dest, source);
    } else if (!iequals(known->second, source)) {
        // A destination keeps the source it got first. If "a.sys" came from "x.sys" and now should
        // come from "y.sys", the second file is listed under "y.sys", so both remain distinct in
        // file_table_.
        used = source;
        file_table_.emplace(source, source);
    }
    out->files.push_back(device_folder + used);
}

void PnpInfReader::ReadCopyFiles(const std::string& form, const std::string& device_folder, Form* out) {
    for (const std::string& line : LogicalLines(form)) {
        std::string name, value;
        SplitNameValue(line, &name, &value);
        if (!iequals(Trim(name), "CopyFiles")) continue;
        const std::vector<std::string_view> items = SplitCommas(CutComment(value));
        // Relies on SplitCommas returning at least one item, even for an empty value.
        const std::string first(Trim(items[0]));
        const std::string second(items.size() > 1 ? Trim(items[1]) : std::string_view());
        // '@' marks a file named directly in the line; without it the items are names of file-list
        // sections.
        if (!first.empty() && first[0] == '@') {
            const std::string dest = first.substr(1);
            const std::string source = items.size() > 1 && !second.empty() ? second.substr(1) : dest;
            TakeFile(dest, source, device_folder, out);
        } else {
            if (!first.empty()) ReadFileList(first, device_folder, out);
            if (!second.empty()) ReadFileList(second, device_folder, out);
        }
    }
    if (!nvnet_) return;
    // These go in without TakeFile, so their presence is tested here even though they are .sys
    // files.
    for (const char* extra : {"nvnrm.sys", "nvnetbus.sys"}) {
        if (NativeFileOf(extra).empty()) continue;
        file_table_.emplace(extra, extra);
        out->files.push_back(device_folder + extra);
    }
}

// "a.sys,b.sys" copies b.sys as a.sys; a line with an empty or missing second field copies the
// file under its own name.
void PnpInfReader::ReadFileList(std::string_view section, const std::string& device_folder, Form* out) {
    for (const std::string& line : LogicalLines(section)) {
        const std::vector<std::string_view> items = SplitCommas(CutComment(line));
        const std::string dest(Trim(items[0]));
        std::string source(items.size() > 1 ? Trim(items[1]) : std::string_view());
        if (source.empty()) source = dest;
        if (dest.empty()) continue;
        TakeFile(dest, source, device_folder, out);
    }
}

void PnpInfReader::ReadAddReg(const std::string& form, const std::string& device_folder, PnpInstallInfo* info) {
    for (const std::string& line : LogicalLines(form)) {
        std::string name, value;
        SplitNameValue(line, &name, &value);
        if (!iequals(Trim(name), "AddReg")) continue;
        for (std::string_view raw : SplitCommas(CutComment(value))) {
            const std::string item(TrimBlanks(raw));
            if (item.empty()) continue;
            // Tested with the extension, since this is the file name that goes into the path.
            if (!IsPlainFileName(item + ".reg")) {
                USTD_LOG(ustd::log::kError, "inf AddReg section name is not a plain file name, skipped:%s", item.c_str());
                continue;
            }
            info->reg_files.push_back(device_folder + item + ".reg");
            bool known = false;
            // The section is remembered once for rendering, while reg_files above gets a path for
            // every mention.
            for (const std::string& s : addreg_sections_) known = known || iequals(s, item);
            if (!known) addreg_sections_.push_back(item);
        }
    }
}

// Rewrites each AddReg line with its string tokens replaced. A missing section still gives the
// header and "[Device]". Lines are taken singly, not joined by LogicalLines.
std::string PnpInfReader::RenderRegFile(const std::string& section) const {
    std::string out = header_line_ + "[Device]\r\n";
    const std::vector<std::string>* lines = inf_.Section(section);
    if (!lines) return out;
    for (const std::string& source : *lines) {
        const std::string_view line = CutComment(source);
        // Up to five fields split at commas outside quotes, then the rest of the line.
        std::vector<std::string_view> fields;
        std::string_view rest;
        bool has_rest = false;
        size_t from = 0;
        // Runs one step past the last character so that the end of the line closes the final field
        // like a comma.
        for (size_t i = 0; i <= line.size(); ++i) {
            if (i < line.size() && (line[i] != ',' || IsInsideQuotes(line, i))) continue;
            fields.push_back(line.substr(from, i - from));
            from = i + 1;
            // "HKR,Ndi,Val,1,01,02,03" gives five fields up to "01" and the rest "02,03", which is
            // copied without token lookup.
            if (fields.size() == 5 && i < line.size()) {
                rest = line.substr(from);
                has_rest = true;
                break;
            }
        }
        std::string written;
        for (size_t f = 0; f < fields.size() && f < 4; ++f) {
            if (f > 0) written += ',';
            const std::string_view field = Trim(fields[f]);
            if (IsToken(field))
                written += ResolveString(TrimQuotes(field), false).value_or("");
            else
                written += field;
        }
        if (fields.size() >= 5) {
            written += ',';
            const std::string_view value = Trim(fields[4]);
            if (IsToken(value)) {
                written += '"' + ResolveString(value, false).value_or("") + '"';
            } else if (value.size() >= 4 && value.substr(0, 2) == "\"%" && value.substr(value.size() - 2) == "%\"") {
                // The quotes are cut off so that the token inside can be looked up, and are put
                // back around the result; an unresolved token leaves an empty pair.
                written += '"' + ResolveString(value.substr(1, value.size() - 2), false).value_or("") + '"';
            } else {
                written += value;
            }
        }
        if (has_rest) {
            written += ',';
            written += Trim(rest);
        }
        out += written + "\r\n";
    }
    return out;
}

// Covers the sections gathered by every FindDriver since the INF was opened, so call it after the
// last one.
std::vector<std::pair<std::string, std::string>> PnpInfReader::RenderRegFiles() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& section : addreg_sections_) out.emplace_back(section, RenderRegFile(section));
    return out;
}

}  // namespace netcard
