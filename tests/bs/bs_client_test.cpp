// The main-server client against a stand-in main server on loopback: the log-in and the
// sixteen packets a secondary server sends after it (four on the main server), a refused log-in,
// keep-alives and the reconnect on a driven clock, change_main_server, sync options reaching the
// update queue and with paths from the main server confined to the game drives, option 13
// deleting the package folder, a changed server record, and the switch of the main server (on a
// main server on timer 6).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "bs/BarServerList.h"
#include "bs/Barserverclient.h"
#include "bs2bs/bs2bs_packet_io.h"
#include "config/Dsinicfghelper.h"
#include "clients/client_manager.h"
#include "dbcache/dbcache_pkg_fixture.h"
#include "lumisk_core/log_capture.h"
#include "peers/main_server_standin.h"
#include "platform/drive_map.h"
#include "platform/ini_file.h"
#include "support/eventually.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/task_thread_probe.h"

namespace {

using peers::Bs2bsBody;
using peers::Bs2bsReader;
using peers::MainServerStandin;
using peers::Bs2bsStandin;

using support::eventually;
namespace bs2bs = pkt::bs2bs;

// The command id of the packet a CommonPacket carries.
uint32_t inner_cmd(const std::vector<char>& packet) {
    const std::vector<char> body = Bs2bsStandin::body_of(packet);
    if (body.size() < 16) return 0;
    return Bs2bsStandin::cmd_of(std::vector<char>(body.begin() + 4, body.end()));
}

class BsClient : public dbcache_test::CacheFixture {
protected:
    support::ClockScope clock_scope_;  // the system clock before and after each test
    static void SetUpTestSuite() { ASSERT_TRUE(ustd::net::asio::tcp_init()); }

    void SetUp() override {
        // Timers run on a driven clock: the connect delay, keep-alives and re-queries move only
        // when a test moves the clock.
        ustd::Clock::drive(1000, 1700000000000);
        CacheFixture::SetUp();
        ASSERT_TRUE(main_.listen());
        write_ini(0);
        // A record's diskless settings are saved before it changes: they need a file of their own.
        cybs::config::Dsinicfghelper::instance().init_ini_cfg_data(dir_.file("disklesscfg.ini"));
        drives_ = std::make_unique<platform::DriveMap>(dir_.path(), dir_.file("orvandel.ini"));
        load_cache();
        cache_->set_local_game_path("E");
        client_ = std::make_unique<cybs::bs::Barserverclient>(*cache_, servers_, nullptr, dir_.path());
        client_->set_bind_address("127.0.0.1");
        client_->set_exit([this](int code) { exit_code_ = code; });
    }

    // orvandel.ini with the server's Type, loaded.
    void write_ini(int type) {
        dir_.write("orvandel.ini", "[Main]\r\nType=" + std::to_string(type) +
                                       "\r\nLocalServerIp=127.0.0.1\r\nMainServerIp=127.0.0.1\r\nBslistenport=" +
                                       std::to_string(main_.port()) + "\r\nSSD=E:\r\n");
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("orvandel.ini"));
    }

    // Package 1001 (version 7, in E:\Games\A) in the catalogue, and a client over it.
    void with_package_1001() {
        ASSERT_EQ(query("insert into pkg_info values(1001, 'A', 0, 1, 3, 'a.exe', 'a.exe', '', 7, 7, 0, 0, 1, 10, 0, 0,"
                        " 0, '', '', '', 1, 0, 0, 1, 'E:\\Games\\A', 0);"),
                  "");
        load_cache();
        cache_->set_local_game_path("E");
        client_ = std::make_unique<cybs::bs::Barserverclient>(*cache_, servers_, nullptr, dir_.path());
        client_->set_bind_address("127.0.0.1");
    }

    // Sends a group list after what the test sent before and waits until the client stored it:
    // everything sent earlier has been handled.
    void handled() {
        const std::string name = "marker" + std::to_string(++markers_);
        ASSERT_TRUE(main_.send_packet(bs2bs::kQueryGroupList | bs2bs::kAckBit,
                                      Bs2bsBody().u32(1).text(name)));
        ASSERT_TRUE(eventually([&] {
            std::vector<std::string> groups;
            cache_->get_cs_group_info(groups);
            return groups == std::vector<std::string>{name};
        }));
    }

