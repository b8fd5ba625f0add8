#pragma once
// Whether a log names the reason a claim gave way in the rule's own words (ustd::why_text, the one
// text for each reason), between the words a table's line puts before and after it.
#include <string>

#include "ustd/fair_shares.h"

namespace support {

inline bool names_a_give_way_why(const std::string& log, const std::string& before, const std::string& after) {
    using Why = ustd::GiveWayWhy;
    for (const Why why : {Why::kUnprovenPastGrace, Why::kOwnBeyondAllowance, Why::kUnregistered, Why::kHoldsMost}) {
        if (log.find(before + ustd::why_text(why) + after) != std::string::npos) return true;
    }
    return false;
}

}  // namespace support
