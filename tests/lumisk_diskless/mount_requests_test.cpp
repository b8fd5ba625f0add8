// A mount answer nobody waits for any more: its success is discarded on the server when the
// discard leaves, and logged as left mounted when it does not (the link went meanwhile).
#include <gtest/gtest.h>

#include "lumisk_core/log_capture.h"

#include "Dlg/DlgDisklessModule/MountRequests.h"
#include "lumisk_diskless/stub_image_requests.h"

namespace lumisk::diskless {
namespace {

TEST(MountRequestsLate, ASuccessNobodyWaitsForIsDiscardedOrSaysItStays) {
    const std::string kStays = "discard of the late mount of image 4 not sent: owed to the server";
    struct Case {
        int32_t result;
        bool link_up_at_answer;
        size_t cancels;
        size_t stays_lines;
    };
    const Case cases[] = {
        {0, true, 1, 0},   // discarded on the server
        {0, false, 1, 1},  // the discard did not leave: said so
        {1, false, 0, 0},  // a refusal prepared nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "result " << c.result << ", link up " << c.link_up_at_answer);
        lumisk_test::LogCapture log;
        lumisk_test::StubImageRequests requests;
        MountRequests mounts(requests, nullptr);
        bool answered = false;
        const uint64_t ticket = mounts.send(4, 0, [&](uint32_t, int32_t) { answered = true; });
        ASSERT_NE(ticket, 0u);
        mounts.drop(ticket);
        requests.link_up = c.link_up_at_answer;
        mounts.on_answer(0x0A000001, c.result);
        EXPECT_FALSE(answered);
        EXPECT_EQ(mounts.outstanding(), 0u);
        ASSERT_EQ(requests.cancels.size(), c.cancels);
        if (c.cancels) {
            EXPECT_EQ(requests.cancels[0].image_id, 4u);
            EXPECT_EQ(requests.cancels[0].keep, 0u);
        }
        EXPECT_EQ(lumisk_test::count_of(log.text(), kStays), c.stays_lines);
    }
}

}  // namespace
}  // namespace lumisk::diskless
