// orvandel.ini, disklesscfg.ini and safecentercfg.ini through their helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/Dsinicfghelper.h"
#include "config/Inicfghelper.h"
#include "config/ProcessSafeInicfghelper.h"
#include "temp_dir.h"

namespace {

using cybs::config::Inicfghelper;

// Ports 0, without digits or missing take their defaults; other keys read as atoi does.
TEST(ServerIni, keys_and_defaults) {
    const struct {
        const char* what;
        const char* text;  // nullptr: no file
        int type;
        int bs_port;
        int ds_port;
        const char* main_ip;
    } cases[] = {
        {"no file", nullptr, 0, 8890, 8809, ""},
        {"port 0", "[Main]\nBslistenport=0\nDslistenport=0\n", 0, 8890, 8809, ""},
        {"port without digits", "[Main]\nBslistenport=abc\n", 0, 8890, 8809, ""},
        {"values", "[main]\ntype=1\nBslistenport=9000x\nDslistenport=9001\nMainServerIp=192.0.2.1\n", 1, 9000,
         9001, "192.0.2.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        orvtest::TempDir dir;
        if (c.text) dir.write("orvandel.ini", c.text);
        auto& ini = Inicfghelper::instance();
        ASSERT_TRUE(ini.init_ini_cfg_data(dir.file("orvandel.ini")));
        EXPECT_EQ(ini.get_type(), c.type);
        EXPECT_EQ(ini.get_bs_listen_port(), c.bs_port);
        EXPECT_EQ(ini.get_ds_listen_port(), c.ds_port);
        EXPECT_EQ(ini.get_main_server_ip(), c.main_ip);
        EXPECT_EQ(ini.get_boot_file_kind(), 0u);
    }
}

// Setters change memory and file together and keep the rest of the file.
TEST(ServerIni, setters_write_through) {
    orvtest::TempDir dir;
    dir.write("orvandel.ini", "; kept comment\n[Main]\nType=1\nConverType=2\nLocalServerIp=192.0.2.5\n");
    auto& ini = Inicfghelper::instance();
    ini.init_ini_cfg_data(dir.file("orvandel.ini"));
    EXPECT_EQ(ini.get_conver_type(), 2);
    ini.set_conver_type(0);
    ini.set_main_server_ip("192.0.2.9");
    EXPECT_EQ(ini.get_conver_type(), 0);
    const std::string text = dir.read("orvandel.ini");
    EXPECT_NE(text.find("; kept comment"), std::string::npos);
    EXPECT_NE(text.find("ConverType=0"), std::string::npos);
    EXPECT_NE(text.find("MainServerIp=192.0.2.9"), std::string::npos);
    EXPECT_NE(text.find("LocalServerIp=192.0.2.5"), std::string::npos);
    // A fresh load sees what was written.
    ini.init_ini_cfg_data(dir.file("orvandel.ini"));
    EXPECT_EQ(ini.get_conver_type(), 0);
    EXPECT_EQ(ini.get_type(), 1);
}

// MoreOsWaitTime is read from the file at each call.
TEST(ServerIni, more_os_wait_time_follows_the_file) {
    orvtest::TempDir dir;
    dir.write("orvandel.ini", "[Main]\nMoreOsWaitTime=3\n");
    auto& ini = Inicfghelper::instance();
    ini.init_ini_cfg_data(dir.file("orvandel.ini"));
    EXPECT_EQ(ini.get_more_os_wait_time(), 3);
    dir.write("orvandel.ini", "[Main]\nMoreOsWaitTime=7\n");
    EXPECT_EQ(ini.get_more_os_wait_time(), 7);
}

// SSD: stored letters D, E read back as E, D; odd texts give their letters.
TEST(ServerIni, ssd_drive_letters) {
    orvtest::TempDir dir;
    auto& ini = Inicfghelper::instance();
    ini.init_ini_cfg_data(dir.file("orvandel.ini"));
    ini.set_ssd_disk_list({'D', 'E'});
    EXPECT_EQ(ini.get_ssd(), "E:D:");
    EXPECT_NE(dir.read("orvandel.ini").find("SSD=E:D:"), std::string::npos);
    const struct {
        const char* text;
        std::vector<char> letters;
    } cases[] = {{"E:D:", {'E', 'D'}}, {"E", {'E'}}, {":E::D", {'E', 'D'}}, {"", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ini.set_ssd(c.text);
        std::vector<char> letters;
        EXPECT_TRUE(ini.get_ssd_disk_list(letters));
        EXPECT_EQ(letters, c.letters);
    }
}

// disklesscfg.ini: defaults, and server addresses that are not four octets of 0..255 are refused.
TEST(DisklessIni, load_defaults_and_addresses) {
    orvtest::TempDir dir;
    dir.write("disklesscfg.ini",
              "[General]\nDiskPath=\nSystemCacheSize=0\nCacheSize=512\nGamePath=E:\\games\n"
              "[ServerIP]\n192.168.1.10=0\n10.0.0.300=1\nabc=2\n");
    auto& ds = cybs::config::Dsinicfghelper::instance();
    ds.init_ini_cfg_data(dir.file("disklesscfg.ini"));
    cybs::config::DsIniRecord r;
    ds.load(r);
    EXPECT_EQ(r.disk_path, "D:\\image");
    EXPECT_EQ(r.system_cache_size, 2048);
    EXPECT_EQ(r.cache_size, 512);
    EXPECT_EQ(r.game_path, "E:\\games");
    ASSERT_EQ(r.server_ips.size(), 3u);
    EXPECT_EQ(r.server_ips[0].ip, 0xC0A8010Au);
    EXPECT_EQ(r.server_ips[1].ip, 0xFFFFFFFFu);  // an octet above 255 is not folded into the next
    EXPECT_EQ(r.server_ips[2].ip, 0xFFFFFFFFu);
}

// save writes the settings and a ServerIP section in list order; load reads them back.
TEST(DisklessIni, save_round_trip) {
    orvtest::TempDir dir;
    dir.write("disklesscfg.ini", "[ServerIP]\n192.0.2.99=0\n");
    auto& ds = cybs::config::Dsinicfghelper::instance();
    ds.init_ini_cfg_data(dir.file("disklesscfg.ini"));
    cybs::config::DsIniRecord r;
    r.disk_path = "F:\\img";
    r.temp_data_path = "F:\\tmp";
    r.cache_size = 1;
    r.system_cache_size = 4096;
    r.auto_allocate_cache = 1;
    r.game_path = "G:\\";
    r.server_ips = {{0xC0000201u, 0, 0}, {0xC0000202u, 0, 0}};
    EXPECT_TRUE(ds.save(r));
    EXPECT_NE(dir.read("disklesscfg.ini").find("192.0.2.1=0"), std::string::npos);
    EXPECT_NE(dir.read("disklesscfg.ini").find("192.0.2.2=1"), std::string::npos);
    cybs::config::DsIniRecord back;
    ds.load(back);
    EXPECT_EQ(back.disk_path, r.disk_path);
    EXPECT_EQ(back.temp_data_path, r.temp_data_path);
    EXPECT_EQ(back.system_cache_size, 4096);
    EXPECT_EQ(back.auto_allocate_cache, 1);
    ASSERT_EQ(back.server_ips.size(), 2u);  // the old address is gone
    EXPECT_EQ(back.server_ips[0].ip, 0xC0000201u);
    EXPECT_EQ(back.server_ips[1].ip, 0xC0000202u);
}

// A record the file cannot hold (a line break in a path) writes nothing: the address list and
// every setting stay as they were, not half replaced.
TEST(DisklessIni, refused_save_keeps_the_file) {
    orvtest::TempDir dir;
    const std::string original = "[General]\nCacheSize=7\nGamePath=E:\\\n[ServerIP]\n192.0.2.99=0\n";
    dir.write("disklesscfg.ini", original);
    auto& ds = cybs::config::Dsinicfghelper::instance();
    ds.init_ini_cfg_data(dir.file("disklesscfg.ini"));
    cybs::config::DsIniRecord r;
    r.cache_size = 1;
    r.game_path = "G:\\\r\nX";
    r.server_ips = {{0xC0000201u, 0, 0}};
    EXPECT_FALSE(ds.save(r));
    EXPECT_EQ(dir.read("disklesscfg.ini"), original);
}

// safecentercfg.ini: a written list reads back in order with the options word.
TEST(SafeCenterIni, lists_round_trip) {
    orvtest::TempDir dir;
    auto& safe = cybs::config::ProcessSafeInicfghelper::instance();
    safe.init_ini_cfg_data(dir.file("safecentercfg.ini"));
    std::vector<std::string> empty;
    EXPECT_EQ(safe.read_list(empty, "ProcessDeny"), 0);
    EXPECT_TRUE(empty.empty());

    EXPECT_TRUE(safe.write_options(5));
    EXPECT_TRUE(safe.write_list({"old.exe"}, "ProcessDeny"));
    EXPECT_TRUE(safe.write_list({"b.exe", "a.exe", "游戏.exe"}, "ProcessDeny"));
    EXPECT_TRUE(safe.write_list({"host.example"}, "HostsDeny"));
    // A list with an entry that cannot be a key leaves the stored list as it was.
    std::string reason;
    EXPECT_FALSE(safe.write_list({"c.exe", "c.exe "}, "ProcessDeny", &reason));
    EXPECT_NE(reason.find("\"c.exe \""), std::string::npos) << reason;
    std::vector<std::string> list;
    EXPECT_EQ(safe.read_list(list, "ProcessDeny"), 5);
    EXPECT_EQ(list, (std::vector<std::string>{"b.exe", "a.exe", "游戏.exe"}));
    list.clear();
    safe.read_list(list, "HostsDeny");
    EXPECT_EQ(list, std::vector<std::string>{"host.example"});
}

}  // namespace
