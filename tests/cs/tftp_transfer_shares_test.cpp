// The TFTP table's retry hold on top of the rule of who gives way: each case is a script of rows,
// every row a transfer's claim entered, proven, doubted, let go or refused, or a newcomer asking,
// with the claim that gives way to it.
#include "clients/tftp/TransferShares.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Why = ustd::GiveWayWhy;

enum class Op {
    kClaim,     // key of address at t, unproven
    kProven,    // key of address at t, proven from the start
    kProve,     // key
    kDoubt,     // key, unproven again from t
    kLeave,     // key
    kWithdraw,  // key of address, refused after all
    kAsk,       // a newcomer of address at t: `gives` gives way (0: none), for `why`
};

struct Row {
    Op op;
    uint32_t key;
    uint32_t address;
    int64_t t;
    uint32_t gives = 0;
    Why why = Why::kUnprovenPastGrace;
};

struct Case {
    const char* name;
    int64_t hold_ms;
    std::vector<Row> rows;
};

// Addresses of registered PCs, each a claimant alone.
constexpr uint32_t p = 1, q = 2, r = 3, w = 13;

void run(const Case& c) {
    SCOPED_TRACE(c.name);
    cs::TransferShares shares({.grace_ms = 10, .allowance = 4}, c.hold_ms);
    int line = 0;
    for (const Row& row : c.rows) {
        SCOPED_TRACE(++line);
        switch (row.op) {
            case Op::kClaim:
            case Op::kProven:
                ASSERT_TRUE(shares.add(row.key, row.address, true, row.t, row.op == Op::kProven));
                break;
            case Op::kProve:
                ASSERT_TRUE(shares.prove(row.key));
                break;
            case Op::kDoubt:
                ASSERT_TRUE(shares.doubt(row.key, row.t));
                break;
            case Op::kLeave:
                ASSERT_TRUE(shares.remove(row.key));
                break;
            case Op::kWithdraw:
                shares.withdraw(row.key, row.address);
                ASSERT_FALSE(shares.contains(row.key));
                break;
            case Op::kAsk: {
                const auto verdict = shares.giving_way({row.address, true}, row.t);
                if (row.gives == 0) {
                    EXPECT_FALSE(verdict.has_value()) << "gave way: " << verdict->key;
                } else {
                    ASSERT_TRUE(verdict.has_value()) << "nothing gave way, expected " << row.gives;
                    EXPECT_EQ(verdict->key, row.gives);
                    EXPECT_EQ(verdict->why, row.why);
                }
                break;
            }
        }
    }
}

// An address's lone claim (its client's first ACK lost, the retry a second away) gives way to
// others' newcomers only after every other unproven claim past its grace; an address that asked
// within the hold before, or asks again, has none.
TEST(TransferShares, a_lone_claim_is_held_against_others_until_its_retry_has_had_its_time) {
    constexpr int64_t held = 1000;
    const Case cases[] = {
        {"the forgers' claims past their grace go first, the lone one's after them",
         held,
         {{Op::kClaim, 1, p, 0},
          {Op::kClaim, 2, q, 5},
          {Op::kClaim, 3, q, 6},  // q asks again: neither of its claims is held
          {Op::kAsk, 0, r, 20, 2},
          {Op::kLeave, 2, 0, 0},
          {Op::kAsk, 0, r, 20, 3},
          {Op::kLeave, 3, 0, 0},
          // only the lone claim is left: last, not never
          {Op::kAsk, 0, r, 20, 1}}},
        {"an address that asks again has no hold: its own newcomer takes its place, the new claim is plain",
         held,
         {{Op::kClaim, 1, p, 0},
          {Op::kAsk, 0, p, 20, 1},
          {Op::kLeave, 1, 0, 0},
          {Op::kClaim, 2, p, 20},
          {Op::kClaim, 3, q, 25},
          {Op::kAsk, 0, r, 50, 2}}},
        {"a claim after one within the hold, even one let go, is plain; after the hold, lone again",
         held,
         {{Op::kClaim, 1, p, 0},
          {Op::kLeave, 1, 0, 0},
          {Op::kClaim, 2, p, 500},
          {Op::kClaim, 3, q, 510},
          {Op::kAsk, 0, r, 600, 2},
          {Op::kLeave, 2, 0, 0},
          {Op::kLeave, 3, 0, 0},
          {Op::kClaim, 4, p, 1600},
          {Op::kClaim, 5, w, 1700},
          {Op::kClaim, 6, w, 1701},
          {Op::kLeave, 5, 0, 0},
          {Op::kAsk, 0, r, 1720, 6}}},
        {"a claim after one refused is lone: asking again after a refusal is not asking twice",
         held,
         {{Op::kClaim, 1, p, 0},
          {Op::kWithdraw, 1, p, 0},
          {Op::kClaim, 4, p, 100},
          {Op::kClaim, 2, q, 200},
          {Op::kClaim, 3, q, 210},
          {Op::kLeave, 2, 0, 0},
          {Op::kAsk, 0, r, 300, 3}}},
        {"a claim after a proven one is lone, even beside it: the next file of a client that proved itself",
         held,
         {{Op::kClaim, 1, p, 0},
          {Op::kProve, 1, 0, 0},
          {Op::kClaim, 4, p, 100},
          {Op::kClaim, 2, q, 200},
          {Op::kClaim, 3, q, 210},
          {Op::kLeave, 2, 0, 0},
          {Op::kAsk, 0, r, 300, 3}}},
        {"past the hold it is as any other: the oldest goes",
         held,
         {{Op::kClaim, 1, p, 0},
          {Op::kClaim, 2, q, 500},
          {Op::kClaim, 3, q, 501},
          {Op::kLeave, 2, 0, 0},
          {Op::kAsk, 0, r, 999, 3},
          {Op::kAsk, 0, r, 1000, 1},
          {Op::kAsk, 0, p, 1000, 1}}},
        {"a claim doubted again has no hold",
         held,
         {{Op::kClaim, 1, q, 0}, {Op::kProven, 2, p, 0}, {Op::kDoubt, 2, 0, 5}, {Op::kAsk, 0, r, 20, 2}}},
        {"without a hold (0) the oldest of all goes, lone or not",
         0,
         {{Op::kClaim, 1, p, 0},
          {Op::kClaim, 2, q, 5},
          {Op::kClaim, 3, q, 6},
          {Op::kClaim, 4, r, 7},
          {Op::kLeave, 3, 0, 0},
          {Op::kAsk, 0, w, 20, 1},
          {Op::kAsk, 0, p, 20, 1}}},
    };
    for (const Case& c : cases) run(c);
}

}  // namespace
