// Who gives way in a full table: each case is a script of rows, every row a claim entered,
// proven, doubted or let go, or a newcomer asking, with the claim that gives way to it.
#include "ustd/fair_shares.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/share_script.h"

namespace {

// Keyed by claimant, as every table is (here no subnets: each address is a claimant alone).
using Shares = ustd::FairShares<uint32_t, uint64_t>;
using Why = Shares::Why;

enum class Op {
    kClaim,     // key of address at t, unproven
    kProven,    // key of address at t, proven from the start
    kProve,     // key
    kDoubt,     // key, unproven again from t
    kLeave,     // key
    kLast,      // key put last by its table (registered: true) or back in its turn
    kRegister,  // address now registered (registered: true) or not
    kTable,     // the client table now holds address alone
    kAsk,       // a newcomer of address at t: `gives` gives way (0: none), for `why`
    kAskOther,  // a registered PC's newcomer another table had nothing for: `gives` gives way (0: none)
    kAskAddress,  // a newcomer of address at t: address `gives` gives way (0: none) for `why`, `places` may
    kFollow,    // the client table now publishes `places` as the registered addresses (followed)
};

struct Row {
    Op op;
    uint32_t key;
    uint32_t address;
    bool registered;
    int64_t t;
    uint32_t gives = 0;
    Why why = Why::kUnprovenPastGrace;
    std::vector<uint32_t> places = {};  // kAskAddress: the keys that may go, in order; kFollow: addresses
};

struct Case {
    const char* name;
    ustd::ShareRules rules;
    std::vector<Row> rows;
};

// Addresses: p, q, r registered PCs; u, v, w addresses no PC is registered under.
constexpr uint32_t p = 1, q = 2, r = 3, u = 11, v = 12, w = 13;
constexpr bool reg = true, unreg = false;

void run(const Case& c) {
    SCOPED_TRACE(c.name);
    Shares shares(c.rules);
    ustd::Claimants claimants;
    int line = 0;
    for (const Row& row : c.rows) {
        ++line;
        SCOPED_TRACE(line);
        bool played = false;
        ASSERT_NO_FATAL_FAILURE(support::play_share_row(shares, row, played));
        if (played) continue;
        switch (row.op) {
            case Op::kLast:
                ASSERT_TRUE(shares.put_last(row.key, row.registered));
                break;
            case Op::kRegister:
                shares.set_registered(row.address, row.registered);
                break;
            case Op::kTable:
                shares.reclassify([&row](uint32_t address) { return address == row.address; });
                break;
            case Op::kAskAddress: {
                const auto yield = shares.address_giving_way({row.address, row.registered}, row.t);
                if (row.gives == 0) {
                    EXPECT_FALSE(yield.has_value()) << "gave way: " << yield->address;
                    break;
                }
                ASSERT_TRUE(yield.has_value()) << "nothing gave way, expected " << row.gives;
                EXPECT_EQ(yield->address, row.gives);
                EXPECT_EQ(yield->why, row.why);
                std::vector<uint32_t> places;
                shares.for_each_place(*yield, row.t, [&places](uint32_t key, bool) { places.push_back(key); });
                EXPECT_EQ(places, row.places);
                // The default place is the first of those that may go.
                const auto verdict = shares.giving_way({row.address, row.registered}, row.t);
                ASSERT_TRUE(verdict.has_value());
                EXPECT_EQ(verdict->key, row.places.front());
                break;
            }
            case Op::kFollow:
                claimants.follow(std::make_shared<const ustd::Claimants::Set>(row.places.begin(), row.places.end()));
                shares.follow(claimants);
                break;
            case Op::kAskOther: {
                const auto verdict = shares.unregistered_giving_way();
                EXPECT_EQ(verdict ? verdict->key : 0, row.gives);
                break;
            }
            default:
                break;  // played above
        }
    }
}

// Rule 1: an unproven claim holds its place for the grace, not longer.
TEST(FairShares, an_unproven_claim_gives_way_to_any_newcomer_once_past_its_grace) {
    const Case cases[] = {
        {"within the grace nobody's gives way; past it the oldest of all when each holds one",
         {.grace_ms = 10, .allowance = 2},
         {{Op::kClaim, 1, u, unreg, 0},
          {Op::kClaim, 2, v, unreg, 3},
          {Op::kAsk, 0, w, unreg, 9, 0},
          {Op::kAsk, 0, w, unreg, 10, 1, Why::kUnprovenPastGrace},
          {Op::kAsk, 0, p, reg, 12, 1, Why::kUnprovenPastGrace}}},
        {"the address holding the most unproven claims gives way its oldest",
         {.grace_ms = 10, .allowance = 8},
         {{Op::kClaim, 1, u, unreg, 0},
          {Op::kClaim, 2, v, unreg, 1},
          {Op::kClaim, 3, v, unreg, 2},
          {Op::kAsk, 0, w, unreg, 20, 2, Why::kUnprovenPastGrace}}},
        {"a PC whose one proof is late is not taken while a flood's claims are in their grace",
         {.grace_ms = 10, .allowance = 8},
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kClaim, 2, q, reg, 15},
          {Op::kClaim, 3, q, reg, 16},
          {Op::kAsk, 0, r, reg, 20, 0},
          {Op::kAsk, 0, r, reg, 25, 2, Why::kUnprovenPastGrace}}},
        {"the newcomer's own address first",
         {.grace_ms = 10, .allowance = 8},
         {{Op::kClaim, 1, u, unreg, 0},
          {Op::kClaim, 2, u, unreg, 1},
          {Op::kClaim, 3, v, unreg, 5},
          {Op::kAsk, 0, v, unreg, 20, 3, Why::kUnprovenPastGrace}}},
        {"a proven claim holds its place; doubted, it is unproven again from then",
         {.grace_ms = 10, .allowance = 8},
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kProve, 1, 0, false, 0},
          {Op::kAsk, 0, q, reg, 50, 0},
          {Op::kDoubt, 1, 0, false, 45},
          {Op::kAsk, 0, q, reg, 50, 0},
          {Op::kAsk, 0, q, reg, 55, 1, Why::kUnprovenPastGrace}}},
        {"unregistered addresses' unproven claims go before a registered PC's, also to their own kind",
         {.grace_ms = 10, .allowance = 8},
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kClaim, 2, u, unreg, 5},
          {Op::kAsk, 0, w, unreg, 20, 2, Why::kUnprovenPastGrace}}},
        {"a claim let go gives way no more",
         {.grace_ms = 10, .allowance = 8},
         {{Op::kClaim, 1, u, unreg, 0}, {Op::kLeave, 1, 0, false, 0}, {Op::kAsk, 0, w, unreg, 20, 0}}},
    };
    for (const Case& c : cases) run(c);
}

