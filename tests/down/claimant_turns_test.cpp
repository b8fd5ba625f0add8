// The block queue's turns (ClaimantTurns) as scripts of steps: the claimants take turns, one
// item each, within a claimant its links, each link's items in order; a closed link takes its
// items; an item taken out of turn is the oldest of the claimant's link holding the most. And its
// flat index (KeySlots) against a std::map while keys come and go.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ssn/ClaimantTurns.h"
#include "ssn/KeySlots.h"

namespace {

using Turns = cybs::bs::ClaimantTurns<std::string>;

// Runs the steps: "+c/l" pushes the next item of link l as claimant c's (named "c/l/n", n its
// number on the link), "pop" pops one, "drain" pops until none is left, "close l" takes the link's
// items, "take c" takes one out of turn. Returns the items out, in order, space-separated.
std::string run(Turns& turns, const std::vector<std::string>& steps) {
    std::map<uint64_t, int> pushed;  // items pushed per link
    std::string out;
    const auto emit = [&out](const std::string& item) { out += (out.empty() ? "" : " ") + item; };
    for (const std::string& step : steps) {
        std::istringstream words(step);
        std::string verb;
        words >> verb;
        std::string item;
        if (verb[0] == '+') {
            const uint64_t claimant = std::stoull(verb.substr(1));
            const uint64_t link = std::stoull(verb.substr(verb.find('/') + 1));
            turns.push(claimant, link, verb.substr(1) + "/" + std::to_string(pushed[link]++));
        } else if (verb == "pop") {
            if (turns.pop(item)) emit(item);
        } else if (verb == "drain") {
            while (turns.pop(item)) emit(item);
        } else if (verb == "close") {
            uint64_t link = 0;
            words >> link;
            for (const std::string& taken : turns.take_link(link)) emit(taken);
        } else if (verb == "take") {
            uint64_t claimant = 0;
            words >> claimant;
            if (turns.take_from(claimant, item)) emit(item);
        } else {
            ADD_FAILURE() << "unknown step " << step;
        }
    }
    return out;
}

TEST(ClaimantTurns, scripts) {
    struct Case {
        const char* what;
        std::vector<std::string> steps;
        const char* out;
    };
    const Case cases[] = {
        {"claimants take turns, one item each",
         {"+1/10", "+1/10", "+1/10", "+2/20", "drain"},
         "1/10/0 2/20/0 1/10/1 1/10/2"},
        {"a claimant's links take turns within its turns",
         {"+1/10", "+1/10", "+1/11", "+1/11", "+2/20", "drain"},
         "1/10/0 2/20/0 1/11/0 1/10/1 1/11/1"},
        {"a link's items wait under the claimant of its first waiting item",
         {"+1/10", "+3/10", "+2/20", "drain"},
         "1/10/0 2/20/0 3/10/1"},
        {"a link with none waiting takes the claimant it comes with",
         {"+1/10", "pop", "+3/10", "+2/20", "+3/30", "drain"},
         "1/10/0 3/10/1 2/20/0 3/30/0"},
        {"a closed link takes its items; the others keep their turns",
         {"+1/10", "+1/10", "+1/11", "+2/20", "close 10", "drain"},
         "1/10/0 1/10/1 1/11/0 2/20/0"},
        {"a claimant whose last link closed joins the end of the turns again",
         {"+1/10", "+2/20", "+2/20", "close 10", "+1/10", "drain"},
         "1/10/0 2/20/0 1/10/1 2/20/1"},
        {"closing a link with nothing waiting takes nothing", {"+1/10", "close 11", "drain"}, "1/10/0"},
        {"out of turn: the oldest of the claimant's link holding the most",
         {"+1/10", "+1/11", "+1/11", "+2/20", "take 1", "drain"},
         "1/11/0 1/10/0 2/20/0 1/11/1"},
        {"out of turn: of links holding as many, the one whose turn comes first",
         {"+1/10", "+1/11", "pop", "+1/10", "take 1", "drain"},
         "1/10/0 1/11/0 1/10/1"},
        {"out of turn, a claimant's last item: it leaves the turns",
         {"+1/10", "+2/20", "+2/20", "take 1", "+1/10", "drain"},
         "1/10/0 2/20/0 1/10/1 2/20/1"},
        {"nothing out of turn from a claimant with none waiting",
         {"+1/10", "take 2", "pop", "take 1", "pop"},
         "1/10/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Turns turns;
        EXPECT_EQ(run(turns, c.steps), c.out);
        EXPECT_TRUE(turns.empty());
        EXPECT_EQ(turns.size(), 0u);
    }
}

// What waits per claimant and per link while items come and go, through slots reused many times.
TEST(ClaimantTurns, counts_follow_the_items) {
    Turns turns;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (uint64_t link = 1; link <= 40; ++link) {
            for (int i = 0; i < 3; ++i) turns.push(100 + link % 4, link, std::to_string(link));
        }
        EXPECT_EQ(turns.size(), 120u);
        EXPECT_EQ(turns.waiting(100), 30u);
        EXPECT_EQ(turns.waiting(7), 0u);
        const auto five = turns.link(5);
        EXPECT_EQ(five.items, 3u);
        ASSERT_NE(five.oldest, nullptr);
        EXPECT_EQ(*five.oldest, "5");
        EXPECT_EQ(turns.link(41).items, 0u);
        EXPECT_EQ(turns.link(41).oldest, nullptr);
        EXPECT_EQ(turns.take_link(5).size(), 3u);
        EXPECT_EQ(turns.waiting(101), 27u);
        std::string item;
        size_t popped = 0;
        while (turns.pop(item)) ++popped;
        EXPECT_EQ(popped, 117u);
        EXPECT_TRUE(turns.empty());
    }
}

// Keys that share their home slots (links of both kinds, addresses) found after others along
// their line were taken out, through the index's growth; the slots stay as entered.
TEST(KeySlots, finds_what_is_entered_while_keys_come_and_go) {
    cybs::bs::KeySlots slots;
    std::map<uint64_t, uint32_t> entered;
    std::mt19937_64 random(7);
    for (int step = 0; step < 60000; ++step) {
        const uint64_t key = ((random() % 3 + 1) << 32) | (random() % 3000);
        if (random() % 2 == 0) {
            if (entered.count(key) == 0) {
                entered[key] = static_cast<uint32_t>(step);
                slots.insert(key, static_cast<uint32_t>(step));
            }
        } else {
            entered.erase(key);
            slots.erase(key);
        }
        if (step % 1000 == 0) {
            for (const auto& [k, slot] : entered) ASSERT_EQ(slots.find(k), slot) << step;
        }
        const auto it = entered.find(key);
        ASSERT_EQ(slots.find(key), it == entered.end() ? cybs::bs::KeySlots::kNone : it->second) << step;
        ASSERT_EQ(slots.size(), entered.size());
    }
}

}  // namespace
