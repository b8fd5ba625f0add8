// The packet dispatcher, row by row: packets encoded by hand from the protocol tables (not by
// the codec under test) are decoded and dispatched; each row checks the data model, the
// notification log (in order, with the data already stored when each was posted) and the
// follow-up requests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Dispatch/PktProcessHelper.h"
#include "bsbv/bsbv_packet_io.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "lumisk_core/log_capture.h"
#include "msg/Observer.h"
#include "msg/notify_ids.h"
#include "peers/console_standin.h"
#include "support/eventually.h"

namespace bsbv = pkt::bsbv;

namespace {

using namespace cy::bv;
using peers::ConsoleBody;
using peers::ConsoleStandin;

// One posted notification, flattened so that a whole log can be compared. A payload that holds no
// string and an absent payload both end up as empty text here, so a test that must tell them apart
// reads RecordingNotifier::payloads instead.
struct Note {
    uint32_t id;
    uint32_t wparam;
    int32_t lparam;
    std::string text;  // a string payload
    // Comparing all four members lets a test hold the complete vector against its expected rows,
    // which checks number and order of notifications as well as their values.
    bool operator==(const Note&) const = default;
};

// GoogleTest picks this operator up by argument-dependent lookup, so a failed comparison prints
// readable rows instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Note& n) {
    return os << "{" << n.id << ", " << n.wparam << ", " << n.lparam << ", '" << n.text << "'}";
}

class RecordingNotifier : public cy::msg::Notifier {
public:
    // Called from inside notify, after the note is recorded, so it sees the data model exactly as
    // it stood when the dispatcher posted. Left empty, it is skipped.
    std::function<void(uint32_t)> at_notify;  // runs when a notification is posted
    std::vector<Note> notes;
    // Runs parallel to notes: the same index means the same notification. A test that reads it by
    // index has to clear both vectors together.
    std::vector<cy::msg::Payload> payloads;
    void notify(uint32_t id, uint32_t wparam, int32_t lparam, cy::msg::Payload payload) override {
        const std::string* text = cy::msg::payload_as<std::string>(payload);
        notes.push_back({id, wparam, lparam, text ? *text : ""});
        payloads.push_back(payload);
        if (at_notify) at_notify(id);
    }
};

class RecordingSink : public RequestSink {
public:
    std::vector<std::pair<uint32_t, uint32_t>> sent;  // command id, first body word (or 0)
    // Serialises the packet as it would go on the wire and keeps its command id and the word at
    // byte 24. Returning true tells the dispatcher that the request was accepted, so its follow-up
    // chains run on.
    bool send(const pkt::bsbv::PacketHead& packet) override {
        std::vector<char> bytes;
        EXPECT_TRUE(pkt::bsbv::PacketIo::write(packet, bytes));
        uint32_t word = 0;
        // The word occupies bytes 24 to 27, so at least 28 bytes are needed; a shorter packet is
        // recorded with 0, the same as one whose first word is 0. Copying avoids an unaligned
        // read.
        if (bytes.size() >= 28) std::memcpy(&word, bytes.data() + 24, 4);
        sent.emplace_back(packet.cmd_id, word);
        return true;
    }
};

class RecordingViewer : public ViewerLauncher {
public:
    std::vector<std::string> calls;
    void start_viewer(const std::string& host, const std::string& password, bool view_only) override {
        calls.push_back(host + " " + password + (view_only ? " view" : ""));
    }
};

// Runs a packet through the real reader and dispatcher, with recorders at the three exits:
// notifications, requests and the viewer. GoogleTest builds a new fixture for each test, so the
// model, the progress store and the dispatcher's first-list state start afresh each time.
class Dispatch : public ::testing::Test {
protected:
    // Encodes the body, sets head word 4, decodes the bytes and dispatches the result before
    // returning, so a test can check the effects on its next line.
    void feed(uint32_t cmd, const ConsoleBody& body, uint32_t word4 = 0) {
        std::vector<char> bytes = ConsoleStandin::packet(cmd, body);
        // Head word 4, counted from zero, starts at byte 4 × 4 = 16. It is written for the default
        // 0 too, so the value does not depend on what the packet builder put there.
        std::memcpy(bytes.data() + 16, &word4, 4);
        std::shared_ptr<pkt::bsbv::PacketHead> packet;
        // A fatal assertion leaves only this function, not the calling test: the undecoded packet
        // is not dispatched, but the test goes on and may report further failures that follow from
        // this one.
        ASSERT_TRUE(pkt::bsbv::PacketIo::read(bytes.data(), static_cast<uint32_t>(bytes.size()), packet))
            << std::hex << cmd;
        helper_.on_packet(packet);
    }
    // Drops the body words, for tests where the order of the commands matters and their arguments
    // do not.
    std::vector<uint32_t> sent_ids() const {
        std::vector<uint32_t> ids;
        for (const auto& s : sink_.sent) ids.push_back(s.first);
        return ids;
    }