// A claim its table put last gives way by rule 1, among addresses holding one each, only after
// the others of its kind past their grace; last, not never. Proving it, or its table taking it
// back, ends that.
TEST(FairShares, a_claim_put_last_gives_way_after_the_others_past_their_grace) {
    const Case cases[] = {
        {"the others past their grace first, then the one put last",
         {.grace_ms = 10, .allowance = 4},
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kLast, 1, 0, true, 0},
          {Op::kClaim, 2, q, reg, 5},
          {Op::kAsk, 0, r, reg, 12, 1, Why::kUnprovenPastGrace},  // none other past its grace
          {Op::kAsk, 0, r, reg, 15, 2, Why::kUnprovenPastGrace},
          {Op::kLeave, 2, 0, false, 0},
          {Op::kAsk, 0, r, reg, 15, 1, Why::kUnprovenPastGrace}}},
        {"taken back into its turn, the oldest goes again",
         {.grace_ms = 10, .allowance = 4},
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kLast, 1, 0, true, 0},
          {Op::kClaim, 2, q, reg, 5},
          {Op::kLast, 1, 0, false, 0},
          {Op::kAsk, 0, r, reg, 15, 1, Why::kUnprovenPastGrace}}},
        {"proven and doubted, it is in its turn",
         {.grace_ms = 10, .allowance = 4},
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kLast, 1, 0, true, 0},
          {Op::kClaim, 2, q, reg, 5},
          {Op::kProve, 1, 0, false, 0},
          {Op::kDoubt, 1, 0, false, 1},
          {Op::kAsk, 0, r, reg, 15, 1, Why::kUnprovenPastGrace}}},
        {"an address holding two goes by the count, whatever its table put last",
         {.grace_ms = 10, .allowance = 4},
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kLast, 1, 0, true, 0},
          {Op::kClaim, 2, p, reg, 1},
          {Op::kClaim, 3, q, reg, 5},
          {Op::kAsk, 0, r, reg, 15, 1, Why::kUnprovenPastGrace}}},
    };
    for (const Case& c : cases) run(c);
    // Only an unproven claim that is entered can be put last; the unit says which claim an
    // address holds unproven and under which address a claim counts.
    Shares shares({.grace_ms = 10, .allowance = 4});
    EXPECT_FALSE(shares.put_last(1));
    ASSERT_TRUE(shares.add(1, p, reg, 0, true));
    EXPECT_FALSE(shares.put_last(1));
    EXPECT_FALSE(shares.oldest_unproven(p).has_value());
    ASSERT_TRUE(shares.add(2, p, reg, 1));
    EXPECT_EQ(shares.oldest_unproven(p), 2u);
    EXPECT_EQ(shares.address_of(2), uint64_t{p});
    EXPECT_FALSE(shares.address_of(3).has_value());
}

