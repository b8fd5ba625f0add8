/*
 * Decides how an adapter parameter is edited, checks what was typed and turns accepted values into
 * registry lines. The options of a parameter are either its list of values or, through
 * ApplyRangeOptions, the NumericRange that both the typed check and the spin step work on. Range
 * arithmetic is unsigned 32-bit, and results and messages are converted back to int.
 */
#include "netcard/NetPnpAdvEdit.h"

#include <algorithm>
#include <cstdlib>

#include "platform/atomic_file.h"
#include "platform/gbk_scan.h"

namespace netcard {

bool IsEnumeration(const PnpAdvParam& param) {
    using platform::gbk::iequals;
    if (iequals(param.type, "enum")) return true;
    for (const char* number : {"int", "long", "word", "dword"})
        if (iequals(param.type, number)) return false;
    // With no options at all this gives false, so a parameter that has neither a type nor options
    // is edited as a number.
    return std::any_of(param.options.begin(), param.options.end(), [](const PnpAdvOption& o) {
        return !iequals(o.name, "Min") && !iequals(o.name, "Max") && !iequals(o.name, "Step");
    });
}

void ApplyRangeOptions(const PnpAdvParam& param, NumericRange* range) {
    for (const PnpAdvOption& o : param.options) {
        const uint32_t v = static_cast<uint32_t>(PnpAdvParams::ReadDecimal(o.text));
        if (platform::gbk::iequals(o.name, "Min")) range->min = v;
        else if (platform::gbk::iequals(o.name, "Max")) range->max = v;
        else if (platform::gbk::iequals(o.name, "Step")) range->step = v;
    }
}

std::string RangeMessage(const NumericRange& range) {
    return "数值超出范围！有效范围是从 " + std::to_string(static_cast<int>(range.min)) + " 到 " +
           std::to_string(static_cast<int>(range.max)) + " ，以 " + std::to_string(static_cast<int>(range.step)) + " 递增。";
}

std::optional<int> CheckNumericValue(const std::string& text, NumericRange range, std::string* message) {
    if (text.empty()) {
        *message = "数值不能为空！";
        return std::nullopt;
    }
    // The range is a copy, so the caller's step stays as it was; a 0 left here would divide by
    // zero in the grid test.
    if (range.step == 0) range.step = 1;
    const int value = PnpAdvParams::ReadDecimal(text);
    const uint32_t v = static_cast<uint32_t>(value);
    // The lower bound is tested first so that v - min cannot wrap. With min 64, max 1500 and step
    // 8, 72 passes and 70 is refused because 6 % 8 is not 0.
    if (v < range.min || v > range.max || (v - range.min) % range.step != 0) {
        *message = RangeMessage(range);
        return std::nullopt;
    }
    return value;
}

int SpinValue(int v, int delta, const NumericRange& range) {
    const uint32_t u = static_cast<uint32_t>(v);
    const uint32_t step = range.step == 0 ? 1 : range.step;
    // The distance to the limit is compared with the step before moving, so nothing wraps. With
    // range 0 to 10 and step 4, delta +1 takes 9 to 5, then 1, and there it stays. A value outside
    // the range comes back unchanged.
    if (delta > 0 && range.min < u && u <= range.max) {
        if (u - range.min >= step) return static_cast<int>(u - step);
    } else if (delta < 0 && range.min <= u && u < range.max) {
        if (range.max - u >= step) return static_cast<int>(u + step);
    }
    return v;
}

bool AppendParamLines(const std::string& path, const std::map<std::string, int>& changes) {
    if (changes.empty()) return true;
    bool missing = false;
    std::optional<std::string> text = platform::read_file(path, 16u << 20, &missing);
    if (!text) return false;
    // The empty second field makes this a direct value for PnpAdvParams, where a later line for
    // the same name replaces the earlier one; that is why appending is enough.
    for (const auto& [name, value] : changes) *text += "HKR,," + name + ",0,\"" + std::to_string(value) + "\"\r\n";
    platform::ReplaceOptions options;
    return platform::replace_file(path, *text, options);
}

}  // namespace netcard
