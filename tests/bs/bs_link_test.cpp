// The server-to-server listener over loopback with a stand-in secondary server connecting from
// 127.0.0.2: log-in and its refusals, every query answer against bytes built from the fixture
// database as sqlite3 reads it, the package index answer, reports relayed to the consoles with
// the secondary's address in the right word, broadcasts, the idle and log-in time-outs on a
// driven clock, and the path conversion over drive pairs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "bs/BarServerList.h"
#include "bs/BsClientMgr.h"
#include "bs2bs/bs2bs_packet_io.h"
#include "clients/client_manager.h"
#include "dbcache/dbcache_pkg_fixture.h"
#include "lumisk_core/log_capture.h"
#include "peers/secondary_server_standin.h"
#include "pkgidx/pkg_idx_builder.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "support/eventually.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace {

using peers::Bs2bsBody;
using peers::Bs2bsReader;
using peers::SecondaryServerStandin;
namespace bs2bs = pkt::bs2bs;
namespace v = pkt::bsbv;

constexpr uint32_t kMain = 0x7F000001;       // 127.0.0.1
constexpr uint32_t kSecondary = 0x7F000002;  // 127.0.0.2

using support::eventually;

std::vector<std::vector<std::string>> split_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        size_t start = 0;
        for (;;) {
            const size_t bar = line.find('|', start);
            cells.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

uint32_t num(const std::string& text) { return static_cast<uint32_t>(std::stoul(text.empty() ? "0" : text)); }

class BsLink : public dbcache_test::CacheFixture {
protected:
    support::ClockScope clock_scope_;  // the system clock before and after each test
    static void SetUpTestSuite() { ASSERT_TRUE(ustd::net::asio::tcp_init()); }

    void SetUp() override {
        CacheFixture::SetUp();
        load_cache();  // makes the tables of an empty database
        const std::string out = query(
            "insert into bar_base_info values('77', 'Bar Seven', '0571-1234', 'Alliance', 3, 2, 1, 0);"
            "delete from bar_param_info;"
            "insert into bar_param_info values('down_load_speed','100'),('up_load_speed','50'),('sync_speed','40'),"
            "('net_type','1'),('p2p_enable','1'),('p2p_nat_type','2'),('bc_show_type','3'),('bv_remote_login','1'),"
            "('down_task_count','4'),('sync_task_count','5'),('universal_disk_enable','1'),"
            "('universal_disk_path','U:\\uni'),('game_path','D:\\Games'),('user_local_password','loc'),"
            "('ds_admin_pwd','adm'),('user_password','70617373'),('user_name','bar7'),('sync_enable','1');"
            "insert into pkg_info values(1001, 'Game A', 0, 1, 1, 'a.exe', 'a.exe', '-x', 7, 7, 0, 0, 11, 2048, 3, 9,"
            " 0, 'src', 'alias', '', 11, 0, 0, 1, 'D:\\Games\\A', 0);"
            "insert into pkg_info values(1002, 'Game B', 0, 1, 1, 'b.exe', 'b.exe', '', 8, 0, 0, 0, 12, 10, 0, 0,"
            " 0, '', '', '', 12, 0, 0, 0, '', 0);"
            "insert into menu_info values(5, 'Menu', 0, 1, 1, '', 33, '');"
            "insert into menu_assoc_pkg_id_info values(5, 1001),(5, 1002);"
            "insert into down_speed_info values(0, 10, 20),(1, 30, 40),(2, 50, 60);"
            "insert into cs_group_info values('G1'),('G2');"
            "insert into pkg_down_attribute_info values(1001, 1, 2);"
            "insert into auto_run_task_info values(1, 'run', 1, 0, 'C:\\a.exe', '', '', 1),"
            "(2, 'fetch', 2, 5, 'D:\\boot\\t.bat', 'C:\\t.bat', 'p', 1),(3, 'odd', 3, 0, '', '', '', 1);"
            "insert into auto_run_task_group values(2, 'G1');");
        ASSERT_EQ(out, "") << out;
        load_cache();
        std::filesystem::create_directories(dir_.file("drives/D/boot"));
        dir_.write("drives/D/boot/t.bat", "echo boot");
        drives_ = std::make_unique<platform::DriveMap>(dir_.path(), dir_.file("orvandel.ini"));

        cybs::bs::BarServerInfo local;
        local.ip = kMain;
        local.is_local = true;
        local.type = 1;
        servers_.set_server_info(local);

        cybs::bs::BsLinkContext ctx;
        ctx.cache = cache_.get();
        ctx.servers = &servers_;
        ctx.registry = &registry_;
        ctx.drives = drives_.get();
        ctx.local_server_ip = [] { return kMain; };
        ctx.block_server_port = [] { return uint16_t{9802}; };
        ctx.downloading = [this](uint32_t pkg_id) {
            std::lock_guard<std::mutex> lock(mutex_);
            return downloading_.count(pkg_id) != 0;
        };
        ctx.to_consoles = [this](const v::PacketHead& packet) {
            relay_gate_.pass();
            std::vector<char> bytes;
            ASSERT_TRUE(v::PacketIo::write(packet, bytes));
            std::shared_ptr<v::PacketHead> copy;
            ASSERT_TRUE(v::PacketIo::read(bytes.data(), static_cast<uint32_t>(bytes.size()), copy));
            std::lock_guard<std::mutex> lock(mutex_);
            consoles_.push_back(copy);
        };
        mgr_ = std::make_unique<cybs::bs::BsClientMgr>(ctx);
        mgr_->set_peer_check([](const std::string& ip) { return ip == "127.0.0.1" || ip == "127.0.0.2"; });
        ASSERT_TRUE(mgr_->start("127.0.0.1", 0));
    }

    void TearDown() override {
        relay_gate_.open();
        mgr_.reset();
        CacheFixture::TearDown();
    }

    void login(SecondaryServerStandin& peer, uint32_t address = kSecondary) {
        ASSERT_TRUE(peer.connect(mgr_->port(), "127.0.0.2"));
        ASSERT_TRUE(peer.login(address));
        std::vector<char> ack;
        ASSERT_TRUE(peer.read_packet(ack));
        ASSERT_EQ(SecondaryServerStandin::cmd_of(ack), bs2bs::kLogin | bs2bs::kAckBit);
        EXPECT_EQ(SecondaryServerStandin::body_of(ack), Bs2bsBody().u32(0).bytes());
        ASSERT_TRUE(eventually([&] { return mgr_->has_client(address); }));
    }

    std::vector<char> ask(SecondaryServerStandin& peer, uint32_t cmd, const Bs2bsBody& body = Bs2bsBody()) {
        EXPECT_TRUE(peer.send_packet(cmd, body));
        std::vector<char> answer;
        EXPECT_TRUE(peer.read_until(cmd | bs2bs::kAckBit, answer)) << std::hex << cmd;
        return SecondaryServerStandin::body_of(answer);
    }

    // The first console packet with this id, waiting for it.
    template <class P>
    std::shared_ptr<P> console_packet() {
        std::shared_ptr<P> found;
        eventually([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& p : consoles_) {
                if (p->cmd_id == P::kId) {
                    found = std::static_pointer_cast<P>(p);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<std::vector<std::string>> rows(const std::string& sql) { return split_rows(query(sql)); }

    // Once armed, holds the manager's worker inside its next relay to the consoles until opened,
    // so that a link's close waits behind it while its session stays.
    class RelayGate {
    public:
        void arm() {
            std::lock_guard<std::mutex> lock(mutex_);
            armed_ = true;
        }
        void pass() {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!armed_) return;
            inside_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return opened_; });
        }
        bool wait_inside() {
            std::unique_lock<std::mutex> lock(mutex_);
            return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return inside_; });
        }
        void open() {
            std::lock_guard<std::mutex> lock(mutex_);
            opened_ = true;
            cv_.notify_all();
        }

    private:
        std::mutex mutex_;
        std::condition_variable cv_;
        bool armed_ = false;   // guarded by mutex_
        bool inside_ = false;  // guarded by mutex_
        bool opened_ = false;  // guarded by mutex_
    };

    RelayGate relay_gate_;
    cybs::bs::BarServerList servers_;
    ClientManager registry_;
    std::unique_ptr<platform::DriveMap> drives_;
    std::unique_ptr<cybs::bs::BsClientMgr> mgr_;
    std::mutex mutex_;
    std::set<uint32_t> downloading_;                      // guarded by mutex_
    std::vector<std::shared_ptr<v::PacketHead>> consoles_;  // guarded by mutex_
};

