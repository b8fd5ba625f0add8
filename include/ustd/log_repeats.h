#pragma once
// Say once, count the rest: the line about an event that may repeat without end (a refusal, a
// drop, a pause) is due at its first occurrence; the occurrences after it are counted, and said
// again, with how many there were, by the rule the owner chooses:
//  - Rule::kFirstOnly: only when the owner takes the count (take_owed: a summary of its own period,
//    a run's end, a stop);
//  - a period (Rule{.period_ms}): at the first occurrence a period or more after the last line;
//  - a count (Rule{.every}): at the occurrence that brings the count since the last line to `every`.
// A line due stands for the occurrences since the one before, this one included; the owner writes
// it (through the peer's log budget where a peer causes it) with its own text.
// For a count kept in an atomic on a path no lock may slow, due_every(n, every) says the same as
// the count rule of the n-th occurrence of all.
// Not locked (the owner guards it); the caller passes the steady time in milliseconds.
#include <climits>
#include <cstdint>
#include <utility>

namespace ustd::log {

// When the rest are said (0: never by that measure).
struct RepeatsRule {
    int64_t period_ms = 0;
    uint64_t every = 0;
};

class Repeats {
public:
    using Rule = RepeatsRule;
    static constexpr Rule kFirstOnly{};

    constexpr explicit Repeats(Rule rule = kFirstOnly) : rule_(rule) {}

    // One occurrence at now_ms: the occurrences the line due now stands for (this one included),
    // 0 when no line is due.
    uint64_t note(int64_t now_ms = 0) {
        ++owed_;
        ++total_;
        if (said_ms_ != kNever) {
            const bool by_period = rule_.period_ms > 0 && now_ms - said_ms_ >= rule_.period_ms;
            const bool by_count = rule_.every > 0 && owed_ >= rule_.every;
            if (!by_period && !by_count) return 0;
        }
        said_ms_ = now_ms;
        return std::exchange(owed_, 0);
    }
    // Occurrences counted since the last line.
    uint64_t owed() const { return owed_; }
    // Those occurrences, now said by the owner's own line (none when 0).
    uint64_t take_owed() { return std::exchange(owed_, 0); }
    // Whether a line was due yet, and when the last one was.
    bool said() const { return said_ms_ != kNever; }
    int64_t said_ms() const { return said_ms_; }
    // Occurrences of all.
    uint64_t total() const { return total_; }

    // Whether the n-th occurrence of all (from 1) is one a line is due for under Rule{.every}
    // (the first, then one every `every`).
    static constexpr bool due_every(uint64_t n, uint64_t every) {
        return n == 1 || (n > 1 && every != 0 && (n - 1) % every == 0);
    }

private:
    static constexpr int64_t kNever = INT64_MIN;
    Rule rule_;
    int64_t said_ms_ = kNever;
    uint64_t owed_ = 0;
    uint64_t total_ = 0;
};

}  // namespace ustd::log
