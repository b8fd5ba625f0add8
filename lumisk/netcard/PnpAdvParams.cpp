/*
 * Collects the advanced settings of a network driver from registry-style text lines. Each line is
 * split into five fields and goes one of two ways: lines under Ndi\Params build up params_, and
 * lines with an empty subkey record a current value in direct_. Once a file is read,
 * ApplyDirectValues lays those values over the defaults. Load adds to what is already held, so
 * Clear has to come first when starting afresh.
 */
#include "netcard/PnpAdvParams.h"

#include <algorithm>
#include <optional>

#include "netcard/InfText.h"
#include "platform/atomic_file.h"
#include "platform/gbk_scan.h"

namespace netcard {
namespace {

constexpr size_t kMaxRegFileBytes = 16u << 20;

bool iequals(std::string_view a, std::string_view b) {
    return platform::gbk::iequals(a, b);
}

}  // namespace

// Reads leading blanks, one optional sign and then digits, stopping at the first other character:
// "12ab" gives 12, and a text without digits gives 0.
int PnpAdvParams::ReadDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    // Capping at 2^32 on every digit keeps the 64-bit product from overflowing however long the
    // text is, and still lies beyond the int range, so "99999999999" ends as 2147483647 after the
    // clamp.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 32);
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Quotes are dropped from the result but protect separators inside them: field 4 of
// HKR,,Name,0,"a,b" is a,b. An index past the last field gives an empty text.
std::string PnpAdvParams::GetQuotedField(std::string_view text, char separator, size_t index) {
    std::string field;
    size_t current = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c == separator && !quoted) {
            if (++current > index) break;
            continue;
        }
        if (current == index) field += c;
    }
    return field;
}

std::vector<std::string> PnpAdvParams::SplitRegLine(std::string_view line) {
    std::vector<std::string> fields;
    // Always five fields, short lines being filled up with empty ones, so AddRegLine can index up
    // to 4.
    for (size_t i = 0; i < 5; ++i) fields.push_back(GetQuotedField(line, ',', i));
    return fields;
}

std::string PnpAdvParams::GetFileNamePart(std::string_view path) {
    // The search must know GBK, because the second byte of a two-byte character can equal a
    // backslash and a plain byte search could cut inside it.
    const size_t cut = platform::gbk::find_last_of(path, "\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

void PnpAdvParams::Clear() {
    params_.clear();
    direct_.clear();
}

bool PnpAdvParams::Load(const std::string& path) {
    ReadRegFile(path);
    // Runs only after the whole text is read, since a direct value may stand before the lines that
    // define its parameter.
    ApplyDirectValues();
    return true;
}

bool PnpAdvParams::ReadRegFile(const std::string& path) {
    const std::optional<std::string> text = platform::read_file(path, kMaxRegFileBytes);
    if (!text) return false;
    ReadRegText(*text, GetFileNamePart(path));
    return true;
}

void PnpAdvParams::ReadRegText(std::string_view text, const std::string& file_name) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a line feed is still read; pos then passes the size and ends the
        // loop.
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(pos, end - pos));
        pos = end + 1;
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        AddRegLine(SplitRegLine(line), file_name);
    }
}

void PnpAdvParams::SetDirectValue(const std::string& name, int value, const std::string& file_name) {
    auto [it, added] = direct_.try_emplace(name, PnpDirectValue{value, file_name});
    // The last value wins, while the file name stays that of the first line that set it.
    if (!added) it->second.value = value;
}

void PnpAdvParams::AddRegLine(const std::vector<std::string>& fields, const std::string& file_name) {
    if (fields.size() < 5 || !iequals(fields[0], "HKR")) return;
    const std::string& subkey = fields[1];
    const std::string& value_name = fields[2];
    const std::string& value = fields[4];
    if (subkey.empty()) {
        SetDirectValue(value_name, ReadDecimal(value), file_name);
        return;
    }
    // The prefix is compared without regard to case; other subkeys are ignored.
    if (subkey.size() < 10 || !iequals(std::string_view(subkey).substr(0, 10), "Ndi\\Params")) return;
    // The parameter is the third element: Ndi\Params\*JumboPacket\enum names *JumboPacket.
    std::string name = GetQuotedField(subkey, '\\', 2);
    if (name.empty()) return;
    auto it = params_.find(name);
    // The first line that names a parameter creates it and fixes its file and subkey; later lines
    // only fill in the rest.
    if (it == params_.end()) {
        PnpAdvParam param;
        param.file = file_name;
        param.subkey = subkey;
        param.name = name;
        if (iequals(value_name, "ParamDesc"))
            param.desc = value;
        else if (iequals(value_name, "default"))
            param.value = ReadDecimal(value);
        else if (iequals(value_name, "type"))
            param.type = value;
        params_.emplace(name, std::move(param));
        return;
    }
    PnpAdvParam& param = it->second;
    // A flag line is neither a property kept here nor a value to choose, so it must not reach the
    // options below.
    if (iequals(value_name, "flag")) return;
    if (iequals(value_name, "ParamDesc")) {
        param.desc = value;
    } else if (iequals(value_name, "default")) {
        param.value = ReadDecimal(value);
    } else if (iequals(value_name, "type")) {
        param.type = value;
    } else {
        // Options are compared by value text, and the first name for a text is kept, so reading
        // the same line twice adds nothing.
        const bool known = std::any_of(param.options.begin(), param.options.end(),
                                       [&](const PnpAdvOption& o) { return o.text == value; });
        if (!known) param.options.push_back(PnpAdvOption{value_name, value});
    }
}

void PnpAdvParams::ApplyDirectValues() {
    for (auto it = params_.begin(); it != params_.end();) {
        // Parameters of type edit are left out of the result. The iterator returned by erase is
        // the only valid way on, as the erased one is dead.
        if (iequals(it->second.type, "edit")) {
            it = params_.erase(it);
            continue;
        }
        const auto direct = direct_.find(it->first);
        // With default 1514 and a line HKR,,*JumboPacket,0,"9014" the parameter ends at 9014.
        // Direct values that match no parameter have no effect here.
        if (direct != direct_.end()) it->second.value = direct->second.value;
        ++it;
    }
}

}  // namespace netcard