    // No link before the clock moves: once the client's thread has run what is due now, an
    // attempt made would wait in the stand-in's queue (a loopback connect is queued by the call).
    void expect_no_attempt() {
        ASSERT_TRUE(ustd_test::task_thread_settled(client_->task_thread()));
        EXPECT_FALSE(main_.accept(0));
        EXPECT_EQ(client_->failed_links(), 0u);
    }

    void TearDown() override {
        client_.reset();
        CacheFixture::TearDown();
    }

    // Starts the client, accepts its link (the first attempt comes 2 s after the start) and
    // reads its Login.
    void connect() {
        ASSERT_TRUE(client_->start("127.0.0.1"));
        ASSERT_NO_FATAL_FAILURE(expect_no_attempt());
        ustd::Clock::advance(2000);
        ASSERT_TRUE(main_.accept());
        std::vector<char> login;
        ASSERT_TRUE(main_.read_packet(login));
        ASSERT_EQ(Bs2bsStandin::cmd_of(login), bs2bs::kLogin);
        Bs2bsReader r(login);
        r.text();
        r.text();
        EXPECT_EQ(r.text(), "");
        EXPECT_EQ(r.u32(), 0x7F000001u);
    }

    void login() {
        connect();
        ASSERT_TRUE(main_.send_packet(bs2bs::kLogin | bs2bs::kAckBit, Bs2bsBody().u32(0)));
        ASSERT_TRUE(eventually([&] { return client_->logged_in(); }));
    }

    MainServerStandin main_;
    cybs::bs::BarServerList servers_;
    std::unique_ptr<platform::DriveMap> drives_;
    std::unique_ptr<cybs::bs::Barserverclient> client_;
    int exit_code_ = -1;
    int markers_ = 0;
};

TEST_F(BsClient, secondary_sends_the_sixteen_packets_after_log_in) {
    login();
    const std::vector<uint32_t> expected = {
        bs2bs::kReportLocalServerInfo, bs2bs::kReportPkgSecondPathInfo, bs2bs::kCommonPacket,
        bs2bs::kUserInfo, bs2bs::kBarParamInfo, bs2bs::kQuerySpeedSet, bs2bs::kPkgInfo, bs2bs::kCommonPacket,
        bs2bs::kMenuInfo, bs2bs::kMenuAssocPkgIdInfo, bs2bs::kMiniMenuInfo, bs2bs::kQueryClientInfo,
        bs2bs::kQueryGroupList, bs2bs::kKeepAlive, bs2bs::kQueryAutoRunTaskInfo,
        bs2bs::kQueryDeskTopShortCutInfo};
    std::vector<uint32_t> got;
    std::vector<uint32_t> inner;
    for (size_t i = 0; i < expected.size(); ++i) {
        std::vector<char> p;
        ASSERT_TRUE(main_.read_packet(p));
        got.push_back(Bs2bsStandin::cmd_of(p));
        if (got.back() == bs2bs::kCommonPacket) inner.push_back(inner_cmd(p));
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(inner, (std::vector<uint32_t>{bs2bs::kReportDiskTypeInfo, bs2bs::kQueryPkgDownAttributeInfo}));
    EXPECT_TRUE(client_->has_timer(cybs::bs::Barserverclient::kKeepAliveTimer));
    EXPECT_TRUE(client_->has_timer(cybs::bs::Barserverclient::kQueryPkgTimer));
}

// The main server's own client asks only for the package list and sends a keep-alive, its second
// paths and its disk types; the next packet is the keep-alive of timer 1.
TEST_F(BsClient, main_server_sends_four_packets_after_log_in) {
    write_ini(1);
    login();
    std::vector<uint32_t> got;
    for (int i = 0; i < 5; ++i) {
        if (i == 4) ustd::Clock::advance(cybs::bs::Barserverclient::kKeepAliveMs);
        std::vector<char> p;
        ASSERT_TRUE(main_.read_packet(p));
        got.push_back(Bs2bsStandin::cmd_of(p));
        if (got.back() == bs2bs::kCommonPacket) {
            EXPECT_EQ(inner_cmd(p), bs2bs::kReportDiskTypeInfo);
        }
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{bs2bs::kPkgInfo, bs2bs::kKeepAlive, bs2bs::kReportPkgSecondPathInfo,
                                          bs2bs::kCommonPacket, bs2bs::kKeepAlive}));
}

