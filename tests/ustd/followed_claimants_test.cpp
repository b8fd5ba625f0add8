// Claimants kept following the published set, the privileged peers and the subnets: each case is a
// script of rows, the time passed in, the subnets coming from a reader the case controls (it counts
// the reads).
#include "ustd/followed_claimants.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/process_state_test.h"
#include "ustd/privileged_peers.h"
#include "ustd/registered_pcs.h"

namespace {

using Subnets = ustd::Claimants::Subnets;

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}
constexpr uint32_t kMask24 = 0xFFFFFF00u;
const Subnets kNetA = {{ip(10, 0, 0, 0), kMask24}};
const Subnets kNetB = {{ip(10, 1, 0, 0), kMask24}};
const Subnets kPinned = {{ip(10, 2, 0, 0), 0xFFFF0000u}};
constexpr uint32_t kPcA = ip(10, 0, 0, 5);
constexpr uint32_t kPcB = ip(10, 1, 0, 5);
constexpr uint32_t kPinnedPc = ip(10, 2, 3, 4);
constexpr uint32_t kServer = ip(10, 0, 0, 7);
constexpr uint64_t kShared = ustd::Claimant::kOwnSubnets;

enum class Op {
    kInterfaces,  // the interfaces now show `subnets`
    kRegister,    // the client table now publishes `addresses`
    kPrivilege,   // the program now publishes a question that answers yes for `addresses`
    kPin,         // the subnets are pinned to `subnets`; `changed` as pin_subnets says
    kForget,      // forget at t
    kRefresh,     // refresh at t: `changed`, and the interfaces read `reads` times in all
    kIs,          // `address` counts as claimant `key`, registered or not
};

struct Row {
    Op op;
    int64_t t = 0;
    bool changed = false;
    int reads = 0;
    Subnets subnets = {};
    std::vector<uint32_t> addresses = {};
    uint32_t address = 0;
    uint64_t key = 0;
    bool registered = false;
};

Row interfaces(Subnets subnets) {
    return Row{Op::kInterfaces, 0, false, 0, std::move(subnets)};
}
Row registers(std::vector<uint32_t> addresses) {
    return Row{Op::kRegister, 0, false, 0, {}, std::move(addresses)};
}
Row privileges(std::vector<uint32_t> addresses) {
    return Row{Op::kPrivilege, 0, false, 0, {}, std::move(addresses)};
}
Row pin(Subnets subnets, bool changed) {
    return Row{Op::kPin, 0, changed, 0, std::move(subnets)};
}
Row forget(int64_t t) {
    return Row{Op::kForget, t};
}
Row refresh(int64_t t, bool changed, int reads) {
    return Row{Op::kRefresh, t, changed, reads};
}
Row is(uint32_t address, uint64_t key, bool registered = false) {
    return Row{Op::kIs, 0, false, 0, {}, {}, address, key, registered};
}

struct Case {
    std::string name;
    int64_t period_ms;
    std::vector<Row> rows;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The set and the question are process-wide: every case starts and ends with none.
class FollowedClaimantsTest : public support::ProcessStateTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FollowedClaimantsTest, FollowsByTheRows) {
    const Case& c = GetParam();
    Subnets shown;
    int reads = 0;
    ustd::FollowedClaimants followed(c.period_ms, [&] {
        ++reads;
        return shown;
    });
    for (size_t i = 0; i < c.rows.size(); ++i) {
        const Row& row = c.rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        switch (row.op) {
            case Op::kInterfaces:
                shown = row.subnets;
                break;
            case Op::kRegister:
                ustd::RegisteredPcs::publish(row.addresses);
                break;
            case Op::kPrivilege: {
                const std::vector<uint32_t> yes = row.addresses;
                ustd::PrivilegedPeers::publish([yes](uint32_t address) {
                    for (uint32_t a : yes) {
                        if (a == address) return true;
                    }
                    return false;
                });
                break;
            }
            case Op::kPin:
                EXPECT_EQ(followed.pin_subnets(row.subnets), row.changed);
                break;
            case Op::kForget:
                followed.forget(row.t);
                break;
            case Op::kRefresh: {
                const uint64_t before = followed.claimants().version();
                EXPECT_EQ(followed.refresh(row.t), row.changed);
                EXPECT_EQ(followed.claimants().version() != before, row.changed);
                EXPECT_EQ(reads, row.reads);
                break;
            }
            case Op::kIs: {
                const ustd::Claimant claimant = followed.of(row.address);
                EXPECT_EQ(claimant.key, row.key);
                EXPECT_EQ(claimant.registered, row.registered);
                break;
            }
        }
    }
}