TEST_F(BsLink, answers_equal_the_fixture_database) {
    SecondaryServerStandin peer;
    login(peer);
    EXPECT_EQ(ask(peer, bs2bs::kKeepAlive), Bs2bsBody().u32(0).bytes());

    const auto base = rows("select bar_id, bar_name, bar_alliance_name, bar_alliance_telenum, bar_province_id,"
                           " bar_city_id, bar_league_id from bar_base_info");
    ASSERT_EQ(base.size(), 1u);
    const auto& b = base[0];
    EXPECT_EQ(ask(peer, bs2bs::kUserInfo), Bs2bsBody()
                                   .u32(num(b[0])).text(b[1]).u32(0).u32(0).text(b[2]).text(b[3])
                                   .u32(num(b[4])).u32(num(b[5])).u32(num(b[6])).bytes());

    Bs2bsBody param;
    for (const char* key : {"down_load_speed", "up_load_speed", "sync_speed", "net_type", "p2p_enable",
                            "p2p_nat_type", "bc_show_type", "bv_remote_login", "down_task_count", "sync_task_count",
                            "universal_disk_enable"}) {
        param.u32(num(rows(std::string("select value from bar_param_info where key='") + key + "'").at(0).at(0)));
    }
    for (const char* key : {"universal_disk_path", "game_path", "user_local_password", "ds_admin_pwd",
                            "user_password", "user_name"}) {
        param.text(rows(std::string("select value from bar_param_info where key='") + key + "'").at(0).at(0));
    }
    param.u32(num(rows("select value from bar_param_info where key='sync_enable'").at(0).at(0)));
    EXPECT_EQ(ask(peer, bs2bs::kBarParamInfo), param.bytes());

    const auto pkgs = rows("select pkg_id, pkg_name, pkg_type, pkg_run_param, pkg_specialtype, pkg_run_exe,"
                           " pkg_main_exe, pkg_idc_version, pkg_local_version, pkg_option_time, pkg_size,"
                           " pkg_globaldp, pkg_localdp, pkg_assoc_id, pkg_down_status, pkg_alias, pkg_down_path,"
                           " pkg_source from pkg_info order by pkg_id");
    Bs2bsBody pkg_body;
    pkg_body.u32(static_cast<uint32_t>(pkgs.size()));
    for (const auto& r : pkgs) {
        pkg_body.u32(num(r[0])).text(r[1]).u32(num(r[2])).text(r[3]).u32(num(r[4])).text(r[5]).text(r[6]);
        for (int i = 7; i <= 14; ++i) pkg_body.u32(num(r[static_cast<size_t>(i)]));
        pkg_body.text(r[15]).text(r[16]).text(r[17]);
    }
    EXPECT_EQ(ask(peer, bs2bs::kPkgInfo), pkg_body.bytes());

    const auto pairs = rows("select menu_id, pkg_id from menu_assoc_pkg_id_info order by pkg_id");
    Bs2bsBody assoc;
    assoc.u32(static_cast<uint32_t>(pairs.size()));
    for (const auto& r : pairs) assoc.u32(num(r[0])).u32(num(r[1]));
    assoc.u32(0);
    EXPECT_EQ(ask(peer, bs2bs::kMenuAssocPkgIdInfo), assoc.bytes());

    const auto groups = rows("select group_name from cs_group_info");
    Bs2bsBody group_body;
    group_body.u32(static_cast<uint32_t>(groups.size()));
    for (const auto& r : groups) group_body.text(r[0]);
    EXPECT_EQ(ask(peer, bs2bs::kQueryGroupList), group_body.bytes());

    // Group 0 the rows of type 0, group 1 those of the other types; each pair (down, up).
    const auto speed0 = rows("select down_speed, up_speed from down_speed_info where type = 0");
    const auto speed1 = rows("select down_speed, up_speed from down_speed_info where type <> 0");
    Bs2bsBody speed;
    speed.u32(2).u32(0).u32(static_cast<uint32_t>(speed0.size()));
    for (const auto& r : speed0) speed.u32(num(r[0])).u32(num(r[1]));
    speed.u32(1).u32(static_cast<uint32_t>(speed1.size()));
    for (const auto& r : speed1) speed.u32(num(r[0])).u32(num(r[1]));
    speed.u32(0);
    EXPECT_EQ(ask(peer, bs2bs::kQuerySpeedSet), speed.bytes());

    // Type 1 without content, type 2 with the file read through the drive map, type 3 left out.
    Bs2bsBody tasks;
    tasks.u32(2);
    tasks.u32(1).text("run").u32(1).u32(0).u32(0).text("C:\\a.exe").text("").text("").u32(1).text("").text("");
    tasks.u32(2).text("fetch").u32(2).u32(1).text("G1").u32(5).text("D:\\boot\\t.bat").text("C:\\t.bat").text("p")
        .u32(1).text("echo boot").text("bat");
    EXPECT_EQ(ask(peer, bs2bs::kQueryAutoRunTaskInfo), tasks.bytes());
}