// Before start, change_main_server starts the client at that address; to the same address it
// still closes the link, and the client connects again 2 s later.
TEST_F(BsClient, change_main_server_starts_and_reconnects) {
    ASSERT_TRUE(client_->change_main_server("127.0.0.1"));
    ASSERT_NO_FATAL_FAILURE(expect_no_attempt());
    ustd::Clock::advance(cybs::bs::Barserverclient::kConnectMs);
    ASSERT_TRUE(main_.accept());
    std::vector<char> p;
    ASSERT_TRUE(main_.read_until(bs2bs::kLogin, p));
    ASSERT_TRUE(main_.send_packet(bs2bs::kLogin | bs2bs::kAckBit, Bs2bsBody().u32(0)));
    ASSERT_TRUE(eventually([&] { return client_->logged_in(); }));

    ASSERT_TRUE(client_->change_main_server("127.0.0.1"));
    EXPECT_TRUE(main_.wait_closed());
    EXPECT_FALSE(client_->logged_in());
    ASSERT_TRUE(eventually([&] { return client_->has_timer(cybs::bs::Barserverclient::kConnectTimer); }));
    ustd::Clock::advance(cybs::bs::Barserverclient::kConnectMs);
    ASSERT_TRUE(main_.accept());
    ASSERT_TRUE(main_.read_until(bs2bs::kLogin, p));
}

// The main server's own client is pushed the client list after every change. A list taken before
// a PC was deleted but arriving after it must not bring the PC back: on the main server the pushed
// list is left as it is (its registry is the list). A secondary server takes the list, unless a
// card of it is not 12 hexadecimal digits: then the whole list is refused.
TEST_F(BsClient, a_pushed_client_list_is_taken_by_a_secondary_and_left_by_the_main_server) {
    struct Case {
        int type;
        const char* card;
        bool taken;
    };
    for (const Case& c : {Case{0, "0A1B2C3D4E5F", true}, Case{1, "0A1B2C3D4E5F", false},
                          Case{0, "0A1B2C3D4E5G", false}, Case{0, "0A1B2C3D4E", false}}) {
        SCOPED_TRACE("Type=" + std::to_string(c.type) + " card " + c.card);
        ClientManager registry;
        client_.reset();
        write_ini(c.type);
        client_ = std::make_unique<cybs::bs::Barserverclient>(*cache_, servers_, &registry, dir_.path());
        client_->set_bind_address("127.0.0.1");
        ASSERT_NO_FATAL_FAILURE(login());
        // One PC, 10.0.0.5, in the list's wire order.
        Bs2bsBody list;
        list.u32(1);
        list.u32(0).u32(0).u32(0).u32(0x0A000001).text("pc-gone").u32(0x0A000005).text(c.card);
        list.u32(0xFFFFFF00).u32(0).u32(32).u32(1024).u32(0);  // mask, more write, colour, resolution, server
        list.u32(1).u32(0x00010002);                           // one disk id
        list.u32(0).u32(256).u32(0).u32(0).u32(0).text("hall");  // type, write mem/speed, start-up, group
        list.u32(0).u32(0).u32(0).u32(0).u32(0);                 // extra, cache, hot backup, ds, gs
        ASSERT_TRUE(main_.send_packet(bs2bs::kQueryClientInfo | bs2bs::kAckBit, list));
        ASSERT_NO_FATAL_FAILURE(handled());
        cs::ClientInfo got;
        EXPECT_EQ(registry.find_client_infor_by_ip(0x0A000005, got), c.taken);
        client_.reset();
    }
}

