// Console operations on disk servers through the real server program: the console's request
// reaches the stand-in disk servers with a wait id, their acknowledgement answers the console
// once, and the client registry (checked in the database with sqlite3) follows admin mode.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "bsbv/bsbv_packet_io.h"
#include "ctr2dls/ctr2dls_packet_io.h"
#include "bv/bv_server.h"
#include "orvandel/server_net.h"
#include "peers/control_disk_server_standin.h"
#include "support/eventually.h"

namespace {

using peers::ConsoleBody;
using peers::ConsoleStandin;
using peers::ControlDiskServerStandin;
using peers::LeBody;
using peers::StandinImage;
namespace bsbv = pkt::bsbv;
namespace ctr2dls = pkt::ctr2dls;

constexpr uint32_t kLocalIp = 0x7F000001;
constexpr uint32_t kA = 0x0A000002;  // image 301, node 11
constexpr uint32_t kB = 0x0A000003;  // image 301, node 12
constexpr uint32_t kC = 0x0A000004;  // image 301, node 21

class DisklessOpsE2E : public bv_server::ServerFixture {
protected:
    void SetUp() override {
        test_server_.options.ini =
            orvtest::ServerIni{.enable_server = 0, .local_ip = "127.0.0.1", .allow = "127.0.0.2;127.0.0.3"};
        ServerFixture::SetUp();
        diskless_port_ = orvtest::free_loopback_port();
        ASSERT_NE(diskless_port_, 0);
        dir_.write("ControlServer.ini", "[Ports]\nToolPort=" + std::to_string(orvtest::free_loopback_port()) +
                                            "\nDisklessPort=" + std::to_string(diskless_port_) + "\n");
        start("ops");
        console_login(console_);
        console_.set_timeout_ms(5000);
        add_client(kA, 11, "a", "0A1B2C3D4E01");
        add_client(kB, 12, "b", "0A1B2C3D4E02");
        add_client(kC, 21, "c", "0A1B2C3D4E03");
        ASSERT_TRUE(local_.connect(diskless_port_, "127.0.0.1"));
        ASSERT_EQ(local_.login(kLocalIp), 1u);
        ASSERT_TRUE(local_.send_images(images(), kLocalIp, 1));
        std::vector<char> p;
        ASSERT_TRUE(console_.wait_for(bsbv::kQueryDiskInfors | bsbv::kAckBit, p));
    }

    static std::vector<StandinImage> images() {
        StandinImage a;
        a.image_id = 301;
        a.name = "win7";
        a.groups = {{{10, 1, 3, 0, 11, "base", ""}, {11, 2, 3, 0, 0, "r11", ""}, {12, 2, 3, 0, 0, "r12", ""}},
                    {{20, 1, 3, 0, 21, "two", ""}, {21, 2, 3, 0, 0, "r21", ""}}};
        StandinImage b;
        b.image_id = 302;
        b.name = "xp";
        b.groups = {{{1, 1, 3, 0, 1, "c", ""}}};
        return {a, b};
    }

    void add_client(uint32_t ip, uint32_t node, const std::string& name, const std::string& mac) {
        ConsoleBody c;
        c.u32(1).u32(0).u32(0).u32(0).u32(0x0A000001).text(name).u32(ip).text(mac);
        c.u32(0xFFFFFF00).u32(0).u32(32).u32(1024).u32(0).u32(0).u32(1).u32((301u << 16) + node);
        c.u32(0).u32(256).u32(0).u32(0).u32(0).text("hall").u32(0).u32(0).u32(0).u32(0).u32(0);
        ASSERT_TRUE(console_.send_packet(bsbv::kAddClientInfor, c));
        std::vector<char> p;
        ASSERT_TRUE(console_.wait_for(bsbv::kQueryClientInfor | bsbv::kAckBit, p));
    }

    // The client's column as the database holds it once it reads `expected`, or as it holds it
    // after about 10 s: the registry stores a change after the console's answer has left (and
    // after the next request to the disk server), so the answer is no sign that it is stored.
    std::string column(const std::string& name, uint32_t ip, const std::string& expected) {
        const std::string sql =
            "select " + name + " from cs_client_info where client_ip = " + std::to_string(ip) + ";";
        std::string got;
        support::eventually([&] { return (got = sqlite(sql)) == expected; }, std::chrono::seconds(10),
                            std::chrono::milliseconds(50));
        return got;
    }

