// The game-play report's sessions as claims: each case a script of rows, a session opened,
// reported again or ended, the client table published, the own subnets set, or a new session
// asking at a time, with the session that gives way to it.
#include "dp/GamePlayShares.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Steps a script can take. Rows run from top to bottom against one GamePlayShares and one
// Claimants, so a kAsk sees the effect of every row above it in its case.
enum class Op { kOpen, kReport, kEnd, kRegister, kSubnet, kAsk };

// One script step. Each op reads just the fields it needs and the tables put 0 in the rest:
// kReport takes key and t, kEnd only key, kRegister only address, kSubnet none of them.
struct Row {
    Op op;
    uint64_t key;
    uint32_t address;
    // Passed in by the script rather than read from a clock, so a case can stand exactly on the
    // kQuietMs limit.
    int64_t t;
    // Doubles as "no session" in the comparison, so sessions opened by a script need nonzero keys.
    uint64_t gives = 0;  // kAsk: 0 none
    // The default suits rows decided by session counts; rows decided by silence or registration
    // must name their reason.
    ustd::GiveWayWhy why = ustd::GiveWayWhy::kHoldsMost;
};

constexpr uint32_t a = 1, b = 2, c = 3;
constexpr uint32_t kOutside = 0x0A000001;       // outside the subnet of kSubnet rows
// The mask clears the low two bits: 1, 2 and 3 all become 0, while kOutside becomes 0x0A000000 and
// does not match.
constexpr uint32_t kSubnetMask = ~uint32_t{3};  // kSubnet: 0.0.0.0/30, a, b and c
constexpr int64_t kQuiet = GamePlayShares::kQuietMs;

// In the first case address a holds three sessions and b none. Session 1 reported at 30, so at 40
// the longest silent is session 2, last heard at 10, and it gives way.
TEST(GamePlayShares, sessions_give_way_by_the_rule_the_longest_silent_first) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
    } cases[] = {
        {"the address holding two more gives way its longest-silent session",
         {{Op::kOpen, 1, a, 0},
          {Op::kOpen, 2, a, 10},
          {Op::kOpen, 3, a, 20},
          {Op::kReport, 1, 0, 30},
          {Op::kAsk, 0, b, 40, 2}}},
        {"one more is not enough",
         {{Op::kOpen, 1, a, 0}, {Op::kOpen, 2, a, 10}, {Op::kOpen, 3, b, 20}, {Op::kAsk, 0, b, 40, 0}}},
        {"an ended session counts no longer",
         {{Op::kOpen, 1, a, 0}, {Op::kOpen, 2, a, 10}, {Op::kEnd, 1, 0, 20}, {Op::kAsk, 0, b, 40, 0}}},
        {"a session silent kQuietMs gives way to any newcomer, its own address's too",
         {{Op::kOpen, 1, a, 0},
          {Op::kOpen, 2, b, 10},
          {Op::kAsk, 0, a, kQuiet - 1, 0},
          {Op::kAsk, 0, a, kQuiet, 1, ustd::GiveWayWhy::kUnprovenPastGrace}}},
        {"a report proves it again",
         {{Op::kOpen, 1, a, 0},
          {Op::kOpen, 2, b, 10},
          {Op::kAsk, 0, c, kQuiet, 1, ustd::GiveWayWhy::kUnprovenPastGrace},
          {Op::kReport, 1, 0, kQuiet + 1},
          {Op::kAsk, 0, c, kQuiet + 10, 2, ustd::GiveWayWhy::kUnprovenPastGrace},
          {Op::kReport, 2, 0, kQuiet + 11},
          {Op::kAsk, 0, c, kQuiet + 20, 0}}},
        {"a registered PC's newcomer takes an unregistered address's session, within a kind nothing",
         {{Op::kRegister, 0, b, 0},
          {Op::kOpen, 1, a, 0},
          {Op::kOpen, 2, b, 10},
          {Op::kOpen, 3, b, 20},
          {Op::kOpen, 4, b, 30},
          {Op::kAsk, 0, c, 40, 0},
          {Op::kAsk, 0, b, 40, 1, ustd::GiveWayWhy::kUnregistered}}},
        {"the own subnets' unregistered addresses are one PC: one session each, two more than a peer outside",
         {{Op::kSubnet, 0, 0, 0},
          {Op::kOpen, 1, a, 0},
          {Op::kOpen, 2, b, 10},
          {Op::kReport, 1, 0, 20},
          {Op::kAsk, 0, kOutside, 40, 2}}},
        {"without the subnet each address alone: one session each gives nothing",
         {{Op::kOpen, 1, a, 0}, {Op::kOpen, 2, b, 10}, {Op::kAsk, 0, kOutside, 40, 0}}},
        {"a newcomer of the own subnets takes nothing from the one PC it is part of",
         {{Op::kSubnet, 0, 0, 0}, {Op::kOpen, 1, a, 0}, {Op::kOpen, 2, b, 10}, {Op::kAsk, 0, c, 40, 0}}},
        {"registered after its sessions opened: they move to their own claimant",
         {{Op::kSubnet, 0, 0, 0},
          {Op::kOpen, 1, a, 0},
          {Op::kOpen, 2, b, 10},
          {Op::kRegister, 0, b, 20},
          {Op::kAsk, 0, kOutside, 40, 0},
          {Op::kAsk, 0, b, 40, 1, ustd::GiveWayWhy::kUnregistered}}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        // Built anew for each case, so no session, registration or subnet carries over.
        GamePlayShares shares;
        ustd::Claimants claimants;
        int line = 0;
        for (const Row& row : cs.rows) {
            // Counts rows from 1, so a failure names both the case and the row within it.
            SCOPED_TRACE(++line);
            switch (row.op) {
                case Op::kOpen:
                    shares.open(row.key, row.address, claimants, row.t);
                    break;
                case Op::kReport: shares.report(row.key, row.t); break;
                case Op::kEnd: shares.end(row.key); break;
                case Op::kRegister:
                    claimants.follow(
                        std::make_shared<const ustd::Claimants::Set>(ustd::Claimants::Set{row.address}));
                    // Sessions already open were grouped under the earlier claimants, so the
                    // shares must follow after the change. The last case depends on it: b
                    // registers at 20 with its session open since 10, and the two addresses then
                    // count one session each.
                    shares.follow(claimants);
                    break;
                case Op::kSubnet:
                    claimants.set_subnets({{0, kSubnetMask}});
                    shares.follow(claimants);
                    break;
                case Op::kAsk: {
                    // Asking neither opens the newcomer nor ends the session named. In "a report
                    // proves it again", session 1 is named at kQuiet yet can still report at
                    // kQuiet + 1; at kQuiet + 10 session 2, opened at 10, has been silent exactly
                    // kQuiet and is named instead.
                    const auto gives = shares.giving_way(row.address, claimants, row.t);
                    EXPECT_EQ(gives ? gives->key : 0, row.gives);
                    // The reason is compared only when a session was both expected and returned;
                    // otherwise there is no result to read, or row.why is just the default.
                    if (gives && row.gives != 0) {
                        EXPECT_EQ(gives->why, row.why);
                    }
                    break;
                }
            }
        }
    }
}

}  // namespace