// On the main server a switch waits for timer 6: 3000 ms after the last command, only the last
// address is written (Type 0: not this server's address) and the restart runs.
TEST_F(BsClient, main_server_switch_takes_effect_on_timer_6) {
    dir_.write("restartmainserver.sh", "#!/bin/sh\necho called > \"$(dirname \"$0\")/restart.called\"\n");
    std::filesystem::permissions(dir_.file("restartmainserver.sh"), std::filesystem::perms::owner_all);
    write_ini(1);
    login();
    for (const char* address : {"127.0.0.5", "127.0.0.6"}) {
        const std::vector<char> inner = Bs2bsStandin::packet_bytes(bs2bs::kSwitchMainServerInfo,
                                                                   Bs2bsBody().u32(0).text(address));
        ASSERT_TRUE(main_.send_packet(bs2bs::kCommonPacket,
                                      Bs2bsBody().text(std::string(inner.begin(), inner.end()))));
    }
    handled();
    ustd::Clock::advance(cybs::bs::Barserverclient::kSwitchMs - 1);
    handled();
    EXPECT_FALSE(std::filesystem::exists(dir_.file("restart.called")));
    EXPECT_EQ(platform::ini::find_string(dir_.file("orvandel.ini"), "Main", "Type").value_or(""), "1");
    ustd::Clock::advance(1);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir_.file("restart.called")); }));
    EXPECT_EQ(platform::ini::find_string(dir_.file("orvandel.ini"), "Main", "MainServerIp").value_or(""), "127.0.0.6");
    EXPECT_EQ(platform::ini::find_string(dir_.file("orvandel.ini"), "Main", "Type").value_or(""), "0");
}

// NotifyLocalServerInfo replaces the listed record's settings (an address kept keeps its counts,
// a new one starts at 0) and reports the local record; for an unlisted address it only reports.
TEST_F(BsClient, notify_local_server_info_updates_the_record_and_reports) {
    cybs::bs::BarServerInfo local;
    local.ip = 0x7F000001;
    local.is_local = true;
    local.server_ip_list = {{0x0A000001, 3, 4}, {0x0A000002, 5, 6}};
    servers_.set_server_info(local);
    login();
    std::vector<char> p;
    ASSERT_TRUE(main_.read_until(bs2bs::kQueryDeskTopShortCutInfo, p));  // the log-in sequence is out
    // The record's fields in their wire order: auto-allocate, addresses, cache size, game path,
    // system cache size, disk path, address, name, temporary path, enable, type, state.
    const auto notice = [](uint32_t address) {
        return Bs2bsBody().u32(1).u32(2).u32(0x0A000002).u32(0x0A000003).u32(4096).text("c:d").u32(2048)
            .text("D:\\image").u32(address).text("srv").text("T").u32(1).u32(0).u32(1);
    };
    ASSERT_TRUE(main_.send_packet(bs2bs::kNotifyLocalServerInfo, notice(0x7F000001)));
    ASSERT_TRUE(main_.read_until(bs2bs::kReportLocalServerInfo, p));
    cybs::bs::BarServerInfo got;
    ASSERT_TRUE(servers_.find(0x7F000001, got));
    EXPECT_EQ(got.name, "srv");
    EXPECT_EQ(got.game_path, "c:d");
    EXPECT_EQ(got.cache_size, 4096u);
    ASSERT_EQ(got.server_ip_list.size(), 2u);
    EXPECT_EQ(got.server_ip_list[0].ip, 0x0A000002u);
    EXPECT_EQ(got.server_ip_list[0].first_count, 5u);
    EXPECT_EQ(got.server_ip_list[1].ip, 0x0A000003u);
    EXPECT_EQ(got.server_ip_list[1].first_count, 0u);
    Bs2bsReader r(p);
    EXPECT_EQ(r.u32(), 1u);  // auto-allocate
    EXPECT_EQ(r.u32(), 2u);
    EXPECT_EQ(r.u32(), 0x0A000002u);
    EXPECT_EQ(r.u32(), 0x0A000003u);
    EXPECT_EQ(r.u32(), 4096u);
    EXPECT_EQ(r.text(), "c:d");
    EXPECT_EQ(r.u32(), 2048u);
    EXPECT_EQ(r.text(), "D:\\image");
    EXPECT_EQ(r.u32(), 0x7F000001u);
    EXPECT_EQ(r.text(), "srv");

    ASSERT_TRUE(main_.send_packet(bs2bs::kNotifyLocalServerInfo, notice(0x7F000009)));
    ASSERT_TRUE(main_.read_until(bs2bs::kReportLocalServerInfo, p));
    EXPECT_FALSE(servers_.find(0x7F000009, got));
}