    DataMgr model_;
    PkgProgressStore progress_;
    RecordingNotifier notes_;
    RecordingSink sink_;
    RecordingViewer viewer_;
    // Members are built in declaration order and destroyed in reverse, so the five objects handed
    // over here exist before the dispatcher and outlive it. Keep this member last.
    PktProcessHelper helper_{model_, progress_, notes_, sink_, viewer_};
};

// The package record, 18 fields in wire order.
ConsoleBody& pkg(ConsoleBody& b, uint32_t id, uint32_t type) {
    b.u32(id).text("游戏").u32(0).text("").u32(type).text("").text("").u32(3).u32(2).u32(0).u32(1024);
    // The path stands second to last, so reading it back intact also shows that the fields before
    // it were consumed with the right types and lengths.
    b.u32(0).u32(0).u32(0).u32(0).text("").text("D:\\Games\\x").text("");
    // Handing back the same builder lets a record go straight into feed, or be appended after a
    // count word.
    return b;
}

// The client record, 25 fields in wire order.
ConsoleBody& client(ConsoleBody& b, const std::string& name, uint32_t ip, const std::string& group) {
    b.u32(0).u32(0).u32(0).u32(0).text(name).u32(ip).text("001A2B3C4D5E").u32(0xFFFFFF00).u32(0).u32(0).u32(0);
    // The shift binds tighter than the |, so the packed word is 301 in the high half and 1 in the
    // low half: 0x012D0001.
    b.u32(0x0A000001).u32(0x0A000002).u32(1).u32(301u << 16 | 1).u32(0).u32(0).u32(0).u32(1).u32(0).text(group);
    b.u32(0).u32(0).u32(0).u32(0).u32(0);
    return b;
}

ConsoleBody& server(ConsoleBody& b, const std::string& ip, uint32_t role) {
    b.text(ip).text("host").u32(0).u32(role).u32(2).u32(0).u32(0).u32(0).text("D:E").text("W").text("V");
    b.text("1.0").text("1.0").u32(7);
    return b;
}

// All three packets must decode, since feed asserts it, so the silence checked below is the
// dispatcher's own choice and not a reader failure. The third has no ack bit, which makes it a
// request rather than an answer.
TEST_F(Dispatch, ignores_ids_outside_the_table) {
    feed(bsbv::kKeepAlive | bsbv::kAckBit, ConsoleBody().u32(0));                       // keep-alive answer
    feed(bsbv::kCancelMountDiskInfor | bsbv::kAckBit, ConsoleBody().u32(1).text("x"));  // cancel-mount answer
    feed(bsbv::kLoginBs, ConsoleBody().text("1.1.1").text(""));                         // a request
    EXPECT_TRUE(notes_.notes.empty());
    EXPECT_TRUE(sink_.sent.empty());
}

TEST_F(Dispatch, pushed_package_and_client) {
    // Checks the order of storing and posting from within the notification. If none were posted
    // the lambda would not run at all; the comparison of the log at the end of the test covers
    // that case.
    notes_.at_notify = [&](uint32_t id) {
        pkt::bsbv::PkgInfoItem p;
        if (id == cy::msg::kNotifyPkgChanged) {
            EXPECT_TRUE(model_.get_pkg_info(20001, p));  // stored first
        }
    };
    ConsoleBody b;
    feed(bsbv::kPkgInfoItem, pkg(b, 20001, 1));
    pkt::bsbv::PkgInfoItem stored;
    ASSERT_TRUE(model_.get_pkg_info(20001, stored));
    EXPECT_EQ(stored.pkg_down_path, "D:\\Games\\x");
    ConsoleBody c;
    feed(bsbv::kNotifyClientInfo, client(c, "pc1", 0x0A000105, "g"));
    pkt::bsbv::ClientInfor pc;
    ASSERT_TRUE(model_.get_client("pc1", pc));
    EXPECT_EQ(pc.client_ip, 0x0A000105u);
    // The package notification names its package in wparam, while the client one carries no key,
    // so a receiver has to read the clients again from the model.
    EXPECT_EQ(notes_.notes, (std::vector<Note>{{25610, 20001, 0, ""}, {25614, 0, 0, ""}}));
}