// The client list: a 16-byte MAC (twelve upper-case digits and four zero bytes), the disk ids up
// to the first empty slot, and the start-up system id taken from the first disk id when none is
// chosen and the client's agent is connected; fields in their wire order.
TEST_F(BsLink, client_list_answer) {
    cs::ClientInfo a;
    a.client_ip = 0x0A000001;
    a.set_name("pc01");
    a.client_mac = cs::ClientMac::from_text("aa-bb-cc-dd-ee-0f");
    a.client_mask = 0xFFFFFF00;
    a.client_gate_way = 0x0A0000FE;
    a.client_dns1 = 8;
    a.client_dns2 = 9;
    a.client_write_mem = 512;
    a.client_write_speed = 3;
    a.client_resolution = 4;
    a.client_rate_color = 32;
    a.client_type = 1;
    a.client_server_id = 6;
    a.client_more_write = 1;
    a.client_state = 0;
    a.online_status = 1;
    a.client_group_name = "G1";
    a.disks = {cs::DiskSlot{2, 5}, cs::DiskSlot{3, 1}, cs::DiskSlot{0, 7}, cs::DiskSlot{4, 4}};
    a.net_card_speed = 1000;
    a.client_cache_mb = 256;
    a.client_hot_backup = 1;
    a.ds_server_ip = 0x0A000010;
    a.gs_server_ip = 0x0A000011;
    cs::ClientInfo b;
    b.client_ip = 0x0A000002;
    b.set_name("pc02");
    b.client_mac = cs::ClientMac::from_text("000000000001");
    b.client_startup_system_id = 9;
    b.disks = {cs::DiskSlot{4, 0}};
    registry_.save_client_infor(a);
    registry_.save_client_infor(b);
    SecondaryServerStandin peer;
    login(peer);

    Bs2bsBody expected;
    expected.u32(2);
    // state, dns1, dns2, gateway, name, address, MAC, mask, more-write, colour depth, resolution,
    // server id, disk ids, client type, write memory, write speed, start-up flag, start-up system
    // id, group, network-card speed, cache size, hot backup, disk server, game server.
    expected.u32(0).u32(8).u32(9).u32(0x0A0000FE).text("pc01").u32(0x0A000001)
        .text(std::string("AABBCCDDEE0F") + std::string(4, '\0')).u32(0xFFFFFF00).u32(1).u32(32).u32(4).u32(6)
        .u32(2).u32(2 * 65536 + 5).u32(3 * 65536 + 1).u32(1).u32(512).u32(3).u32(1).u32(2 * 65536 + 5).text("G1")
        .u32(1000).u32(256).u32(1).u32(0x0A000010).u32(0x0A000011);
    expected.u32(0).u32(0).u32(0).u32(0).text("pc02").u32(0x0A000002)
        .text(std::string("000000000001") + std::string(4, '\0')).u32(0).u32(0).u32(0).u32(0).u32(0)
        .u32(1).u32(4 * 65536).u32(0).u32(0).u32(0).u32(0).u32(9).text("").u32(0).u32(0).u32(0).u32(0).u32(0);
    EXPECT_EQ(ask(peer, bs2bs::kQueryClientInfo), expected.bytes());
}

