// Sync planning between disk servers from compact image fixtures: what a comparison adds and
// sends, and how the state reports close the jobs.
#include <gtest/gtest.h>

#include <vector>

#include "cs/sync/SyncManager.h"
#include "cs_diskless/image_fixture.h"

namespace {

using businiess::ctr2dls::SyncManager;
using businiess::ctr2dls::SyncReport;
using businiess::ctr2dls::SyncTask;
using cs_test::disks;
using cs_test::image;
using Job = std::vector<uint32_t>;  // image, node, type

constexpr uint32_t kLocal = 0x7F000001;
constexpr uint32_t kRemote = 0x7F000002;

struct Sent {
    uint32_t link = 0;
    uint32_t reference = 0;
    uint32_t free_word = 0xFFFF;
    std::vector<Job> jobs;
};

class SyncManagerTest : public ::testing::Test {
protected:
    SyncManager sync_{[this](uint32_t link, const pkt::ctr2dls::QueryDsDiskSyncInfors& body) {
                          Sent s{link, body.value2, body.value1, {}};
                          for (const auto& j : body.items) s.jobs.push_back({j.v0, j.v1, j.v2});
                          sent_.push_back(s);
                          return true;
                      },
                      [this](uint32_t address) { return address == kLocal && local_logged_in_; }};
    std::vector<Sent> sent_;
    bool local_logged_in_ = true;

    uint32_t report(uint32_t image_id, uint32_t node_id, uint32_t state) {
        return sync_.update_sync_infor(SyncReport{kLocal, kRemote, image_id, node_id, state, 77});
    }
};

// A server lacking a whole image gets the image, each group and each restore point, in one list.
TEST_F(SyncManagerTest, whole_missing_image_in_one_list) {
    sync_.set_master_disk_infor(disks({image(301, "c10 r11 r12|c20 r21")}), kLocal, 1);
    sync_.add_remote_disk_infor(disks({}), kRemote, 2);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].link, 2u);
    EXPECT_EQ(sent_[0].reference, kLocal);
    EXPECT_EQ(sent_[0].free_word, 0u);
    EXPECT_EQ(sent_[0].jobs, (std::vector<Job>{{301, 1, 3}, {301, 10, 3}, {301, 11, 3}, {301, 12, 3}, {301, 20, 3},
                                               {301, 21, 3}}));
    EXPECT_EQ(sync_.tasks().size(), 6u);
}

// Comparing again adds no job but sends the whole list again.
TEST_F(SyncManagerTest, second_comparison_adds_nothing_and_resends_all) {
    sync_.set_master_disk_infor(disks({image(301, "c10 r11")}), kLocal, 1);
    sync_.add_remote_disk_infor(disks({}), kRemote, 2);
    sync_.add_remote_disk_infor(disks({}), kRemote, 2);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[0].jobs, sent_[1].jobs);
    EXPECT_EQ(sync_.tasks().size(), 3u);
}

// The table of comparisons: what each remote list yields against one reference.
TEST_F(SyncManagerTest, comparison_table) {
    struct Case {
        const char* what;
        cspublic::DiskMap remote;
        uint32_t address;
        std::vector<Job> jobs;  // empty: nothing sent
    };
    const cspublic::DiskMap reference =
        disks({image(301, "c10 r11 r12-|c20 r21"), image(302, "c30", /*flag=*/2)});
    const std::vector<Case> cases = {
        {"a missing complete node; an incomplete one is not copied",
         disks({image(301, "c10|c20 r21"), image(302, "c30", 2)}), kRemote, {{301, 11, 3}}},
        {"a missing image with a flag is not copied", disks({image(301, "c10 r11 r12-|c20 r21")}), kRemote, {}},
        {"an image only on the remote server", disks({image(301, "c10 r11 r12|c20 r21"), image(302, "c30", 2),
                                                      image(305, "c1")}),
         kRemote, {{305, 0, 2}}},
        {"the reference's own address is never compared", disks({}), kLocal, {}},
    };
    for (const Case& c : cases) {
        SyncManager sync([&](uint32_t, const pkt::ctr2dls::QueryDsDiskSyncInfors& body) {
                             Sent s;
                             for (const auto& j : body.items) s.jobs.push_back({j.v0, j.v1, j.v2});
                             sent_.push_back(s);
                             return true;
                         },
                         [](uint32_t) { return true; });
        sent_.clear();
        sync.set_master_disk_infor(reference, kLocal, 1);
        sync.add_remote_disk_infor(c.remote, c.address, 2);
        if (c.jobs.empty()) {
            EXPECT_TRUE(sent_.empty()) << c.what;
        } else {
            ASSERT_EQ(sent_.size(), 1u) << c.what;
            EXPECT_EQ(sent_[0].jobs, c.jobs) << c.what;
        }
    }
}