    // The disk server's next request with that id; its wait id (word 5).
    uint32_t request(ControlDiskServerStandin& ds, uint32_t cmd, std::vector<char>& p) {
        if (!ds.wait_for(cmd, p)) return 0xEEEEEEEE;
        return ControlDiskServerStandin::word(p, 5);
    }

    // The first console answer with that id, or none within the time-out.
    bool answer(uint32_t cmd, std::vector<char>& p) { return console_.wait_for(cmd, p); }

    // The answers the console gets within a deadline (the server pushes other packets meanwhile),
    // by command: of each packet `wanted` takes, what `value` reads.
    template <class Value>
    std::map<uint32_t, Value> console_answers(size_t expected, const std::function<bool(uint32_t)>& wanted,
                                              const std::function<Value(const std::vector<char>&)>& value) {
        std::map<uint32_t, Value> out;
        std::vector<char> p;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        console_.set_timeout_ms(1000);
        while (out.size() < expected && std::chrono::steady_clock::now() < deadline) {
            if (!console_.read_packet(p)) continue;
            const uint32_t cmd = ConsoleStandin::cmd_of(p);
            if (wanted(cmd)) out[cmd] = value(p);
        }
        console_.set_timeout_ms(5000);
        return out;
    }

    // The configuration-point answers: whether each reports a failure (a non-zero code).
    std::map<uint32_t, bool> failures(size_t expected = 2) {
        return console_answers<bool>(
            expected,
            [](uint32_t cmd) {
                return cmd >= (bsbv::kCreateConfigInfor | bsbv::kAckBit) &&
                       cmd <= (bsbv::kDeleteConfigNode | bsbv::kAckBit);
            },
            [](const std::vector<char>& p) { return peers::ConsoleReader(p).u32() != 0; });
    }