// A table that had nothing for a registered PC's newcomer asks another table of the same budget:
// what unregistered addresses hold there gives way (rule 2 alone), a registered PC's never.
TEST(FairShares, another_table_gives_what_unregistered_addresses_hold) {
    const Case cases[] = {
        {"a live claim of the unregistered address holding the most, its unproven first",
         {.grace_ms = 10, .allowance = 16},
         {{Op::kProven, 1, p, reg, 0},
          {Op::kAskOther, 0, 0, false, 0, 0},
          {Op::kProven, 2, u, unreg, 1},
          {Op::kProven, 3, v, unreg, 2},
          {Op::kProven, 4, v, unreg, 3},
          {Op::kAskOther, 0, 0, false, 0, 3},
          {Op::kClaim, 5, u, unreg, 4},
          {Op::kAskOther, 0, 0, false, 0, 5}}},
    };
    for (const Case& c : cases) run(c);
}

// A forger in a PC's own name, or timed just after its request, never ends the PC's fresh claim
// within its grace while the address holds no more than one PC runs.
TEST(FairShares, a_fresh_claim_is_kept_through_its_grace_from_timed_newcomers) {
    const Case cases[] = {
        {"the PC's request, then one forged in its name and one in another's: nothing of p gives way",
         {.grace_ms = 10, .allowance = 2},
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kClaim, 2, p, reg, 1},
          {Op::kAsk, 0, q, reg, 2, 0},
          {Op::kAsk, 0, p, reg, 2, 0},
          {Op::kProve, 1, 0, false, 0},
          // the PC's claim is proven, the forged one in its grace: still nothing of p goes ...
          {Op::kAsk, 0, q, reg, 3, 0},
          // ... until the forged one is past it, and then it goes, never the PC's
          {Op::kAsk, 0, q, reg, 11, 2, Why::kUnprovenPastGrace}}},
        {"past what one PC runs the grace no longer shelters: the oldest unproven goes",
         {.grace_ms = 10, .allowance = 2},
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kClaim, 2, p, reg, 1},
          {Op::kClaim, 3, p, reg, 2},
          {Op::kAsk, 0, q, reg, 3, 1, Why::kHoldsMost}}},
        {"a flood in the newcomer's own name past the allowance gives way to it, its oldest first",
         {.grace_ms = 10, .allowance = 2},
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kClaim, 2, p, reg, 1},
          {Op::kClaim, 3, p, reg, 2},
          {Op::kProven, 4, q, reg, 0},
          {Op::kAsk, 0, p, reg, 3, 1, Why::kOwnBeyondAllowance}}},
    };
    for (const Case& c : cases) run(c);
}

// The shelter of fresh claims stands only where claims can be forged (requests over UDP): a table
// of TCP links, whose addresses their handshakes prove, gives way without it. Each script runs for
// both kinds of claim; only the last row's answer differs.
TEST(FairShares, a_fresh_claim_shelters_its_address_only_where_claims_can_be_forged) {
    struct Answer {
        uint32_t gives;  // 0: none
        Why why = Why::kHoldsMost;
    };
    struct Script {
        const char* name;
        size_t allowance;
        std::vector<Row> rows;  // the last one asks
        Answer forgeable;
        Answer unforgeable;
    };
    const Script scripts[] = {
        {"a registered PC beside one switched-off PC's address holding two fresh claims",
         2,
         {{Op::kClaim, 1, p, reg, 0}, {Op::kClaim, 2, p, reg, 1}, {Op::kAsk, 0, q, reg, 2}},
         {0},
         {1}},
        {"of addresses holding as many, the highest in the order gives way its oldest",
         8,
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kClaim, 2, p, reg, 1},
          {Op::kClaim, 3, r, reg, 2},
          {Op::kClaim, 4, r, reg, 3},
          {Op::kAsk, 0, q, reg, 4}},
         {0},
         {3}},
        {"an unregistered PC beside an unregistered address holding two fresh claims",
         2,
         {{Op::kClaim, 1, u, unreg, 0}, {Op::kClaim, 2, u, unreg, 1}, {Op::kAsk, 0, w, unreg, 2}},
         {0},
         {1}},
        {"among unregistered addresses what one PC runs stays: a fresh claim goes, never a proven one",
         2,
         {{Op::kProven, 1, u, unreg, 0}, {Op::kClaim, 2, u, unreg, 1}, {Op::kAsk, 0, w, unreg, 2}},
         {0},
         {2}},
        {"a PC whose one proof is late is not taken: the flood's fresh claim goes, or nothing",
         8,
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kClaim, 2, q, reg, 15},
          {Op::kClaim, 3, q, reg, 16},
          {Op::kAsk, 0, r, reg, 20}},
         {0},
         {2}},
        {"an address holding one more than the newcomer keeps its fresh claims",
         8,
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kClaim, 2, p, reg, 1},
          {Op::kClaim, 3, q, reg, 2},
          {Op::kAsk, 0, q, reg, 3}},
         {0},
         {0}},
        {"the newcomer's own fresh claims are not taken for it",
         8,
         {{Op::kClaim, 1, p, reg, 0}, {Op::kClaim, 2, p, reg, 1}, {Op::kAsk, 0, p, reg, 2}},
         {0},
         {0}},
    };
    for (const Script& script : scripts) {
        for (const ustd::Claims claims : {ustd::Claims::kForgeable, ustd::Claims::kUnforgeable}) {
            const bool forgeable = claims == ustd::Claims::kForgeable;
            Case c{script.name, {10, script.allowance, claims}, script.rows};
            const Answer& answer = forgeable ? script.forgeable : script.unforgeable;
            c.rows.back().gives = answer.gives;
            c.rows.back().why = answer.why;
            SCOPED_TRACE(forgeable ? "forgeable claims" : "claims that cannot be forged");
            run(c);
        }
    }
}