// The menu answer carries each menu's image bytes as the cache holds them and ends with a u32 0;
// the mini-menu answer its images and the data stamp of kind 6; a shortcut whose icon cannot be
// read (type 1 without an icon file, an unknown type) is still sent, with its own group entries in
// row order and empty icon bytes.
TEST_F(BsLink, menu_mini_menu_and_shortcut_answers) {
    cy::dbdatacache::MenuInfo menu;
    menu.menu_id = 7;
    menu.menu_name = "Hot";
    menu.menu_order = 2;
    menu.menu_open_type = 1;
    menu.menu_run_param = "-r";
    menu.menu_opt_time = 99;
    menu.menu_image = "PNGDATA";
    menu.menu_image_type = "png";
    ASSERT_TRUE(cache_->set_menu_info({menu}));
    ASSERT_TRUE(cache_->set_mini_menu_info({cy::dbdatacache::MiniMenuInfo{3, 1, 44, "-m", "GIF", "gif", 55}}));
    cache_->set_data_time_info(6, 1234, true);
    ASSERT_TRUE(cache_->set_desktop_shutcut_info(
        {cy::dbdatacache::DeskTopShortCutInfo{12, 1, 0, "S", "p", 2, 0}, cy::dbdatacache::DeskTopShortCutInfo{13, 9, 0, "T", "", 0, 5}}));
    ASSERT_TRUE(cache_->set_desktop_shutcutandgroup_info(
        {{12, "Grp", 3}, {13, "Other", 1}, {12, "Grp2", 4}}));
    SecondaryServerStandin peer;
    login(peer);

    EXPECT_EQ(ask(peer, bs2bs::kMenuInfo),
              Bs2bsBody().u32(1).u32(7).text("Hot").u32(2).u32(1).text("-r").text("png").text("PNGDATA").u32(99).u32(0)
                  .bytes());
    EXPECT_EQ(ask(peer, bs2bs::kMiniMenuInfo),
              Bs2bsBody().u32(1).u32(3).u32(1).u32(44).text("-m").text("GIF").text("gif").u32(55).u32(1234).bytes());
    // Per shortcut: id, group entries (id, name, position), type, sub-type, name, parameter,
    // application type, application id, icon.
    EXPECT_EQ(ask(peer, bs2bs::kQueryDeskTopShortCutInfo), Bs2bsBody()
                                   .u32(2)
                                   .u32(12).u32(2).u32(12).text("Grp").u32(3).u32(12).text("Grp2").u32(4)
                                   .u32(1).u32(0).text("S").text("p").u32(2).u32(0).text("")
                                   .u32(13).u32(1).u32(13).text("Other").u32(1)
                                   .u32(9).u32(0).text("T").text("").u32(0).u32(5).text("")
                                   .bytes());
}

// The one download source every answer names: this server's address and its block server's port.
std::vector<char> main_source() {
    Bs2bsBody b;
    b.u32(1);
    std::vector<char> bytes = b.bytes();
    bytes.push_back(0);                              // u8
    const Bs2bsBody address = Bs2bsBody().text("").u32(kMain);
    bytes.insert(bytes.end(), address.bytes().begin(), address.bytes().end());
    bytes.push_back(static_cast<char>(9802 >> 8));   // u16 port
    bytes.push_back(static_cast<char>(9802 & 0xFF));
    bytes.push_back(0);                              // u8
    const Bs2bsBody rest = Bs2bsBody().u32(0).u32(0).u32(0).u32(0).u32(0);
    bytes.insert(bytes.end(), rest.bytes().begin(), rest.bytes().end());
    return bytes;
}

TEST_F(BsLink, package_index_answer) {
    pkt::pkgidx::PkgIdxHead head;
    head.package_id = 1001;
    head.version = 7;
    pkt::pkgidx::append_folder_entry(head, "A\\data");
    std::filesystem::create_directories(dir_.file("drives/D/Games/A"));
    ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(dir_.file("drives/D/Games/A/cyqndspkg.idx"), head));
    const std::string file = dbcache_test::read_file(dir_.file("drives/D/Games/A/cyqndspkg.idx"));

    SecondaryServerStandin peer;
    login(peer);
    std::vector<char> ok = Bs2bsBody().u32(0).bytes();
    ok.insert(ok.end(), file.begin(), file.end());
    const std::vector<char> source = main_source();
    ok.insert(ok.end(), source.begin(), source.end());
    EXPECT_EQ(ask(peer, bs2bs::kQueryPkgDownInfo, Bs2bsBody().u32(1001).u32(7).u32(0)), ok);

    // Refused: an unknown package, one without a folder, and one that is downloading even though
    // its index exists: result 1, an index record holding only the package id, the same source.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        downloading_.insert(1001);
    }
    for (uint32_t pkg_id : {4242u, 1002u, 1001u}) {
        const std::vector<char> body = ask(peer, bs2bs::kQueryPkgDownInfo,
                                                 Bs2bsBody().u32(pkg_id).u32(7).u32(0));
        ASSERT_GE(body.size(), 8 + source.size());
        EXPECT_EQ(std::vector<char>(body.begin(), body.begin() + 8), Bs2bsBody().u32(1).u32(pkg_id).bytes()) << pkg_id;
        EXPECT_EQ(std::vector<char>(body.end() - static_cast<std::ptrdiff_t>(source.size()), body.end()), source);
    }
}

TEST_F(BsLink, refused_peers_and_requests_get_no_answer) {
    // A peer outside the allow-list is closed at once.
    {
        SecondaryServerStandin outsider;
        ASSERT_TRUE(outsider.connect(mgr_->port(), "127.0.0.3"));
        outsider.login(0x7F000003);
        EXPECT_TRUE(outsider.wait_closed());
    }
    // A Login naming another address than the peer's is closed without an answer.
    {
        SecondaryServerStandin liar;
        ASSERT_TRUE(liar.connect(mgr_->port(), "127.0.0.2"));
        ASSERT_TRUE(liar.login(0x0A000005));
        EXPECT_TRUE(liar.wait_closed());
        EXPECT_FALSE(mgr_->has_client(0x0A000005));
    }
    // Requests before Login get nothing; the first answer is the LoginAck, then KeepAlive works.
    SecondaryServerStandin peer;
    ASSERT_TRUE(peer.connect(mgr_->port(), "127.0.0.2"));
    ASSERT_TRUE(peer.send_packet(bs2bs::kKeepAlive));
    ASSERT_TRUE(peer.send_packet(bs2bs::kQueryGroupList));
    ASSERT_TRUE(peer.login(kSecondary));
    std::vector<char> first;
    ASSERT_TRUE(peer.read_packet(first));
    EXPECT_EQ(SecondaryServerStandin::cmd_of(first), bs2bs::kLogin | bs2bs::kAckBit);
    EXPECT_EQ(ask(peer, bs2bs::kKeepAlive), Bs2bsBody().u32(0).bytes());
    // A second Login on the link keeps the session and is answered again.
    ASSERT_TRUE(peer.login(kSecondary));
    ASSERT_TRUE(peer.read_until(bs2bs::kLogin | bs2bs::kAckBit, first));
    std::map<uint32_t, std::shared_ptr<cybs::bs::BsClient>> clients;
    mgr_->get_all_clients(clients);
    EXPECT_EQ(clients.size(), 1u);
}

