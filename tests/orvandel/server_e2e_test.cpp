// The real server program, started in a temporary folder: its arguments, single instance, clean
// stop, configuration errors, a database folder that cannot be made, and the heartbeat.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server_process.h"
#include "temp_dir.h"
#include "test_server.h"

namespace {

// Texts as the log writes them (UTF-8), whatever the execution character set of this file.
std::string utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

class ServerE2E : public ::testing::Test {
protected:
    // The program alone in its folder, with its built-in configuration.
    void SetUp() override {
        server_.options.config_xml = false;
        ASSERT_TRUE(server_.prepare());
    }

    // Starts the server in the test's folder, waits for READY=1, stops it with SIGTERM (status 0)
    // and returns its console output.
    std::string start_and_stop() {
        server_.start();
        server_.stop_cleanly();
        return dir_.read("server.out");
    }

    orvtest::TestServer server_;
    orvtest::TempDir& dir_ = server_.dir;
};

// A second start while a server runs is refused with the known text and a non-zero status;
// the first server goes on and stops cleanly.
TEST_F(ServerE2E, second_instance_is_refused) {
    ASSERT_NO_FATAL_FAILURE(server_.start("first"));
    orvtest::ServerProcess& first = server_.process;

    orvtest::ServerProcess second;
    ASSERT_TRUE(second.start(dir_.path(), "", "second.out"));
    int status = 0;
    ASSERT_TRUE(second.wait_exit(orvtest::kServerStopTimeoutMs, status));
    EXPECT_NE(status, 0);
    EXPECT_NE(dir_.read("second.out").find(utf8(u8"已有澄屿大师服务器程序在运行")), std::string::npos)
        << dir_.read("second.out");

    first.signal(SIGTERM);
    ASSERT_TRUE(first.wait_exit(orvtest::kServerStopTimeoutMs, status));
    EXPECT_EQ(status, 0) << dir_.read("first.out");
}

// SIGTERM, SIGINT and SIGHUP each stop a running server cleanly with status 0, and the log
// names the signal and the process that sent it (this test: its pid and its name).
TEST_F(ServerE2E, stop_signal_gives_clean_stop) {
    std::string own_name;
    std::getline(std::ifstream("/proc/self/comm"), own_name);
    const struct {
        int sig;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(server_.start());
        orvtest::ServerProcess& server = server_.process;
        server.signal(c.sig);
        int status = -1;
        ASSERT_TRUE(server.wait_exit(orvtest::kServerStopTimeoutMs, status)) << "server did not stop";
        const std::string log = dir_.read("server.out");
        EXPECT_EQ(status, 0) << log;
        EXPECT_NE(log.find("server stopped"), std::string::npos);
        const std::string asked = std::string("stop asked by ") + c.name + " from process " +
                                  std::to_string(::getpid()) + " (" + own_name + ")";
        EXPECT_NE(log.find(asked), std::string::npos) << asked << "\n" << log;
        EXPECT_EQ(orvtest::log_level_of(log, "stop asked by"), "Shutdown") << log;
    }
}

// A stop sent by a process the server cannot see (this test, while the server runs as the first
// process of a process namespace of its own) is told as coming from outside that namespace: the
// kernel gives its pid as 0, which names no process.
TEST_F(ServerE2E, stop_signal_from_outside_the_servers_process_namespace_says_so) {
    server_.process.set_own_pid_namespace(true);
    ASSERT_NO_FATAL_FAILURE(server_.start());
    server_.process.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(server_.process.wait_exit(orvtest::kServerStopTimeoutMs, status)) << "server did not stop";
    const std::string log = dir_.read("server.out");
    EXPECT_EQ(status, 0) << log;
    const std::string asked =
        "stop asked by SIGTERM from a process outside the server's process namespace, user " +
        std::to_string(::getuid());
    EXPECT_NE(log.find(asked), std::string::npos) << asked << "\n" << log;
    EXPECT_EQ(log.find("from process 0 "), std::string::npos) << log;
    EXPECT_EQ(orvtest::log_level_of(log, "stop asked by"), "Shutdown") << log;
}

// The program's arguments: --version and --help answer on stdout and end with status 0; anything
// else is refused on stderr with the usage line and status 2. None of them starts a server: the
// folder holds nothing new afterwards (no lock file, log, database or dump folder).
TEST_F(ServerE2E, arguments_are_answered_or_refused_without_starting_a_server) {
    const std::string usage = "usage: orvandel [--help | --version]\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;  // the start of stdout
        std::string err;  // stderr whole
    } cases[] = {
        {{"--version"}, 0, std::string("orvandel ") + ORV_PRODUCT_VERSION + "\n", ""},
        {{"--help"}, 0, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{"--start"}, 2, "", "orvandel: unknown argument '--start'\n" + usage},
        {{"-v"}, 2, "", "orvandel: unknown argument '-v'\n" + usage},
        {{"main"}, 2, "", "orvandel: unknown argument 'main'\n" + usage},
        {{""}, 2, "", "orvandel: unknown argument ''\n" + usage},
        {{"--version", "--help"}, 2, "", "orvandel: unknown argument '--help'\n" + usage},
        {{"--help", "x"}, 2, "", "orvandel: unknown argument 'x'\n" + usage},
    };
    int index = 0;
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += " '" + arg + "'";
        SCOPED_TRACE("orvandel" + line);
        const std::string name = "args" + std::to_string(++index);
        orvtest::ServerProcess program;
        program.set_arguments(c.args);
        program.set_error_output(name + ".err");
        ASSERT_TRUE(program.start(dir_.path(), "", name + ".out"));
        int status = -1;
        ASSERT_TRUE(program.wait_exit(orvtest::kServerStopTimeoutMs, status))
            << "it runs: " << dir_.read(name + ".out");
        EXPECT_EQ(status, c.status);
        const std::string out = dir_.read(name + ".out");
        EXPECT_EQ(out.substr(0, c.out.size()), c.out) << out;
        if (c.out.empty()) {
            EXPECT_EQ(out, "");
        }
        EXPECT_EQ(dir_.read(name + ".err"), c.err);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        const std::string file = entry.path().filename().string();
        EXPECT_TRUE(file == "orvandel" || file.rfind("args", 0) == 0) << "made by the program: " << file;
    }
}

