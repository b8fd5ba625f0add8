// The centre list's commands against the real server program on loopback: a download to the
// default place marks the package on the server, which stores it and pushes it back; removing
// the café's own package drops exactly its row from the server's database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Dlg/DlgResourceModule/ResourceCommands.h"
#include "Dlg/DlgResourceModule/ResourceRequests.h"
#include "lumisk_core/console_link_fixture.h"
#include "lumisk_core/test_network_server.h"
#include "orvandel/loopback_config.h"
#include "orvandel/server_process.h"
#include "orvandel/temp_dir.h"
#include "peers/console_standin.h"
#include "resource_fixture.h"

namespace {

const bool kOwnNetwork = lumisk_test::enter_own_network();

class ResourceServerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        (void)kOwnNetwork;
        ASSERT_TRUE(orvtest::ServerProcess::install(dir_.path()));
        dir_.write("orvandel.ini", "[Main]\nType=1\nConverType=0\n");
        orvtest::LoopbackConfig config;
        ASSERT_TRUE(orvtest::make_loopback_config(config, "0.0.0.0"));
        console_port_ = config.console_port;
        dir_.write("config.xml", config.xml);
    }
    void start_server() {
        ASSERT_TRUE(server_.start(dir_.path()));
        for (int i = 0; i < 600; ++i) {
            peers::ConsoleStandin probe;
            probe.set_timeout_ms(200);
            if (probe.connect(console_port_)) return;
            ::usleep(100 * 1000);
        }
        FAIL() << "server did not listen: " << dir_.read("server.out");
    }
    std::string sql(const std::string& statement) {
        const std::string command = "sqlite3 " + dir_.file("data/data.db") + " \"" + statement + "\" 2>&1";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[256];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            ::pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    // Polls the database until the statement gives `want` (the server stores on its own thread).
    bool wait_sql(const std::string& statement, const std::string& want) {
        for (int i = 0; i < 100; ++i) {
            if (sql(statement) == want) return true;
            ::usleep(50 * 1000);
        }
        return false;
    }

    orvtest::TempDir dir_;
    lumisk_test::Server server_;
    uint16_t console_port_ = 0;
};

TEST_F(ResourceServerE2E, DownloadMarksAndPushesBackAndLocalRemovalDropsTheRow) {
    start_server();  // creates the tables
    ASSERT_TRUE(server_.terminate());
    // 123 is a package the café added itself (resource type 1).
    ASSERT_EQ(sql("insert into pkg_info(pkg_id,pkg_name,pkg_specialtype,pkg_idc_version,pkg_local_version,pkg_size,"
                  "pkg_down_status,pkg_down_path,pkg_resource_type) values(20001,'alpha',0,3,0,1024,0,'',0),"
                  "(123,'own',0,1,1,10,1,'D:\\own',1),(124,'kept',0,1,1,10,1,'D:\\kept',1);"
                  "delete from bar_param_info where key in ('universal_disk_enable','universal_disk_path');"
                  "insert into bar_param_info(key,value) values('universal_disk_enable','1'),"
                  "('universal_disk_path','F:\\');"),
              "");
    start_server();
    lumisk_test::ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_));
    ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn)) << dir_.read("server.out");
    ASSERT_TRUE(console.notes.wait_ids({25604, 25605})) << dir_.read("server.out");
    ASSERT_EQ(console.model.get_bar_param_info().universal_disk_enable, 1u);
    // 25605 also follows the download attributes, which may come before the package list.
    pkt::bsbv::PkgInfoItem seeded;
    for (int i = 0; i < 200 && !console.model.get_pkg_info(20001, seeded); ++i) ::usleep(25 * 1000);
    ASSERT_EQ(seeded.pkg_id, 20001u) << dir_.read("server.out");

    lumisk::resource::TcppktmgrResourceRequests requests(console.manager);
    lumisk_test::RecordingNotifier bus;
    lumisk::resource::ResourceCommands commands(console.model, console.progress, requests, bus, {});
    const size_t pushes = console.notes.count(25610);
    commands.download_default({20001});
    ASSERT_TRUE(wait_sql("select pkg_down_status from pkg_info where pkg_id=20001", "1")) << dir_.read("server.out");
    ASSERT_TRUE(console.notes.wait_count(25610, pushes + 1)) << dir_.read("server.out");
    pkt::bsbv::PkgInfoItem alpha;
    ASSERT_TRUE(console.model.get_pkg_info(20001, alpha));
    EXPECT_EQ(alpha.pkg_down_status, 1u);

    commands.remove({123}, false);
    EXPECT_TRUE(wait_sql("select count(*) from pkg_info where pkg_id=123", "0")) << dir_.read("server.out");
    EXPECT_EQ(sql("select count(*) from pkg_info where pkg_id in (20001,124)"), "2");
}

}  // namespace
