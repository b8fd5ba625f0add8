/*
 * Compares two cell texts under a numbered rule and gives a negative, zero or positive result,
 * which is negated for descending order.
 */
#include "XListSort.h"

#include <cstdlib>
#include <string>

namespace lumisk::controls {
namespace {

int sign(long long v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

int bytes(std::string_view a, std::string_view b) {
    return sign(a.compare(b));  // std::char_traits<char>::compare is unsigned (memcmp)
}

long long leading_integer(std::string_view text) {
    // strtoll needs a terminated string, which a string_view does not promise; 32 characters are
    // enough for the digits of a 64-bit number.
    std::string copy(text.substr(0, 32));
    return std::strtoll(copy.c_str(), nullptr, 10);
}

float leading_number(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && n < 64 && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
    // "12.5MB" gives 12.5, while "-5" has an empty prefix and counts as 0.
    std::string prefix(text.substr(0, n));
    return prefix.empty() ? 0.0f : std::strtof(prefix.c_str(), nullptr);
}

}  // namespace

int CompareText(int type, std::string_view a, std::string_view b, bool ascending) {
    long long result = 0;
    switch (type) {
    case 0:
        result = bytes(a, b);
        break;
    case 1:
        result = a.size() != b.size() ? (a.size() > b.size() ? 1 : -1) : bytes(a, b);
        break;
    case 2: {
        long long diff = leading_integer(a) - leading_integer(b);
        // Clamping symmetrically lets the result fit an int even after negation.
        result = diff > 0x7FFFFFFF ? 0x7FFFFFFF : diff < -0x7FFFFFFF ? -0x7FFFFFFF : diff;
        break;
    }
    case 3: {
        const float x = leading_number(a), y = leading_number(b);
        result = x < y ? -1 : x > y ? 1 : 0;
        break;
    }
    default:
        result = 0;
    }
    return static_cast<int>(ascending ? result : -result);
}

}  // namespace lumisk::controls
