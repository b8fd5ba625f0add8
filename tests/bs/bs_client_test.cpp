// The main-server client against a stand-in main server on loopback: the log-in and the
// sixteen packets a secondary server sends after it, a refused log-in, keep-alives and the
// reconnect on a driven clock, sync options with paths from the main server confined to the game
// drives, option 13 deleting the package folder, and the switch of the main server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "bs/BarServerList.h"
#include "bs/Barserverclient.h"
#include "dbcache/dbcache_pkg_fixture.h"
#include "peers/main_server_standin.h"
#include "platform/drive_map.h"
#include "platform/ini_file.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace {

using peers::Bs2bsBody;
using peers::Bs2bsReader;
using peers::MainServerStandin;
using peers::SecondaryServerStandin;

bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 5000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

// The command id of the packet a CommonPacket carries.
uint32_t inner_cmd(const std::vector<char>& packet) {
    const std::vector<char> body = SecondaryServerStandin::body_of(packet);
    if (body.size() < 16) return 0;
    return SecondaryServerStandin::cmd_of(std::vector<char>(body.begin() + 4, body.end()));
}

class BsClient : public dbcache_test::CacheFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ustd::net::asio::tcp_init()); }

    void SetUp() override {
        // Timers run on a driven clock: the connect delay, keep-alives and re-queries move only
        // when a test moves the clock.
        ustd::Clock::drive(1000, 1700000000000);
        CacheFixture::SetUp();
        ASSERT_TRUE(main_.listen());
        dir_.write("orvandel.ini", "[Main]\r\nType=0\r\nLocalServerIp=127.0.0.1\r\nMainServerIp=127.0.0.1\r\nBslistenport=" +
                                       std::to_string(main_.port()) + "\r\nSSD=E:\r\n");
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("orvandel.ini"));
        drives_ = std::make_unique<platform::DriveMap>(dir_.path(), dir_.file("orvandel.ini"));
        load_cache();
        cache_->set_local_game_path("E");
        client_ = std::make_unique<cybs::bs::Barserverclient>(*cache_, servers_, nullptr, dir_.path());
        client_->set_bind_address("127.0.0.1");
        client_->set_exit([this](int code) { exit_code_ = code; });
    }

    void TearDown() override {
        client_.reset();
        ustd::Clock::use_system();
        CacheFixture::TearDown();
    }

    // Starts the client, accepts its link (the first attempt comes 2 s after the start) and
    // reads its Login.
    void connect() {
        ASSERT_TRUE(client_->start("127.0.0.1"));
        EXPECT_FALSE(main_.accept(100));
        ustd::Clock::advance(2000);
        ASSERT_TRUE(main_.accept());
        std::vector<char> login;
        ASSERT_TRUE(main_.read_packet(login));
        ASSERT_EQ(SecondaryServerStandin::cmd_of(login), 0x01u);
        Bs2bsReader r(login);
        r.text();
        r.text();
        EXPECT_EQ(r.text(), "");
        EXPECT_EQ(r.u32(), 0x7F000001u);
    }

    void login() {
        connect();
        ASSERT_TRUE(main_.send_packet(0x80000001, Bs2bsBody().u32(0)));
        ASSERT_TRUE(eventually([&] { return client_->logged_in(); }));
    }

    MainServerStandin main_;
    cybs::bs::BarServerList servers_;
    std::unique_ptr<platform::DriveMap> drives_;
    std::unique_ptr<cybs::bs::Barserverclient> client_;
    int exit_code_ = -1;
};