// After READY=1 the server sends WATCHDOG=1 repeatedly (about once a second).
TEST_F(ServerE2E, heartbeat_reaches_the_notify_socket) {
    ASSERT_NO_FATAL_FAILURE(server_.start());
    orvtest::ServerProcess& server = server_.process;
    orvtest::NotifySocket& notify = *server_.notify;
    int beats = 0;
    for (int i = 0; i < 20 && beats < 3; ++i) {
        if (notify.receive(5000).find("WATCHDOG=1") != std::string::npos) ++beats;
    }
    EXPECT_EQ(beats, 3);
    server.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(server.wait_exit(orvtest::kServerStopTimeoutMs, status));
    EXPECT_EQ(status, 0);
}

// A broken config.xml is logged and the server starts with the defaults; a pending ConverType
// is reset to 0.
TEST_F(ServerE2E, configuration_error_keeps_defaults) {
    dir_.write("config.xml", "<config><bsparam><bs_listen_ip>");
    dir_.write("orvandel.ini", "[Main]\nType=1\nConverType=2\n");
    const std::string out = start_and_stop();
    EXPECT_NE(out.find("bs read config.xml failed"), std::string::npos) << out;
    // The default database entry was opened.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_.file("data/data.db")));
    EXPECT_NE(dir_.read("orvandel.ini").find("ConverType=0"), std::string::npos);
    // The main-server role was read from the ini.
    EXPECT_NE(out.find(utf8(u8"本地服务类型为主服务器, 启动登录IDC模块的服务功能")), std::string::npos);
}

