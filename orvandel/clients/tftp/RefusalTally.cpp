/*
 * Sorts refusals into those logged at once and those only counted, and turns the counts into
 * summaries. first_of_period gives an address a place in named_ while one is free; past that it
 * adds to others_, and for registered PCs to counted_ as well. TFTPServer's tick calls take, which
 * hands out what has gathered since since_ms_ and starts the next period.
 */
#include "clients/tftp/RefusalTally.h"

#include <algorithm>

namespace cs {

bool RefusalTally::first_of_period(uint32_t ip, bool registered, int64_t now) {
    // The period starts with the first refusal after an empty tally, so idle time is not part of a
    // summary's span.
    if (empty()) since_ms_ = now;
    const auto it = named_.find(ip);
    if (it != named_.end()) {
        it->second.refusals.note(now);
        return false;
    }
    // A registered PC refused is named whatever others came first, up to kMaxNamedRegistered.
    if (named_.size() < kMaxNamed || (registered && named_registered_ < kMaxNamedRegistered)) {
        named_.emplace(ip, Named{ustd::log::Repeats(), registered}).first->second.refusals.note(now);
        // Registered PCs among the first 16 count here too: beside 16 unregistered addresses 64
        // PCs still fit, but after 16 PCs only 48 more.
        named_registered_ += registered ? 1 : 0;
        return true;
    }
    ++others_;
    if (registered) {
        const auto counted = counted_.find(ip);
        if (counted != counted_.end()) {
            counted->second = Counted{counted->second.refusals + 1, ++order_};
        } else if (counted_.size() < kMaxCounted) {
            counted_.emplace(ip, Counted{1, ++order_});
        }
    }
    return false;
}

std::vector<RefusalTally::Summary> RefusalTally::take(int64_t now, bool all) {
    std::vector<Summary> out;
    if (empty()) return out;
    if (!all && now - since_ms_ < kPeriodMs) return out;
    // An address refused again within the period stays named: its next refusals are counted for
    // the next summary. One refused no more is named again at its next refusal.
    for (auto it = named_.begin(); it != named_.end();) {
        const uint64_t more = it->second.refusals.take_owed();
        if (more == 0 || all) {
            if (more != 0) out.push_back(Summary{it->first, more, false, since_ms_, {}});
            // Must come before the erase, which destroys the flag it reads.
            named_registered_ -= it->second.registered ? 1 : 0;
            it = named_.erase(it);
            continue;
        }
        out.push_back(Summary{it->first, more, false, since_ms_, {}});
        ++it;
    }
    if (others_ > 0) {
        std::vector<std::pair<uint32_t, Counted>> counted(counted_.begin(), counted_.end());
        const size_t shown = std::min(counted.size(), kFewestNamed);
        // Sorts just the front that is shown. PCs with (refusals, latest) of (3, 7), (1, 4) and
        // (1, 9) come out as (1, 9), (1, 4), (3, 7).
        std::partial_sort(counted.begin(), counted.begin() + static_cast<std::ptrdiff_t>(shown),
                          counted.end(), [](const auto& a, const auto& b) {
                              return a.second.refusals != b.second.refusals
                                         ? a.second.refusals < b.second.refusals
                                         : a.second.latest > b.second.latest;
                          });
        Summary others{0, others_, true, since_ms_, {}};
        for (size_t k = 0; k < shown; ++k)
            others.fewest.push_back(Count{counted[k].first, counted[k].second.refusals});
        out.push_back(std::move(others));
    }
    others_ = 0;
    counted_.clear();
    since_ms_ = now;
    return out;
}

}  // namespace cs
