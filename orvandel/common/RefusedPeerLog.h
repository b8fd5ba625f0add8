#pragma once
// What to log of a peer that is refused again and again (a secondary missing from the allow-list
// links every 2 s): one line when its refusals begin, then how many followed, once a period
// while they go on. A peer refused nothing for a period starts over, and its count still owed
// comes first. At most kMaxPeers peers are followed; the refusals of others are each their own
// beginning. The caller writes the lines (through the peer's log budget). Any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ustd/log_repeats.h"

namespace orvandel {

class RefusedPeerLog {
public:
    static constexpr int64_t kPeriodMs = 60000;
    static constexpr size_t kMaxPeers = 256;

    struct Line {
        enum class Kind {
            kBegins,  // the first refusal of a run: the refusal itself
            kCount,   // `count` refusals after the last line, within `seconds`
        };
        Kind kind = Kind::kBegins;
        std::string peer;
        uint64_t count = 0;
        int64_t seconds = 0;
    };

    // A refusal of `peer` at `now_ms` (steady clock): the lines it calls for, in order.
    std::vector<Line> refused(const std::string& peer, int64_t now_ms) {
        std::vector<Line> out;
        std::lock_guard<std::mutex> guard(lock_);
        auto it = runs_.find(peer);
        if (it != runs_.end() && now_ms - it->second.last_ms >= kPeriodMs) {
            owed(it, out);
            runs_.erase(it);
            it = runs_.end();
        }
        if (it == runs_.end()) {
            if (runs_.size() >= kMaxPeers) forget_quiet(now_ms, out);
            if (runs_.size() < kMaxPeers) runs_.emplace(peer, Run{now_ms}).first->second.lines.note(now_ms);
            out.push_back(Line{Line::Kind::kBegins, peer, 0, 0});
            return out;
        }
        Run& run = it->second;
        run.last_ms = now_ms;
        const int64_t line_ms = run.lines.said_ms();
        const uint64_t count = run.lines.note(now_ms);
        if (count != 0) out.push_back(Line{Line::Kind::kCount, peer, count, (now_ms - line_ms) / 1000});
        return out;
    }

    // The counts not yet written, each peer forgotten (at shutdown).
    std::vector<Line> take_owed() {
        std::vector<Line> out;
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = runs_.begin(); it != runs_.end(); ++it) owed(it, out);
        runs_.clear();
        return out;
    }

private:
    struct Run {
        int64_t last_ms = 0;  // its last refusal
        // Said at its beginning, then once a period with the refusals since.
        ustd::log::Repeats lines{{.period_ms = kPeriodMs}};
    };
    using Runs = std::map<std::string, Run>;

    static void owed(Runs::iterator it, std::vector<Line>& out) {
        Run& run = it->second;
        const int64_t line_ms = run.lines.said_ms();
        const uint64_t count = run.lines.take_owed();
        if (count == 0) return;
        out.push_back(Line{Line::Kind::kCount, it->first, count, (run.last_ms - line_ms) / 1000});
    }

    // Makes room by ending the runs of peers refused nothing for a period.
    void forget_quiet(int64_t now_ms, std::vector<Line>& out) {
        for (auto it = runs_.begin(); it != runs_.end();) {
            if (now_ms - it->second.last_ms < kPeriodMs) {
                ++it;
                continue;
            }
            owed(it, out);
            it = runs_.erase(it);
        }
    }

    std::mutex lock_;
    Runs runs_;
};

}  // namespace orvandel