// Rule 2: what addresses no PC is registered under hold gives way to a registered PC first.
TEST(FairShares, unregistered_addresses_give_way_to_a_registered_pc_first) {
    const Case cases[] = {
        {"a live claim of an unregistered address goes for a registered PC, not for its own kind",
         {.grace_ms = 10, .allowance = 2},
         {{Op::kProven, 1, u, unreg, 0},
          {Op::kProven, 2, p, reg, 0},
          {Op::kProven, 3, p, reg, 0},
          {Op::kProven, 4, p, reg, 0},
          {Op::kAsk, 0, v, unreg, 50, 0},
          {Op::kAsk, 0, q, reg, 50, 1, Why::kUnregistered}}},
        {"an unproven claim of the unregistered address holding the most unproven first, fresh or not",
         {.grace_ms = 10, .allowance = 8},
         {{Op::kProven, 1, u, unreg, 0},
          {Op::kProven, 2, u, unreg, 0},
          {Op::kClaim, 3, v, unreg, 5},
          {Op::kClaim, 4, w, unreg, 6},
          {Op::kClaim, 5, w, unreg, 7},
          {Op::kAsk, 0, p, reg, 8, 4, Why::kUnregistered}}},
        {"else the oldest of the unregistered address holding the most",
         {.grace_ms = 10, .allowance = 8},
         {{Op::kProven, 1, u, unreg, 0},
          {Op::kProven, 2, v, unreg, 1},
          {Op::kProven, 3, v, unreg, 2},
          {Op::kAsk, 0, p, reg, 8, 2, Why::kUnregistered}}},
        {"an address registered later is a PC's from then on, and one no longer registered is not",
         {.grace_ms = 10, .allowance = 2},
         {{Op::kProven, 1, u, unreg, 0},
          {Op::kAsk, 0, p, reg, 8, 1, Why::kUnregistered},
          {Op::kRegister, 0, u, reg, 0},
          {Op::kAsk, 0, p, reg, 8, 0},
          {Op::kRegister, 0, u, unreg, 0},
          {Op::kAsk, 0, p, reg, 8, 1, Why::kUnregistered}}},
        {"a new client table moves every address whose registration changed",
         {.grace_ms = 10, .allowance = 2},
         {{Op::kProven, 1, p, reg, 0},
          {Op::kProven, 2, u, unreg, 1},
          {Op::kAsk, 0, q, reg, 8, 2, Why::kUnregistered},
          {Op::kTable, 0, u, reg, 0},
          {Op::kAsk, 0, q, reg, 8, 1, Why::kUnregistered}}},
    };
    for (const Case& c : cases) run(c);
}

