// The tally of what each address holds: counts and the order from the address holding the most,
// after a run of places taken and let go (who gives way is the unit's: fair_shares_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ustd/address_tally.h"

namespace {

using ustd::AddressTally;

// Steps "+a" (a takes a place) and "-a" (a lets one go), then what the tally answers.
TEST(AddressTally, answers_follow_places_taken_and_let_go) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        size_t addresses;
        std::string most;  // "" when none holds any
        size_t most_count;
        size_t count_of_a;
    } cases[] = {
        {"empty", {}, 0, "", 0, 0},
        {"one place", {"+a"}, 1, "a", 1, 1},
        {"three against one", {"+a", "+b", "+b", "+b"}, 2, "b", 3, 1},
        {"two against one", {"+a", "+b", "+b"}, 2, "b", 2, 1},
        {"a let go is forgotten", {"+a", "+b", "-a"}, 1, "b", 1, 0},
        {"letting go of nothing changes nothing", {"-a", "+b", "-c"}, 1, "b", 1, 0},
        {"equals: the greatest address", {"+c", "+a", "+b", "+a", "+c"}, 3, "c", 2, 2},
        {"the most moves as places go", {"+a", "+a", "+a", "+b", "+b", "-a", "-a"}, 2, "b", 2, 1},
        {"three of a against one", {"+a", "+a", "+a", "+b"}, 2, "a", 3, 3},
    };
    for (const Case& c : cases) {
        AddressTally<std::string> tally;
        for (const std::string& step : c.steps) {
            if (step[0] == '+') {
                tally.add(step.substr(1));
            } else {
                tally.remove(step.substr(1));
            }
        }
        EXPECT_EQ(tally.addresses(), c.addresses) << c.name;
        EXPECT_EQ(tally.empty(), c.addresses == 0) << c.name;
        const auto* most = tally.most();
        EXPECT_EQ(most == nullptr ? "" : most->second, c.most) << c.name;
        EXPECT_EQ(most == nullptr ? 0 : most->first, c.most_count) << c.name;
        EXPECT_EQ(tally.count("a"), c.count_of_a) << c.name;
        std::vector<std::pair<size_t, std::string>> from_most;
        tally.for_each_from_most([&from_most](size_t n, const std::string& address) {
            from_most.emplace_back(n, address);
            return false;
        });
        EXPECT_EQ(from_most.size(), c.addresses) << c.name;
        if (!from_most.empty()) {
            EXPECT_EQ(from_most.front().second, c.most) << c.name;
        }
    }
}

TEST(AddressTally, a_cleared_tally_holds_nothing) {
    AddressTally<uint32_t> tally;
    for (uint32_t ip : {1u, 1u, 2u, 3u}) tally.add(ip);
    EXPECT_EQ(tally.count(1), 2u);
    EXPECT_EQ(tally.addresses(), 3u);
    tally.clear();
    EXPECT_TRUE(tally.empty());
    EXPECT_EQ(tally.most(), nullptr);
    EXPECT_EQ(tally.count(1), 0u);
}

}  // namespace