// Sync options on a secondary server: each changes the package record and reaches the update
// queue as the table says; options 11 and 12 only move the queued task.
TEST_F(BsClient, sync_options_on_a_secondary_reach_the_update_queue) {
    ASSERT_NO_FATAL_FAILURE(with_package_1001());
    std::mutex lock;
    std::vector<std::string> calls;  // guarded by lock
    const auto record = [&](const std::string& call) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
    };
    cybs::bs::BarserverclientHooks hooks;
    hooks.stop_update_pkg = [&](uint32_t id) { record("stop " + std::to_string(id)); };
    hooks.start_update_pkg_right_now = [&](uint32_t id, uint32_t version) {
        record("now " + std::to_string(id) + " " + std::to_string(version));
    };
    hooks.move_task_to_top = [&](uint32_t id, bool to_top) {
        record("top " + std::to_string(id) + (to_top ? " true" : " false"));
    };
    hooks.remove_task = [&](uint32_t id) { record("remove " + std::to_string(id)); };
    client_->set_hooks(hooks);
    login();
    std::vector<char> p;
    ASSERT_TRUE(main_.read_until(bs2bs::kQueryDeskTopShortCutInfo, p));

    struct Case {
        uint32_t option;
        uint32_t version;
        const char* call;         // the queue's call, "" for none
        int32_t status;           // pkg_down_status stored, -1 not looked at
        uint32_t idc_version;     // pkg_idc_version stored
        bool reports;             // the package's state goes to the main server
    };
    const Case cases[] = {
        {2, 0, "stop 1001", 2, 7, false},
        {5, 9, "", 1, 9, true},
        {9, 0, "", 0, 9, true},
        {10, 0, "now 1001 9", 1, 9, true},
        {11, 0, "top 1001 true", -1, 9, false},
        {12, 0, "top 1001 false", -1, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        {
            std::lock_guard<std::mutex> guard(lock);
            calls.clear();
        }
        ASSERT_TRUE(main_.send_packet(bs2bs::kUpdatePkgSyncOptionInfo,
                                      Bs2bsBody().u32(1001).u32(c.version).u32(c.option).text("")));
        if (c.reports) {
            ASSERT_TRUE(main_.read_until(bs2bs::kPkgInfoItem, p));
            Bs2bsReader r(p);
            EXPECT_EQ(r.u32(), 1001u);
        }
        handled();
        {
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_EQ(calls, c.call[0] == 0 ? std::vector<std::string>{} : std::vector<std::string>{c.call});
        }
        cy::dbdatacache::PkgInfo pkg;
        ASSERT_TRUE(cache_->get_pkg_info(1001, pkg));
        if (c.status >= 0) {
            EXPECT_EQ(pkg.pkg_down_status, static_cast<uint32_t>(c.status));
        }
        EXPECT_EQ(pkg.pkg_idc_version, c.idc_version);
    }
    // Option 1 removes the package from the queue (with its status record) on the deletion thread.
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.clear();
    }
    ASSERT_TRUE(main_.send_packet(bs2bs::kUpdatePkgSyncOptionInfo,
                                  Bs2bsBody().u32(1001).u32(0).u32(1).text("")));
    ASSERT_TRUE(main_.read_until(bs2bs::kPkgInfoItem, p));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(calls, std::vector<std::string>{"remove 1001"});
}

// A refused log-in arms nothing and sends nothing; the link stays, and a later successful
// answer on it starts the log-in sequence (so the refusal was read, not ignored).
TEST_F(BsClient, refused_log_in_leaves_no_timers_and_the_link) {
    connect();
    ASSERT_TRUE(main_.send_packet(bs2bs::kLogin | bs2bs::kAckBit, Bs2bsBody().u32(1)));
    handled();
    EXPECT_FALSE(client_->logged_in());
    EXPECT_FALSE(client_->has_timer(cybs::bs::Barserverclient::kKeepAliveTimer));
    EXPECT_FALSE(client_->has_timer(cybs::bs::Barserverclient::kQueryPkgTimer));
    EXPECT_FALSE(client_->has_timer(cybs::bs::Barserverclient::kConnectTimer));

    ASSERT_TRUE(main_.send_packet(bs2bs::kLogin | bs2bs::kAckBit, Bs2bsBody().u32(0)));
    std::vector<char> p;
    ASSERT_TRUE(main_.read_packet(p));
    EXPECT_EQ(Bs2bsStandin::cmd_of(p), bs2bs::kReportLocalServerInfo);  // nothing was sent after the refusal
    EXPECT_TRUE(eventually([&] { return client_->logged_in(); }));
}

