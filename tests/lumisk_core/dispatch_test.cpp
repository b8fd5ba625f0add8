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
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "lumisk_core/log_capture.h"
#include "msg/Observer.h"
#include "msg/notify_ids.h"
#include "peers/console_standin.h"
#include "support/eventually.h"

namespace {

using namespace cy::bv;
using peers::ConsoleBody;
using peers::ConsoleStandin;

struct Note {
    uint32_t id;
    uint32_t wparam;
    int32_t lparam;
    std::string text;  // a string payload
    bool operator==(const Note&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Note& n) {
    return os << "{" << n.id << ", " << n.wparam << ", " << n.lparam << ", '" << n.text << "'}";
}

class RecordingNotifier : public cy::msg::Notifier {
public:
    std::function<void(uint32_t)> at_notify;  // runs when a notification is posted
    std::vector<Note> notes;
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
    bool send(const pkt::bsbv::PacketHead& packet) override {
        std::vector<char> bytes;
        EXPECT_TRUE(pkt::bsbv::PacketIo::write(packet, bytes));
        uint32_t word = 0;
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

class Dispatch : public ::testing::Test {
protected:
    void feed(uint32_t cmd, const ConsoleBody& body, uint32_t word4 = 0) {
        std::vector<char> bytes = ConsoleStandin::packet(cmd, body);
        std::memcpy(bytes.data() + 16, &word4, 4);
        std::shared_ptr<pkt::bsbv::PacketHead> packet;
        ASSERT_TRUE(pkt::bsbv::PacketIo::read(bytes.data(), static_cast<uint32_t>(bytes.size()), packet))
            << std::hex << cmd;
        helper_.on_packet(packet);
    }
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
    PktProcessHelper helper_{model_, progress_, notes_, sink_, viewer_};
};

// The package record, 18 fields in wire order.
ConsoleBody& pkg(ConsoleBody& b, uint32_t id, uint32_t type) {
    b.u32(id).text("游戏").u32(0).text("").u32(type).text("").text("").u32(3).u32(2).u32(0).u32(1024);
    b.u32(0).u32(0).u32(0).u32(0).text("").text("D:\\Games\\x").text("");
    return b;
}

// The client record, 25 fields in wire order.
ConsoleBody& client(ConsoleBody& b, const std::string& name, uint32_t ip, const std::string& group) {
    b.u32(0).u32(0).u32(0).u32(0).text(name).u32(ip).text("001A2B3C4D5E").u32(0xFFFFFF00).u32(0).u32(0).u32(0);
    b.u32(0x0A000001).u32(0x0A000002).u32(1).u32(301u << 16 | 1).u32(0).u32(0).u32(0).u32(1).u32(0).text(group);
    b.u32(0).u32(0).u32(0).u32(0).u32(0);
    return b;
}

ConsoleBody& server(ConsoleBody& b, const std::string& ip, uint32_t role) {
    b.text(ip).text("host").u32(0).u32(role).u32(2).u32(0).u32(0).u32(0).text("D:E").text("W").text("V");
    b.text("1.0").text("1.0").u32(7);
    return b;
}

TEST_F(Dispatch, ignores_ids_outside_the_table) {
    feed(0x80000003, ConsoleBody().u32(0));                                  // keep-alive answer
    feed(0x80010028, ConsoleBody().u32(1).text("x"));                        // cancel-mount answer
    feed(0x00000001, ConsoleBody().text("1.1.1").text(""));                  // a request
    EXPECT_TRUE(notes_.notes.empty());
    EXPECT_TRUE(sink_.sent.empty());
}

TEST_F(Dispatch, pushed_package_and_client) {
    notes_.at_notify = [&](uint32_t id) {
        pkt::bsbv::PkgInfoItem p;
        if (id == cy::msg::kNotifyPkgChanged) {
            EXPECT_TRUE(model_.get_pkg_info(20001, p));  // stored first
        }
    };
    ConsoleBody b;
    feed(0x14, pkg(b, 20001, 1));
    pkt::bsbv::PkgInfoItem stored;
    ASSERT_TRUE(model_.get_pkg_info(20001, stored));
    EXPECT_EQ(stored.pkg_down_path, "D:\\Games\\x");
    ConsoleBody c;
    feed(0x10002, client(c, "pc1", 0x0A000105, "g"));
    pkt::bsbv::ClientInfor pc;
    ASSERT_TRUE(model_.get_client("pc1", pc));
    EXPECT_EQ(pc.client_ip, 0x0A000105u);
    EXPECT_EQ(notes_.notes, (std::vector<Note>{{25610, 20001, 0, ""}, {25614, 0, 0, ""}}));
}

// Groups, then the client list, then the client hardware: each answer asks for the next.
TEST_F(Dispatch, groups_clients_and_hardware_unfold) {
    feed(0x80000011, ConsoleBody().u32(2).text("g1").text("g2"));
    EXPECT_EQ(sent_ids(), std::vector<uint32_t>{0x10001});
    ConsoleBody list;
    list.u32(2);
    client(list, "a", 1, "g1");
    client(list, "b", 2, "g2");
    feed(0x80010001, list);
    EXPECT_EQ(sent_ids(), (std::vector<uint32_t>{0x10001, 0x11004}));
    feed(0x80011004, ConsoleBody().u32(1).u32(0).u32(0).text("00-1A-2B-3C-4D-5E"));
    pkt::bsbv::ClientHardwareItem hw;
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
    auto record = [](ConsoleBody& b, uint32_t id, uint32_t state) {
        b.u32(id).u32(state).text(state == 6 ? "磁盘满" : "");
        for (int i = 0; i < 12; ++i) b.u32(i == 1 ? 100 : (i == 2 ? 30 : 0));
    };
    ConsoleBody own;
    own.u32(0).u32(0).u32(3);
    record(own, 1, 4);
    record(own, 2, 5);
    record(own, 3, 6);
    feed(0x8000000C, own);
    ConsoleBody sync;
    sync.u32(0x0A000002).u32(1).u32(1);
    record(sync, 7, 5);
    feed(0x8000000C, sync);
    std::map<uint32_t, PkgProgressInfo> downloads;
    progress_.get_download_progress_map(downloads);
    EXPECT_EQ(downloads.size(), 3u);
    EXPECT_EQ(downloads[1].blocks_total, 100u);
    EXPECT_EQ(downloads[3].reason, "磁盘满");
    uint32_t state = 0;
    EXPECT_TRUE(progress_.get_sync_state(0x0A000002, 7, state));
    EXPECT_EQ(notes_.notes, (std::vector<Note>{{25608, 0, 0, ""},
                                               {25609, 2, 0, ""},
                                               {25609, 3, 0, ""},
                                               {25608, 0x0A000002, 1, ""},
                                               {25609, 7, 0x0A000002, ""}}));
}

TEST_F(Dispatch, menu_links_are_deduplicated) {
    feed(0x8000001F, ConsoleBody().u32(4).u32(1).u32(7).u32(1).u32(7).u32(1).u32(9).u32(2).u32(7).u32(0));
    std::vector<uint32_t> ids;
    ASSERT_TRUE(model_.get_menu_assoc_pkg_ids(1, ids));
    EXPECT_EQ(ids, (std::vector<uint32_t>{7, 9}));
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
    feed(0x80010011, body);
    const std::vector<std::pair<uint32_t, uint32_t>> first = {
        {0x10030, 0x0A000001}, {0x10030, 0xFFFFFFFF}, {0x10031, 0x0A000001}, {0x10031, 0xFFFFFFFF},
        {0x10032, 0x0A000001}, {0x10032, 0xFFFFFFFF}, {0x10012, 0x0A000001}, {0x10012, 0xFFFFFFFF},
        {0x10019, 0x0A000001}, {0x10019, 0xFFFFFFFF}, {0x1003B, 0}};
    EXPECT_EQ(sink_.sent, first);
    EXPECT_FALSE(helper_.first_diskless_list());
    sink_.sent.clear();
    feed(0x80010011, body);
    EXPECT_EQ(sink_.sent.size(), 8u);
    std::vector<GameDiskPair> pairs;
    EXPECT_TRUE(model_.get_server_pkg_disks(0x0A000001, pairs));
    EXPECT_EQ(notes_.notes, (std::vector<Note>{{25621, 0, 0, ""}, {25621, 0, 0, ""}}));
}

// Images, nodes and snapshots; then the group list is asked for.
TEST_F(Dispatch, image_answer_and_image_record) {
    ConsoleBody body;
    body.u32(0x0A000001).u32(1);                                     // list word, one image
    body.u32(301).text("Win10").u32(5).u32(6).text("desc").u32(1);   // image, one node
    body.u32(2).u32(9).u32(1);                                       // node 2, selected 9, one snapshot
    body.u32(0).u32(1).u32(9).text("s9").u32(1).text("note").u16(2024).u16(1).u16(2).u16(3).u16(4).u16(5);
    feed(0x8001000B, body);
    SnapshotInfo snap;
    ASSERT_TRUE(model_.get_snapshot(make_disk_key(301, 9), snap));
    EXPECT_EQ(snap.selected, 1u);
    EXPECT_EQ(snap.time[0], 2024);
    EXPECT_EQ(sent_ids(), std::vector<uint32_t>{0x11});
    feed(0x8001000C, ConsoleBody().u32(302).text("new").text("d").u32(8).u32(0x0A000001));
    ImageInfo image;
    ASSERT_TRUE(model_.get_image(302, image));
    EXPECT_EQ(image, (ImageInfo{0x0A000001, 302, 0, 8, "new", "d"}));
    EXPECT_EQ(notes_.notes,
              (std::vector<Note>{{25617, 0, 0, ""}, {25619, 0, 0, ""}, {25620, 0, 0, ""}, {25617, 0, 0, ""}}));
}

struct ErrorCase {
    uint32_t answer;
    uint32_t notify;
};

// The twelve error answers: the text as payload (none when empty), the code in lparam.
TEST_F(Dispatch, error_code_family) {
    const ErrorCase cases[] = {{0x80010008, 25655}, {0x80010009, 25656}, {0x8001000D, 25658}, {0x8001000E, 25659},
                               {0x8001000F, 25666}, {0x80010010, 25665}, {0x80010022, 25660}, {0x80010023, 25663},
                               {0x80010024, 25661}, {0x80010025, 25667}, {0x80010026, 25664}, {0x80010027, 25662}};
    for (const ErrorCase& c : cases) {
        notes_.notes.clear();
        notes_.payloads.clear();
        feed(c.answer, ConsoleBody().u32(4).text("失败"));
        ASSERT_EQ(notes_.notes, (std::vector<Note>{{c.notify, 0, 4, "失败"}})) << std::hex << c.answer;
        feed(c.answer, ConsoleBody().u32(0).text(""));
        ASSERT_EQ(notes_.notes.size(), 2u);
        EXPECT_EQ(notes_.payloads[1], nullptr);
    }
}

// Refusals carried in head word 4 (the body's code 0, its text empty) are shown as failures
// with a text of their own; a body code keeps its own text; word 4 = 0 is success.
TEST_F(Dispatch, refusals_in_head_word_4) {
    const struct {
        uint32_t answer;
        uint32_t notify;
        const char* text;
    } cases[] = {{0x80010008, 25655, "设置超级管理员失败！"},
                 {0x80010009, 25656, "取消超级管理员失败！"},
                 {0x8001000D, 25658, "删除镜像失败！"},
                 {0x8001000F, 25666, "删除还原点失败！"}};
    for (const auto& c : cases) {
        notes_.notes.clear();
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
    lumisk_test::LogCapture log;
    feed(0x8001000C, ConsoleBody().u32(0).text("").text("").u32(0).u32(0), 1);
    feed(0x80010030, ConsoleBody().u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).text(""), 1);
    feed(0x80010031, ConsoleBody().u32(0).u32(0), 1);
    feed(0x80010032, ConsoleBody().u32(0).u32(0), 1);
    feed(0x80010012, ConsoleBody().u32(0).u32(0), 1);
    ImageInfo image;
    EXPECT_FALSE(model_.get_image(0, image));
    pkt::bsbv::HardwareMonitorInfor monitor;
    EXPECT_FALSE(model_.get_hardware_monitor(0, monitor));
    EXPECT_TRUE(notes_.notes.empty());
    ustd::log::flush();
    EXPECT_EQ(log.text().find("[Warning]"), std::string::npos) << log.text();
    feed(0x80010012, ConsoleBody().u32(0).u32(0), 2);
    ustd::log::flush();
    EXPECT_NE(log.text().find("|[Warning]|[Dispatch/PktProcessHelper.cpp:"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("answer 0x80010012 reports failure 2"), std::string::npos) << log.text();
    EXPECT_TRUE(notes_.notes.empty());
}

// Values per diskless server, keyed by the body's server word.
TEST_F(Dispatch, per_server_answers) {
    feed(0x80010030, ConsoleBody().u32(0x0A000001).u32(5).u32(6).u32(7).u32(8).u32(9).u32(10).text("t"));
    feed(0x80010031,
         ConsoleBody().u32(0x0A000001).u32(1).text("r").text("s").u32(2).u32(3).u32(0x0A000009).text("").text("").text(""));
    feed(0x80010032, ConsoleBody().u32(1).u32(90).u32(512).u32(0).u32(0x0A000001));
    feed(0x80010012, ConsoleBody().u32(0x0A000001).u32(1).text("E:").u32(0).u32(100).u32(0).u32(50).u32(0).u32(0)
                         .text("").text("").text(""),
         0);
    feed(0x8001003B, ConsoleBody().u32(2).u32(0x0A000001).u32(1).u32('E').text("").u32(0x0A000002).u32(0).text(""));
    pkt::bsbv::HardwareMonitorInfor monitor;
    EXPECT_TRUE(model_.get_hardware_monitor(0x0A000001, monitor));
    uint32_t a = 0, b = 0;
    EXPECT_TRUE(model_.get_net_card_counts(0x0A000001, a, b));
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
    feed(0x80000023, ConsoleBody().text("pw").u32(0).u32(0x0A000105).u32(0).u32(1));
    feed(0x80000023, ConsoleBody().text("pw").u32(0).u32(0x0A000106).u32(0).u32(2));
    feed(0x80000023, ConsoleBody().text("pw").u32(0).u32(0x0A000107).u32(3).u32(0));  // refused: logged only
    EXPECT_EQ(viewer_.calls, (std::vector<std::string>{"10.0.1.5 pw view", "10.0.1.6 pw"}));
    EXPECT_EQ(ProgramViewerLauncher::viewer_arguments("10.0.1.5", "p w", true),
              (std::vector<std::string>{"-host=10.0.1.5", "-port=51818", "-password=p w", "-viewonly=yes"}));
}

// Processes whose parent is this test process (running or not yet reaped), from /proc.
std::vector<pid_t> own_children() {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == ::getpid()) children.push_back(std::stoi(entry.path().filename().string()));
    }
    return children;
}

bool eventually(const std::function<bool()>& done) {
    return support::eventually(done, std::chrono::seconds(30));
}

// A viewer that ends by itself and one that is stopped are both reaped: no zombie is left
// behind, and neither counts as running any more.
TEST(ViewerLauncher, ended_and_stopped_viewers_are_reaped) {
    ASSERT_TRUE(own_children().empty());
    const std::string dir = ::testing::TempDir() + "viewer_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string lasting = dir + "/lasting.sh";
    std::ofstream(lasting) << "#!/bin/sh\nexec sleep 60\n";
    std::filesystem::permissions(lasting, std::filesystem::perms::owner_all);

    ProgramViewerLauncher launcher("/usr/bin/true");
    launcher.start_viewer("10.0.1.5", "pw", false);
    EXPECT_TRUE(eventually([] { return own_children().empty(); }));
    EXPECT_FALSE(launcher.running("10.0.1.5", false));

    launcher.set_program(lasting);
    launcher.start_viewer("10.0.1.6", "pw", true);
    EXPECT_TRUE(launcher.running("10.0.1.6", true));
    EXPECT_EQ(own_children().size(), 1u);
    EXPECT_TRUE(launcher.stop("10.0.1.6", true));
    EXPECT_FALSE(launcher.running("10.0.1.6", true));
    EXPECT_TRUE(eventually([] { return own_children().empty(); }));
    std::filesystem::remove_all(dir);
}

TEST_F(Dispatch, small_answers_and_pushes) {
    feed(0x80000026, ConsoleBody().u32(8811).text(""));
    EXPECT_EQ(model_.get_ssn_port(), 8811u);
    feed(0x8000001A, ConsoleBody().u32(1).u32(1).u32(500).u32(2));
    EXPECT_EQ(model_.get_speed_param_value(1, 2), 500u);
    feed(0x8000001B, ConsoleBody().u32(1).text("bc_start_game_menu_key").text("1"));
    std::string value;
    EXPECT_TRUE(model_.get_barclient_param("BC_START_GAME_MENU_KEY", value));
    feed(0x80010029, ConsoleBody().u32(0x0A000001), 3);
    feed(0x80011007, ConsoleBody().u32(4).u32(5));
    feed(0x80000015, ConsoleBody().u32(2));
    feed(0x80000025, ConsoleBody().u32(3));
    feed(0x00011003, ConsoleBody().u32(10).text("10.0.1.5").u32(0).u32(0).u32(20));
    pkt::bsbv::ReportNetCardCurSpeed speed;
    EXPECT_TRUE(model_.get_net_card_speed(0x0A000105, speed));
    feed(0x00011005, ConsoleBody().u32(0).u32(0).text("001A2B3C4D5E"));
    feed(0x80010041, ConsoleBody().u32(1).text("a.exe").u32(2).u32(9));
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
    feed(0x80000020, body);
    ShortCutItem item;
    ASSERT_TRUE(model_.shortcut_store().get_item(5, item));
    EXPECT_EQ(item.shortcut_name, "n");
    DeskTopShortCutStore::GroupMap group;
    ASSERT_TRUE(model_.shortcut_store().get_group_items("g", group));
    EXPECT_EQ(group[5].shortcutgroup_pos, 1u);
    EXPECT_EQ(notes_.notes, (std::vector<Note>{{25650, 0, 0, ""}}));
}

}  // namespace
