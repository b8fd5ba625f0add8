#pragma once
// The real server program in a temporary folder, driven by stand-in consoles: every port of its
// configuration free and on loopback, its own network namespace (joined by the test thread),
// start and stop by signal, and the sqlite3 program on its data/data.db.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "orvandel/server_net.h"
#include "orvandel/test_server.h"
#include "peers/console_standin.h"

namespace bv_server {

class ServerFixture : public ::testing::Test {
protected:
    // A main server; a test may change the options before this SetUp runs.
    ServerFixture() { test_server_.options.ini = orvtest::ServerIni{}; }

    void SetUp() override {
        ASSERT_TRUE(test_server_.prepare());
        udp_port_ = test_server_.config.udp_port;
        console_port_ = test_server_.config.console_port;
    }

    // Starts the server, waits until it is ready and joins its network.
    void start(const std::string& name) {
        launch(name);
        ASSERT_TRUE(notify_->wait_ready()) << dir_.read(name + ".out");
        ASSERT_TRUE(net_.join_child());
    }

    // Starts the server without waiting for it.
    void launch(const std::string& name) { ASSERT_TRUE(test_server_.launch(name)) << dir_.read(out_); }

    // SIGTERM and the exit status (expected 0).
    void stop() { test_server_.stop_cleanly(); }

    void console_login(peers::ConsoleStandin& c) {
        ASSERT_TRUE(c.connect(console_port_));
        uint32_t is_local = 0;
        ASSERT_EQ(c.login("", &is_local), 0u) << dir_.read(out_);
    }

    // SQL through the sqlite3 program on the server's database; its output.
    std::string sqlite(const std::string& sql) { return orvtest::run_sqlite(dir_, sql); }

    orvtest::TestServer test_server_;
    // The names the tests use for the server's parts.
    orvtest::TempDir& dir_ = test_server_.dir;
    orvtest::ServerProcess* const server_ = &test_server_.process;
    std::unique_ptr<orvtest::NotifySocket>& notify_ = test_server_.notify;
    std::string& out_ = test_server_.out;
    std::function<bool()>& before_exec_ = test_server_.options.before_exec;  // handed to every server started
    orvtest::ServerNet net_;
    uint16_t udp_port_ = 0;
    uint16_t console_port_ = 0;
};

}  // namespace bv_server
