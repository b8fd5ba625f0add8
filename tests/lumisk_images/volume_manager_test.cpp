// The virtual-volume manager over a stand-in driver: the request records, loading the driver
// service, listing, creating and removing volumes, UnmountAll across a bad context, and the
// mount road from request to drive (MountImageThread).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

#include "Dlg/DlgDisklessModule/MountImageThread.h"
#include "lumisk_images/standin_volume_driver.h"
#include "mountmgr/LinuxVolumePlatform.h"
#include "mountmgr/VDSVolManager.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"

namespace lumisk_test {
namespace {

using lumisk::diskless::MountChoice;
using lumisk::diskless::MountImageThread;

// Pins the byte layouts by comparing encoded records with literal bytes, then decodes them back.
// The literals matter because a round trip alone would still pass if the encoder and decoder
// changed together.
TEST(VolumeRecords, LayoutsAndRefusals) {
    EXPECT_EQ(kIoctlCreateVolume, 0x10005804u);
    EXPECT_EQ(kIoctlRemoveVolume, 0x10005808u);
    EXPECT_EQ(kIoctlListVolumes, 0x1000580Cu);
    EXPECT_EQ(kIoctlSetContext, 0x10005810u);
    EXPECT_EQ(kIoctlQueryContext, 0x10005814u);
    const Bytes create = encode_create({7, 3, 'Z', 0xC0A8000A, 910});
    // Numbers are little-endian and packed: after four zero bytes come 7 and 3 in four bytes each,
    // the letter in two, 0xC0A8000A as 0A 00 A8 C0, and 910, which is 0x038E, as 8E 03. That makes
    // 20 bytes.
    const Bytes want = {0, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 'Z', 0, 0x0A, 0x00, 0xA8, 0xC0, 0x8E, 0x03};
    EXPECT_EQ(create, want);
    EXPECT_EQ(decode_create(create), (CreateRecord{7, 3, 'Z', 0xC0A8000A, 910}));
    const Bytes context = encode_context({0x10002, 5, 'E'});
    EXPECT_EQ(context, (Bytes{2, 0, 1, 0, 5, 0, 0, 0, 'E', 0, 0, 0}));
    // An address with its high bits set shows that all 64 bits survive the round trip.
    const Bytes request = encode_context_request({'E', 12, 0xFFFFFFFF80001000ull});
    EXPECT_EQ(request.size(), 14u);
    EXPECT_EQ(decode_context_request(request), (ContextRequest{'E', 12, 0xFFFFFFFF80001000ull}));
    EXPECT_EQ(encode_list_answer({'E', 'Z'}), (Bytes{2, 0, 0, 0, 'E', 0, 'Z', 0}));
    // Every strict prefix, and a letter that is no letter, is refused.
    for (size_t n = 0; n < create.size(); ++n) EXPECT_FALSE(decode_create(Bytes(create.begin(), create.begin() + n)));
    for (size_t n = 0; n < request.size(); ++n) EXPECT_FALSE(decode_context_request(Bytes(request.begin(), request.begin() + n)));
    // 0x3A is a colon, not a letter. In the next check the letter is good, but its second byte
    // must be zero.
    EXPECT_FALSE(decode_remove({0x3A, 0}));
    EXPECT_FALSE(decode_remove({'E', 1}));
    // Two bytes are too short for the four-byte count; the next record has a full count but a
    // digit in the place of the letter.
    EXPECT_FALSE(decode_list({1, 0}));
    EXPECT_FALSE(decode_list({1, 0, 0, 0, '1', 0}));
    // A request for 3 letters has empty slots, which decode as no letters and are not refused.
    EXPECT_EQ(decode_list(encode_list(3))->letters.size(), 0u);
}

// Each row scripts a service manager, runs OpenDevice() once and compares the result with how many
// services were created and deleted. Fresh doubles per row keep the counters from carrying over.
TEST(VolumeManagerLoad, DriverServiceCases) {
    struct Case {
        const char* what;
        bool exists, wow64, manager;
        std::vector<uint32_t> starts;
        bool loaded;
        size_t created;
        int deleted;
        const char* file;
    };
    // A service that is already running counts as loaded, with nothing created or deleted. In the
    // blocked row the script holds five errors and a sixth start would succeed, so the expected
    // false also shows that the manager gives up before that.
    const Case cases[] = {
        {"running already", true, false, true, {kErrorServiceAlreadyRunning}, true, 0, 0, nullptr},
        {"created then started", false, false, true, {}, true, 1, 0, "\\CyOpenImg.sys"},
        {"64-bit file", false, true, true, {}, true, 1, 0, "\\CyOpenImg64.sys"},
        {"stale service made again", true, false, true, {kErrorFileNotFound}, true, 1, 1, "\\CyOpenImg.sys"},
        {"blocked five times", true, false, true, {kErrorDriverBlocked, kErrorDriverBlocked, kErrorDriverBlocked,
                                                   kErrorDriverBlocked, kErrorDriverBlocked}, false, 2, 3, nullptr},
        {"no manager", false, false, false, {}, false, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        ScriptedServiceManager services;
        services.exists = c.exists;
        services.wow64 = c.wow64;
        services.manager_opens = c.manager;
        services.start_errors = c.starts;
        StandinVolumeDriver driver("/nonexistent");
        VDSVolManager manager(services, driver);
        EXPECT_EQ(manager.OpenDevice("C:\\Lumisk\\sys"), c.loaded) << c.what;
        EXPECT_EQ(services.created.size(), c.created) << c.what;
        EXPECT_EQ(services.deleted, c.deleted) << c.what;
        // Rows that create nothing must leave the file null, because back() on an empty vector is
        // undefined.
        if (c.file) {
            EXPECT_EQ(services.created.back(), std::string("C:\\Lumisk\\sys") + c.file) << c.what;
        }
        if (c.loaded) {
            EXPECT_EQ(driver.device(), "\\\\.\\CyOpenImgCtrl");
        }
    }
}

// With the Linux doubles the open fails, and each later call must report failure too. UnmountAll()
// has no result to check, so the cancel counter shows that it sent nothing.
TEST(VolumeManagerLoad, LinuxLayerHasNoDriverAndEveryCallRefuses) {
    NoDriverServiceManager services;
    NoDriverVolumeDriver driver;
    VDSVolManager manager(services, driver);
    EXPECT_FALSE(manager.OpenDevice("/opt/lumisk/sys"));
    std::vector<ListedVolume> listed;
    EXPECT_FALSE(manager.ListVolumes(listed));
    EXPECT_FALSE(manager.NotifyMountDiskInfor({1, 1, 'Z'}, 1));
    EXPECT_FALSE(manager.RemoveVolume('Z'));
    int cancels = 0;
    manager.set_cancel_sender([&](uint32_t, uint32_t, const std::string&) {
        ++cancels;
        return true;
    });
    manager.UnmountAll();
    EXPECT_EQ(cancels, 0);
}

class VolumeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // An existing service with no scripted start errors starts at the first try, so
        // OpenDevice() succeeds without creating one.
        services_.exists = true;
        ASSERT_TRUE(manager_.OpenDevice("sys"));
        manager_.set_cancel_sender([this](uint32_t image, uint32_t keep, const std::string& text) {
            // The mount tests can send a cancel from a worker thread while the test reads the
            // list, so both sides take the lock.
            std::lock_guard<std::mutex> guard(lock_);
            cancels_.push_back({image, keep, text});
            return true;
        });
    }
    struct Cancel {
        uint32_t image, keep;
        std::string text;
        bool operator==(const Cancel&) const = default;
    };
    std::vector<Cancel> cancels() {
        std::lock_guard<std::mutex> guard(lock_);
        return cancels_;
    }
    QTemporaryDir dir_;
    StandinVolumeDriver driver_{dir_.path().toStdString() + "/drives"};
    ScriptedServiceManager services_;
    VDSVolManager manager_{services_, driver_};
    std::mutex lock_;
    std::vector<Cancel> cancels_;
};

// Follows two volumes from creation to the list and then takes one away. The 910 in the expected
// record is not passed in by the test; the manager adds it.
TEST_F(VolumeFixture, CreateListRemoveAndTheLetterFromTheList) {
    ASSERT_TRUE(manager_.NotifyMountDiskInfor({4, 9, 'Y'}, 0xC0A8000A));
    ASSERT_TRUE(manager_.NotifyMountDiskInfor({5, 2, 'X'}, 0xC0A8000B));
    EXPECT_EQ(driver_.volumes().at('Y').create, (CreateRecord{4, 9, 'Y', 0xC0A8000A, 910}));
    EXPECT_TRUE(driver_.drive_present('Y'));
    std::vector<ListedVolume> listed;
    ASSERT_TRUE(manager_.ListVolumes(listed));
    // Y was created first, but X is listed first: the driver answers in letter order. The two
    // numbers beside each letter come back from the stored context.
    EXPECT_EQ(listed, (std::vector<ListedVolume>{{5, 2, 'X'}, {4, 9, 'Y'}}));
    ASSERT_TRUE(manager_.RemoveVolume('Y'));
    EXPECT_FALSE(driver_.drive_present('Y'));
    EXPECT_FALSE(manager_.RemoveVolume('Y'));
    EXPECT_EQ(driver_.announcements().back(), (std::pair<uint32_t, char>{kDeviceRemoveComplete, 'Y'}));
}

// Both steps fail after the driver has already made the volume, so the manager has to remove it
// again. A failed call must leave neither a volume nor a drive folder.
TEST_F(VolumeFixture, AFailedAnnouncementOrContextTakesTheVolumeBack) {
    for (auto step : {StandinVolumeDriver::kAnnounceArrival, StandinVolumeDriver::kSetContext}) {
        driver_.fail(step);
        EXPECT_FALSE(manager_.NotifyMountDiskInfor({4, 9, 'Y'}, 1));
        EXPECT_TRUE(driver_.volumes().empty()) << step;
        EXPECT_FALSE(driver_.drive_present('Y'));
        // Switched off again so that the next round fails at its own step and not at this one.
        driver_.fail(step, false);
    }
    driver_.fail(StandinVolumeDriver::kCreate);
    EXPECT_FALSE(manager_.NotifyMountDiskInfor({4, 9, 'Y'}, 1));
    EXPECT_TRUE(driver_.volumes().empty());
}

// E's context cannot be read, so the image number behind it is unknown. UnmountAll() still removes
// the volume, but sends cancels for images 5 and 6 and none for image 4.
TEST_F(VolumeFixture, UnmountAllGoesOnAcrossABadContext) {
    ASSERT_TRUE(manager_.NotifyMountDiskInfor({4, 9, 'E'}, 1));
    ASSERT_TRUE(manager_.NotifyMountDiskInfor({5, 2, 'F'}, 1));
    ASSERT_TRUE(manager_.NotifyMountDiskInfor({6, 1, 'G'}, 1));
    driver_.break_context('E');
    std::vector<ListedVolume> listed;
    std::vector<char> unreadable;
    // The call returns false because of E, yet still fills the list with F and G; a false result
    // does not mean an empty list.
    EXPECT_FALSE(manager_.ListVolumes(listed, &unreadable));
    EXPECT_EQ(listed.size(), 2u);  // the first letter's failure does not hide the others
    EXPECT_EQ(unreadable, std::vector<char>{'E'});
    manager_.UnmountAll();
    EXPECT_TRUE(driver_.volumes().empty());
    EXPECT_EQ(cancels(), (std::vector<Cancel>{{5, 0, ""}, {6, 0, ""}}));
    // Nothing left: nothing sent.
    manager_.UnmountAll();
    EXPECT_EQ(cancels().size(), 2u);
}

// Adds hooks that record what the mount thread does. A test creates the thread object as a local,
// so it is destroyed before the fixture members that its hooks write to.
class MountRoad : public VolumeFixture {
protected:
    MountImageThread::Hooks hooks() {
        MountImageThread::Hooks h;
        h.send_mount = [this](uint32_t image, uint32_t snapshot) {
            mounts_.push_back({image, snapshot});
            return link_up_;
        };
        h.send_cancel = [this](uint32_t image, uint32_t keep, const std::string& text) {
            std::lock_guard<std::mutex> guard(lock_);
            cancels_.push_back({image, keep, text});
            return true;
        };
        h.open_drive = [this](char letter) { opened_ = letter; };
        h.done = [this](bool ok, const MountChoice& choice) {
            // The result is stored under the same lock that wait_result() waits with, so a wake-up
            // cannot slip in between its check and its sleep.
            std::lock_guard<std::mutex> guard(lock_);
            results_.push_back({ok, choice});
            cv_.notify_all();
        };
        return h;
    }
    bool wait_result(size_t n) {
        std::unique_lock<std::mutex> guard(lock_);
        // The predicate also covers a result that arrived before the wait began. The time limit
        // turns a hung worker into a failed test.
        return cv_.wait_for(guard, std::chrono::seconds(20), [&] { return results_.size() >= n; });
    }
    std::vector<std::pair<uint32_t, uint32_t>> mounts_;
    bool link_up_ = true;
    std::atomic<char> opened_{0};
    std::condition_variable cv_;
    std::vector<std::pair<bool, MountChoice>> results_;
};

TEST_F(MountRoad, SuccessOpensTheDriveWithTheChoiceCapturedAtTheRequest) {
    MountImageThread road(manager_, hooks());
    const MountChoice choice{4, 2, 9, 'Z'};
    EXPECT_EQ(road.on_answer(0xC0A8000A, 0), MountImageThread::Answer::kIgnored);  // nobody asked
    ASSERT_EQ(road.request(choice), MountImageThread::Request::kSent);
    // Of the choice {4, 2, 9, 'Z'}, the first and third numbers go into the mount request.
    EXPECT_EQ(mounts_, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 9}}));
    // While one request waits for its answer, another is turned away and must not replace the
    // captured choice, which is checked again in the result.
    EXPECT_EQ(road.request({5, 1, 1, 'Y'}), MountImageThread::Request::kPending);
    ASSERT_EQ(road.on_answer(0xC0A8000A, 0), MountImageThread::Answer::kStarted);
    ASSERT_TRUE(wait_result(1));
    EXPECT_TRUE(results_[0].first);
    EXPECT_EQ(results_[0].second, choice);
    EXPECT_EQ(opened_.load(), 'Z');
    EXPECT_EQ(driver_.volumes().at('Z').create, (CreateRecord{4, 9, 'Z', 0xC0A8000A, 910}));
    EXPECT_EQ(driver_.volumes().at('Z').context, (VolumeContext{4, 9, 'Z'}));
    // A late second answer is nobody's.
    EXPECT_EQ(road.on_answer(0xC0A8000A, 0), MountImageThread::Answer::kIgnored);
    // The same image again, even at another restore point, is refused before any request.
    road.stop();
    // Image 4 is already mounted as Z, so neither the new number 3 nor the free letter Y helps.
    // The mount count stays at 1, which shows that nothing was sent.
    EXPECT_EQ(road.request({4, 2, 3, 'Y'}), MountImageThread::Request::kAlreadyMounted);
    EXPECT_EQ(mounts_.size(), 1u);
    EXPECT_TRUE(cancels().empty());
}

