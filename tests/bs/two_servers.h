#pragma once
// Two real server programs in one network namespace, each in its own folder: a main server and a
// secondary server on two loopback addresses of the test's choice. The main server is started
// first in a namespace of its own; the test thread and the secondary join it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "orvandel/loopback_config.h"
#include "orvandel/server_net.h"
#include "orvandel/server_process.h"
#include "orvandel/temp_dir.h"

namespace bs_test {

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(ORV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Server {
    orvtest::TempDir dir;
    std::unique_ptr<orvtest::NotifySocket> notify;
    orvtest::ServerProcess process;
    uint16_t console_port = 0;
    int starts = 0;

    std::string sqlite(const std::string& sql) {
        dir.write("q.sql", sql + "\n");
        const std::string cmd = "sqlite3 -batch '" + dir.file("data/data.db") + "' < '" + dir.file("q.sql") + "' > '" +
                                dir.file("q.out") + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        return (rc == 0 ? "" : "sqlite3 failed: ") + dir.read("q.out");
    }
    std::string log() { return dir.read("server.out"); }
    // Polls the program's output for `text`, at most about 60 s.
    bool log_shows(const std::string& text) {
        for (int i = 0; i < 600; ++i) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

class TwoServers : public ::testing::Test {
protected:
    // Both folders with the program, a config.xml of free ports and orvandel.ini: the main server
    // (Type 1) on main_ip, the secondary (Type 0) on secondary_ip, each listening and linking
    // from its own address; the main server's data from the console fixture.
    void configure(const std::string& main_ip, const std::string& secondary_ip) {
        for (Server* s : {&main_, &secondary_}) {
            ASSERT_TRUE(orvtest::ServerProcess::install(s->dir.path()));
            orvtest::LoopbackConfig config;
            ASSERT_TRUE(orvtest::make_loopback_config(config));
            s->console_port = config.console_port;
            s->dir.write("config.xml", config.xml);
        }
        main_.dir.write("orvandel.ini", "[Main]\nType=1\nConverType=0\nLocalServerIp=" + main_ip +
                                            "\nMainServerIp=" + main_ip + "\n[Peers]\nBindAddress=" + main_ip +
                                            "\nAllow=" + secondary_ip + "\n");
        main_.dir.write("disklesscfg.ini", "[General]\nGamePath=D\n[ServerIP]\n" + main_ip + "=0\n");
        secondary_.dir.write("orvandel.ini", "[Main]\nType=0\nConverType=0\nLocalServerIp=" + secondary_ip +
                                                 "\nMainServerIp=" + main_ip + "\nDslistenport=" +
                                                 std::to_string(orvtest::free_loopback_port()) +
                                                 "\n[Peers]\nBindAddress=" + secondary_ip + "\nAllow=" + main_ip + "\n");
        secondary_.dir.write("disklesscfg.ini", "[General]\nGamePath=E\n[ServerIP]\n" + secondary_ip + "=0\n");
        std::filesystem::create_directories(main_.dir.file("data"));
        ASSERT_EQ(main_.sqlite(read_fixture("bv/console_data.sql")), "");
    }

    void TearDown() override {
        for (Server* s : {&secondary_, &main_}) {
            s->process.signal(SIGTERM);
            int status = -1;
            s->process.wait_exit(orvtest::kServerStopTimeoutMs, status);
        }
        net_.leave();
    }

    // The main server first; the test and the secondary join its network namespace.
    void start_both() {
        start(main_, nullptr);
        if (HasFatalFailure()) return;
        const pid_t main_pid = main_.process.pid();
        ASSERT_TRUE(net_.join(main_pid));
        start(secondary_, [main_pid] {
            const int ns = ::open(("/proc/" + std::to_string(main_pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) return true;  // no namespace of its own: the same network already
            const bool ok = ::setns(ns, CLONE_NEWNET) == 0;
            ::close(ns);
            return ok;
        });
    }

    void start(Server& s, std::function<bool()> before_exec) {
        s.notify = std::make_unique<orvtest::NotifySocket>(s.dir.file("notify" + std::to_string(++s.starts) + ".sock"));
        ASSERT_TRUE(s.notify->ok());
        if (before_exec) s.process.set_before_exec(std::move(before_exec));
        ASSERT_TRUE(s.process.start(s.dir.path(), s.notify->path(), "server.out"));
        ASSERT_TRUE(s.notify->wait_ready()) << s.log();
    }

    // Polls until both answers are equal (and not empty), at most about 30 s.
    bool same_within(const std::string& sql) {
        for (int i = 0; i < 300; ++i) {
            const std::string a = main_.sqlite(sql);
            if (!a.empty() && a == secondary_.sqlite(sql)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    Server main_;
    Server secondary_;
    orvtest::ServerNet net_;
};

}  // namespace bs_test
