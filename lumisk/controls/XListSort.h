#pragma once
// Sort rules of the report list, chosen per column caption. Pure; any thread.
#include <string_view>

namespace lumisk::controls {

enum class SortType : int {
    Bytes = 0,      // unsigned byte-wise comparison
    Length = 1,     // shorter text first, equal lengths byte-wise
    Integer = 2,    // leading integers (ascii-to-integer rules)
    Number = 3,     // leading run of digits and points as a float; a sign ends the run
};

// -1, 0 or 1 (Integer: the difference) for texts a and b under type; a type outside 0..3
// compares every pair as equal. Descending negates the result.
int CompareText(int type, std::string_view a, std::string_view b, bool ascending = true);

}  // namespace lumisk::controls
