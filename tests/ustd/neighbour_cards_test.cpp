// The neighbour table read from /proc/net/arp's text, and which registered addresses it doubts: a
// table of cases each. Then who reads the table: never a table refreshing its claimants under its
// own lock.
#include "ustd/neighbour_cards.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cs/netns_pair.h"
#include "support/eventually.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/followed_claimants.h"
#include "ustd/registered_pcs.h"

namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

constexpr const char* kHead = "IP address       HW type     Flags       HW address            Mask     Device\n";

struct ParseCase {
    const char* name;
    std::string lines;  // after the head line
    ustd::NeighbourCards::Cards cards;
};

TEST(NeighbourCards, ParsesTheCompleteEntries) {
    const ParseCase cases[] = {
        {"one complete entry", "10.81.0.7        0x1         0x2         02:4f:52:56:0c:01     *        eth0\n",
         {{ip(10, 81, 0, 7), 0x024F52560C01}}},
        {"a permanent entry counts; an incomplete one names no card",
         "10.0.0.1 0x1 0x6 AA:bb:cc:dd:ee:ff * br0\n10.0.0.2 0x1 0x0 00:00:00:00:00:00 * br0\n",
         {{ip(10, 0, 0, 1), 0xAABBCCDDEEFF}}},
        {"the last line without its line end", "192.168.1.20 0x1 0x2 00:11:22:33:44:55 * eth1",
         {{ip(192, 168, 1, 20), 0x001122334455}}},
        {"two entries naming two cards for one address: many",
         "10.0.0.3 0x1 0x2 02:00:00:00:00:01 * eth0\n10.0.0.3 0x1 0x2 02:00:00:00:00:02 * eth1\n"
         "10.0.0.4 0x1 0x2 02:00:00:00:00:04 * eth0\n10.0.0.4 0x1 0x2 02:00:00:00:00:04 * eth1\n",
         {{ip(10, 0, 0, 3), ustd::NeighbourCards::kMany}, {ip(10, 0, 0, 4), 0x020000000004}}},
        {"lines it cannot read are skipped",
         "10.0.0.256 0x1 0x2 02:00:00:00:00:01 * eth0\n10.0.0.5 0x1 2 02:00:00:00:00:01 * eth0\n"
         "10.0.0.6 0x1 0x2 02:00:00:00:00 * eth0\n10.0.0.7 0x1 0x2 02-00-00-00-00-07 * eth0\n\n garbage\n"
         "10.0.0.8 0x1 0x2 02:00:00:00:00:08 * eth0\n",
         {{ip(10, 0, 0, 8), 0x020000000008}}},
        {"the head line alone", "", {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ustd::NeighbourCards::parse(std::string(kHead) + c.lines), c.cards);
    }
    EXPECT_TRUE(ustd::NeighbourCards::parse("").empty());
}

// The table read (the netlink dump) holds what /proc/net/arp shows, in a namespace holding a few
// permanent entries, an incomplete one and one of another family. Skipped without namespaces.
TEST(NeighbourCards, ReadsTheKernelsTableAsProcShowsIt) {
    netns_test::NetnsPair ns;
    const std::string why = ns.make_server("nc");
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string veth = "onc" + std::to_string(::getpid() % 100000);
    for (const std::string& command :
         {"ip -n " + ns.server + " link add " + veth + "a type veth peer name " + veth + "b",
          "ip -n " + ns.server + " link set " + veth + "a up", "ip -n " + ns.server + " link set " + veth + "b up",
          "ip -n " + ns.server + " address add 10.82.0.1/24 dev " + veth + "a",
          "ip -n " + ns.server + " neigh add 10.82.0.7 lladdr 02:4f:52:56:0c:07 dev " + veth + "a nud permanent",
          "ip -n " + ns.server + " neigh add 10.82.0.8 lladdr 02:4f:52:56:0c:08 dev " + veth + "a nud stale",
          "ip -n " + ns.server + " neigh add 10.82.0.9 dev " + veth + "a nud incomplete",
          "ip -n " + ns.server + " neigh add fe80::7 lladdr 02:4f:52:56:0c:09 dev " + veth + "a nud permanent"}) {
        bool ok = false;
        diskmgr_test::run_command(command, &ok);
        ASSERT_TRUE(ok) << command;
    }
    ustd::NeighbourCards::Cards read, shown;
    ASSERT_TRUE(netns_test::NetnsPair::run_in(ns.server, [&] {
        read = ustd::NeighbourCards::read();
        std::ifstream in("/proc/thread-self/net/arp");  // this thread's namespace
        shown = ustd::NeighbourCards::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    }));
    const ustd::NeighbourCards::Cards expected = {{ip(10, 82, 0, 7), 0x024F52560C07},
                                                  {ip(10, 82, 0, 8), 0x024F52560C08}};
    EXPECT_EQ(read, expected);
    EXPECT_EQ(shown, expected);
}

struct DoubtCase {
    const char* name;
    ustd::RegisteredPcs::Cards registered;
    ustd::NeighbourCards::Cards neighbours;
    std::vector<uint32_t> doubted;
};

TEST(NeighbourCards, DoubtsRegisteredAddressesWhoseCardIsAnothers) {
    const uint32_t a = ip(10, 0, 0, 10), b = ip(10, 0, 0, 11), c = ip(10, 0, 0, 12), d = ip(10, 0, 0, 13);
    const DoubtCase cases[] = {
        {"the record's card: that PC", {{a, 1}}, {{a, 1}}, {}},
        {"another card: not that PC", {{a, 1}, {b, 2}}, {{a, 9}, {b, 2}}, {a}},
        {"no entry (off-link, loopback): the record alone judges", {{a, 1}}, {{b, 9}}, {}},
        {"a record with no card and an entry: not a PC", {{a, 0}}, {{a, 9}}, {a}},
        {"two cards answer for the address", {{a, 1}}, {{a, ustd::NeighbourCards::kMany}}, {a}},
        {"more entries than records", {{c, 3}}, {{a, 9}, {b, 9}, {c, 9}, {d, 4}}, {c}},
        {"more records than entries, sorted", {{a, 1}, {b, 2}, {c, 3}, {d, 4}}, {{d, 9}, {a, 9}}, {a, d}},
    };
    for (const DoubtCase& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(ustd::RegisteredPcs::doubted(k.registered, k.neighbours), k.doubted);
    }
}

// Published without cards (the tests' own sets), the set judged is the set published: the
// neighbour table is not asked.
class RegisteredPcsJudged : public support::ProcessStateTest {};

TEST_F(RegisteredPcsJudged, AddressesWithoutCardsAreJudgedByTheSetAlone) {
    ustd::RegisteredPcs::publish({ip(127, 0, 0, 5)});
    EXPECT_EQ(ustd::RegisteredPcs::judged(), ustd::RegisteredPcs::snapshot());
    // Loopback addresses have no neighbour entry: published with cards they stay registered.
    ustd::RegisteredPcs::publish_cards({{ip(127, 0, 0, 6), 0x024F52560001}});
    const auto judged = ustd::RegisteredPcs::judged();
    EXPECT_EQ(judged->count(ip(127, 0, 0, 6)), 1u);
    EXPECT_EQ(judged, ustd::RegisteredPcs::judged());  // nothing changed: the same snapshot
    EXPECT_TRUE(ustd::RegisteredPcs::contains(ip(127, 0, 0, 6)));
}

// A reader of the neighbour table stood in for the kernel's: each read waits until the test lets
// it go (or a deadline, a safety net), and notes the thread it ran on.
class HeldReader {
public:
    explicit HeldReader(ustd::NeighbourCards::Cards table) : table_(std::move(table)) {}

    ustd::NeighbourCards::Cards read() {
        std::unique_lock<std::mutex> guard(lock_);
        read_on_.push_back(std::this_thread::get_id());
        changed_.notify_all();
        changed_.wait_for(guard, std::chrono::seconds(5), [this] { return released_; });
        return table_;
    }
    // Waits until a read has begun; the threads the reads ran on.
    std::vector<std::thread::id> begun() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(20), [this] { return !read_on_.empty(); });
        return read_on_;
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }
    size_t reads() {
        std::lock_guard<std::mutex> guard(lock_);
        return read_on_.size();
    }