// Groups, then the client list, then the client hardware: each answer asks for the next.
TEST_F(Dispatch, groups_clients_and_hardware_unfold) {
    // List answers start with a count word; here two names follow it.
    feed(bsbv::kQueryGroupList | bsbv::kAckBit, ConsoleBody().u32(2).text("g1").text("g2"));
    EXPECT_EQ(sent_ids(), std::vector<uint32_t>{bsbv::kQueryClientInfor});
    ConsoleBody list;
    list.u32(2);
    client(list, "a", 1, "g1");
    client(list, "b", 2, "g2");
    feed(bsbv::kQueryClientInfor | bsbv::kAckBit, list);
    // The sink is not cleared between the steps, so the expected list grows: the first request is
    // still in it.
    EXPECT_EQ(sent_ids(), (std::vector<uint32_t>{bsbv::kQueryClientInfor, bsbv::kQueryClientHardwareInfo}));
    feed(bsbv::kQueryClientHardwareInfo | bsbv::kAckBit,
         ConsoleBody().u32(1).u32(0).u32(0).text("00-1A-2B-3C-4D-5E"));
    pkt::bsbv::ClientHardwareItem hw;
    // The answer wrote the address with dashes, yet it is found under the twelve bare digits, the
    // form used in the client records. The two can be matched only if the separators are dropped
    // on the way.
    EXPECT_TRUE(model_.get_client_hardware_change("001A2B3C4D5E", hw));
    DataMgr::ClientMap clients;
    model_.get_client_map(clients);
    EXPECT_EQ(clients.size(), 2u);
    std::vector<std::string> groups;
    model_.get_group_list(groups);
    EXPECT_EQ(groups.size(), 3u);  // with the default group
    EXPECT_EQ(notes_.notes, (std::vector<Note>{{25611, 0, 0, ""}, {25612, 0, 0, ""}, {25642, 0, 0, ""}}));
}

// Server first, flag second; 25609 once per finished or failed package.
TEST_F(Dispatch, progress_answer_replaces_the_right_table) {
    // Writes one progress record: id, state, a reason that is filled in for state 6 alone, then
    // twelve words. Of these the second is 100 and the third 30, distinct values that would expose
    // a shift in the field order.
    auto record = [](ConsoleBody& b, uint32_t id, uint32_t state) {
        b.u32(id).u32(state).text(state == 6 ? "磁盘满" : "");
        for (int i = 0; i < 12; ++i) b.u32(i == 1 ? 100 : (i == 2 ? 30 : 0));
    };
    ConsoleBody own;
    // Server 0, flag 0, three records: the answer for the download table. The sync answer below
    // has server 0x0A000002, flag 1 and one record.
    own.u32(0).u32(0).u32(3);
    record(own, 1, 4);
    record(own, 2, 5);
    record(own, 3, 6);
    feed(bsbv::kQueryPkgDownLoadParamInfo | bsbv::kAckBit, own);
    ConsoleBody sync;
    sync.u32(0x0A000002).u32(1).u32(1);
    record(sync, 7, 5);
    feed(bsbv::kQueryPkgDownLoadParamInfo | bsbv::kAckBit, sync);
    std::map<uint32_t, PkgProgressInfo> downloads;
    progress_.get_download_progress_map(downloads);
    // Still three after the sync answer, so package 7 went to the other table and did not replace
    // the downloads.
    EXPECT_EQ(downloads.size(), 3u);
    EXPECT_EQ(downloads[1].blocks_total, 100u);
    EXPECT_EQ(downloads[3].reason, "磁盘满");
    uint32_t state = 0;
    EXPECT_TRUE(progress_.get_sync_state(0x0A000002, 7, state));
    // Each answer posts 25608 once, with its server and flag, before the packages. Of the states
    // 4, 5 and 6 in the first answer, 4 posts nothing more, while 5 and 6 each post 25609 with the
    // package id and the server: packages 2 and 3, then package 7 of the sync server.
    EXPECT_EQ(notes_.notes, (std::vector<Note>{{25608, 0, 0, ""},
                                               {25609, 2, 0, ""},
                                               {25609, 3, 0, ""},
                                               {25608, 0x0A000002, 1, ""},
                                               {25609, 7, 0x0A000002, ""}}));
}