// A nonzero second argument to on_answer() is a refusal. It ends the request without creating a
// volume, so there is nothing to cancel either.
TEST_F(MountRoad, RefusedAnswerSendsNothingMore) {
    MountImageThread road(manager_, hooks());
    ASSERT_EQ(road.request({4, 2, 9, 'Z'}), MountImageThread::Request::kSent);
    EXPECT_EQ(road.on_answer(0, 1), MountImageThread::Answer::kRefused);
    EXPECT_FALSE(road.pending());
    EXPECT_TRUE(driver_.volumes().empty());
    EXPECT_TRUE(cancels().empty());
}

// A request given up (no answer in time, the link gone) hears no answer: another may be made,
// and the next answer is that one's. Which answer is whose is the link's business.
TEST_F(MountRoad, AGivenUpRequestHearsNoAnswer) {
    MountImageThread road(manager_, hooks());
    const MountChoice first{4, 2, 9, 'Z'}, second{6, 1, 1, 'X'};
    // Giving up with no request waiting returns false.
    EXPECT_FALSE(road.give_up());
    ASSERT_EQ(road.request(first), MountImageThread::Request::kSent);
    EXPECT_TRUE(road.give_up());
    EXPECT_FALSE(road.pending());
    EXPECT_EQ(road.on_answer(0xC0A8000A, 0), MountImageThread::Answer::kIgnored);
    EXPECT_TRUE(driver_.volumes().empty());
    ASSERT_EQ(road.request(second), MountImageThread::Request::kSent);
    ASSERT_EQ(road.on_answer(0xC0A8000A, 0), MountImageThread::Answer::kStarted);
    ASSERT_TRUE(wait_result(1));
    // Had the abandoned request kept its place, the result would carry image 4 and drive Z; it
    // carries the second choice, and X is mounted.
    EXPECT_EQ(results_[0].second, second);
    EXPECT_TRUE(driver_.volumes().count('X'));
    EXPECT_TRUE(cancels().empty());
}

