// The tally of what each address holds: counts, the address holding the most, who gives way and
// who is below its fair part, after a run of places taken and let go.
#include <gtest/gtest.h>

#include <optional>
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
        std::optional<std::string> giving_way_to_one;  // giving_way(1)
        bool a_below_fair_part_of_6;
    } cases[] = {
        {"empty", {}, 0, "", 0, 0, std::nullopt, true},
        {"one place", {"+a"}, 1, "a", 1, 1, std::nullopt, true},
        {"the most gives way at two more", {"+a", "+b", "+b", "+b"}, 2, "b", 3, 1, "b", true},
        {"one more is not enough", {"+a", "+b", "+b"}, 2, "b", 2, 1, std::nullopt, true},
        {"a let go is forgotten", {"+a", "+b", "-a"}, 1, "b", 1, 0, std::nullopt, true},
        {"letting go of nothing changes nothing", {"-a", "+b", "-c"}, 1, "b", 1, 0, std::nullopt, true},
        {"equals: the greatest address", {"+c", "+a", "+b", "+a", "+c"}, 3, "c", 2, 2, std::nullopt, false},
        {"the most moves as places go", {"+a", "+a", "+a", "+b", "+b", "-a", "-a"}, 2, "b", 2, 1, std::nullopt,
         true},
        {"at the fair part", {"+a", "+a", "+a", "+b"}, 2, "a", 3, 3, "a", false},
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
        EXPECT_EQ(tally.giving_way(1), c.giving_way_to_one) << c.name;
        EXPECT_EQ(tally.below_fair_part("a", 6), c.a_below_fair_part_of_6) << c.name;
    }
}

// A newcomer counts among the addresses sharing the places; a count kept elsewhere (what an
// address holds by another measure) is judged against this tally's addresses.
TEST(AddressTally, fair_part_counts_the_newcomer) {
    AddressTally<uint32_t> tally;
    for (uint32_t ip : {1u, 1u, 2u, 3u}) tally.add(ip);
    EXPECT_TRUE(tally.below_fair_part(9, 0, 4));   // holds nothing
    EXPECT_TRUE(tally.below_fair_part(2, 4));      // 1 of 4 places, three sharing
    EXPECT_FALSE(tally.below_fair_part(1, 4));     // 2 of 4, three sharing
    EXPECT_FALSE(tally.below_fair_part(9, 1, 4));  // 1 of 4, four sharing with the newcomer
    EXPECT_TRUE(tally.below_fair_part(2, 1, 4));   // the same count, three sharing
    tally.clear();
    EXPECT_TRUE(tally.empty());
    EXPECT_EQ(tally.most(), nullptr);
    EXPECT_EQ(tally.count(1), 0u);
}

}  // namespace
