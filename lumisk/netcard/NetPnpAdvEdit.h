#pragma once
// The rules of the advanced-settings page without widgets: the range of a numeric parameter,
// the check of a typed value, the spin step, and the lines a save appends to the card's total
// registry file. Pure except AppendParamLines; UI thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "netcard/PnpAdvParams.h"

namespace netcard {

struct NumericRange {
    uint32_t min = 0;
    uint32_t max = 0;
    uint32_t step = 1;
};

// Whether the parameter offers a list of values (a combo box) rather than a number in a range:
// type "enum", or a type that is no number type (int, long, word, dword; none written at all)
// with options other than Min, Max and Step, which are then its values.
bool IsEnumeration(const PnpAdvParam& param);

// Takes the Min, Max and Step options of a parameter; absent ones keep the range's values.
void ApplyRangeOptions(const PnpAdvParam& param, NumericRange* range);

// "数值超出范围！有效范围是从 <min> 到 <max> ，以 <step> 递增。"
std::string RangeMessage(const NumericRange& range);

// Checks a typed value: empty gives "数值不能为空！", outside the range or off the step grid
// gives RangeMessage. A step of 0 counts as 1. nullopt with *message on refusal.
std::optional<int> CheckNumericValue(const std::string& text, NumericRange range, std::string* message);

// One spin click from v: delta +1 goes down one step, -1 up one step, never past the range.
int SpinValue(int v, int delta, const NumericRange& range);

// Appends one line HKR,,<name>,0,"<value>" per change (name order) to the registry file;
// false when it cannot be written (the file is then as before).
bool AppendParamLines(const std::string& path, const std::map<std::string, int>& changes);

}  // namespace netcard