// A request that did not leave (no link) waits for nothing.
TEST_F(MountRoad, ARequestThatDidNotLeaveIsNotPending) {
    MountImageThread road(manager_, hooks());
    // The send hook now returns false, which the request reports as not sent.
    link_up_ = false;
    EXPECT_EQ(road.request({4, 2, 9, 'Z'}), MountImageThread::Request::kNotSent);
    EXPECT_FALSE(road.pending());
    EXPECT_EQ(road.on_answer(0xC0A8000A, 0), MountImageThread::Answer::kIgnored);
}

// The answer is accepted and the work starts, so on_answer() reports kStarted even though creation
// fails later. The failure arrives through the done hook, after the volume is removed and image 4
// is cancelled with a keep value of 0.
TEST_F(MountRoad, FailedCreationIsRolledBackWithKeepZero) {
    MountImageThread road(manager_, hooks());
    driver_.fail(StandinVolumeDriver::kSetContext);
    ASSERT_EQ(road.request({4, 2, 9, 'Z'}), MountImageThread::Request::kSent);
    ASSERT_EQ(road.on_answer(7, 0), MountImageThread::Answer::kStarted);
    ASSERT_TRUE(wait_result(1));
    EXPECT_FALSE(results_[0].first);
    EXPECT_TRUE(driver_.volumes().empty());
    EXPECT_EQ(cancels(), (std::vector<Cancel>{{4, 0, ""}}));
}

