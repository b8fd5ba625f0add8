#pragma once
// Lines about requests the TFTP server does not serve (a full table, a file it does not serve, a
// malformed or unsupported datagram), within a bounded total each period however many names a
// flood of them uses. An address's first refusal is logged at once while it can be named: at most
// kMaxNamed addresses, and past them kMaxNamedRegistered registered PCs (the operator looks for
// those). Its further refusals are counted and summarised once a period in one line for it; an
// address stays named while it is refused again in each period and is let go after one without.
// The refusals of the addresses not named are counted together in one line a period, which names
// the kFewestNamed registered PCs among them that were refused the fewest times (the latest first
// among equals): a real PC asks a few times, while a flood in many names must ask many times in
// each name to outnumber it, so the PC is named in that line unless the flood asks as seldom as
// the PC. So a period writes at most kMaxNamed + kMaxNamedRegistered first lines, as many
// summaries, and one line for the others.
// Not locked (the owner guards it); the caller passes the steady time.
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "ustd/log_repeats.h"

namespace cs {

class RefusalTally {
public:
    static constexpr size_t kMaxNamed = 16;
    static constexpr size_t kMaxNamedRegistered = 64;
    // Registered PCs among the others counted one by one in a period (the rest only in the sum).
    static constexpr size_t kMaxCounted = 4096;
    static constexpr size_t kFewestNamed = 8;
    static constexpr int64_t kPeriodMs = 10000;

    struct Count {
        uint32_t ip;
        uint64_t refusals;
    };
    struct Summary {
        uint32_t ip;
        uint64_t more;  // refusals since the address's last line (others: all of theirs)
        bool others;    // the addresses not named (ip unused)
        int64_t since_ms;
        std::vector<Count> fewest;  // others: the registered PCs refused the fewest times, fewest first
    };

    // Counts a refusal of `ip` (`registered`: a PC is registered under it); true when it is the
    // address's first since it was last named, to be logged at once.
    bool first_of_period(uint32_t ip, bool registered, int64_t now);
    // The refusals to summarise once a period has passed since the last summary (`all`: now,
    // the tally emptied: a stop).
    std::vector<Summary> take(int64_t now, bool all);
    // Nothing counted and nobody named.
    bool empty() const { return named_.empty() && others_ == 0; }

private:
    struct Named {
        ustd::log::Repeats refusals;  // its first said at once, the rest summarised (take)
        bool registered = false;
    };
    struct Counted {
        uint64_t refusals = 0;
        uint64_t latest = 0;  // the order of its latest refusal
    };
    std::map<uint32_t, Named> named_;
    size_t named_registered_ = 0;                    // registered PCs in named_
    std::unordered_map<uint32_t, Counted> counted_;  // registered PCs not named, this period
    uint64_t others_ = 0;
    uint64_t order_ = 0;
    int64_t since_ms_ = 0;
};

}  // namespace cs