// Without a reference list nothing is compared.
TEST_F(SyncManagerTest, no_reference_compares_nothing) {
    sync_.add_remote_disk_infor(disks({}), kRemote, 2);
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(sync_.tasks().empty());
}

// Jobs are recorded only when their list left for the destination: a list kept back (the
// reference server gone) or one the link refused leaves no job that would mark the image as
// syncing (and refuse its merges) until a restart. The next comparison sends and records them.
TEST_F(SyncManagerTest, jobs_whose_list_did_not_leave_are_not_recorded) {
    struct Case {
        const char* what;
        bool reference_logged_in;
        bool link_takes_it;
    };
    const std::vector<Case> cases = {
        {"the reference server is gone", false, true},
        {"the destination's link refuses the list", true, false},
    };
    for (const Case& c : cases) {
        bool logged_in = c.reference_logged_in;
        bool takes = c.link_takes_it;
        size_t sent = 0;
        SyncManager sync([&](uint32_t, const pkt::ctr2dls::QueryDsDiskSyncInfors&) { return takes && ++sent != 0; },
                         [&](uint32_t) { return logged_in; });
        sync.set_master_disk_infor(disks({image(301, "c10")}), kLocal, 1);
        sync.add_remote_disk_infor(disks({}), kRemote, 2);
        EXPECT_EQ(sent, 0u) << c.what;
        EXPECT_TRUE(sync.tasks().empty()) << c.what;
        EXPECT_FALSE(sync.is_disk_syncing(301)) << c.what;
        logged_in = takes = true;
        sync.add_remote_disk_infor(disks({}), kRemote, 2);
        EXPECT_EQ(sent, 1u) << c.what;
        EXPECT_EQ(sync.tasks().size(), 2u) << c.what;
        EXPECT_TRUE(sync.is_disk_syncing(301)) << c.what;
    }
}

// A failure removes exactly its job; done removes its job; a report of another job changes
// nothing; the image counts as syncing until its last job ends.
TEST_F(SyncManagerTest, reports_close_jobs) {
    sync_.set_master_disk_infor(disks({image(301, "c10 r11"), image(303, "c40")}), kLocal, 1);
    sync_.add_remote_disk_infor(disks({image(303, "c40")}), kRemote, 2);
    ASSERT_EQ(sync_.tasks().size(), 3u);  // (301,1) (301,10) (301,11)
    EXPECT_TRUE(sync_.is_disk_syncing(301));
    EXPECT_FALSE(sync_.is_disk_syncing(303));

    EXPECT_EQ(report(301, 99, 3), 4u);  // no such job
    EXPECT_EQ(report(301, 10, 4), 4u);  // failed: the second job goes
    auto left = sync_.tasks();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].node_id, 1u);
    EXPECT_EQ(left[1].node_id, 11u);

    EXPECT_EQ(report(301, 1, 2), 2u);  // running: progress kept
    EXPECT_EQ(sync_.tasks()[0].progress, 77u);
    EXPECT_EQ(report(301, 1, 9), 4u);  // unknown state: kept, stored
    EXPECT_EQ(sync_.tasks()[0].state, 9u);
    EXPECT_EQ(report(301, 1, 3), 3u);
    EXPECT_TRUE(sync_.is_disk_syncing(301));
    EXPECT_EQ(report(301, 11, 3), 3u);
    EXPECT_FALSE(sync_.is_disk_syncing(301));
    // A report from another destination matches nothing.
    EXPECT_EQ(sync_.update_sync_infor(SyncReport{kLocal, 0x7F000009, 301, 1, 3, 0}), 4u);
}

}  // namespace