// The main server going away (its link closed, then a refused attempt every 2 s) is one Warning
// that names it and says what to check; the refused attempts are no Error and no further line.
TEST_F(BsClient, an_outage_of_the_main_server_is_one_warning_and_no_error) {
    lumisk_test::LogCapture log;
    ustd::log::install_asio_log_hook(&ustd::net::asio::set_log_callback);
    login();
    main_.stop_listening();
    ASSERT_TRUE(eventually([&] { return client_->failed_links() == 1u; }));
    for (uint32_t i = 1; i <= 3; ++i) {
        ustd::Clock::advance(cybs::bs::Barserverclient::kConnectMs);
        ASSERT_TRUE(eventually([&] { return client_->failed_links() > i; })) << "attempt " << i;
    }
    ustd::log::flush();
    const std::string text = log.text();
    EXPECT_EQ(lumisk_test::count_of(text, "[Warning]"), 1u) << text;
    EXPECT_NE(text.find("main server's server-to-server listener at 127.0.0.1:" + std::to_string(main_.port())),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("[Error]"), std::string::npos) << text;
    ustd::net::asio::set_log_callback(nullptr);
}

TEST_F(BsClient, eleventh_silent_keep_alive_closes_and_the_client_reconnects) {
    login();
    std::vector<char> p;
    // The log-in answer's keep-alive, then one every 5 s: ten unanswered in all.
    ASSERT_TRUE(main_.read_until(bs2bs::kKeepAlive, p));
    for (int i = 1; i < 10; ++i) {
        ustd::Clock::advance(5000);
        ASSERT_TRUE(main_.read_until(bs2bs::kKeepAlive, p)) << i;
    }
    EXPECT_TRUE(eventually([&] { return client_->keep_alive_count() == 10u; }));
    ustd::Clock::advance(5000);
    EXPECT_TRUE(main_.wait_closed());
    // 2 s after the close the client connects again and logs in.
    ASSERT_TRUE(eventually([&] { return client_->has_timer(cybs::bs::Barserverclient::kConnectTimer); }));
    ustd::Clock::advance(2000);
    ASSERT_TRUE(main_.accept());
    ASSERT_TRUE(main_.read_until(bs2bs::kLogin, p));
}

TEST_F(BsClient, sync_options_confine_paths_and_option_13_deletes_the_folder) {
    ASSERT_NO_FATAL_FAILURE(with_package_1001());
    platform::DriveMap::configure_instance(dir_.path(), dir_.file("orvandel.ini"));
    std::filesystem::create_directories(dir_.file("drives/E/Games/A/data"));
    dir_.write("drives/E/Games/A/data/f.bin", "x");
    login();

    // Paths outside the game drives, with "..", or a drive root are refused; nothing changes.
    for (const char* path : {"E:\\..\\etc", "C:\\Windows\\A", "E:\\", "..\\A"}) {
        ASSERT_TRUE(main_.send_packet(bs2bs::kUpdatePkgSyncOptionInfo,
                                      Bs2bsBody().u32(1001).u32(7).u32(4).text(path)));
        handled();
        cy::dbdatacache::PkgInfo pkg;
        ASSERT_TRUE(cache_->get_pkg_info(1001, pkg));
        EXPECT_EQ(pkg.pkg_down_path, "E:\\Games\\A") << path;
    }
    // A path on a game drive is taken.
    ASSERT_TRUE(main_.send_packet(bs2bs::kUpdatePkgSyncOptionInfo,
                                  Bs2bsBody().u32(1001).u32(7).u32(4).text("E:\\Games\\A")));
    std::vector<char> p;
    ASSERT_TRUE(main_.read_until(bs2bs::kPkgInfoItem, p));

    // Option 13: the folder goes, status 4 is reported, then 0 with an empty path is stored.
    ASSERT_TRUE(main_.send_packet(bs2bs::kUpdatePkgSyncOptionInfo,
                                  Bs2bsBody().u32(1001).u32(7).u32(13).text("")));
    ASSERT_TRUE(main_.read_until(bs2bs::kPkgInfoItem, p));
    Bs2bsReader r(p);
    EXPECT_EQ(r.u32(), 1001u);
    r.text();
    for (int i = 0; i < 2; ++i) r.u32(), r.text();  // type, run param, special type, run exe
    r.text();                                        // main exe
    for (int i = 0; i < 7; ++i) r.u32();
    EXPECT_EQ(r.u32(), 4u);  // down status
    r.text();
    EXPECT_EQ(r.text(), "");  // down path
    EXPECT_FALSE(std::filesystem::exists(dir_.file("drives/E/Games/A")));
    ASSERT_TRUE(eventually([&] {
        cy::dbdatacache::PkgInfo pkg;
        return cache_->get_pkg_info(1001, pkg) && pkg.pkg_down_status == 0 && pkg.pkg_down_path.empty() &&
               pkg.pkg_local_version == 0;
    }));
}