// Rule 3: within a kind, the address holding at least two more than the newcomer gives way.
TEST(FairShares, the_address_holding_two_more_gives_way_within_a_kind) {
    const Case cases[] = {
        {"registered: the plain rule, however many live claims the address holds",
         {.grace_ms = 10, .allowance = 16},
         {{Op::kProven, 1, p, reg, 0},
          {Op::kProven, 2, p, reg, 0},
          {Op::kProven, 3, q, reg, 0},
          {Op::kAsk, 0, q, reg, 50, 0},  // p holds one more than q: not two
          {Op::kAsk, 0, r, reg, 50, 1, Why::kHoldsMost}}},
        {"its unproven claim past the grace before its proven ones",
         {.grace_ms = 10, .allowance = 16},
         {{Op::kProven, 1, p, reg, 0},
          {Op::kProven, 2, p, reg, 0},
          {Op::kClaim, 3, p, reg, 0},
          {Op::kAsk, 0, q, reg, 50, 3, Why::kUnprovenPastGrace}}},
        {"unregistered: what one PC runs is kept for a newcomer of that kind",
         {.grace_ms = 10, .allowance = 2},
         {{Op::kProven, 1, u, unreg, 0},
          {Op::kProven, 2, u, unreg, 0},
          {Op::kAsk, 0, w, unreg, 50, 0},
          {Op::kProven, 3, u, unreg, 0},
          {Op::kAsk, 0, w, unreg, 50, 1, Why::kHoldsMost}}},
        {"the next address down is asked when the one holding the most keeps all it holds",
         {.grace_ms = 10, .allowance = 3},
         {{Op::kProven, 1, u, unreg, 0},
          {Op::kProven, 2, u, unreg, 0},
          {Op::kProven, 3, u, unreg, 0},
          {Op::kProven, 4, v, unreg, 0},
          {Op::kClaim, 5, v, unreg, 45},
          {Op::kProven, 6, v, unreg, 0},
          {Op::kAsk, 0, w, unreg, 50, 0},  // v's unproven claim is in its grace
          {Op::kProven, 7, v, unreg, 0},
          {Op::kAsk, 0, w, unreg, 50, 5, Why::kHoldsMost}}},
        {"no address holds two more: nothing gives way",
         {.grace_ms = 10, .allowance = 0},
         {{Op::kProven, 1, p, reg, 0}, {Op::kProven, 2, q, reg, 0}, {Op::kAsk, 0, r, reg, 50, 0}}},
    };
    for (const Case& c : cases) run(c);
}

// The counts follow every change, so that an answer never rests on a claim already gone.
TEST(FairShares, counts_follow_the_claims) {
    Shares shares({.grace_ms = 10, .allowance = 2});
    EXPECT_TRUE(shares.add(1, u, false, 0));
    EXPECT_FALSE(shares.add(1, v, false, 0));  // a key is entered once
    EXPECT_TRUE(shares.add(2, u, false, 0, true));
    EXPECT_EQ(shares.held(u), 2u);
    EXPECT_EQ(shares.unproven(u), 1u);
    EXPECT_TRUE(shares.prove(1));
    EXPECT_EQ(shares.unproven(), 0u);
    shares.set_registered(u, true);
    EXPECT_TRUE(shares.registered(u));
    EXPECT_EQ(shares.held(u), 2u);
    EXPECT_TRUE(shares.remove(1));
    EXPECT_TRUE(shares.remove(2));
    EXPECT_FALSE(shares.remove(2));
    EXPECT_EQ(shares.addresses(), 0u);
    EXPECT_FALSE(shares.registered(u));  // forgotten with its last claim
    EXPECT_TRUE(shares.empty());
}

// The unit names the address that gives way and which of its places may; the table picks among
// them (the oldest by default, giving_way; a table of sessions, the longest idle).
TEST(FairShares, the_answer_names_the_address_and_the_places_that_may_go) {
    const Case cases[] = {
        {"past the grace only the address's unproven claims past it may go",
         {.grace_ms = 10, .allowance = 8},
         {{Op::kClaim, 1, v, unreg, 0},
          {Op::kProven, 2, v, unreg, 1},
          {Op::kClaim, 3, v, unreg, 2},
          {Op::kClaim, 4, v, unreg, 15},
          {Op::kAskAddress, 0, w, unreg, 13, v, Why::kUnprovenPastGrace, {1, 3}}}},
        {"the newcomer's own address beyond the allowance: any of its claims, unproven first",
         {.grace_ms = 10, .allowance = 2},
         {{Op::kProven, 1, p, reg, 0},
          {Op::kProven, 2, p, reg, 1},
          {Op::kClaim, 3, p, reg, 2},
          {Op::kAskAddress, 0, p, reg, 5, p, Why::kOwnBeyondAllowance, {3, 1, 2}}}},
        {"the address holding the most with unproven claims: those only",
         {.grace_ms = 10, .allowance = 8, .claims = ustd::Claims::kUnforgeable},
         {{Op::kProven, 1, u, unreg, 0},
          {Op::kClaim, 2, u, unreg, 1},
          {Op::kClaim, 3, u, unreg, 2},
          {Op::kAskAddress, 0, v, unreg, 5, u, Why::kHoldsMost, {2, 3}}}},
        {"an unregistered address for a registered PC: all it holds when none is unproven",
         {.grace_ms = 10, .allowance = 8},
         {{Op::kProven, 1, u, unreg, 0},
          {Op::kProven, 2, u, unreg, 1},
          {Op::kAskAddress, 0, p, reg, 5, u, Why::kUnregistered, {1, 2}}}},
        {"nothing may go: no address",
         {.grace_ms = 10, .allowance = 8},
         {{Op::kProven, 1, u, unreg, 0}, {Op::kAskAddress, 0, v, unreg, 5, 0}}},
    };
    for (const Case& c : cases) run(c);
}