TEST_F(Dispatch, menu_links_are_deduplicated) {
    // Four pairs of menu and package: (1, 7) twice, (1, 9) and (2, 7).
    feed(bsbv::kMenuAssocPkgIdInfo | bsbv::kAckBit,
         ConsoleBody().u32(4).u32(1).u32(7).u32(1).u32(7).u32(1).u32(9).u32(2).u32(7).u32(0));
    std::vector<uint32_t> ids;
    ASSERT_TRUE(model_.get_menu_assoc_pkg_ids(1, ids));
    EXPECT_EQ(ids, (std::vector<uint32_t>{7, 9}));
    // Package 7 is listed under menu 2 as well, so duplicates are dropped within one menu, not
    // across menus. The vector still holds 7 and 9 from the call before; the check below expects
    // them replaced, not added to.
    ASSERT_TRUE(model_.get_menu_assoc_pkg_ids(2, ids));
    EXPECT_EQ(ids, std::vector<uint32_t>{7});
    EXPECT_EQ(notes_.notes, (std::vector<Note>{{25649, 0, 0, ""}}));
}

// The first diskless list also asks for the sync lists and the disk types; later ones only
// for the four per-server rounds. An undotted address is asked for as 0xFFFFFFFF.
TEST_F(Dispatch, diskless_server_lists_and_their_follow_ups) {
    ConsoleBody body;
    body.u32(2);
    server(body, "10.0.0.1", 1);
    server(body, "host-b", 0);
    feed(bsbv::kQueryDisklessServerInfo | bsbv::kAckBit, body);
    // Requests are grouped by kind, not by server: five kinds for two servers, each in list order,
    // then a single disk-type request, 5 × 2 + 1 = 11.
    const std::vector<std::pair<uint32_t, uint32_t>> first = {{bsbv::kQueryHardwareMonitorInfor, 0x0A000001},
                                                              {bsbv::kQueryHardwareMonitorInfor, 0xFFFFFFFF},
                                                              {bsbv::kQueryNetCardInfor, 0x0A000001},
                                                              {bsbv::kQueryNetCardInfor, 0xFFFFFFFF},
                                                              {bsbv::kQueryCacheInfor, 0x0A000001},
                                                              {bsbv::kQueryCacheInfor, 0xFFFFFFFF},
                                                              {bsbv::kDiskInfo, 0x0A000001},
                                                              {bsbv::kDiskInfo, 0xFFFFFFFF},
                                                              {bsbv::kSyncPkgInfo, 0x0A000001},
                                                              {bsbv::kSyncPkgInfo, 0xFFFFFFFF},
                                                              {bsbv::kQueryDiskTypeInfo, 0}};
    EXPECT_EQ(sink_.sent, first);
    EXPECT_FALSE(helper_.first_diskless_list());
    // Clearing here makes the next count cover the second list alone: four kinds for two servers,
    // 8 requests.
    sink_.sent.clear();
    feed(bsbv::kQueryDisklessServerInfo | bsbv::kAckBit, body);
    EXPECT_EQ(sink_.sent.size(), 8u);
    std::vector<GameDiskPair> pairs;
    // The disks are looked up by the numeric address, although the list gave it as text.
    EXPECT_TRUE(model_.get_server_pkg_disks(0x0A000001, pairs));
    EXPECT_EQ(notes_.notes, (std::vector<Note>{{25621, 0, 0, ""}, {25621, 0, 0, ""}}));
}

// Images, nodes and snapshots; then the group list is asked for.
TEST_F(Dispatch, image_answer_and_image_record) {
    ConsoleBody body;
    body.u32(0x0A000001).u32(1);                                     // list word, one image
    body.u32(301).text("Win10").u32(5).u32(6).text("desc").u32(1);   // image, one node
    body.u32(2).u32(9).u32(1);                                       // node 2, selected 9, one snapshot
    // The snapshot ends in six 16-bit values, not 32-bit words; the first of them, 2024, is read
    // back as time[0].
    body.u32(0).u32(1).u32(9).text("s9").u32(1).text("note").u16(2024).u16(1).u16(2).u16(3).u16(4).u16(5);
    feed(bsbv::kQueryDiskInfors | bsbv::kAckBit, body);
    SnapshotInfo snap;
    // A snapshot is keyed by image id and snapshot id together, here 301 and 9.
    ASSERT_TRUE(model_.get_snapshot(make_disk_key(301, 9), snap));
    EXPECT_EQ(snap.selected, 1u);
    EXPECT_EQ(snap.time[0], 2024);
    // This request starts the next chain: its answer asks for the clients, and theirs for the
    // hardware, as groups_clients_and_hardware_unfold shows.
    EXPECT_EQ(sent_ids(), std::vector<uint32_t>{bsbv::kQueryGroupList});
    feed(bsbv::kImageBaseInfor | bsbv::kAckBit,
         ConsoleBody().u32(302).text("new").text("d").u32(8).u32(0x0A000001));
    ImageInfo image;
    ASSERT_TRUE(model_.get_image(302, image));
    // The members stand in another order than on the wire: the server address comes last in the
    // body but first here. The third member, 0, has no counterpart among the five fields sent.
    EXPECT_EQ(image, (ImageInfo{0x0A000001, 302, 0, 8, "new", "d"}));
    // The full list posts one notification each for images, nodes and snapshots, in that order;
    // the single record posts the image one alone.
    EXPECT_EQ(notes_.notes,
              (std::vector<Note>{{25617, 0, 0, ""}, {25619, 0, 0, ""}, {25620, 0, 0, ""}, {25617, 0, 0, ""}}));
}

