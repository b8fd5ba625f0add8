// The session table of the ports with a log-in: a session is entered only while its link is
// open, and the link's close forgets it, whichever of the two comes first.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/session_table.h"

namespace {

// Stands for the network library's pool: a close forgets the link first and reports it after,
// as the pool does.
class FakePool {
public:
    void open(uint32_t link) {
        std::lock_guard<std::mutex> guard(lock_);
        open_.insert(link);
    }
    // The first half of a close: the pool no longer knows the link.
    void forget(uint32_t link) {
        std::lock_guard<std::mutex> guard(lock_);
        open_.erase(link);
    }
    bool contains(uint32_t link) {
        std::lock_guard<std::mutex> guard(lock_);
        return open_.count(link) != 0;
    }
    cs::SessionTable<std::string>::LinkOpen link_open() {
        return [this](uint32_t link) { return contains(link); };
    }

private:
    std::mutex lock_;
    std::set<uint32_t> open_;
};

// Each row: whether the link is open at the log-in, whether its close comes after the entry, and
// what the table then holds for it.
TEST(SessionTable, a_session_stays_only_for_a_link_still_open) {
    struct Case {
        const char* what;
        bool open_at_login;
        bool closed_after;
        bool entered;
        bool held_at_end;
    };
    const Case cases[] = {
        {"entered while open", true, false, true, true},
        {"entered after the close", false, false, false, false},
        {"closed after the entry", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePool pool;
        cs::SessionTable<std::string> table(pool.link_open());
        constexpr uint32_t kLink = 0x101;
        pool.open(kLink);
        if (!c.open_at_login) {
            pool.forget(kLink);
            EXPECT_FALSE(table.erase(kLink).has_value());  // the close found nothing
        }
        EXPECT_EQ(table.enter(kLink, "session"), c.entered);
        if (c.closed_after) {
            pool.forget(kLink);
            const auto ended = table.erase(kLink);
            ASSERT_TRUE(ended.has_value());
            EXPECT_EQ(*ended, "session");
        }
        EXPECT_EQ(table.contains(kLink), c.held_at_end);
        EXPECT_EQ(table.size(), c.held_at_end ? 1u : 0u);
        EXPECT_EQ(table.find(kLink).value_or(""), c.held_at_end ? "session" : "");
    }
}

// What the service keeps beside its sessions follows the same rule: enter_with runs only while
// the link is open, and the close's erase reaches it.
TEST(SessionTable, side_state_is_entered_while_open_and_forgotten_at_the_close) {
    FakePool pool;
    using Refused = std::map<uint32_t, uint32_t>;
    cs::SessionTable<std::string, Refused> table(pool.link_open());
    const auto refuse = [](uint32_t link) { return [link](auto&, Refused& refused) { ++refused[link]; }; };
    const auto refused_links = [&table] {
        return table.with_lock([](const auto&, const Refused& refused) { return refused.size(); });
    };
    pool.open(1);
    EXPECT_TRUE(table.enter_with(1, refuse(1)));
    EXPECT_FALSE(table.enter_with(2, refuse(2)));  // never open
    EXPECT_EQ(refused_links(), 1u);
    pool.forget(1);
    EXPECT_FALSE(table.erase(1, [](Refused& refused) { refused.erase(1); }).has_value());
    EXPECT_EQ(refused_links(), 0u);
}

// Look-ups: find_if and for_each in link order, links, clear handing back what it held.
TEST(SessionTable, look_ups_and_clear) {
    FakePool pool;
    cs::SessionTable<std::string> table(pool.link_open());
    for (uint32_t link : {3u, 1u, 2u}) {
        pool.open(link);
        ASSERT_TRUE(table.enter(link, "s" + std::to_string(link)));
    }
    EXPECT_EQ(table.links(), (std::vector<uint32_t>{1, 2, 3}));
    const auto found = table.find_if([](uint32_t, const std::string& s) { return s == "s2"; });
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, 2u);
    EXPECT_FALSE(table.find_if([](uint32_t, const std::string& s) { return s == "s9"; }).has_value());
    std::string seen;
    table.for_each([&seen](uint32_t, std::string& s) { seen += s; });
    EXPECT_EQ(seen, "s1s2s3");
    EXPECT_EQ(table.clear().size(), 3u);
    EXPECT_TRUE(table.empty());
}

// Log-ins race their links' closes on other threads; whichever wins, no session is left for a
// closed link. Run with one log-in thread and with several.
TEST(SessionTable, closes_racing_log_ins_leave_no_session) {
    constexpr uint32_t kLinks = 2000;
    for (const unsigned log_in_threads : {1u, 4u}) {
        SCOPED_TRACE(log_in_threads);
        FakePool pool;
        cs::SessionTable<std::shared_ptr<int>> table(
            [&pool](uint32_t link) { return pool.contains(link); });
        for (uint32_t link = 1; link <= kLinks; ++link) pool.open(link);
        std::vector<std::future<void>> runs;
        for (unsigned t = 0; t < log_in_threads; ++t) {
            runs.push_back(std::async(std::launch::async, [&table, t, log_in_threads] {
                for (uint32_t link = 1 + t; link <= kLinks; link += log_in_threads) {
                    table.enter(link, std::make_shared<int>(static_cast<int>(link)));
                }
            }));
        }
        runs.push_back(std::async(std::launch::async, [&table, &pool] {
            for (uint32_t link = 1; link <= kLinks; ++link) {
                pool.forget(link);
                table.erase(link);
            }
        }));
        for (auto& run : runs) {
            ASSERT_EQ(run.wait_for(std::chrono::minutes(2)), std::future_status::ready);
        }
        EXPECT_EQ(table.size(), 0u);
    }
}

}  // namespace