TEST_F(BsLink, silent_links_close_on_the_driven_clock) {
    mgr_.reset();
    ustd::Clock::drive(1000, 1700000000000);
    cybs::bs::BsLinkContext ctx;
    ctx.cache = cache_.get();
    ctx.servers = &servers_;
    ctx.local_server_ip = [] { return kMain; };
    mgr_ = std::make_unique<cybs::bs::BsClientMgr>(ctx);
    ASSERT_TRUE(mgr_->start("127.0.0.1", 0));

    SecondaryServerStandin talker;  // logged in, a packet every 59 s
    login(talker);
    SecondaryServerStandin silent;  // another server, logged in, then silent
    ASSERT_TRUE(silent.connect(mgr_->port(), "127.0.0.3"));
    ASSERT_TRUE(silent.login(0x7F000003));
    std::vector<char> ack;
    ASSERT_TRUE(silent.read_packet(ack));
    SecondaryServerStandin mute;  // never logs in
    ASSERT_TRUE(mute.connect(mgr_->port(), "127.0.0.2"));
    ASSERT_TRUE(eventually([&] { return mgr_->link_count() == 3; }));

    // 31 s: the link without Login is closed; 59 s: nothing else.
    ustd::Clock::advance(31000);
    EXPECT_TRUE(mute.wait_closed());
    ustd::Clock::advance(28000);
    EXPECT_EQ(ask(talker, bs2bs::kKeepAlive), Bs2bsBody().u32(0).bytes());
    // 61 s silent: closed at the next check; the talker, active 2 s ago, stays.
    ustd::Clock::advance(2000);
    ustd::Clock::advance(5000);
    EXPECT_TRUE(silent.wait_closed());
    EXPECT_EQ(ask(talker, bs2bs::kKeepAlive), Bs2bsBody().u32(0).bytes());
}

TEST_F(BsLink, reports_reach_the_consoles_with_the_secondary_address) {
    SecondaryServerStandin peer;
    login(peer);
    // PkgMoveInfoAck: the address in place of the sixth number.
    ASSERT_TRUE(peer.send_packet(bs2bs::kPkgMoveInfo | bs2bs::kAckBit,
                                 Bs2bsBody().u32(1001).u32(2).u32(3).u32(50).u32(1).u32(99)
                                                 .text("err").text("txt")));
    auto move = console_packet<v::Packet<v::PkgMoveInfoAck, v::kPkgMoveInfo | v::kAckBit>>();
    ASSERT_TRUE(move);
    EXPECT_EQ(move->pkg_id, 1001u);
    EXPECT_EQ(move->progress, 50u);
    EXPECT_EQ(move->remote, 1u);
    EXPECT_EQ(move->server_ip, kSecondary);
    EXPECT_EQ(move->error, "err");
    // The update log inside a CommonPacket: the address in place of the third number.
    ASSERT_TRUE(peer.send_common(bs2bs::kNotifyPkgUpdateLogInfo,
                                 Bs2bsBody().u32(1001).u32(0).u32(77).u32(1).u32(0).u32(4096)
                                           .text("").text("")));
    auto log = console_packet<v::Packet<v::NotifyPkgUpdateLogInfo, v::kNotifyPkgUpdateLogInfo>>();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->pkg_id, 1001u);
    EXPECT_EQ(log->value3, kSecondary);
    EXPECT_EQ(log->kind, 1u);
    EXPECT_EQ(log->bytes_to_download, 4096u);
    // The download queue: the address first, then 1, then the items.
    Bs2bsBody queue;
    queue.u32(1).u32(1001).u32(4).text("");
    for (uint32_t w = 1; w <= 12; ++w) queue.u32(w);
    ASSERT_TRUE(peer.send_packet(bs2bs::kQueryPkgSyncParamInfo | bs2bs::kAckBit, queue));
    auto tasks = console_packet<v::Packet<v::QueryPkgDownLoadParamInfoAck, v::kQueryPkgDownLoadParamInfo | v::kAckBit>>();
    ASSERT_TRUE(tasks);
    EXPECT_EQ(tasks->server_ip, kSecondary);
    EXPECT_EQ(tasks->relayed, 1u);
    ASSERT_EQ(tasks->tasks.size(), 1u);
    EXPECT_EQ(tasks->tasks[0].blocks_total, 2u);
    EXPECT_EQ(tasks->tasks[0].bytes_total, (uint64_t{6} << 32) | 7u);
    EXPECT_EQ(tasks->tasks[0].files_to_compare, 12u);
    // Disk types inside a CommonPacket are kept and relayed.
    ASSERT_TRUE(peer.send_common(bs2bs::kReportDiskTypeInfo, Bs2bsBody().u32(2).u32('D').u32('E').text("")));
    auto disks = console_packet<v::Packet<v::QueryDiskTypeInfoAck, v::kQueryDiskTypeInfo | v::kAckBit>>();
    ASSERT_TRUE(disks);
    ASSERT_EQ(disks->items.size(), 1u);
    EXPECT_EQ(disks->items[0].value, kSecondary);
    std::map<uint32_t, std::vector<uint32_t>> all;
    mgr_->get_all_disk_type_info(all);
    EXPECT_EQ(all[kSecondary], (std::vector<uint32_t>{'D', 'E'}));
    // A CommonPacket holding a KeepAlive is ignored, one holding garbage changes nothing, one
    // holding the attribute query is answered inside a CommonPacket.
    ASSERT_TRUE(peer.send_common(bs2bs::kKeepAlive, Bs2bsBody()));
    ASSERT_TRUE(peer.send_packet(bs2bs::kCommonPacket, Bs2bsBody().text("garbage")));
    ASSERT_TRUE(peer.send_common(bs2bs::kQueryPkgDownAttributeInfo, Bs2bsBody()));
    std::vector<char> envelope;
    ASSERT_TRUE(peer.read_until(bs2bs::kCommonPacket, envelope));
    const std::vector<char> inner =
        SecondaryServerStandin::packet_bytes(bs2bs::kQueryPkgDownAttributeInfo | bs2bs::kAckBit,
                                             Bs2bsBody().u32(1).u32(1001).u32(1).u32(2));
    EXPECT_EQ(SecondaryServerStandin::body_of(envelope),
              Bs2bsBody().text(std::string(inner.begin(), inner.end())).bytes());
}