// Pairs an answer id with the notification it must cause.
struct ErrorCase {
    uint32_t answer;
    uint32_t notify;
};

// The twelve error answers: the text as payload (none when empty), the code in lparam.
TEST_F(Dispatch, error_code_family) {
    // The notification numbers do not follow from the order or the value of the commands (25666
    // stands before 25665), so each pair is spelled out. A new answer of this family needs its own
    // row.
    const ErrorCase cases[] = {{bsbv::kSetClientAdminInfor | bsbv::kAckBit, 25655},
                               {bsbv::kCancelClientAdminInfor | bsbv::kAckBit, 25656},
                               {bsbv::kDeleteDiskInfor | bsbv::kAckBit, 25658},
                               {bsbv::kModifyDiskInfor | bsbv::kAckBit, 25659},
                               {bsbv::kDeleteSnapshotInfor | bsbv::kAckBit, 25666},
                               {bsbv::kModifySnapshotInfor | bsbv::kAckBit, 25665},
                               {bsbv::kCreateConfigInfor | bsbv::kAckBit, 25660},
                               {bsbv::kCopyConfigNodeInfor | bsbv::kAckBit, 25663},
                               {bsbv::kModifyConfigNode | bsbv::kAckBit, 25661},
                               {bsbv::kMergeSnapshotInfor | bsbv::kAckBit, 25667},
                               {bsbv::kMergeConfigNodeInfor | bsbv::kAckBit, 25664},
                               {bsbv::kDeleteConfigNode | bsbv::kAckBit, 25662}};
    for (const ErrorCase& c : cases) {
        notes_.notes.clear();
        // Both logs are cleared because payloads[1] below counts from the start of this row.
        notes_.payloads.clear();
        feed(c.answer, ConsoleBody().u32(4).text("失败"));
        ASSERT_EQ(notes_.notes, (std::vector<Note>{{c.notify, 0, 4, "失败"}})) << std::hex << c.answer;
        feed(c.answer, ConsoleBody().u32(0).text(""));
        // Fatal on purpose: with fewer than two entries the index on the next line would run past
        // the end.
        ASSERT_EQ(notes_.notes.size(), 2u);
        // Note shows empty text for an absent payload and for an empty string alike, so the
        // pointer itself is checked.
        EXPECT_EQ(notes_.payloads[1], nullptr);
    }
}

// Refusals carried in head word 4 (the body's code 0, its text empty) are shown as failures
// with a text of their own; a body code keeps its own text; word 4 = 0 is success.
TEST_F(Dispatch, refusals_in_head_word_4) {
    // Each row holds the answer, its notification and the text the dispatcher must supply when the
    // server sends none.
    const struct {
        uint32_t answer;
        uint32_t notify;
        const char* text;
    } cases[] = {{bsbv::kSetClientAdminInfor | bsbv::kAckBit, 25655, "设置超级管理员失败！"},
                 {bsbv::kCancelClientAdminInfor | bsbv::kAckBit, 25656, "取消超级管理员失败！"},
                 {bsbv::kDeleteDiskInfor | bsbv::kAckBit, 25658, "删除镜像失败！"},
                 {bsbv::kDeleteSnapshotInfor | bsbv::kAckBit, 25666, "删除还原点失败！"}};
    for (const auto& c : cases) {
        notes_.notes.clear();
        // Three feeds per row. Body code 0 with word 4 = 1 gives lparam 1 and the supplied text;
        // both 0 gives success without text; code 6 with word 4 = 1 keeps 6 and the server's text,
        // so the body wins when it has a code.
        feed(c.answer, ConsoleBody().u32(0).text(""), 1);
        feed(c.answer, ConsoleBody().u32(0).text(""), 0);
        feed(c.answer, ConsoleBody().u32(6).text("忙"), 1);
        EXPECT_EQ(notes_.notes, (std::vector<Note>{{c.notify, 0, 1, c.text}, {c.notify, 0, 0, ""}, {c.notify, 0, 6, "忙"}}))
            << std::hex << c.answer;
    }
}