const Case kCases[] = {
    {"SubnetsReadAgainOnlyPastThePeriod",
     1000,
     {interfaces(kNetA), refresh(5000, true, 1), is(kPcA, kShared), is(kPcB, kPcB),
      // the interfaces change: not seen before the period has passed
      interfaces(kNetB), refresh(5999, false, 1), is(kPcA, kShared), is(kPcB, kPcB), refresh(6000, true, 2),
      is(kPcA, kPcA), is(kPcB, kShared),
      // read again, unchanged: no change
      refresh(6500, false, 2), refresh(7000, false, 3)}},
    {"EveryRefreshReadsWithNoPeriod",
     0,
     {interfaces(kNetA), refresh(5000, true, 1), refresh(5000, false, 2), interfaces(kNetB),
      refresh(5000, true, 3), is(kPcB, kShared)}},
    {"RegisteredSetChangeIsAChangeAtOnce",
     60000,
     {interfaces(kNetA), refresh(5000, true, 1), is(kPcA, kShared), registers({kPcA}), refresh(5010, true, 1),
      is(kPcA, kPcA, true), refresh(5020, false, 1), registers({}), refresh(5030, true, 1),
      is(kPcA, kShared)}},
    {"PrivilegedQuestionFollowedWithTheSubnets",
     60000,
     {interfaces(kNetA), refresh(5000, true, 1), is(kServer, kShared), privileges({kServer}),
      refresh(5010, false, 1), is(kServer, kShared), refresh(65000, true, 2), is(kServer, kServer),
      is(kPcA, kShared)}},
    {"PinnedSubnetsNeverReplacedByTheInterfaces",
     1000,
     {interfaces(kNetA), pin(kPinned, true), refresh(5000, true, 0), is(kPinnedPc, kShared), is(kPcA, kPcA),
      refresh(70000, false, 0), pin(kPinned, false), forget(80000), refresh(80000, true, 0),
      is(kPinnedPc, kShared), is(kPcA, kPcA)}},
    {"PinnedAfterReadingStandsInForTheInterfaces",
     1000,
     {interfaces(kNetA), refresh(5000, true, 1), is(kPcA, kShared), pin(kPinned, true), is(kPcA, kPcA),
      is(kPinnedPc, kShared), refresh(9000, false, 1), is(kPcA, kPcA)}},
    {"ForgetReadsEverythingAgain",
     60000,
     {interfaces(kNetA), registers({kPcA}), refresh(5000, true, 1), is(kPcA, kPcA, true), interfaces(kNetB),
      forget(5010), refresh(5010, true, 2), is(kPcA, kPcA, true), is(kPcB, kShared)}},
};

INSTANTIATE_TEST_SUITE_P(Rows, FollowedClaimantsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The reader of the machine's own subnets: loopback is up on any machine this runs on.
TEST(FollowedClaimantsInterfaces, ReadsTheUpInterfaces) {
    const Subnets subnets = ustd::FollowedClaimants::interface_subnets();
    ustd::Claimants claimants;
    claimants.set_subnets(subnets);
    EXPECT_TRUE(claimants.own_subnet(ip(127, 0, 0, 2)));
    for (const auto& [net, mask] : subnets) {
        EXPECT_NE(mask, 0u);
        EXPECT_EQ(net & ~mask, 0u);
    }
}

}  // namespace