// Start-up ends with one ready line naming the role, every listener with its address and what it
// serves, the boot services not serving and the steps not built.
TEST_F(ServerE2E, ready_line_names_role_and_configured_ports_once) {
    dir_.write("config.xml",
               "<config><bsparam><bs_listen_ip>0.0.0.0</bs_listen_ip><bs_listen_sync_ip>0.0.0.0</bs_listen_sync_ip>"
               "<client_listen_port>18805</client_listen_port><bs_listen_udp_port>18806</bs_listen_udp_port>"
               "<bm_listen_port>18807</bm_listen_port><barview_listen_port>18808</barview_listen_port>"
               "</bsparam></config>");
    dir_.write("orvandel.ini", "[Main]\nType=1\n");
    // The other files scripts/run installs beside the program, as a fresh install has them.
    const std::filesystem::path defaults = std::filesystem::path(ORV_TEST_DATA_DIR) / "../../orvandel/defaults";
    for (const char* shipped : {"disklesscfg.ini", "safecentercfg.ini"}) {
        std::filesystem::copy_file(defaults / shipped, dir_.file(shipped));
    }
    const std::string out = start_and_stop();
    const std::string ready = "[Info]|server ready as main server; TCP ";
    const size_t at = out.find(ready);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("server ready", at + ready.size()), std::string::npos) << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    const size_t udp = line.find("; UDP ");
    const size_t not_serving = line.find("; not serving: nothing; not built: ");
    ASSERT_NE(udp, std::string::npos) << line;
    ASSERT_NE(not_serving, std::string::npos) << line;
    for (const char* tcp : {"0.0.0.0:18805 (client agents)", "0.0.0.0:18807 (monitors)", "0.0.0.0:18808 (consoles)",
                            "0.0.0.0:904 (disk servers)", "0.0.0.0:914 (uploaders)", "0.0.0.0:915 (tools)",
                            "0.0.0.0:916 (control-server link)"}) {
        const size_t found = line.find(tcp);
        EXPECT_LT(found, udp) << tcp << " among the TCP listeners: " << line;
    }
    const size_t udp_agents = line.find("0.0.0.0:18806 (client agents)", udp);
    EXPECT_LT(udp_agents, not_serving) << line;
    const size_t boot_requests = line.find("0.0.0.0:900 (boot requests)", udp);
    EXPECT_LT(boot_requests, not_serving) << line;
    // Every UDP socket says what it serves, also those on a port the system chose.
    const std::string udp_list = line.substr(udp + 6, not_serving - udp - 6);
    for (size_t from = 0; from < udp_list.size();) {
        const size_t to = std::min(udp_list.find(", ", from), udp_list.size());
        EXPECT_NE(udp_list.substr(from, to - from).find(" ("), std::string::npos) << "unnamed: " << udp_list;
        from = to + 2;
    }
    for (const char* named : {" (NAT traversal)", " (index gateway)", " (data-server speed test)"}) {
        EXPECT_NE(udp_list.find(named), std::string::npos) << named << " in " << udp_list;
    }
    EXPECT_EQ(line.find("down::PkgresourcemgrEx::start"), std::string::npos) << line;
    EXPECT_EQ(line.find("downex::PkgupdatemodulehelperEx::start"), std::string::npos) << line;
    EXPECT_EQ(line.find("cybs::ds::DsClientMgr::start"), std::string::npos) << line;
    EXPECT_EQ(line.find("cybs::bv::BvClientMgr::start"), std::string::npos) << line;
    EXPECT_EQ(line.find("cybs::lsssbs::Lssservertcpmgr::start"), std::string::npos) << line;
    EXPECT_EQ(line.find("cybs::bs::BsClientMgr::start"), std::string::npos) << line;
    EXPECT_EQ(line.find("cybs::bs::Barserverclient::start"), std::string::npos) << line;
    EXPECT_EQ(line.find("down::Pkgresourcemgr::start"), std::string::npos) << line;
    EXPECT_EQ(line.find("down::PkgresourcemgrEx::start"), std::string::npos) << line;
    // The ready line comes after every other start-up line.
    EXPECT_LT(out.find(utf8(u8"本地服务类型为主服务器, 启动登录IDC模块的服务功能")), at);
    // A fresh install logs no Error, and as Warnings only what the README lists as expected there:
    // the agent package not published yet and the boot menu's fonts not shipped.
    const std::vector<std::string> expected_warnings = {"first make bc idx fiailed: ",
                                                        "font file HZK16 not found in the boot folder"};
    size_t begin = 0;
    while (begin < out.size()) {
        size_t end = out.find('\n', begin);
        if (end == std::string::npos) end = out.size();
        const std::string logged = out.substr(begin, end - begin);
        begin = end + 1;
        EXPECT_EQ(logged.find("|[Error]|"), std::string::npos) << logged;
        if (logged.find("|[Warning]|") == std::string::npos) continue;
        bool known = false;
        for (const std::string& warning : expected_warnings) known = known || logged.find(warning) != std::string::npos;
        EXPECT_TRUE(known) << "a Warning the README does not name: " << logged;
    }
}

