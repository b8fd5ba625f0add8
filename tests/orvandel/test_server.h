#pragma once
// One real server program in a temporary folder of its own, for the tests that run several side
// by side: the folder with the program and a config.xml of free ports, its orvandel.ini, its start
// (READY awaited) and stop, its data.db through sqlite3 and its output.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "loopback_config.h"
#include "server_net.h"
#include "server_process.h"
#include "temp_dir.h"

namespace orvtest {

// A file of the tests' data folder as it is.
inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(ORV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// sqlite3's output for `sql` on the database of the program installed in `dir` (data/data.db),
// after "sqlite3 failed: " when it failed.
inline std::string run_sqlite(const TempDir& dir, const std::string& sql) {
    dir.write("q.sql", sql + "\n");
    const std::string cmd = "sqlite3 -batch '" + dir.file("data/data.db") + "' < '" + dir.file("q.sql") + "' > '" +
                            dir.file("q.out") + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    return (rc == 0 ? "" : "sqlite3 failed: ") + dir.read("q.out");
}

// The orvandel.ini of a server beside others: what tells the servers apart.
struct ServerIni {
    int type = 1;                            // 1: main server, 0: secondary
    std::string local_ip = "127.0.0.1";      // LocalServerIp
    std::string main_ip{};                   // MainServerIp; left out when empty
    bool own_ds_port = false;                // a free Dslistenport: the fixed one would meet another's
    std::string sections{};                  // whole sections before [Peers]
    std::string bind_address = "127.0.0.1";  // [Peers] BindAddress
    std::string allow{};                     // [Peers] Allow; left out when empty
    // [Disk] KeepFreeMB: none by default, as the test drives share whatever disk the machine has.
    std::string keep_free_mb = "0";

    std::string text() const {
        std::string out =
            "[Main]\nType=" + std::to_string(type) + "\nConverType=0\nLocalServerIp=" + local_ip + "\n";
        if (!main_ip.empty()) out += "MainServerIp=" + main_ip + "\n";
        if (own_ds_port) out += "Dslistenport=" + std::to_string(free_loopback_port()) + "\n";
        out += sections + "[Disk]\nKeepFreeMB=" + keep_free_mb + "\n[Peers]\nBindAddress=" + bind_address + "\n";
        if (!allow.empty()) out += "Allow=" + allow + "\n";
        return out;
    }
};

struct TestServer {
    TempDir dir;
    LoopbackConfig config;
    std::unique_ptr<NotifySocket> notify;
    ServerProcess process;
    int starts = 0;

    // Copies the program into the folder and writes a config.xml of free ports (see config) with
    // the listeners on `listen_ip`.
    bool install(const std::string& listen_ip = "127.0.0.1") {
        if (!ServerProcess::install(dir.path()) || !make_loopback_config(config, listen_ip)) return false;
        dir.write("config.xml", config.xml);
        return true;
    }

    std::string sqlite(const std::string& sql) { return run_sqlite(dir, sql); }
    std::string log() { return dir.read("server.out"); }
    // Polls the program's output for `text`, at most about `seconds`.
    bool log_shows(const std::string& text, int seconds = 60) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Starts the program (again: each start has a notify socket of its own) and waits for its
    // READY; `before_exec`, when given, runs in the child (see ServerProcess::set_before_exec).
    void start(std::function<bool()> before_exec = nullptr) {
        notify = std::make_unique<NotifySocket>(dir.file("notify" + std::to_string(++starts) + ".sock"));
        ASSERT_TRUE(notify->ok());
        if (before_exec) process.set_before_exec(std::move(before_exec));
        ASSERT_TRUE(process.start(dir.path(), notify->path(), "server.out"));
        ASSERT_TRUE(notify->wait_ready()) << log();
    }

    // Starts the program in the network namespace of `first`, which runs in one of its own: the
    // two reach each other on loopback.
    void start_beside(const TestServer& first) {
        const pid_t first_pid = first.process.pid();
        start([first_pid] {
            const int ns =
                ::open(("/proc/" + std::to_string(first_pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) return true;  // no namespace of its own: the same network already
            const bool ok = ::setns(ns, CLONE_NEWNET) == 0;
            ::close(ns);
            return ok;
        });
    }

    // SIGTERM and the wait for the end; true when it ended (or never ran).
    bool stop() {
        if (process.pid() <= 0) return true;
        process.signal(SIGTERM);
        int status = -1;
        return process.wait_exit(kServerStopTimeoutMs, status);
    }
};

}  // namespace orvtest