TEST_F(MountRoad, ADriveThatNeverAppearsIsTakenBack) {
    // Declared before the mount thread, so the thread is destroyed first and does not outlive the
    // clock scope.
    const support::ClockScope clock_scope;
    ustd::Clock::drive(1000, 1700000000000);
    MountImageThread road(manager_, hooks());
    // Creation succeeds but no folder appears, so the failure comes from probing for the drive and
    // not from the driver.
    driver_.hide_drive('Z');
    ASSERT_EQ(road.request({4, 2, 9, 'Z'}), MountImageThread::Request::kSent);
    ASSERT_EQ(road.on_answer(7, 0), MountImageThread::Answer::kStarted);
    // Move the driven clock on until the worker has used up its probes.
    for (int i = 0; i < 4000; ++i) {
        // Each round moves the driven clock by one probe wait, then allows up to 5 ms of real time
        // for the worker to wake and probe. The 4000 rounds bound the loop at about 20 seconds of
        // such waits.
        ustd::Clock::advance(MountImageThread::kProbeWaitMs);
        std::unique_lock<std::mutex> guard(lock_);
        if (cv_.wait_for(guard, std::chrono::milliseconds(5), [&] { return !results_.empty(); })) break;
    }
    ASSERT_TRUE(wait_result(1));
    EXPECT_FALSE(results_[0].first);
    // The open hook was not called: a drive that did not appear must not be opened.
    EXPECT_EQ(opened_.load(), 0);
    EXPECT_TRUE(driver_.volumes().empty());
    EXPECT_EQ(cancels(), (std::vector<Cancel>{{4, 0, ""}}));
}

// Nobody advances the clock here, so the worker can end only because the destructor stops it.
TEST_F(MountRoad, StopEndsTheWorkerBeforeItsOwnerGoes) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(1000, 1700000000000);  // the probe waits would never end by themselves
    driver_.hide_drive('Z');
    {
        MountImageThread road(manager_, hooks());
        ASSERT_EQ(road.request({4, 2, 9, 'Z'}), MountImageThread::Request::kSent);
        ASSERT_EQ(road.on_answer(7, 0), MountImageThread::Answer::kStarted);
    }  // the destructor stops and joins
    // The worker has been joined, so the results can be read without the lock. A stopped mount
    // still reports exactly once, as a failure, and its volume is removed.
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_FALSE(results_[0].first);
    EXPECT_TRUE(driver_.volumes().empty());
}

}  // namespace
}  // namespace lumisk_test