// A second scripts/run while a server runs from run/ refuses at once with the known text, before
// building or copying anything; the running server goes on and its program file is untouched.
TEST_F(ServerE2E, scripts_run_refuses_while_a_server_runs) {
    namespace fs = std::filesystem;
    // A copy of the scripts in a tree of its own, so that its run/ is inside the test's folder.
    const std::string root = dir_.file("tree");
    const std::string scripts = std::string(ORV_TEST_DATA_DIR) + "/../../scripts";
    fs::create_directories(root + "/scripts");
    fs::create_directories(root + "/run");
    fs::copy_file(scripts + "/run", root + "/scripts/run");
    fs::copy(scripts + "/lib", root + "/scripts/lib", fs::copy_options::recursive);
    ASSERT_TRUE(orvtest::ServerProcess::install(root + "/run"));

    orvtest::NotifySocket notify(dir_.file("notify.sock"));
    orvtest::ServerProcess server;
    ASSERT_TRUE(server.start(root + "/run", notify.path(), "server.out"));
    ASSERT_TRUE(notify.wait_ready()) << dir_.read("tree/run/server.out");
    const auto program_time = fs::last_write_time(root + "/run/orvandel");
    const std::string program = dir_.read("tree/run/orvandel");

    const std::string command = "ORVANDEL_LOCK_DIR='" + root + "/run' timeout 120 bash '" + root +
                                "/scripts/run' >'" + dir_.file("second.out") + "' 2>&1";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_NE(dir_.read("second.out").find(utf8(u8"已有澄屿大师服务器程序在运行")), std::string::npos)
        << dir_.read("second.out");
    EXPECT_FALSE(fs::exists(root + "/build"));
    EXPECT_FALSE(fs::exists(root + "/run/.orvandel.new"));
    EXPECT_EQ(fs::last_write_time(root + "/run/orvandel"), program_time);
    EXPECT_TRUE(dir_.read("tree/run/orvandel") == program);

    int status = -1;
    EXPECT_FALSE(server.wait_exit(0, status)) << "the running server ended";
    server.signal(SIGTERM);
    ASSERT_TRUE(server.wait_exit(orvtest::kServerStopTimeoutMs, status)) << dir_.read("tree/run/server.out");
    EXPECT_EQ(status, 0);
}

// A regular file where the data folder should be (root cannot write through it) ends start-up
// with a non-zero status after "db init failed", before any network module.
TEST_F(ServerE2E, database_folder_that_cannot_be_made_ends_startup) {
    dir_.write("data", "a file, not a folder");
    ASSERT_TRUE(server_.launch());
    orvtest::ServerProcess& server = server_.process;
    orvtest::NotifySocket& notify = *server_.notify;
    int status = 0;
    ASSERT_TRUE(server.wait_exit(orvtest::kServerStartTimeoutMs, status));
    EXPECT_NE(status, 0);
    const std::string out = dir_.read("server.out");
    EXPECT_NE(out.find("db init failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("tcp_init"), std::string::npos) << out;
    EXPECT_EQ(notify.receive(0).find("READY=1"), std::string::npos);
}

}  // namespace
