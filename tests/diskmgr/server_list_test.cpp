// The server list's local record from orvandel.ini and disklesscfg.ini, and its write-back,
// with the files written and read by crudini.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bs/BarServerConsole.h"
#include "bs/BarServerList.h"
#include "config/Dsinicfghelper.h"
#include "config/Inicfghelper.h"
#include "diskmgr/crudini.h"
#include "lumisk_core/log_capture.h"
#include "orvandel/temp_dir.h"

namespace {

using cybs::bs::BarServerInfo;
using cybs::bs::BarServerList;
using cybs::bs::ServerIpInfo;
using diskmgr_test::crudini_get;
using diskmgr_test::crudini_keys;
using diskmgr_test::crudini_set;

// A GBK host name (the program's literals are GBK bytes).
const std::string kGbkHost = "网吧一号";

class ServerListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        main_ini_ = dir_.file("orvandel.ini");
        ds_ini_ = dir_.file("disklesscfg.ini");
    }

    // Writes the two files with crudini (key/value pairs per section) and builds the local record.
    BarServerInfo build(const std::vector<std::pair<std::string, std::string>>& main_keys,
                        const std::vector<std::pair<std::string, std::string>>& general_keys,
                        const std::vector<std::string>& server_ip_keys, const std::string& host = kGbkHost) {
        dir_.write("orvandel.ini", "[Main]\r\n");
        dir_.write("disklesscfg.ini", "[General]\r\n");
        for (auto& [k, v] : main_keys) EXPECT_TRUE(crudini_set(main_ini_, "Main", k, v));
        for (auto& [k, v] : general_keys) EXPECT_TRUE(crudini_set(ds_ini_, "General", k, v));
        for (size_t i = 0; i < server_ip_keys.size(); ++i) {
            EXPECT_TRUE(crudini_set(ds_ini_, "ServerIP", server_ip_keys[i], std::to_string(i)));
        }
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(main_ini_);
        cybs::config::Dsinicfghelper::instance().init_ini_cfg_data(ds_ini_);
        list_.init_local_server_info(cybs::bs::LocalIdentity{host, "1.2.3.4", "5.6.7.8"});
        BarServerInfo local;
        EXPECT_TRUE(list_.get_local_server_info(local));
        return local;
    }

    orvtest::TempDir dir_;
    std::string main_ini_;
    std::string ds_ini_;
    BarServerList list_;
};

// "(主)" stands before the host name of a main server only, with nothing between.
TEST_F(ServerListTest, main_server_mark_only_on_type_1) {
    struct Case {
        const char* type;
        std::string name;
    };
    for (const Case& c : {Case{"1", "(主)" + kGbkHost}, Case{"0", kGbkHost}, Case{"2", kGbkHost}}) {
        BarServerList fresh;
        dir_.write("orvandel.ini", "[Main]\r\n");
        ASSERT_TRUE(crudini_set(main_ini_, "Main", "Type", c.type));
        ASSERT_TRUE(crudini_set(main_ini_, "Main", "LocalServerIp", "127.0.0.5"));
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(main_ini_);
        cybs::config::Dsinicfghelper::instance().init_ini_cfg_data(ds_ini_);
        fresh.init_local_server_info(cybs::bs::LocalIdentity{kGbkHost, "", ""});
        BarServerInfo local;
        ASSERT_TRUE(fresh.find(0x7F000005u, local)) << c.type;
        EXPECT_EQ(local.name, c.name) << c.type;
        EXPECT_TRUE(local.is_local);
        EXPECT_EQ(local.server_state, 3u);
    }
}

// Defaults of disklesscfg.ini and addresses that do not parse.
TEST_F(ServerListTest, local_record_defaults_and_bad_addresses) {
    BarServerInfo r = build({{"Type", "0"}, {"LocalServerIp", "192.0.2.7"}, {"EnableServer", "5"}},
                            {{"DiskPath", ""}, {"SystemCacheSize", "0"}, {"GamePath", "E;D"}},
                            {"192.0.2.7", "not-an-address", "192.0.2.300"});
    EXPECT_EQ(r.ip, 0xC0000207u);
    EXPECT_EQ(r.disk_path, "D:\\image");
    EXPECT_EQ(r.system_cache_size, 2048u);
    EXPECT_EQ(r.cache_size, 0u);
    EXPECT_EQ(r.game_path, "E;D");
    EXPECT_EQ(r.enable_server, 5u);
    EXPECT_EQ(r.type, 0u);
    EXPECT_EQ(r.product_version, "1.2.3.4");
    EXPECT_EQ(r.file_version, "5.6.7.8");
    ASSERT_EQ(r.server_ip_list.size(), 3u);
    EXPECT_EQ(r.server_ip_list[0], (ServerIpInfo{0xC0000207u, 0, 0}));
    EXPECT_EQ(r.server_ip_list[1].ip, 0xFFFFFFFFu);
    EXPECT_EQ(r.server_ip_list[2].ip, 0xFFFFFFFFu);
}