// A failed data answer (word 4 = 1, empty body) stores nothing and notifies nothing: no image
// with id 0, no records of a server 0. Failure 1 (the server had no disk server to ask, as at
// every log-in to a bar without one) is no Warning; another failure value is.
TEST_F(Dispatch, failed_data_answers_store_nothing) {
    // Must exist before the first feed, since the test judges the log lines these packets cause.
    lumisk_test::LogCapture log;
    // The bodies are well formed, only filled with zeros and empty texts, so they decode and
    // nothing but word 4 marks them as failures.
    feed(bsbv::kImageBaseInfor | bsbv::kAckBit, ConsoleBody().u32(0).text("").text("").u32(0).u32(0), 1);
    feed(bsbv::kQueryHardwareMonitorInfor | bsbv::kAckBit,
         ConsoleBody().u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).text(""), 1);
    feed(bsbv::kQueryNetCardInfor | bsbv::kAckBit, ConsoleBody().u32(0).u32(0), 1);
    feed(bsbv::kQueryCacheInfor | bsbv::kAckBit, ConsoleBody().u32(0).u32(0), 1);
    feed(bsbv::kDiskInfo | bsbv::kAckBit, ConsoleBody().u32(0).u32(0), 1);
    ImageInfo image;
    // Had the zeros been stored, these lookups with key 0 would succeed.
    EXPECT_FALSE(model_.get_image(0, image));
    pkt::bsbv::HardwareMonitorInfor monitor;
    EXPECT_FALSE(model_.get_hardware_monitor(0, monitor));
    EXPECT_TRUE(notes_.notes.empty());
    // Log output has to be flushed before it is read; otherwise the check that no warning appeared
    // could pass merely because the line was still pending.
    ustd::log::flush();
    EXPECT_EQ(log.text().find("[Warning]"), std::string::npos) << log.text();
    // The captured text accumulates, so this feed must come after the check that there is no
    // warning yet.
    feed(bsbv::kDiskInfo | bsbv::kAckBit, ConsoleBody().u32(0).u32(0), 2);
    ustd::log::flush();
    EXPECT_NE(log.text().find("|[Warning]|[Dispatch/PktProcessHelper.cpp:"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("answer 0x80010012 reports failure 2"), std::string::npos) << log.text();
    EXPECT_TRUE(notes_.notes.empty());
}

// Values per diskless server, keyed by the body's server word.
TEST_F(Dispatch, per_server_answers) {
    feed(bsbv::kQueryHardwareMonitorInfor | bsbv::kAckBit,
         ConsoleBody().u32(0x0A000001).u32(5).u32(6).u32(7).u32(8).u32(9).u32(10).text("t"));
    feed(bsbv::kQueryNetCardInfor | bsbv::kAckBit, ConsoleBody()
                                                       .u32(0x0A000001)
                                                       .u32(1)
                                                       .text("r")
                                                       .text("s")
                                                       .u32(2)
                                                       .u32(3)
                                                       .u32(0x0A000009)
                                                       .text("")
                                                       .text("")
                                                       .text(""));
    // The server word stands last in this body, while the hardware, network card and disk answers
    // have it first. Taking it from a fixed position would file the cache under a wrong server.
    feed(bsbv::kQueryCacheInfor | bsbv::kAckBit,
         ConsoleBody().u32(1).u32(90).u32(512).u32(0).u32(0x0A000001));
    feed(bsbv::kDiskInfo | bsbv::kAckBit,
         ConsoleBody()
             .u32(0x0A000001)
             .u32(1)
             .text("E:")
             .u32(0)
             .u32(100)
             .u32(0)
             .u32(50)
             .u32(0)
             .u32(0)
             .text("")
             .text("")
             .text(""),
         0);
    // One answer covers two servers, the second with no disk letters. It still gets its own 25628
    // in the log below, so an empty list is announced too.
    feed(bsbv::kQueryDiskTypeInfo | bsbv::kAckBit,
         ConsoleBody().u32(2).u32(0x0A000001).u32(1).u32('E').text("").u32(0x0A000002).u32(0).text(""));
    pkt::bsbv::HardwareMonitorInfor monitor;
    EXPECT_TRUE(model_.get_hardware_monitor(0x0A000001, monitor));
    uint32_t a = 0, b = 0;
    EXPECT_TRUE(model_.get_net_card_counts(0x0A000001, a, b));
    // The answer carries 2 and 3; the sum holds whichever of the two outputs receives which.
    EXPECT_EQ(a + b, 5u);
    pkt::bsbv::CacheInforItem cache;
    EXPECT_TRUE(model_.get_cache_size(0x0A000001, 90, cache));
    pkt::bsbv::DiskInfoItem disk;
    EXPECT_TRUE(model_.get_server_disk_info_by_letter(0x0A000001, 'E', disk));
    EXPECT_TRUE(model_.is_disk_type(0x0A000001, 'E'));
    EXPECT_EQ(notes_.notes, (std::vector<Note>{{25623, 0x0A000001, 0, ""},
                                               {25624, 0x0A000001, 0, ""},
                                               {25625, 0x0A000001, 0, ""},
                                               {25627, 0x0A000001, 0, ""},
                                               {25628, 0x0A000001, 0, ""},
                                               {25628, 0x0A000002, 0, ""}}));
}

