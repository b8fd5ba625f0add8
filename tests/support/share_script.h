#pragma once
// The rows every script of claims has, whatever keeps the claims (ustd::FairShares, or a table's
// shares built on it): a claim entered, proven, doubted or let go, or a newcomer asking, with the
// claim that gives way to it. A script's Row names these fields and its Op these values; its own
// rows (the unit's queries, a table's refusals) are its runner's.
#include <gtest/gtest.h>

namespace support {

// Plays `row` when it is one of those (`played` then true): kClaim (key of address at t,
// unproven), kProven (the same, proven from the start), kProve (key), kDoubt (key, unproven again
// from t), kLeave (key) and kAsk (a newcomer of address at t: `gives` gives way, 0 for none, for
// `why`).
template <class Shares, class Row>
void play_share_row(Shares& shares, const Row& row, bool& played) {
    using Op = decltype(row.op);
    played = true;
    switch (row.op) {
        case Op::kClaim:
        case Op::kProven:
            ASSERT_TRUE(shares.add(row.key, row.address, row.registered, row.t, row.op == Op::kProven));
            return;
        case Op::kProve:
            ASSERT_TRUE(shares.prove(row.key));
            return;
        case Op::kDoubt:
            ASSERT_TRUE(shares.doubt(row.key, row.t));
            return;
        case Op::kLeave:
            ASSERT_TRUE(shares.remove(row.key));
            return;
        case Op::kAsk: {
            const auto verdict = shares.giving_way({row.address, row.registered}, row.t);
            if (row.gives == 0) {
                EXPECT_FALSE(verdict.has_value()) << "gave way: " << verdict->key;
            } else {
                ASSERT_TRUE(verdict.has_value()) << "nothing gave way, expected " << row.gives;
                EXPECT_EQ(verdict->key, row.gives);
                EXPECT_EQ(verdict->why, row.why);
            }
            return;
        }
        default:
            played = false;
            return;
    }
}

}  // namespace support