private:
    const ustd::NeighbourCards::Cards table_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::thread::id> read_on_;
    bool released_ = false;
};

class NeighbourReads : public support::ProcessStateTest {
protected:
    ~NeighbourReads() override { ustd::NeighbourCards::use_reader(nullptr); }
};

// A table refreshes its claimants under its own lock while log-ins wait for it: the read of the
// neighbour table (milliseconds at thousands of entries) is never made there. The table keeps
// counting by the set judged last while a read is under way, and by the new judgement once it is
// published.
TEST_F(NeighbourReads, NoTableReadsTheNeighbourTableUnderItsLock) {
    const uint32_t pc = ip(10, 0, 0, 10), answered_for = ip(10, 0, 0, 11);
    HeldReader reader({{pc, 0x024F52560001}, {answered_for, 0x024F525600FF}});
    ustd::NeighbourCards::use_reader([&reader] { return reader.read(); });
    ustd::RegisteredPcs::publish_cards({{pc, 0x024F52560001}, {answered_for, 0x024F52560002}});
    ustd::FollowedClaimants followed(ustd::FollowedClaimants::kPerRequestReadMs,
                                     [] { return ustd::Claimants::Subnets{{ip(10, 0, 0, 0), 0xFFFFFF00u}}; });
    std::mutex table_lock;
    {
        std::lock_guard<std::mutex> guard(table_lock);
        followed.refresh(ustd::Clock::steady_ms());
        EXPECT_TRUE(followed.of(answered_for).registered) << "no read yet: the client table alone judges";
    }
    const std::vector<std::thread::id> begun = reader.begun();
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_NE(begun[0], std::this_thread::get_id()) << "the table's refresh read the neighbour table";
    reader.release();
    EXPECT_TRUE(support::eventually([&] {
        std::lock_guard<std::mutex> guard(table_lock);
        followed.refresh(ustd::Clock::steady_ms());
        return !followed.of(answered_for).registered;
    })) << "the read was never published";
    EXPECT_TRUE(followed.of(pc).registered);
}