TEST_F(Dispatch, session_answer_starts_the_viewer) {
    feed(bsbv::kQuerySessionInfo | bsbv::kAckBit,
         ConsoleBody().text("pw").u32(0).u32(0x0A000105).u32(0).u32(1));
    feed(bsbv::kQuerySessionInfo | bsbv::kAckBit,
         ConsoleBody().text("pw").u32(0).u32(0x0A000106).u32(0).u32(2));
    feed(bsbv::kQuerySessionInfo | bsbv::kAckBit,
         ConsoleBody().text("pw").u32(0).u32(0x0A000107).u32(3).u32(0));  // refused: logged only
    EXPECT_EQ(viewer_.calls, (std::vector<std::string>{"10.0.1.5 pw view", "10.0.1.6 pw"}));
    // Each option is an element of its own, so the space in the password "p w" needs no quoting
    // and does not split the argument.
    EXPECT_EQ(ProgramViewerLauncher::viewer_arguments("10.0.1.5", "p w", true),
              (std::vector<std::string>{"-host=10.0.1.5", "-port=51818", "-password=p w", "-viewonly=yes"}));
}

// Processes whose parent is this test process (running or not yet reaped), from /proc.
std::vector<pid_t> own_children() {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        // A process can vanish between the listing and the read, and many entries of /proc are not
        // processes; both fail here and are passed over.
        if (!std::getline(in, stat)) continue;
        // The second field is the program name in parentheses and may itself contain spaces or
        // ')'. Parsing after the last ')' leaves the state and the parent id as the next two
        // fields.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == ::getpid()) children.push_back(std::stoi(entry.path().filename().string()));
    }
    return children;
}

// Reaping happens some time after a process ends, so the tests poll for it, up to 30 seconds,
// instead of checking once.
bool eventually(const std::function<bool()>& done) {
    return support::eventually(done, std::chrono::seconds(30));
}

// A viewer that ends by itself and one that is stopped are both reaped: no zombie is left
// behind, and neither counts as running any more.
TEST(ViewerLauncher, ended_and_stopped_viewers_are_reaped) {
    // The later checks count every child of the test process, so one left over from elsewhere
    // would spoil them.
    ASSERT_TRUE(own_children().empty());
    const std::string dir = ::testing::TempDir() + "viewer_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string lasting = dir + "/lasting.sh";
    // With exec the sleep takes over the shell's process id, so stopping that process leaves no
    // sleep behind. The temporary stream closes at the end of the statement, so the script is
    // complete before it is run. Sixty seconds outlast the 30-second poll, so a viewer that was
    // not stopped fails the test instead of ending in time.
    std::ofstream(lasting) << "#!/bin/sh\nexec sleep 60\n";
    std::filesystem::permissions(lasting, std::filesystem::perms::owner_all);

    // This program ignores its arguments and exits at once, which gives the viewer that ends by
    // itself.
    ProgramViewerLauncher launcher("/usr/bin/true");
    launcher.start_viewer("10.0.1.5", "pw", false);
    EXPECT_TRUE(eventually([] { return own_children().empty(); }));
    EXPECT_FALSE(launcher.running("10.0.1.5", false));

    launcher.set_program(lasting);
    launcher.start_viewer("10.0.1.6", "pw", true);
    EXPECT_TRUE(launcher.running("10.0.1.6", true));
    // Exactly one, because the first viewer was already reaped above.
    EXPECT_EQ(own_children().size(), 1u);
    EXPECT_TRUE(launcher.stop("10.0.1.6", true));
    EXPECT_FALSE(launcher.running("10.0.1.6", true));
    EXPECT_TRUE(eventually([] { return own_children().empty(); }));
    std::filesystem::remove_all(dir);
}

