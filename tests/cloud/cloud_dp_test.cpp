// The game-play sessions (sums, end, expiry at more than 600000 ms idle, tick wrap, the bounds
// per client and in all) and the periodic data report's counts of valid and recently used clients.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "clients/client_mac.h"
#include "dp/CDPMgr.h"
#include "lsvs/Datareporthelper.h"
#include "orvandel/temp_dir.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace {

// Everything written to the files of a folder (the log's day files).
std::string all_files(const std::string& folder) {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

class DpTest : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000LL);
        mgr_ = std::make_unique<CDPMgr>([this](const std::shared_ptr<CDPInfo>& s) {
            reported_.push_back(*s);
            return true;
        });
    }
    void TearDown() override {
        mgr_.reset();
    }
    bool report(uint32_t ip, uint32_t pkg, uint32_t amount, uint32_t state, uint32_t fourth = 1) {
        return mgr_->report_online_time(ip, "pc", "AABBCCDDEEFF", {pkg, 0, amount, fourth, state});
    }

    std::unique_ptr<CDPMgr> mgr_;
    std::vector<CDPInfo> reported_;
};

TEST_F(DpTest, sums_and_end_report_once) {
    EXPECT_TRUE(report(0x0A000001, 10000, 5, 1));
    EXPECT_TRUE(report(0x0A000001, 10000, 7, 1));
    EXPECT_TRUE(report(0x0A000002, 10000, 1, 1));  // another client: another session
    EXPECT_EQ(mgr_->session_count(), 2u);
    EXPECT_EQ(mgr_->find(0x0A000001, 10000)->online_time, 12u);
    EXPECT_TRUE(report(0x0A000001, 10000, 3, 2));
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0].online_time, 15u);
    EXPECT_EQ(reported_[0].start_time, 1700000000u);
    EXPECT_EQ(reported_[0].client_mac, "AABBCCDDEEFF");
    EXPECT_EQ(mgr_->session_count(), 1u);
    EXPECT_TRUE(report(0x0A000001, 10000, 3, 2));  // end without a session: nothing
    EXPECT_EQ(reported_.size(), 1u);
}

TEST_F(DpTest, refused_reports) {
    EXPECT_FALSE(report(1, 9999, 5, 1));
    EXPECT_FALSE(report(1, 10000, 5, 1, 0));  // fourth field 0
    EXPECT_FALSE(report(1, 10000, 5, 3));
    EXPECT_EQ(mgr_->session_count(), 0u);
}

// Exactly 600000 ms idle stays; one more millisecond expires at the next run.
TEST_F(DpTest, expiry_after_more_than_600000_ms) {
    report(1, 10000, 5, 1);
    ustd::Clock::advance(600000);
    mgr_->on_expire_timer();
    EXPECT_EQ(mgr_->session_count(), 1u);
    ustd::Clock::advance(1);
    mgr_->on_expire_timer();
    EXPECT_EQ(mgr_->session_count(), 0u);
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0].online_time, 5u);
}

// A tick count that wraps between two reports does not expire the session early.
TEST_F(DpTest, tick_wrap_does_not_expire_early) {
    EXPECT_EQ(CDPMgr::idle_ms(0xFFFFFF00u, 0x100u), 0x1FFu);
    EXPECT_EQ(CDPMgr::idle_ms(100, 600100), 600000u);
    ustd::Clock::drive(0xFFFFFFF0u, 1700000000000LL);
    report(1, 10000, 5, 1);
    ustd::Clock::advance(0x20);
    mgr_->on_expire_timer();
    EXPECT_EQ(mgr_->session_count(), 1u);
}

// One client cannot open sessions without end: past its bound a new package is refused (with a
// log line), its open sessions still count up and other clients still open theirs; the table as
// a whole has a bound of its own.
TEST_F(DpTest, sessions_are_bounded_per_client_and_in_all) {
    orvtest::TempDir logs;
    ustd::log::set_directory(logs.path().c_str());
    ustd::log::set_outputs(ustd::log::kOutputFile);
    const uint32_t per_client = static_cast<uint32_t>(CDPMgr::kMaxSessionsPerClient);
    for (uint32_t i = 0; i < per_client; ++i) ASSERT_TRUE(report(0x0A000001, 10000 + i, 1, 1)) << i;
    EXPECT_FALSE(report(0x0A000001, 10000 + per_client, 1, 1));
    EXPECT_EQ(mgr_->find(0x0A000001, 10000 + per_client), nullptr);
    EXPECT_TRUE(report(0x0A000001, 10000, 4, 1));  // an open session still adds up
    EXPECT_EQ(mgr_->find(0x0A000001, 10000)->online_time, 5u);
    EXPECT_TRUE(report(0x0A000002, 10000 + per_client, 1, 1));
    ustd::log::flush();
    EXPECT_NE(all_files(logs.path()).find("game-play report for package " + std::to_string(10000 + per_client) + " refused"),
              std::string::npos);

    // Fill the table from many clients up to its bound.
    uint32_t client = 0x0B000000;
    while (mgr_->session_count() < CDPMgr::kMaxSessions) {
        for (uint32_t i = 0; i < per_client && mgr_->session_count() < CDPMgr::kMaxSessions; ++i) {
            ASSERT_TRUE(report(client, 10000 + i, 1, 1));
        }
        ++client;
    }
    // A full table takes no further session of an address that holds its part.
    EXPECT_FALSE(report(0x0B000000, 20000, 1, 1));
    EXPECT_EQ(mgr_->session_count(), CDPMgr::kMaxSessions);
    // An ended session makes room again.
    EXPECT_TRUE(report(0x0A000001, 10000, 1, 2));
    EXPECT_TRUE(report(0x0C000001, 10000, 1, 1));
}