// While no published address has a card, nothing is read, however often the tables ask; with
// cards, the table is read once however often they ask within NeighbourCards::kReadMs, and again
// once that has passed (the clock driven).
TEST_F(NeighbourReads, ReadsAtMostOnceAPeriodAndNeverWithoutCards) {
    HeldReader reader({});
    reader.release();
    ustd::NeighbourCards::use_reader([&reader] { return reader.read(); });
    ustd::RegisteredPcs::publish({ip(10, 0, 0, 10)});
    ustd::Clock::drive(0, 0);
    ustd::FollowedClaimants followed(0, [] { return ustd::Claimants::Subnets{}; });
    const auto refreshes = [&followed](int count) {
        for (int k = 0; k < count; ++k) followed.refresh(ustd::Clock::steady_ms());
    };
    for (int k = 0; k < 4; ++k) {
        refreshes(10);
        ustd::Clock::advance(ustd::NeighbourCards::kReadMs);
    }
    EXPECT_EQ(reader.reads(), 0u);
    ustd::RegisteredPcs::publish_cards({{ip(10, 0, 0, 10), 0x024F52560001}});
    for (size_t read = 1; read <= 3; ++read) {
        refreshes(10);
        ASSERT_TRUE(support::eventually([&] { return reader.reads() >= read; }));
        refreshes(10);  // within the period: asks nothing
        ustd::Clock::advance(ustd::NeighbourCards::kReadMs - 1);
        refreshes(10);
        ustd::Clock::advance(1);
    }
    refreshes(1);
    ustd::NeighbourCards::use_reader(nullptr);  // waits for the read under way
    EXPECT_EQ(reader.reads(), 4u);
}

}  // namespace