// An empty LocalServerIp stores the record under 0xFFFFFFFF; it is still the local one.
TEST_F(ServerListTest, empty_local_server_ip) {
    BarServerInfo r = build({{"Type", "1"}, {"LocalServerIp", ""}}, {{"SystemCacheSize", "512"}}, {});
    EXPECT_EQ(r.ip, 0xFFFFFFFFu);
    EXPECT_EQ(r.system_cache_size, 512u);
    BarServerInfo found;
    EXPECT_TRUE(list_.find(0xFFFFFFFFu, found));
}

// Write-back: settings as numbers and texts, ServerIP rebuilt (and left empty for an empty
// list), ServerState untouched for 3, EnableServer always written.
TEST_F(ServerListTest, update_server_info_writes_back) {
    BarServerInfo r = build({{"Type", "0"}, {"LocalServerIp", "192.0.2.7"}, {"ServerState", "2"}},
                            {{"GamePath", "D"}}, {"192.0.2.7", "192.0.2.8"});
    r.cache_size = 4096;
    r.game_path = "E;F";
    r.temp_data_path = "F:\\temp";
    r.server_ip_list = {ServerIpInfo{0xC0000209u, 4, 5}};
    r.enable_server = 6;
    r.server_state = 3;
    list_.update_server_info(r.ip, [&r](BarServerInfo& stored) { stored = r; });
    EXPECT_EQ(crudini_get(ds_ini_, "General", "CacheSize"), "4096");
    EXPECT_EQ(crudini_get(ds_ini_, "General", "SystemCacheSize"), "2048");
    EXPECT_EQ(crudini_get(ds_ini_, "General", "GamePath"), "E;F");
    EXPECT_EQ(crudini_get(ds_ini_, "General", "TempDataPath"), "F:\\temp");
    EXPECT_EQ(crudini_get(ds_ini_, "General", "DiskPath"), "D:\\image");
    EXPECT_EQ(crudini_keys(ds_ini_, "ServerIP"), "192.0.2.9");
    EXPECT_EQ(crudini_get(ds_ini_, "ServerIP", "192.0.2.9"), "0");
    EXPECT_EQ(crudini_get(main_ini_, "Main", "ServerState"), "2");
    EXPECT_EQ(crudini_get(main_ini_, "Main", "EnableServer"), "6");

    r.server_ip_list.clear();
    r.server_state = 1;
    list_.update_server_info(r.ip, [&r](BarServerInfo& stored) { stored = r; });
    const std::string keys = crudini_keys(ds_ini_, "ServerIP");
    EXPECT_TRUE(keys == "<missing>" || keys.empty()) << keys;
    EXPECT_EQ(crudini_get(main_ini_, "Main", "ServerState"), "1");
    BarServerInfo stored;
    ASSERT_TRUE(list_.find(r.ip, stored));
    EXPECT_EQ(stored, r);

    // GBK texts are stored as their bytes (crudini reads UTF-8 only, so the file is read raw)
    // and come back through a fresh record.
    r.temp_data_path = "F:\\临时";
    list_.update_server_info(r.ip, [&r](BarServerInfo& stored) { stored = r; });
    EXPECT_NE(dir_.read("disklesscfg.ini").find("TempDataPath=F:\\\xC1\xD9\xCA\xB1"), std::string::npos);
    BarServerList reread;
    reread.init_local_server_info(cybs::bs::LocalIdentity{kGbkHost, "", ""});
    ASSERT_TRUE(reread.find(r.ip, stored));
    EXPECT_EQ(stored.temp_data_path, "F:\\临时");
}