// A table follows the client table through its claimants (follow(Claimants)): addresses holding
// claims move to their kind when the published set changes.
TEST(FairShares, a_table_follows_the_registered_set_as_published) {
    const Case cases[] = {
        {"an address registered later no longer gives way to a registered PC; once out of the set, it does",
         {.grace_ms = 10, .allowance = 8},
         {{Op::kProven, 1, u, unreg, 0},
          {Op::kProven, 2, v, unreg, 1},
          {Op::kAsk, 0, p, reg, 5, 2, Why::kUnregistered},
          {Op::kFollow, 0, 0, unreg, 0, 0, Why::kUnprovenPastGrace, {v}},
          {Op::kAsk, 0, p, reg, 5, 1, Why::kUnregistered},
          {Op::kFollow, 0, 0, unreg, 0, 0, Why::kUnprovenPastGrace, {}},
          {Op::kAsk, 0, p, reg, 5, 2, Why::kUnregistered}}},
    };
    for (const Case& c : cases) run(c);
    Shares shares({.grace_ms = 10, .allowance = 8});
    ustd::Claimants claimants;
    ASSERT_TRUE(shares.add_from(1, p, claimants, 0, true));
    ASSERT_TRUE(shares.add_from(2, u, claimants, 0, true));
    EXPECT_FALSE(shares.registered(p));
    claimants.follow(std::make_shared<const ustd::Claimants::Set>(ustd::Claimants::Set{p}));
    shares.follow(claimants);
    EXPECT_TRUE(shares.registered(p));
    EXPECT_FALSE(shares.registered(u));
    claimants.follow(nullptr);
    shares.follow(claimants);
    EXPECT_FALSE(shares.registered(p));
}

// Each reason has its own text for a table's log line.
TEST(FairShares, each_reason_has_a_text_of_its_own) {
    const Why whys[] = {Why::kUnprovenPastGrace, Why::kOwnBeyondAllowance, Why::kUnregistered, Why::kHoldsMost};
    std::vector<std::string> texts;
    for (Why why : whys) {
        const std::string text = ustd::why_text(why);
        EXPECT_FALSE(text.empty());
        for (const std::string& other : texts) EXPECT_NE(text, other);
        texts.push_back(text);
    }
}

// Who an address counts as, by the table's counting. The PCs' services: a registered PC's address
// alone, the own subnets' unregistered addresses one claimant together, any other address alone.
// The block server's (servers): every address of the own subnets one claimant, registered or not,
// nothing registered; any other address alone.
TEST(FairShares, an_address_counts_as_its_claimant) {
    constexpr uint32_t kSubnet = 0x0A000000u, kMask = 0xFFFFFF00u;  // 10.0.0.0/24
    constexpr uint32_t kPc = 0x0A000002u, kOther = 0x0A000003u, kPeer = 0xC0A80105u, kLocal = ustd::kLocalOperator;
    struct ClaimantRow {
        const char* name;
        uint32_t address;
        bool with_subnets;
        bool pc_registered;
        ustd::Claimant pcs;      // counted for the PCs' services
        ustd::Claimant servers;  // counted for servers
    };
    const uint64_t own = ustd::Claimant::kOwnSubnets;
    const ClaimantRow rows[] = {
        {"a registered PC's address in the subnet", kPc, true, true, {kPc, true}, {own, false}},
        {"an unregistered address of the subnet", kOther, true, true, {own, false}, {own, false}},
        {"the PC's address once no longer registered", kPc, true, false, {own, false}, {own, false}},
        {"an address outside the subnets", kPeer, true, true, {kPeer, false}, {kPeer, false}},
        {"no subnets read: an unregistered address", kOther, false, true, {kOther, false}, {kOther, false}},
        {"no subnets read: a registered address", kPc, false, true, {kPc, true}, {kPc, false}},
        {"127.0.0.1 outside the subnets", kLocal, true, false, {kLocal, false}, {kLocal, false}},
    };
    for (const ClaimantRow& row : rows) {
        for (const ustd::Counting counting : {ustd::Counting::kPcs, ustd::Counting::kServers}) {
            const bool pcs = counting == ustd::Counting::kPcs;
            SCOPED_TRACE(std::string(row.name) + (pcs ? ", PCs' counting" : ", servers' counting"));
            const ustd::Claimant& expected = pcs ? row.pcs : row.servers;
            ustd::Claimants claimants(counting);
            if (row.with_subnets) {
                EXPECT_TRUE(claimants.set_subnets({{kSubnet, kMask}}));
            }
            if (row.pc_registered) {
                // Servers' counting reads no registered set: following one changes nothing.
                EXPECT_EQ(claimants.follow(std::make_shared<const ustd::Claimants::Set>(ustd::Claimants::Set{kPc})),
                          pcs);
            }
            EXPECT_EQ(claimants.of(row.address), expected);
            EXPECT_EQ(claimants.of(row.address).shared(), expected.key == own);
            EXPECT_EQ(claimants.registered_key(expected.key), expected.registered);
        }
    }
    // What has not changed is no change: a table's claimants stay where they are.
    ustd::Claimants claimants;
    const auto set = std::make_shared<const ustd::Claimants::Set>(ustd::Claimants::Set{kPc});
    EXPECT_TRUE(claimants.follow(set));
    const uint64_t version = claimants.version();
    EXPECT_FALSE(claimants.follow(set));
    EXPECT_FALSE(claimants.set_subnets({}));
    EXPECT_EQ(claimants.version(), version);
    EXPECT_TRUE(claimants.set_subnets({{kSubnet, kMask}}));
    EXPECT_NE(claimants.version(), version);
}