// Sessions are shared per PC: a PC that holds many addresses (an agent logged in from each) and
// fills the table keeps no other PC's play from being counted. A newcomer takes the place of the
// longest-silent session of the claimant holding the most, which ends and is reported with the
// time it has; a claimant holding its fair part takes nothing from the others. Addresses of the
// server's own subnets that no PC is registered under are one claimant (127.0.0.0/8 is one: lo is
// up), so one session from each of them is still one PC's many.
TEST_F(DpTest, a_pc_filling_the_table_from_many_addresses_keeps_no_pc_out) {
    struct Case {
        const char* what;
        uint32_t per_address;  // sessions each holding address opens
        uint32_t first;        // the first holding address
    };
    for (const Case& c :
         {Case{"512 addresses x 32", 32, 0x0B000000}, Case{"1024 addresses x 16", 16, 0x0B000000},
          Case{"16384 addresses of the own subnets x 1", 1, 0x7F010000}}) {
        SCOPED_TRACE(c.what);
        mgr_ = std::make_unique<CDPMgr>([this](const std::shared_ptr<CDPInfo>& s) {
            reported_.push_back(*s);
            return true;
        });
        reported_.clear();
        const uint32_t holders = static_cast<uint32_t>(CDPMgr::kMaxSessions / c.per_address);
        for (uint32_t a = 0; a < holders; ++a) {
            for (uint32_t i = 0; i < c.per_address; ++i) {
                ASSERT_TRUE(report(c.first + a, 10000 + i, 1, 1)) << a << " " << i;
                ustd::Clock::advance(1);  // each session silent a little shorter than the one before
            }
        }
        ASSERT_EQ(mgr_->session_count(), CDPMgr::kMaxSessions);
        // The holders' own further sessions are refused: each holds its fair part.
        EXPECT_FALSE(report(c.first + 5, 20000, 1, 1));
        // A real PC opens its sessions; each ends a holder's longest-silent one.
        EXPECT_TRUE(report(0x0C000001, 10000, 3, 1));
        EXPECT_TRUE(report(0x0C000001, 10001, 3, 1));
        EXPECT_NE(mgr_->find(0x0C000001, 10000), nullptr);
        EXPECT_NE(mgr_->find(0x0C000001, 10001), nullptr);
        EXPECT_EQ(mgr_->session_count(), CDPMgr::kMaxSessions);
        // Each ended session was its holder's longest-silent (package 10000, opened first).
        ASSERT_EQ(reported_.size(), 2u);
        EXPECT_EQ(reported_[0].pkg_id, 10000u);
        EXPECT_EQ(reported_[1].pkg_id, 10000u);
        // The PC's sessions add up and end as any other.
        EXPECT_TRUE(report(0x0C000001, 10000, 4, 2));
        ASSERT_EQ(reported_.size(), 3u);
        EXPECT_EQ(reported_.back().online_time, 7u);
    }
}

TEST(DataReport, valid_and_recent_counts) {
    const uint32_t now = 1700000000;
    auto client = [](const char* mac, uint32_t offline, uint32_t bc_login) {
        cs::ClientInfo c;
        c.client_mac = cs::ClientMac::from_text(mac);
        c.machine_online_time = offline;
        c.bc_online_time = bc_login;
        return c;
    };
    struct Case {
        const char* name;
        cs::ClientInfo client;
        uint32_t valid;
        uint32_t recent;
    };
    const Case cases[] = {
        {"zero mac, no times", client("000000000000", 0, 0), 0, 0},
        {"zero mac, offline yesterday", client("000000000000", now - 86400, 0), 1, 1},
        {"zero mac, barclient log-in only", client("000000000000", 0, now - 10), 1, 0},
        {"offline exactly seven days ago", client("000000000000", now - 604800, 0), 1, 1},
        {"offline a second more", client("000000000000", now - 604801, 0), 1, 0},
        {"offline in the future", client("000000000000", now + 60, 0), 1, 0},
        {"real mac", client("AABBCCDDEEFF", 0, 0), 1, 0},
    };
    std::vector<cs::ClientInfo> all;
    uint32_t valid = 0;
    uint32_t recent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cybs::lsvs::Datareporthelper::count_clients({c.client}, now),
                  (std::pair<uint32_t, uint32_t>{c.valid, c.recent}));
        all.push_back(c.client);
        valid += c.valid;
        recent += c.recent;
    }
    EXPECT_EQ(cybs::lsvs::Datareporthelper::count_clients(all, now), (std::pair<uint32_t, uint32_t>{valid, recent}));
    EXPECT_EQ(cybs::lsvs::Datareporthelper::count_clients({}, now), (std::pair<uint32_t, uint32_t>{0, 0}));
}

}  // namespace