TEST_F(BsLink, server_report_keeps_counts_of_known_addresses_and_ends_with_the_session) {
    cybs::bs::BarServerInfo before;
    before.ip = kSecondary;
    before.server_ip_list = {{0x0A000002, 5, 6}, {0x0A000003, 7, 8}};
    servers_.set_server_info(before);
    {
        SecondaryServerStandin peer;
        login(peer);
        // Addresses (a, b) after (b, c): b keeps its counts, a gets zero, c is dropped.
        ASSERT_TRUE(peer.send_packet(bs2bs::kReportLocalServerInfo,
                                     Bs2bsBody().u32(1).u32(2).u32(0x0A000001).u32(0x0A000002).u32(3)
                                               .text("c:d|d:e").u32(0).text("D:\\img").u32(kSecondary).text("sec")
                                               .text("T:\\tmp").u32(5).u32(0).u32(2)));
        using ServerList = v::Packet<v::DisklessServerInfo, v::kQueryDisklessServerInfo | v::kAckBit>;
        ASSERT_TRUE(console_packet<ServerList>());
        cybs::bs::BarServerInfo after;
        ASSERT_TRUE(servers_.find(kSecondary, after));
        ASSERT_EQ(after.server_ip_list.size(), 2u);
        EXPECT_EQ(after.server_ip_list[0], (cybs::bs::ServerIpInfo{0x0A000001, 0, 0}));
        EXPECT_EQ(after.server_ip_list[1], (cybs::bs::ServerIpInfo{0x0A000002, 5, 6}));
        EXPECT_EQ(after.game_path, "c:d|d:e");
        EXPECT_EQ(after.name, "sec");
        EXPECT_EQ(after.file_version, "1.0.0.1");
        // A report naming another server is refused.
        ASSERT_TRUE(peer.send_packet(bs2bs::kReportLocalServerInfo,
                                     Bs2bsBody().u32(0).u32(0).u32(0).text("").u32(0).text("")
                                               .u32(kMain).text("evil").text("").u32(0).u32(0).u32(0)));
        EXPECT_EQ(ask(peer, bs2bs::kKeepAlive), Bs2bsBody().u32(0).bytes());
        cybs::bs::BarServerInfo local;
        ASSERT_TRUE(servers_.find(kMain, local));
        EXPECT_NE(local.name, "evil");

        // Path conversion over the reported drive pairs, with a reported package path winning.
        struct Case {
            uint32_t pkg_id;
            std::string path;
            bool converted;
            std::string expected;
        };
        ASSERT_TRUE(peer.send_packet(bs2bs::kPkgInfoItem,
                                     Bs2bsBody().u32(1001).text("A").u32(1).text("").u32(1).text("a.exe")
                                               .text("a.exe").u32(7).u32(7).u32(0).u32(0).u32(0).u32(0).u32(0)
                                               .u32(1).text("").text("C:\\Mine\\A").text("")));
        using PkgState = v::Packet<v::NotifySyncPkgState, v::kNotifySyncPkgState>;
        ASSERT_TRUE(console_packet<PkgState>());
        const std::vector<Case> cases = {
            {9, "D:\\Games\\A", true, "e:\\games\\a"},
            {9, "F:\\Games\\A", false, "F:\\Games\\A"},
            {9, "", false, ""},
            {1001, "D:\\Games\\A", true, "d:\\mine\\a"},
        };
        for (const Case& c : cases) {
            std::string path = c.path;
            EXPECT_EQ(mgr_->convert_client_path(kSecondary, c.pkg_id, path), c.converted) << c.path;
            EXPECT_EQ(path, c.expected) << c.path;
        }
        // Second paths: the later entry of a package wins.
        ASSERT_TRUE(peer.send_packet(bs2bs::kReportPkgSecondPathInfo,
                                     Bs2bsBody().u32(2).u32(5).text("E:\\one").text("x").u32(5)
                                               .text("E:\\two").text("y")));
        EXPECT_EQ(ask(peer, bs2bs::kKeepAlive), Bs2bsBody().u32(0).bytes());
        std::map<uint32_t, std::string> second;
        ASSERT_TRUE(mgr_->get_second_paths(kSecondary, second));
        EXPECT_EQ(second, (std::map<uint32_t, std::string>{{5, "E:\\two"}}));
    }
    // The session's end takes its record out of the list; this server's own record stays.
    ASSERT_TRUE(eventually([&] {
        cybs::bs::BarServerInfo gone;
        return !servers_.find(kSecondary, gone);
    }));
    cybs::bs::BarServerInfo local;
    EXPECT_TRUE(servers_.find(kMain, local));
}