// 127.0.0.1 and the café's own servers (the privileged peers, by the question the program
// publishes) count alone also inside the own subnets (loopback's, here), never with the subnet's
// unregistered addresses. The question is asked once per address of the subnets, until the answers
// are forgotten kPrivilegedAnswersMs later (the server list behind it changes without a publish).
TEST(FairShares, the_local_operator_and_privileged_peers_count_alone) {
    constexpr uint32_t kServer = 0x7F000902u, kCafePc = 0x7F000103u, kLocal = ustd::kLocalOperator;
    constexpr uint32_t kOutside = 0xC0A80105u;
    const ustd::Claimant shared{ustd::Claimant::kOwnSubnets, false};
    ustd::Claimants claimants;
    EXPECT_TRUE(claimants.set_subnets({{0x7F000000u, 0xFF000000u}}));
    EXPECT_EQ(claimants.of(kLocal), (ustd::Claimant{kLocal, false}));
    EXPECT_EQ(claimants.of(kServer), shared);  // no question published: no server known
    std::vector<uint32_t> asked;
    const auto question = std::make_shared<const ustd::PrivilegedPeers::Predicate>([&asked](uint32_t ip) {
        asked.push_back(ip);
        return ip == kServer || ip == kOutside;
    });
    uint64_t version = claimants.version();
    EXPECT_TRUE(claimants.follow_privileged(question, 0));
    EXPECT_NE(claimants.version(), version);
    EXPECT_EQ(claimants.of(kServer), (ustd::Claimant{kServer, false}));
    EXPECT_EQ(claimants.of(kCafePc), shared);
    EXPECT_EQ(claimants.of(kLocal), (ustd::Claimant{kLocal, false}));
    EXPECT_EQ(claimants.of(kOutside), (ustd::Claimant{kOutside, false}));
    EXPECT_EQ(claimants.of(kServer), (ustd::Claimant{kServer, false}));
    EXPECT_EQ(asked, (std::vector<uint32_t>{kServer, kCafePc}));  // once each; 127.0.0.1 and outside unasked
    // A registered PC's address is registered, whatever the question says.
    EXPECT_TRUE(claimants.follow(std::make_shared<const ustd::Claimants::Set>(ustd::Claimants::Set{kServer})));
    EXPECT_EQ(claimants.of(kServer), (ustd::Claimant{kServer, true}));
    EXPECT_TRUE(claimants.follow(nullptr));
    // The answers are kept, then forgotten and asked again.
    version = claimants.version();
    EXPECT_FALSE(claimants.follow_privileged(question, ustd::Claimants::kPrivilegedAnswersMs - 1));
    EXPECT_EQ(claimants.version(), version);
    EXPECT_TRUE(claimants.follow_privileged(question, ustd::Claimants::kPrivilegedAnswersMs));
    EXPECT_NE(claimants.version(), version);
    EXPECT_EQ(claimants.of(kServer), (ustd::Claimant{kServer, false}));
    EXPECT_EQ(asked, (std::vector<uint32_t>{kServer, kCafePc, kServer}));
    // Withdrawn: the server is one of the subnet's addresses again.
    EXPECT_TRUE(claimants.follow_privileged(nullptr, ustd::Claimants::kPrivilegedAnswersMs));
    EXPECT_EQ(claimants.of(kServer), shared);
}