    uint16_t diskless_port_ = 0;
    ConsoleStandin console_;
    ControlDiskServerStandin local_;
};

// Admin mode set and ended: the disk server's result reaches the console in word 4 and the
// registry's client_type follows; a failed cancel clears it too; a "keep" cancel moves the
// clients of the father's group to the child node.
TEST_F(DisklessOpsE2E, admin_set_and_cancel) {
    std::vector<char> p;
    ASSERT_TRUE(console_.send_packet(bsbv::kSetClientAdminInfor, ConsoleBody().u32(kA).u32(11)));
    uint32_t wait = request(local_, ctr2dls::kSetAdminInfor, p);
    peers::ConsoleReader set(p);
    EXPECT_EQ(set.u32(), kA);
    EXPECT_EQ(set.u32(), 301u);
    EXPECT_EQ(set.u32(), 11u);
    EXPECT_NE(wait, 0u);
    ASSERT_TRUE(local_.send_packet(ctr2dls::kSetAdminInfor | ctr2dls::kAckBit, LeBody(), 0, wait));
    ASSERT_TRUE(answer(bsbv::kSetClientAdminInfor | bsbv::kAckBit, p));
    EXPECT_EQ(ConsoleStandin::word4_of(p), 0u);
    EXPECT_EQ(column("client_type", kA, "1\n"), "1\n");

    // A failed cancel: result 1 reaches the console, and the flag is cleared all the same.
    ASSERT_TRUE(console_.send_packet(bsbv::kCancelClientAdminInfor,
                                     ConsoleBody().u32(kA).u32(0).u32(0).u32(0).text("t")));
    wait = request(local_, ctr2dls::kCancelAdminInfor, p);
    ASSERT_TRUE(local_.send_packet(ctr2dls::kCancelAdminInfor | ctr2dls::kAckBit,
                                   LeBody().u32(0).u32(0).u32(0), 1, wait));
    ASSERT_TRUE(answer(bsbv::kCancelClientAdminInfor | bsbv::kAckBit, p));
    EXPECT_EQ(ConsoleStandin::word4_of(p), 1u);
    EXPECT_EQ(column("client_type", kA, "0\n"), "0\n");

    // Keep the changes: father 10's clients (a and b) move to node 15, c stays on 21.
    ASSERT_TRUE(console_.send_packet(bsbv::kSetClientAdminInfor, ConsoleBody().u32(kA).u32(11)));
    wait = request(local_, ctr2dls::kSetAdminInfor, p);
    ASSERT_TRUE(local_.send_packet(ctr2dls::kSetAdminInfor | ctr2dls::kAckBit, LeBody(), 0, wait));
    ASSERT_TRUE(answer(bsbv::kSetClientAdminInfor | bsbv::kAckBit, p));
    ASSERT_TRUE(console_.send_packet(bsbv::kCancelClientAdminInfor,
                                     ConsoleBody().u32(kA).u32(0).u32(1).u32(0).text("keep")));
    wait = request(local_, ctr2dls::kCancelAdminInfor, p);
    peers::ConsoleReader cancel(p);
    EXPECT_EQ(cancel.u32(), 301u);
    EXPECT_EQ(cancel.u32(), kA);
    EXPECT_EQ(cancel.u32(), 1u);  // keep
    EXPECT_EQ(cancel.u32(), 0u);
    ASSERT_TRUE(local_.send_packet(ctr2dls::kCancelAdminInfor | ctr2dls::kAckBit,
                                   LeBody().u32(15).u32(10).u32(1), 0, wait));
    ASSERT_TRUE(answer(bsbv::kCancelClientAdminInfor | bsbv::kAckBit, p));
    EXPECT_EQ(ConsoleStandin::word4_of(p), 0u);
    // Type 1: the local server is asked for its list again.
    EXPECT_EQ(request(local_, ControlDiskServerStandin::kGetImageInfor, p), 1u);
    EXPECT_EQ(column("client_type", kA, "0\n"), "0\n");
    const auto disk_id = [](uint32_t node) { return std::to_string((301u << 16) + node) + "\n"; };
    EXPECT_EQ(column("disk_id", kA, disk_id(15)), disk_id(15));
    EXPECT_EQ(column("disk_id", kB, disk_id(15)), disk_id(15));
    EXPECT_EQ(column("disk_id", kC, disk_id(21)), disk_id(21));

    // An unknown client: result 1 at once, nothing sent: the disk server's next request is the
    // one for the client asked next.
    ASSERT_TRUE(console_.send_packet(bsbv::kSetClientAdminInfor, ConsoleBody().u32(0x0A000063).u32(11)));
    ASSERT_TRUE(answer(bsbv::kSetClientAdminInfor | bsbv::kAckBit, p));
    EXPECT_EQ(ConsoleStandin::word4_of(p), 1u);
    ASSERT_TRUE(console_.send_packet(bsbv::kSetClientAdminInfor, ConsoleBody().u32(kC).u32(21)));
    wait = request(local_, ctr2dls::kSetAdminInfor, p);
    EXPECT_EQ(peers::ConsoleReader(p).u32(), kC);
    ASSERT_TRUE(local_.send_packet(ctr2dls::kSetAdminInfor | ctr2dls::kAckBit, LeBody(), 0, wait));
    ASSERT_TRUE(answer(bsbv::kSetClientAdminInfor | bsbv::kAckBit, p));
}

// A mount answers with the local disk server's address; its cancel is answered from its wait.
TEST_F(DisklessOpsE2E, mount_and_cancel) {
    std::vector<char> p;
    ASSERT_TRUE(console_.send_packet(bsbv::kMountDiskInfor, ConsoleBody().u32(301).u32(11)));
    uint32_t wait = request(local_, ctr2dls::kSetAdminInfor, p);
    peers::ConsoleReader mount(p);
    EXPECT_EQ(mount.u32(), 0xFFFFFFFFu);
    EXPECT_EQ(mount.u32(), 301u);
    EXPECT_EQ(mount.u32(), 11u);
    ASSERT_TRUE(local_.send_packet(ctr2dls::kSetAdminInfor | ctr2dls::kAckBit, LeBody(), 0, wait));
    ASSERT_TRUE(answer(bsbv::kMountDiskInfor | bsbv::kAckBit, p));
    EXPECT_EQ(ConsoleStandin::word4_of(p), 0u);
    EXPECT_EQ(peers::ConsoleReader(p).u32(), kLocalIp);

    ASSERT_TRUE(console_.send_packet(bsbv::kCancelMountDiskInfor, ConsoleBody().u32(301).u32(11).text("m")));
    wait = request(local_, ctr2dls::kCancelMountDisk, p);
    ASSERT_TRUE(local_.send_packet(ctr2dls::kCancelMountDisk | ctr2dls::kAckBit,
                                   LeBody().u32(301).u32(10).u32(15), 0, wait));
    ASSERT_TRUE(answer(bsbv::kCancelMountDiskInfor | bsbv::kAckBit, p));
    EXPECT_EQ(ConsoleStandin::word4_of(p), 0u);
}

// The disk server's link drops while a console's mount and its cancel wait: the console gets a
// failure answer for each, once, and the next mount is refused at once (no disk server).
TEST_F(DisklessOpsE2E, waits_of_a_dropped_disk_server_fail) {
    std::vector<char> p;
    ASSERT_TRUE(console_.send_packet(bsbv::kMountDiskInfor, ConsoleBody().u32(301).u32(11)));
    ASSERT_NE(request(local_, ctr2dls::kSetAdminInfor, p), 0xEEEEEEEEu);
    ASSERT_TRUE(console_.send_packet(bsbv::kCancelMountDiskInfor, ConsoleBody().u32(302).u32(0).text("")));
    ASSERT_NE(request(local_, ctr2dls::kCancelMountDisk, p), 0xEEEEEEEEu);
    local_.disconnect();
    // The console's packets until both answers came, within a deadline (the server pushes other
    // packets meanwhile).
    std::map<uint32_t, uint32_t> results;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    console_.set_timeout_ms(1000);
    while (results.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        if (!console_.read_packet(p)) continue;
        const uint32_t cmd = ConsoleStandin::cmd_of(p);
        if (cmd == (bsbv::kMountDiskInfor | bsbv::kAckBit) ||
            cmd == (bsbv::kCancelMountDiskInfor | bsbv::kAckBit))
            results[cmd] = ConsoleStandin::word4_of(p);
    }
    console_.set_timeout_ms(5000);
    EXPECT_EQ(results, (std::map<uint32_t, uint32_t>{{bsbv::kCancelMountDiskInfor | bsbv::kAckBit, 1},
                                                     {bsbv::kMountDiskInfor | bsbv::kAckBit, 1}}));
    ASSERT_TRUE(console_.send_packet(bsbv::kMountDiskInfor, ConsoleBody().u32(302).u32(1)));
    ASSERT_TRUE(answer(bsbv::kMountDiskInfor | bsbv::kAckBit, p));
    EXPECT_EQ(ConsoleStandin::word4_of(p), 1u);
    // One answer per request: the console's requests are handled in order, and the next one is
    // answered at once as well (no disk server), so nothing more came before its answer.
    ASSERT_TRUE(console_.send_packet(bsbv::kCancelMountDiskInfor, ConsoleBody().u32(302).u32(0).text("")));
    for (;;) {
        ASSERT_TRUE(console_.read_packet(p)) << "no answer to the next request";
        const uint32_t cmd = ConsoleStandin::cmd_of(p);
        EXPECT_NE(cmd, bsbv::kMountDiskInfor | bsbv::kAckBit) << "a second answer to one request";
        if (cmd == (bsbv::kCancelMountDiskInfor | bsbv::kAckBit)) break;
    }
}

// A new or copied configuration point: when the disk server's link drops while the request
// waits, and when no disk server is there to take it, the console hears of the failure (a
// non-zero code) instead of waiting for an answer that cannot come.
TEST_F(DisklessOpsE2E, configuration_points_that_cannot_be_answered_fail) {
    struct Case {
        uint32_t console_cmd;
        uint32_t disk_cmd;
        ConsoleBody body;
    };
    const Case cases[] = {
        {bsbv::kCreateConfigInfor, ctr2dls::kCreateConfigInfor, ConsoleBody().u32(301).text("new")},
        {bsbv::kCopyConfigNodeInfor, ctr2dls::kCopyConfigNodeInfor,
         ConsoleBody().u32(301).u32(10).text("copy")},
    };
    std::vector<char> p;
    const std::map<uint32_t, bool> all_failed = {{bsbv::kCreateConfigInfor | bsbv::kAckBit, true},
                                                 {bsbv::kCopyConfigNodeInfor | bsbv::kAckBit, true}};
    for (const Case& c : cases) {
        ASSERT_TRUE(console_.send_packet(c.console_cmd, c.body));
        ASSERT_NE(request(local_, c.disk_cmd, p), 0xEEEEEEEEu) << std::hex << c.disk_cmd;
    }
    local_.disconnect();
    EXPECT_EQ(failures(), all_failed);
    // No disk server now: refused at once, and so are a change and a delete of a point.
    for (const Case& c : cases) ASSERT_TRUE(console_.send_packet(c.console_cmd, c.body));
    ASSERT_TRUE(console_.send_packet(bsbv::kModifyConfigNode,
                                     ConsoleBody().u32(301).u32(10).text("renamed")));
    ASSERT_TRUE(console_.send_packet(bsbv::kDeleteConfigNode, ConsoleBody().u32(301).u32(10)));
    EXPECT_EQ(failures(4), (std::map<uint32_t, bool>{{bsbv::kCreateConfigInfor | bsbv::kAckBit, true},
                                                     {bsbv::kCopyConfigNodeInfor | bsbv::kAckBit, true},
                                                     {bsbv::kModifyConfigNode | bsbv::kAckBit, true},
                                                     {bsbv::kDeleteConfigNode | bsbv::kAckBit, true}}));
}

// Image and restore-point edits, and the choice of the current restore point, go to every disk
// server and are answered at once: done (0) when a disk server took them, failed (1) when none
// is there, never "done" for a request that reached nobody.
TEST_F(DisklessOpsE2E, image_edits_reaching_no_disk_server_fail) {
    struct Case {
        uint32_t console_cmd;
        ConsoleBody body;
    };
    const Case cases[] = {
        {bsbv::kDeleteDiskInfor, ConsoleBody().u32(302)},              // delete an image no client uses
        {bsbv::kModifyDiskInfor, ConsoleBody().u32(302).text("xp2")},  // rename an image
        {bsbv::kDeleteSnapshotInfor, ConsoleBody().u32(302).u32(1)},   // delete a restore point
        {bsbv::kModifySnapshotInfor,
         ConsoleBody().u32(302).u32(1).text("patched")},  // describe a restore point
    };
    // The console's answers to these: the code in each head.
    auto results = [this](size_t expected) {
        return console_answers<uint32_t>(
            expected,
            [](uint32_t cmd) {
                return (cmd >= (bsbv::kDeleteDiskInfor | bsbv::kAckBit) &&
                        cmd <= (bsbv::kModifySnapshotInfor | bsbv::kAckBit)) ||
                       cmd == (bsbv::kModifyCurrentSnapshotIDInfor | bsbv::kAckBit);
            },
            [](const std::vector<char>& p) { return ConsoleStandin::word4_of(p); });
    };
    ASSERT_TRUE(console_.send_packet(bsbv::kModifyDiskInfor, cases[1].body));
    EXPECT_EQ(results(1), (std::map<uint32_t, uint32_t>{{bsbv::kModifyDiskInfor | bsbv::kAckBit, 0}}));
    // The disk server goes; a waiting request's failure tells that the server saw it go.
    std::vector<char> p;
    ASSERT_TRUE(console_.send_packet(bsbv::kCreateConfigInfor, ConsoleBody().u32(301).text("new")));
    ASSERT_NE(request(local_, ctr2dls::kCreateConfigInfor, p), 0xEEEEEEEEu);
    local_.disconnect();
    ASSERT_EQ(failures(1), (std::map<uint32_t, bool>{{bsbv::kCreateConfigInfor | bsbv::kAckBit, true}}));
    for (const Case& c : cases) ASSERT_TRUE(console_.send_packet(c.console_cmd, c.body));
    ASSERT_TRUE(console_.send_packet(bsbv::kModifyCurrentSnapshotIDInfor,
                                     ConsoleBody().u32(302).u32(1).u32(1)));  // answered only on failure
    EXPECT_EQ(results(5),
              (std::map<uint32_t, uint32_t>{{bsbv::kDeleteDiskInfor | bsbv::kAckBit, 1},
                                            {bsbv::kModifyDiskInfor | bsbv::kAckBit, 1},
                                            {bsbv::kDeleteSnapshotInfor | bsbv::kAckBit, 1},
                                            {bsbv::kModifySnapshotInfor | bsbv::kAckBit, 1},
                                            {bsbv::kModifyCurrentSnapshotIDInfor | bsbv::kAckBit, 1}}));
}

// Three disk servers: one wait id for all, one answer to the console; an acknowledgement with an
// unknown or zero wait id answers nobody.
TEST_F(DisklessOpsE2E, one_wait_for_every_server) {
    ControlDiskServerStandin second, third;
    ASSERT_TRUE(second.connect(diskless_port_, "127.0.0.2"));
    ASSERT_EQ(second.login(0x7F000002), 2u);
    ASSERT_TRUE(third.connect(diskless_port_, "127.0.0.3"));
    ASSERT_EQ(third.login(0x7F000003), 2u);
    std::vector<char> p;
    ASSERT_TRUE(console_.send_packet(bsbv::kModifyConfigNode,
                                     ConsoleBody().u32(301).u32(10).text("renamed")));
    const uint32_t wait = request(local_, ctr2dls::kModifyConfigNode, p);
    EXPECT_EQ(request(second, ctr2dls::kModifyConfigNode, p), wait);
    EXPECT_EQ(request(third, ctr2dls::kModifyConfigNode, p), wait);
    ASSERT_TRUE(third.send_packet(ctr2dls::kModifyConfigNode | ctr2dls::kAckBit, LeBody(), 0, wait));
    ASSERT_TRUE(second.send_packet(ctr2dls::kModifyConfigNode | ctr2dls::kAckBit, LeBody(), 0, wait));
    ASSERT_TRUE(local_.send_packet(ctr2dls::kModifyConfigNode | ctr2dls::kAckBit, LeBody(), 0, 0));
    ASSERT_TRUE(local_.send_packet(ctr2dls::kModifyConfigNode | ctr2dls::kAckBit, LeBody(), 0, 999));
    ASSERT_TRUE(answer(bsbv::kModifyConfigNode | bsbv::kAckBit, p));
    peers::ConsoleReader r(p);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.text(), "成功");
    // One server's acknowledgements are handled in order, each answering the console as it is
    // handled: when each server has acknowledged a later request of its own and the three answers
    // came, nothing the acknowledgements above caused can still come.
    ControlDiskServerStandin* servers[] = {&third, &second, &local_};
    std::vector<uint32_t> later;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(console_.send_packet(bsbv::kMergeSnapshotInfor, ConsoleBody().u32(305).u32(3)));
        later.push_back(request(local_, ctr2dls::kMergeSnapshotInfor, p));
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            servers[i]->send_packet(ctr2dls::kMergeSnapshotInfor | ctr2dls::kAckBit, LeBody(), 0, later[i]));
    for (int answers = 0; answers < 3;) {
        ASSERT_TRUE(console_.read_packet(p)) << "answers to the later requests: " << answers;
        const uint32_t cmd = ConsoleStandin::cmd_of(p);
        EXPECT_NE(cmd, bsbv::kModifyConfigNode | bsbv::kAckBit) << "a second answer to the rename";
        answers += cmd == (bsbv::kMergeSnapshotInfor | bsbv::kAckBit);
    }
}