// A secondary server's reports racing the disk-server link's count reports of the same record:
// every count report stays (the report changes the record as it stands, never an older copy).
TEST_F(BsLink, server_reports_keep_concurrent_count_reports) {
    constexpr uint32_t kDrive = 0x0A000002;
    cybs::bs::BarServerInfo before;
    before.ip = kSecondary;
    before.server_ip_list = {{kDrive, 0, 0}};
    servers_.set_server_info(before);
    SecondaryServerStandin peer;
    login(peer);
    std::atomic<bool> reporting{true};
    std::string lost;
    std::thread counts([&] {
        for (uint32_t round = 1; reporting.load() && lost.empty(); ++round) {
            servers_.set_server_ip_counts(kSecondary, {cybs::bs::ServerIpInfo{kDrive, round, 1}});
            cybs::bs::BarServerInfo now;
            if (!servers_.find(kSecondary, now) || now.server_ip_list.size() != 1 ||
                now.server_ip_list[0].first_count != round || now.load != round + 1) {
                lost = "round " + std::to_string(round);
            }
        }
    });
    for (uint32_t i = 0; i < 300; ++i) {
        ASSERT_TRUE(peer.send_packet(bs2bs::kReportLocalServerInfo,
                                     Bs2bsBody().u32(1).u32(1).u32(kDrive).u32(0).text("E:\\")
                                               .u32(0).text("D:\\img").u32(kSecondary).text("sec")
                                               .text("T:\\tmp").u32(i).u32(0).u32(2)));
    }
    // The reports are handled in order: the answer to a later request follows them.
    EXPECT_EQ(ask(peer, bs2bs::kKeepAlive), Bs2bsBody().u32(0).bytes());
    reporting = false;
    counts.join();
    EXPECT_EQ(lost, "") << "a count report was undone by the server's report";
    cybs::bs::BarServerInfo after;
    ASSERT_TRUE(servers_.find(kSecondary, after));
    EXPECT_EQ(after.enable_server, 299u);
}

TEST_F(BsLink, broadcasts_and_commands_reach_the_logged_in_server) {
    SecondaryServerStandin peer;
    login(peer);
    std::vector<char> packet;
    // A changed group list is pushed as the group query's answer.
    mgr_->notify_all_group_info();
    ASSERT_TRUE(peer.read_until(bs2bs::kQueryGroupList | bs2bs::kAckBit, packet));
    EXPECT_EQ(SecondaryServerStandin::body_of(packet), Bs2bsBody().u32(2).text("G1").text("G2").bytes());

    // A switch to an address outside the server list is refused; to a listed server it is sent
    // inside a CommonPacket.
    v::Packet<v::SwitchMainServerInfo, v::kSwitchMainServerInfo> to_stranger;
    to_stranger.value = 1;
    to_stranger.text = "192.0.2.66";
    EXPECT_FALSE(mgr_->notify_all_switch_main_server(to_stranger));
    v::Packet<v::SwitchMainServerInfo, v::kSwitchMainServerInfo> to_main;
    to_main.value = 1;
    to_main.text = "127.0.0.1";
    EXPECT_TRUE(mgr_->notify_all_switch_main_server(to_main));

    // A cache reset for another server sends nothing; one for this server is sent.
    v::Packet<v::ResetCacheDataInfo, v::kResetCacheDataInfo> reset;
    reset.text = "127.0.0.9";
    reset.value1 = 1;
    mgr_->notify_all_reset_cache_data(reset);
    reset.text = "127.0.0.2";
    reset.value1 = 2;
    mgr_->notify_all_reset_cache_data(reset);

    // A console's sync option for this server goes on without the address.
    v::Packet<v::UpdatePkgSyncOptionInfo, v::kUpdatePkgSyncOptionInfo> sync;
    sync.server_ip = kSecondary;
    sync.pkg_id = 1001;
    sync.value = 7;
    sync.operation = 3;
    sync.path = "E:\\Games\\A";
    EXPECT_TRUE(mgr_->forward_bv_request(kSecondary, sync));
    EXPECT_FALSE(mgr_->forward_bv_request(0x0A000009, sync));

    const std::vector<char> switch_inner =
        SecondaryServerStandin::packet_bytes(bs2bs::kSwitchMainServerInfo,
                                             Bs2bsBody().u32(1).text("127.0.0.1"));
    ASSERT_TRUE(peer.read_until(bs2bs::kCommonPacket, packet));
    EXPECT_EQ(SecondaryServerStandin::body_of(packet),
              Bs2bsBody().text(std::string(switch_inner.begin(), switch_inner.end())).bytes());
    const std::vector<char> reset_inner =
        SecondaryServerStandin::packet_bytes(bs2bs::kResetCacheDataInfo,
                                             Bs2bsBody().text("127.0.0.2").u32(2).u32(0).u32(0));
    ASSERT_TRUE(peer.read_until(bs2bs::kCommonPacket, packet));
    EXPECT_EQ(SecondaryServerStandin::body_of(packet),
              Bs2bsBody().text(std::string(reset_inner.begin(), reset_inner.end())).bytes());
    ASSERT_TRUE(peer.read_until(bs2bs::kUpdatePkgSyncOptionInfo, packet));
    EXPECT_EQ(SecondaryServerStandin::body_of(packet),
              Bs2bsBody().u32(1001).u32(7).u32(3).text("E:\\Games\\A").bytes());

    // The cloud's game-option notice: option 5 with the cloud version to every logged-in server.
    mgr_->send_pkg_sync_option_info_to_all(1002, 9, 5);
    ASSERT_TRUE(peer.read_until(bs2bs::kUpdatePkgSyncOptionInfo, packet));
    EXPECT_EQ(SecondaryServerStandin::body_of(packet), Bs2bsBody().u32(1002).u32(9).u32(5).text("").bytes());
}