// A table keyed by claimant: the own subnets' unregistered addresses hold as one, and a claim moves
// with its address's claimant when a PC is registered under it or the subnets change (follow).
TEST(FairShares, claims_count_under_their_claimant_and_move_with_it) {
    using ClaimantShares = ustd::FairShares<uint32_t, uint64_t>;
    constexpr uint32_t kSubnet = 0x0A000000u, kMask = 0xFFFFFF00u;  // 10.0.0.0/24
    constexpr uint32_t a = 0x0A000011u, b = 0x0A000012u, c = 0x0A000013u, pc = 0x0A000002u;
    constexpr uint32_t peer = 0xC0A80105u, peer2 = 0xC0A80106u;
    const uint64_t own = ustd::Claimant::kOwnSubnets;
    enum class Step { kClaim, kRegister, kSubnets, kAsk };
    struct ClaimRow {
        Step step;
        uint32_t key;      // kClaim: its key
        uint32_t address;  // kClaim: its address; kAsk: the newcomer's; kRegister: registered (0: none)
        int64_t t;
        uint64_t gives;    // kAsk: the claimant that gives way (0: none)
        Why why = Why::kHoldsMost;
        size_t held = 0;   // kAsk: what it holds
    };
    struct ClaimCase {
        const char* name;
        std::vector<ClaimRow> rows;
    };
    const ClaimCase cases[] = {
        {"three addresses of the subnet hold as one claimant against a peer server's newcomer",
         {{Step::kClaim, 1, a, 0, 0},
          {Step::kClaim, 2, b, 1, 0},
          {Step::kClaim, 3, c, 2, 0},
          {Step::kClaim, 4, peer, 3, 0},
          {Step::kAsk, 0, peer2, 4, own, Why::kHoldsMost, 3}}},
        {"a newcomer from another address of the subnet counts with them: nothing gives way to it",
         {{Step::kClaim, 1, a, 0, 0},
          {Step::kClaim, 2, b, 1, 0},
          {Step::kClaim, 3, peer, 2, 0},
          {Step::kAsk, 0, c, 4, 0}}},
        {"a PC registered under one of them: its claim moves to it, a registered PC's, and the rest give way to it",
         {{Step::kClaim, 1, a, 0, 0},
          {Step::kClaim, 2, b, 1, 0},
          {Step::kClaim, 3, pc, 2, 0},
          {Step::kRegister, 0, pc, 3, 0},
          {Step::kAsk, 0, pc, 4, own, Why::kUnregistered, 2}}},
        {"no longer registered, it holds with the subnet's again",
         {{Step::kRegister, 0, pc, 0, 0},
          {Step::kClaim, 1, pc, 0, 0},
          {Step::kClaim, 2, a, 1, 0},
          {Step::kClaim, 3, peer, 2, 0},
          {Step::kRegister, 0, 0, 3, 0},
          {Step::kAsk, 0, peer2, 4, own, Why::kHoldsMost, 2}}},
        {"without the subnets each address holds alone",
         {{Step::kClaim, 1, a, 0, 0},
          {Step::kClaim, 2, b, 1, 0},
          {Step::kClaim, 3, c, 2, 0},
          {Step::kSubnets, 0, 0, 3, 0},
          {Step::kAsk, 0, peer2, 4, 0}}},
    };
    for (const ClaimCase& cc : cases) {
        SCOPED_TRACE(cc.name);
        ClaimantShares shares({.claims = ustd::Claims::kUnforgeable});
        ustd::Claimants claimants;
        claimants.set_subnets({{kSubnet, kMask}});
        int line = 0;
        for (const ClaimRow& row : cc.rows) {
            SCOPED_TRACE(++line);
            switch (row.step) {
                case Step::kClaim:
                    ASSERT_TRUE(shares.add_from(row.key, row.address, claimants, row.t, true));
                    break;
                case Step::kRegister:
                    claimants.follow(std::make_shared<const ustd::Claimants::Set>(
                        row.address == 0 ? ustd::Claimants::Set{} : ustd::Claimants::Set{row.address}));
                    break;
                case Step::kSubnets:
                    claimants.set_subnets({});
                    break;
                case Step::kAsk: {
                    shares.follow(claimants);
                    const ustd::Claimant newcomer = claimants.of(row.address);
                    const auto yield = shares.address_giving_way({newcomer.key, newcomer.registered}, row.t);
                    if (row.gives == 0) {
                        EXPECT_FALSE(yield) << yield->address;
                        break;
                    }
                    ASSERT_TRUE(yield);
                    EXPECT_EQ(yield->address, row.gives);
                    EXPECT_EQ(yield->why, row.why);
                    EXPECT_EQ(yield->held, row.held);
                    break;
                }
            }
        }
    }
}

}  // namespace