// A merge while a sync job of the image is open is refused at once with code 4; a merge of
// another image goes to every server. A cache query for a server not logged in is not answered.
TEST_F(DisklessOpsE2E, merges_and_queries) {
    ControlDiskServerStandin second;
    ASSERT_TRUE(second.connect(diskless_port_, "127.0.0.2"));
    ASSERT_EQ(second.login(0x7F000002), 2u);
    std::vector<char> p;
    std::vector<StandinImage> theirs = images();
    theirs.pop_back();
    theirs[0].groups.pop_back();  // lacks restore point 21 of image 301
    ASSERT_TRUE(second.send_images(theirs, 0x7F000002, 2));
    ASSERT_TRUE(second.wait_for(ctr2dls::kQueryDsDiskSyncInfors, p));  // its jobs: image 301 is syncing

    ASSERT_TRUE(console_.send_packet(bsbv::kMergeConfigNodeInfor, ConsoleBody().u32(301).u32(10)));
    ASSERT_TRUE(answer(bsbv::kMergeConfigNodeInfor | bsbv::kAckBit, p));
    peers::ConsoleReader refused(p);
    EXPECT_EQ(refused.u32(), 4u);
    EXPECT_EQ(refused.text(), "同步中，不容许进行此操作");
    EXPECT_EQ(ConsoleStandin::word4_of(p), 0u);

    ASSERT_TRUE(console_.send_packet(bsbv::kMergeSnapshotInfor, ConsoleBody().u32(305).u32(3)));
    const uint32_t wait = request(local_, ctr2dls::kMergeSnapshotInfor, p);
    EXPECT_EQ(request(second, ctr2dls::kMergeSnapshotInfor, p), wait);

    // The console's requests are handled in order, and a merge of the syncing image is refused at
    // once: its answer shows the query before it was handled, and came without an answer.
    ASSERT_TRUE(console_.send_packet(bsbv::kQueryCacheInfor, ConsoleBody().u32(0x7F000009)));
    ASSERT_TRUE(console_.send_packet(bsbv::kMergeConfigNodeInfor, ConsoleBody().u32(301).u32(10)));
    for (;;) {
        ASSERT_TRUE(console_.read_packet(p)) << "no answer to the merge";
        const uint32_t cmd = ConsoleStandin::cmd_of(p);
        EXPECT_NE(cmd, bsbv::kQueryCacheInfor | bsbv::kAckBit) << "an answer for a server not logged in";
        if (cmd == (bsbv::kMergeConfigNodeInfor | bsbv::kAckBit)) break;
    }
    peers::ConsoleReader again(p);
    EXPECT_EQ(again.u32(), 4u);
}

}  // namespace