// The server's link closes after the console's command found its session and before the command
// is sent (the session ends on the manager's worker, held here in a relay): the command is not
// reported as passed on.
TEST_F(BsLink, commands_to_a_server_whose_link_closed_are_not_reported_sent) {
    auto peer = std::make_unique<SecondaryServerStandin>();
    login(*peer);
    relay_gate_.arm();
    ASSERT_TRUE(peer->send_packet(bs2bs::kPkgMoveInfo | bs2bs::kAckBit,
                                  Bs2bsBody().u32(1001).u32(0).u32(0).u32(50).u32(1).u32(kSecondary).text("").text("")));
    ASSERT_TRUE(relay_gate_.wait_inside());
    peer.reset();  // closes its end
    ASSERT_TRUE(eventually([&] { return mgr_->link_count() == 0; }));
    ASSERT_TRUE(mgr_->has_client(kSecondary));

    v::Packet<v::UpdatePkgSyncOptionInfo, v::kUpdatePkgSyncOptionInfo> sync;
    sync.server_ip = kSecondary;
    sync.pkg_id = 1001;
    v::Packet<v::PkgMoveInfo, v::kPkgMoveInfo> move;
    move.items.push_back(v::PkgMoveItem{1001, 0, "E:\\Games\\A"});
    move.remote = 1;
    move.server_ip = kSecondary;
    v::Packet<v::PkgMoveCancel, v::kPkgMoveCancel> cancel;
    cancel.remote = 1;
    cancel.server_ip = kSecondary;
    const v::PacketHead* requests[] = {&sync, &move, &cancel};
    for (const v::PacketHead* request : requests) {
        SCOPED_TRACE(request->cmd_id);
        // The link is gone for the transport by now or a moment later; its session stays.
        EXPECT_TRUE(eventually([&] { return !mgr_->forward_bv_request(kSecondary, *request); }));
    }
    EXPECT_TRUE(mgr_->has_client(kSecondary));
    relay_gate_.open();
    EXPECT_TRUE(eventually([&] { return !mgr_->has_client(kSecondary); }));
}

// A log-in that the link's close overtakes while it runs (the 30-s check closes the link as one
// without log-in meanwhile) enters no session: the server is not counted as logged in over a
// link that has gone. Another server's session, whose link closes after, shows by its end that
// the close tasks have run.
TEST_F(BsLink, a_login_its_links_close_overtakes_leaves_no_session) {
    mgr_.reset();
    ustd::Clock::drive(1000, 1700000000000);
    // Held by the context too, and opened on every way out, so that no worker stays inside.
    auto gate = std::make_shared<RelayGate>();
    RelayGate& address_gate = *gate;
    struct Opener {
        std::shared_ptr<RelayGate> gate;
        ~Opener() { gate->open(); }
    } opener{gate};
    cybs::bs::BsLinkContext ctx;
    ctx.cache = cache_.get();
    ctx.servers = &servers_;
    ctx.local_server_ip = [gate] {
        gate->pass();
        return kMain;
    };
    mgr_ = std::make_unique<cybs::bs::BsClientMgr>(ctx);
    ASSERT_TRUE(mgr_->start("127.0.0.1", 0));
    cybs::bs::BarServerInfo other;
    other.ip = kSecondary;
    servers_.set_server_info(other);
    auto marker = std::make_unique<SecondaryServerStandin>();
    login(*marker);

    lumisk_test::LogCapture log;
    address_gate.arm();
    SecondaryServerStandin own;  // this server's own client over loopback, naming its address
    ASSERT_TRUE(own.connect(mgr_->port(), "127.0.0.2"));
    ASSERT_TRUE(own.login(kMain));
    ASSERT_TRUE(address_gate.wait_inside());
    ustd::Clock::advance(31000);
    ASSERT_TRUE(own.wait_closed());
    marker.reset();
    ASSERT_TRUE(eventually([&] {
        cybs::bs::BarServerInfo gone;
        return !servers_.find(kSecondary, gone);
    }));
    address_gate.open();
    EXPECT_TRUE(eventually([&] { return log.text().find("closed while its log-in ran") != std::string::npos; }));
    EXPECT_FALSE(mgr_->has_client(kMain));
}

// Shut-down releases the server's manager while another thread is still broadcasting through
// the service it took before: the manager stops (no session, nothing sent) but stays valid, so
// the late broadcasts touch no freed memory.
TEST(BsClientMgrRelease, broadcasts_across_the_release_touch_no_freed_manager) {
    ASSERT_TRUE(ustd::net::asio::tcp_init());
    cybs::bs::BsClientMgr& mgr = cybs::bs::BsClientMgr::instance();
    // The peer stands for a secondary of this café (as if named in [Peers] Allow).
    mgr.set_peer_check([](const std::string& ip) { return ip == "127.0.0.1" || ip == "127.0.0.2"; });
    ASSERT_TRUE(mgr.start("127.0.0.1", 0));
    cybs::bs::BsClientMgrService::set(&mgr);
    SecondaryServerStandin peer;
    ASSERT_TRUE(peer.connect(mgr.port(), "127.0.0.2"));
    ASSERT_TRUE(peer.login(kSecondary));
    ASSERT_TRUE(eventually([&] { return mgr.has_client(kSecondary); }));

    cybs::bs::BsClientMgrService* service = cybs::bs::BsClientMgrService::get();
    v::Packet<v::ResetCacheDataInfo, v::kResetCacheDataInfo> to_secondary;
    to_secondary.text = "127.0.0.2";
    service->notify_all_reset_cache_data(to_secondary);
    std::vector<char> packet;
    ASSERT_TRUE(peer.read_until(bs2bs::kCommonPacket, packet));

    std::atomic<bool> released{false};
    std::atomic<int> calls_after{0};
    std::thread caller([&] {
        v::Packet<v::ResetCacheDataInfo, v::kResetCacheDataInfo> to_nobody;
        to_nobody.text = "127.0.0.9";
        while (calls_after.load() < 100) {
            service->notify_all_reset_cache_data(to_nobody);
            if (released.load()) ++calls_after;
        }
    });
    cybs::bs::BsClientMgr::release();
    released = true;
    caller.join();
    EXPECT_EQ(cybs::bs::BsClientMgrService::get(), nullptr);
    EXPECT_FALSE(service->has_client(kSecondary));
    EXPECT_TRUE(peer.wait_closed());
}

}  // namespace