TEST_F(Dispatch, small_answers_and_pushes) {
    // This answer and the next two change the model without posting; the expected log starts with
    // the mount answer.
    feed(bsbv::kQuerySsnPortInfo | bsbv::kAckBit, ConsoleBody().u32(8811).text(""));
    EXPECT_EQ(model_.get_ssn_port(), 8811u);
    feed(bsbv::kQuerySpeedParamInfo | bsbv::kAckBit, ConsoleBody().u32(1).u32(1).u32(500).u32(2));
    EXPECT_EQ(model_.get_speed_param_value(1, 2), 500u);
    feed(bsbv::kQueryBarclientParamInfo | bsbv::kAckBit,
         ConsoleBody().u32(1).text("bc_start_game_menu_key").text("1"));
    std::string value;
    // Sent in lower case and found in upper case: parameter names are matched without regard to
    // case.
    EXPECT_TRUE(model_.get_barclient_param("BC_START_GAME_MENU_KEY", value));
    // Here a non-zero word 4 does not discard the answer; it is passed on as lparam, with the
    // server in wparam.
    feed(bsbv::kMountDiskInfor | bsbv::kAckBit, ConsoleBody().u32(0x0A000001), 3);
    feed(bsbv::kResetCacheDataInfo | bsbv::kAckBit, ConsoleBody().u32(4).u32(5));
    feed(bsbv::kNotifyP2pNatTest | bsbv::kAckBit, ConsoleBody().u32(2));
    feed(bsbv::kNotifyP2pNatTestEx | bsbv::kAckBit, ConsoleBody().u32(3));
    // A push, hence no ack bit. The address comes as text and is used as the number 0x0A000105,
    // both for the lookup and in the notification.
    feed(bsbv::kReportNetCardCurSpeed, ConsoleBody().u32(10).text("10.0.1.5").u32(0).u32(0).u32(20));
    pkt::bsbv::ReportNetCardCurSpeed speed;
    EXPECT_TRUE(model_.get_net_card_speed(0x0A000105, speed));
    feed(bsbv::kNotifyClientHardwareChange, ConsoleBody().u32(0).u32(0).text("001A2B3C4D5E"));
    feed(bsbv::kQueryProcessSafeInfo | bsbv::kAckBit, ConsoleBody().u32(1).text("a.exe").u32(2).u32(9));
    EXPECT_EQ(model_.get_process_safe_options(), 9u);
    EXPECT_EQ(notes_.notes, (std::vector<Note>{{25652, 0x0A000001, 3, ""},
                                               {25676, 4, 5, ""},
                                               {25616, 2, 0, ""},
                                               {25675, 3, 0, ""},
                                               {25630, 0x0A000105, 0, ""},
                                               {25643, 0, 0, "001A2B3C4D5E"},
                                               {25674, 0, 0, ""}}));
}

TEST_F(Dispatch, shortcut_list_rebuilds_the_store) {
    ConsoleBody body;
    body.u32(1).u32(5).u32(1).u32(5).text("g").u32(0).u32(2).u32(0).text("n").text("p").u32(20001).u32(1);
    feed(bsbv::kQueryDeskTopShortCutInfo | bsbv::kAckBit, body);
    ShortCutItem item;
    // The single record must be reachable in two ways, by its id 5 and through its group "g", so
    // rebuilding has to fill both views of the store.
    ASSERT_TRUE(model_.shortcut_store().get_item(5, item));
    EXPECT_EQ(item.shortcut_name, "n");
    DeskTopShortCutStore::GroupMap group;
    ASSERT_TRUE(model_.shortcut_store().get_group_items("g", group));
    EXPECT_EQ(group[5].shortcutgroup_pos, 1u);
    EXPECT_EQ(notes_.notes, (std::vector<Note>{{25650, 0, 0, ""}}));
}

}  // namespace