TEST_F(BsClient, secondary_sends_the_sixteen_packets_after_log_in) {
    login();
    const std::vector<uint32_t> expected = {0x0B, 0x17, 0x15, 0x07, 0x08, 0x0D, 0x06, 0x15,
                                            0x04, 0x05, 0x03, 0x09, 0x0A, 0x02, 0x18, 0x19};
    std::vector<uint32_t> got;
    std::vector<uint32_t> inner;
    for (size_t i = 0; i < expected.size(); ++i) {
        std::vector<char> p;
        ASSERT_TRUE(main_.read_packet(p));
        got.push_back(SecondaryServerStandin::cmd_of(p));
        if (got.back() == 0x15) inner.push_back(inner_cmd(p));
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(inner, (std::vector<uint32_t>{0x1A, 0x1C}));
    EXPECT_TRUE(client_->has_timer(cybs::bs::Barserverclient::kKeepAliveTimer));
    EXPECT_TRUE(client_->has_timer(cybs::bs::Barserverclient::kQueryPkgTimer));
}

TEST_F(BsClient, refused_log_in_leaves_no_timers_and_the_link) {
    connect();
    ASSERT_TRUE(main_.send_packet(0x80000001, Bs2bsBody().u32(1)));
    ASSERT_TRUE(main_.send_packet(0x80000002, Bs2bsBody().u32(0)));  // a marker handled after the answer
    ASSERT_TRUE(eventually([&] { return client_->keep_alive_count() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(client_->logged_in());
    EXPECT_FALSE(client_->has_timer(cybs::bs::Barserverclient::kKeepAliveTimer));
    EXPECT_FALSE(client_->has_timer(cybs::bs::Barserverclient::kQueryPkgTimer));
    EXPECT_FALSE(client_->has_timer(cybs::bs::Barserverclient::kConnectTimer));
}

TEST_F(BsClient, eleventh_silent_keep_alive_closes_and_the_client_reconnects) {
    login();
    std::vector<char> p;
    // The log-in answer's keep-alive, then one every 5 s: ten unanswered in all.
    ASSERT_TRUE(main_.read_until(0x02, p));
    for (int i = 1; i < 10; ++i) {
        ustd::Clock::advance(5000);
        ASSERT_TRUE(main_.read_until(0x02, p)) << i;
    }
    EXPECT_TRUE(eventually([&] { return client_->keep_alive_count() == 10u; }));
    ustd::Clock::advance(5000);
    EXPECT_TRUE(main_.wait_closed());
    // 2 s after the close the client connects again and logs in.
    ASSERT_TRUE(eventually([&] { return client_->has_timer(cybs::bs::Barserverclient::kConnectTimer); }));
    ustd::Clock::advance(2000);
    ASSERT_TRUE(main_.accept());
    ASSERT_TRUE(main_.read_until(0x01, p));
}

TEST_F(BsClient, sync_options_confine_paths_and_option_13_deletes_the_folder) {
    ASSERT_EQ(query("insert into pkg_info values(1001, 'A', 0, 1, 3, 'a.exe', 'a.exe', '', 7, 7, 0, 0, 1, 10, 0, 0,"
                    " 0, '', '', '', 1, 0, 0, 1, 'E:\\Games\\A', 0);"),
              "");
    load_cache();
    cache_->set_local_game_path("E");
    client_ = std::make_unique<cybs::bs::Barserverclient>(*cache_, servers_, nullptr, dir_.path());
    client_->set_bind_address("127.0.0.1");
    platform::DriveMap::configure_instance(dir_.path(), dir_.file("orvandel.ini"));
    std::filesystem::create_directories(dir_.file("drives/E/Games/A/data"));
    dir_.write("drives/E/Games/A/data/f.bin", "x");
    login();

    // Paths outside the game drives, with "..", or a drive root are refused; nothing changes.
    int marker = 0;
    for (const char* path : {"E:\\..\\etc", "C:\\Windows\\A", "E:\\", "..\\A"}) {
        ASSERT_TRUE(main_.send_packet(0x14, Bs2bsBody().u32(1001).u32(7).u32(4).text(path)));
        // A group list handled after the option tells when the option has been handled.
        const std::string name = "marker" + std::to_string(++marker);
        ASSERT_TRUE(main_.send_packet(0x8000000A, Bs2bsBody().u32(1).text(name)));
        ASSERT_TRUE(eventually([&] {
            std::vector<std::string> groups;
            cache_->get_cs_group_info(groups);
            return groups == std::vector<std::string>{name};
        }));
        cy::dbdatacache::PkgInfo pkg;
        ASSERT_TRUE(cache_->get_pkg_info(1001, pkg));
        EXPECT_EQ(pkg.pkg_down_path, "E:\\Games\\A") << path;
    }
    // A path on a game drive is taken.
    ASSERT_TRUE(main_.send_packet(0x14, Bs2bsBody().u32(1001).u32(7).u32(4).text("E:\\Games\\A")));
    std::vector<char> p;
    ASSERT_TRUE(main_.read_until(0x0E, p));

    // Option 13: the folder goes, status 4 is reported, then 0 with an empty path is stored.
    ASSERT_TRUE(main_.send_packet(0x14, Bs2bsBody().u32(1001).u32(7).u32(13).text("")));
    ASSERT_TRUE(main_.read_until(0x0E, p));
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
        SecondaryServerStandin::packet_bytes(0x1D, Bs2bsBody().u32(0x7F000001).text("127.0.0.1"));
    ASSERT_TRUE(main_.send_packet(0x15, Bs2bsBody().text(std::string(inner.begin(), inner.end()))));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir_.file("restart.called")); }));
    EXPECT_EQ(platform::ini::find_string(dir_.file("orvandel.ini"), "Main", "MainServerIp").value_or(""), "127.0.0.1");
    EXPECT_EQ(platform::ini::find_string(dir_.file("orvandel.ini"), "Main", "Type").value_or(""), "1");
    EXPECT_EQ(exit_code_, -1);

    // Without the script the process ends with a non-zero status.
    std::filesystem::remove(dir_.file("restartmainserver.sh"));
    cybs::config::Inicfghelper::instance().set_type(0);
    const std::vector<char> again =
        SecondaryServerStandin::packet_bytes(0x1D, Bs2bsBody().u32(0x7F000009).text(""));
    ASSERT_TRUE(main_.send_packet(0x15, Bs2bsBody().text(std::string(again.begin(), again.end()))));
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
    ASSERT_TRUE(main_.send_packet(0x80000018, tasks));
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