TEST_F(BsClient, switch_of_the_main_server_rewrites_the_ini_and_restarts) {
    dir_.write("restartmainserver.sh", "#!/bin/sh\necho called > \"$(dirname \"$0\")/restart.called\"\n");
    std::filesystem::permissions(dir_.file("restartmainserver.sh"), std::filesystem::perms::owner_all);
    login();
    const std::vector<char> inner =
        Bs2bsStandin::packet_bytes(bs2bs::kSwitchMainServerInfo,
                                   Bs2bsBody().u32(0x7F000001).text("127.0.0.1"));
    ASSERT_TRUE(main_.send_packet(bs2bs::kCommonPacket,
                                  Bs2bsBody().text(std::string(inner.begin(), inner.end()))));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir_.file("restart.called")); }));
    EXPECT_EQ(platform::ini::find_string(dir_.file("orvandel.ini"), "Main", "MainServerIp").value_or(""), "127.0.0.1");
    EXPECT_EQ(platform::ini::find_string(dir_.file("orvandel.ini"), "Main", "Type").value_or(""), "1");
    EXPECT_EQ(exit_code_, -1);

    // Without the script the process ends with a non-zero status.
    std::filesystem::remove(dir_.file("restartmainserver.sh"));
    cybs::config::Inicfghelper::instance().set_type(0);
    const std::vector<char> again =
        Bs2bsStandin::packet_bytes(bs2bs::kSwitchMainServerInfo, Bs2bsBody().u32(0x7F000009).text(""));
    ASSERT_TRUE(main_.send_packet(bs2bs::kCommonPacket,
                                  Bs2bsBody().text(std::string(again.begin(), again.end()))));
    ASSERT_TRUE(eventually([&] { return exit_code_ != -1; }));
    EXPECT_EQ(exit_code_, 1);
    EXPECT_EQ(platform::ini::find_string(dir_.file("orvandel.ini"), "Main", "MainServerIp").value_or(""), "127.0.0.9");
    EXPECT_EQ(platform::ini::find_string(dir_.file("orvandel.ini"), "Main", "Type").value_or(""), "0");
}

TEST_F(BsClient, boot_task_files_are_written_only_inside_the_drive_map) {
    client_->set_drives(drives_.get());
    std::filesystem::create_directories(dir_.file("drives/E/boot"));
    login();
    // Two download tasks: one inside drive E, one whose path climbs out of it.
    Bs2bsBody tasks;
    tasks.u32(2);
    tasks.u32(1).text("ok").u32(2).u32(0).u32(0).text("E:\\boot\\ok.bat").text("").text("").u32(1).text("echo ok")
        .text("bat");
    tasks.u32(2).text("escape").u32(2).u32(0).u32(0).text("E:\\boot\\..\\..\\..\\escape.bat").text("").text("")
        .u32(1).text("echo bad").text("bat");
    ASSERT_TRUE(main_.send_packet(bs2bs::kQueryAutoRunTaskInfo | bs2bs::kAckBit, tasks));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir_.file("drives/E/boot/ok.bat")); }));
    EXPECT_EQ(dir_.read("drives/E/boot/ok.bat"), "echo ok");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("escape.bat")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("drives/escape.bat")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_.path()).parent_path() / "escape.bat"));
    // Both tasks are stored.
    std::vector<cy::dbdatacache::AutoRunTaskInfo> stored;
    cache_->get_autorun_task_list(stored);
    EXPECT_EQ(stored.size(), 2u);
}

}  // namespace