// Settings that cannot be stored (a file stands where the folder of disklesscfg.ini should be) are
// refused whole: false to the caller, the record as it was, orvandel.ini untouched, and an Error
// naming the file and the server whose settings were not saved.
TEST_F(ServerListTest, update_server_info_that_cannot_be_saved_changes_nothing) {
    const BarServerInfo before =
        build({{"Type", "0"}, {"LocalServerIp", "192.0.2.7"}, {"ServerState", "2"}, {"EnableServer", "1"}},
              {{"GamePath", "D"}}, {"192.0.2.7"});
    dir_.write("blocked", "a file where a folder should be");
    const std::string unreachable = dir_.file("blocked") + "/disklesscfg.ini";
    cybs::config::Dsinicfghelper::instance().init_ini_cfg_data(unreachable);
    lumisk_test::LogCapture log;
    BarServerInfo changed = before;
    changed.game_path = "E;F";
    changed.server_ip_list = {ServerIpInfo{0xC0000209u, 0, 0}};
    changed.enable_server = 6;
    changed.server_state = 1;
    EXPECT_FALSE(list_.update_server_info(before.ip, [&changed](BarServerInfo& stored) { stored = changed; }));
    BarServerInfo stored;
    ASSERT_TRUE(list_.find(before.ip, stored));
    EXPECT_EQ(stored, before);
    EXPECT_EQ(crudini_get(main_ini_, "Main", "EnableServer"), "1");
    EXPECT_EQ(crudini_get(main_ini_, "Main", "ServerState"), "2");
    ustd::log::flush();
    const std::string text = log.text();
    EXPECT_NE(text.find("[Error]"), std::string::npos) << text;
    EXPECT_NE(text.find(unreachable), std::string::npos) << text;
    EXPECT_NE(text.find("settings of server 192.0.2.7 not saved"), std::string::npos) << text;
}

// Records of other servers: removal keeps the local one, counts add up over matched entries.
TEST_F(ServerListTest, removal_counts_and_states) {
    BarServerInfo local = build({{"Type", "1"}, {"LocalServerIp", "192.0.2.7"}}, {}, {"192.0.2.7"});
    BarServerInfo other;
    other.ip = 0xC0000208u;
    other.server_ip_list = {ServerIpInfo{1, 0, 0}, ServerIpInfo{2, 0, 0}};
    list_.set_server_info(other);

    EXPECT_TRUE(list_.remove_server(local.ip));
    BarServerInfo found;
    EXPECT_TRUE(list_.find(local.ip, found));

    list_.set_server_ip_counts(other.ip, {ServerIpInfo{2, 3, 4}, ServerIpInfo{9, 100, 100}});
    ASSERT_TRUE(list_.find(other.ip, found));
    EXPECT_EQ(found.load, 7u);
    EXPECT_EQ(found.server_ip_list[1], (ServerIpInfo{2, 3, 4}));
    list_.set_server_ip_counts(other.ip, {ServerIpInfo{9, 1, 1}});
    ASSERT_TRUE(list_.find(other.ip, found));
    EXPECT_EQ(found.load, 0u);

    list_.set_server_state_and_enable(other.ip, 2, 7);
    list_.set_server_state(0x01020304u, 2);  // unknown: nothing
    list_.set_local_server_state(2);
    std::vector<BarServerInfo> all;
    list_.for_each(all);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].ip, local.ip);  // ascending address order
    EXPECT_EQ(all[0].type, 2u);
    EXPECT_EQ(all[1].server_state, 2u);
    EXPECT_EQ(all[1].enable_server, 7u);

    EXPECT_TRUE(list_.remove_server(other.ip));
    EXPECT_FALSE(list_.find(other.ip, found));
}

