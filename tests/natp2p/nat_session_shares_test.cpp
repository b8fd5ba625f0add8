// The NAT layer's sessions as claims: each case a script of rows, a session made, given its
// peer's address or closed, or a new session asking at a time, with the session that gives way.
// The own subnet is 127.0.0.0/8 (pinned); 10.x addresses are outside it.
#include "natp2p/NatSessionShares.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using cybs::natp2p::NatSessionShares;

enum class Op { kOpen, kAddressed, kClose, kIdle, kAsk };

// One step of a script. t is the time of the step except for kIdle, and a close ignores it; an ask
// leaves id at 0.
struct Row {
    Op op;
    uint32_t id;
    int64_t t;            // kIdle: how long the session has been idle
    std::string ip = {};  // kAddressed
    // An empty answer is compared as 0, so scripts number their sessions from 1.
    uint32_t gives = 0;   // kAsk: 0 none
};

// In the same unit as Row::t. The limit is inclusive: a session opened at 0 still holds its place
// at 499 and gives way at 500.
constexpr int64_t kWait = 500;

// The second case asks at 510, when the sessions opened at 0 and 10 have waited 510 and 500: both
// are due and the older goes, though the other has idled longer. In the third, three addressed
// sessions give way against none awaiting and against one (3 is at least 1 + 2), but not against
// two. An ask only names a session, so later rows still count it until a kClose row.
TEST(NatSessionShares, sessions_give_way_by_the_rule_the_oldest_awaiting_else_the_longest_idle_first) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
    } cases[] = {
        {"sessions awaiting an address hold their place for one answer's time, then give way",
         {{Op::kOpen, 1, 0},
          {Op::kOpen, 2, 10},
          {Op::kAsk, 0, kWait - 1, {}, 0},
          {Op::kAsk, 0, kWait, {}, 1}}},
        {"of those past the wait, the oldest, however idle (a flood keeps thousands awaiting)",
         {{Op::kOpen, 1, 0},
          {Op::kOpen, 2, 10},
          {Op::kIdle, 1, 5},
          {Op::kIdle, 2, 600},
          {Op::kAsk, 0, kWait + 10, {}, 1},
          {Op::kAsk, 0, kWait + 9, {}, 1}}},
        {"an address holding two more than those awaiting gives way its longest-idle session",
         {{Op::kOpen, 1, 0},
          {Op::kOpen, 2, 0},
          {Op::kOpen, 3, 0},
          {Op::kAddressed, 1, 5, "10.0.0.7"},
          {Op::kAddressed, 2, 5, "10.0.0.7"},
          {Op::kAddressed, 3, 5, "10.0.0.7"},
          {Op::kIdle, 1, 100},
          {Op::kIdle, 2, 300},
          {Op::kIdle, 3, 200},
          {Op::kAsk, 0, 10, {}, 2},
          {Op::kOpen, 4, 10},
          {Op::kAsk, 0, 10, {}, 2},
          {Op::kOpen, 5, 10},
          {Op::kAsk, 0, 10, {}, 0}}},
        {"one session each: none gives way",
         {{Op::kOpen, 1, 0},
          {Op::kOpen, 2, 0},
          {Op::kAddressed, 1, 5, "10.0.0.7"},
          {Op::kAddressed, 2, 5, "10.0.0.8"},
          {Op::kAsk, 0, 1000, {}, 0}}},
        {"a closed session counts no longer",
         {{Op::kOpen, 1, 0}, {Op::kClose, 1, 0}, {Op::kOpen, 2, 400}, {Op::kAsk, 0, kWait, {}, 0}}},
        {"addresses of the own subnet are one claimant: one session each, it gives way before a peer outside",
         {{Op::kOpen, 1, 0},
          {Op::kOpen, 2, 0},
          {Op::kOpen, 3, 0},
          {Op::kOpen, 4, 0},
          {Op::kOpen, 5, 0},
          {Op::kAddressed, 1, 5, "127.1.0.1"},
          {Op::kAddressed, 2, 5, "127.1.0.2"},
          {Op::kAddressed, 3, 5, "127.2.0.3"},
          {Op::kAddressed, 4, 5, "10.0.0.7"},
          {Op::kAddressed, 5, 5, "10.0.0.7"},
          {Op::kIdle, 1, 100},
          {Op::kIdle, 2, 50},
          {Op::kIdle, 3, 300},
          {Op::kIdle, 4, 900},
          {Op::kIdle, 5, 800},
          {Op::kAsk, 0, 10, {}, 3},
          {Op::kClose, 3, 10},
          {Op::kClose, 1, 10},
          {Op::kAsk, 0, 10, {}, 4}}},
        {"127.0.0.1 counts alone, not with the own subnet",
         {{Op::kOpen, 1, 0},
          {Op::kOpen, 2, 0},
          {Op::kOpen, 3, 0},
          {Op::kAddressed, 1, 5, "127.0.0.1"},
          {Op::kAddressed, 2, 5, "127.0.0.1"},
          {Op::kAddressed, 3, 5, "127.0.0.5"},
          {Op::kIdle, 1, 100},
          {Op::kIdle, 2, 200},
          {Op::kIdle, 3, 900},
          {Op::kAsk, 0, 10, {}, 2}}},
        {"a peer address that is no IPv4 address counts with every other such one",
         {{Op::kOpen, 1, 0},
          {Op::kOpen, 2, 0},
          {Op::kOpen, 3, 0},
          {Op::kAddressed, 1, 5, "::1"},
          {Op::kAddressed, 2, 5, "fe80::2"},
          {Op::kAddressed, 3, 5, "10.0.0.8"},
          {Op::kIdle, 1, 100},
          {Op::kIdle, 2, 200},
          {Op::kIdle, 3, 900},
          {Op::kAsk, 0, 10, {}, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh state for each case, so ids and times may repeat between them. The pair is an
        // address and its mask.
        NatSessionShares shares(kWait, [] { return ustd::Claimants::Subnets{{0x7F000001u, 0xFF000000u}}; });
        // Idle times stay in the test and reach the shares only through the callback below, so a
        // kIdle row has no effect until the next ask.
        std::map<uint32_t, int64_t> idle;
        int line = 0;
        for (const Row& row : c.rows) {
            SCOPED_TRACE(++line);
            switch (row.op) {
                case Op::kOpen: shares.open(row.id, row.t); break;
                case Op::kAddressed: shares.addressed(row.id, row.ip, row.t); break;
                case Op::kClose: shares.close(row.id); break;
                case Op::kIdle: idle[row.id] = row.t; break;
                case Op::kAsk: {
                    // A session without a kIdle row reads as 0, idle for no time.
                    const auto gives = shares.giving_way(row.t, [&idle](uint32_t id) { return idle[id]; });
                    EXPECT_EQ(gives.value_or(0), row.gives);
                    break;
                }
            }
        }
    }
}

}  // namespace