// A console's change of one server keeps the counts of addresses it still lists, the host name
// and the versions; an unknown address changes nothing.
TEST_F(ServerListTest, console_change_of_one_server) {
    BarServerInfo local = build({{"Type", "1"}, {"LocalServerIp", "192.0.2.7"}}, {}, {"192.0.2.7", "192.0.2.8"});
    list_.set_server_ip_counts(local.ip, {ServerIpInfo{0xC0000208u, 5, 6}});
    cybs::bs::BarServerConsole console(list_);
    pkt::bsbv::DisklessServerInfoItem item = cybs::bs::BarServerConsole::to_item(local);
    item.host_name = "changed";
    item.addresses = {0xC0000208u, 0xC0000209u};
    item.game_path = "F";
    item.enable_server = 4;
    console.diskless_server_info_item(item);
    BarServerInfo changed;
    ASSERT_TRUE(list_.find(local.ip, changed));
    EXPECT_EQ(changed.name, local.name);
    EXPECT_EQ(changed.game_path, "F");
    EXPECT_EQ(changed.enable_server, 4u);
    ASSERT_EQ(changed.server_ip_list.size(), 2u);
    EXPECT_EQ(changed.server_ip_list[0], (ServerIpInfo{0xC0000208u, 5, 6}));
    EXPECT_EQ(changed.server_ip_list[1], (ServerIpInfo{0xC0000209u, 0, 0}));

    item.server_ip = "192.0.2.99";
    item.game_path = "G";
    console.diskless_server_info_item(item);
    std::vector<BarServerInfo> all;
    list_.for_each(all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].game_path, "F");

    // The service switch of this server reaches the DHCP/TFTP switch; another server's does not.
    std::vector<bool> switched;
    cybs::bs::BarServerConsole::set_dhcp_tftp_switch([&](bool on) {
        switched.push_back(on);
        return true;
    });
    console.modify_server_application_state({local.ip, 6, 2});
    console.modify_server_application_state({local.ip, 1, 2});
    console.modify_server_application_state({0x01020304u, 1, 2});
    cybs::bs::BarServerConsole::set_dhcp_tftp_switch(nullptr);
    EXPECT_EQ(switched, (std::vector<bool>{false, true}));
    ASSERT_TRUE(list_.find(local.ip, changed));
    EXPECT_EQ(changed.enable_server, 1u);
    EXPECT_EQ(changed.server_state, 2u);
}

// The role switch racing the disk server's state reports: every report stays (the switch changes
// the role alone and never writes back an older copy of the record).
TEST(ServerListRace, role_switch_keeps_concurrent_state_reports) {
    BarServerList list;
    BarServerInfo local;
    local.ip = 0xC0000207u;
    local.is_local = true;
    local.server_state = BarServerInfo::kStateNotReported;
    local.server_ip_list = {ServerIpInfo{local.ip, 0, 0}};
    list.set_server_info(local);

    std::atomic<bool> done{false};
    std::thread roles([&] {
        for (uint32_t i = 0; !done.load(); ++i) {
            list.set_local_server_state(i % 2 == 0 ? BarServerInfo::kTypeTempMain : BarServerInfo::kTypeSecondary);
        }
    });
    std::string lost;
    for (uint32_t round = 0; round < 200000 && lost.empty(); ++round) {
        const uint32_t state = round % 2 == 0 ? 2u : 4u;
        list.set_server_state(local.ip, state);
        list.set_server_ip_counts(local.ip, {ServerIpInfo{local.ip, round, 1}});
        BarServerInfo now;
        list.get_local_server_info(now);
        if (now.server_state != state || now.server_ip_list.at(0).first_count != round) {
            lost = "round " + std::to_string(round) + ": state " + std::to_string(now.server_state);
        }
    }
    done = true;
    roles.join();
    EXPECT_EQ(lost, "") << "a state report was undone by the role switch";
    list.set_local_server_state(BarServerInfo::kTypeTempMain);
    BarServerInfo after;
    ASSERT_TRUE(list.get_local_server_info(after));
    EXPECT_EQ(after.type, BarServerInfo::kTypeTempMain);
    EXPECT_EQ(after.server_ip_list.size(), 1u);
}

// A console's change of a server's settings racing the disk-server link's count reports: every
// report stays (the change is made on the record as it stands, never on an older copy).
TEST(ServerListRace, console_change_keeps_concurrent_count_reports) {
    BarServerList list;
    BarServerInfo local;
    local.ip = 0xC0000207u;
    local.is_local = true;
    local.server_ip_list = {ServerIpInfo{local.ip, 0, 0}};
    list.set_server_info(local);

    cybs::bs::BarServerConsole console(list);
    pkt::bsbv::DisklessServerInfoItem item = cybs::bs::BarServerConsole::to_item(local);
    std::atomic<bool> done{false};
    std::thread settings([&] {
        for (uint32_t i = 0; !done.load(); ++i) {
            item.game_path = i % 2 == 0 ? "E" : "F";
            console.diskless_server_info_item(item);
        }
    });
    std::string lost;
    for (uint32_t round = 1; round < 200000 && lost.empty(); ++round) {
        list.set_server_ip_counts(local.ip, {ServerIpInfo{local.ip, round, 1}});
        BarServerInfo now;
        list.get_local_server_info(now);
        if (now.server_ip_list.at(0).first_count != round || now.load != round + 1) {
            lost = "round " + std::to_string(round) + ": count " + std::to_string(now.server_ip_list.at(0).first_count);
        }
    }
    done = true;
    settings.join();
    EXPECT_EQ(lost, "") << "a count report was undone by the console's change";
}

}  // namespace
