#pragma once
// The real server program in a temporary folder, driven by stand-in consoles: every port of its
// configuration free and on loopback, its own network namespace (joined by the test thread),
// start and stop by signal, and the sqlite3 program on its data/data.db.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "orvandel/loopback_config.h"
#include "orvandel/server_net.h"
#include "orvandel/server_process.h"
#include "orvandel/temp_dir.h"
#include "orvandel/test_server.h"
#include "peers/console_standin.h"

namespace bv_server {

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(orvtest::ServerProcess::install(dir_.path()));
        dir_.write("orvandel.ini", "[Main]\nType=1\nConverType=0\n");
        write_config();
    }

    // config.xml with every port free and on loopback, so runs in parallel never meet.
    void write_config() {
        orvtest::LoopbackConfig config;
        ASSERT_TRUE(orvtest::make_loopback_config(config));
        udp_port_ = config.udp_port;
        console_port_ = config.console_port;
        dir_.write("config.xml", config.xml);
    }

    // Starts the server, waits until it is ready and joins its network.
    void start(const std::string& name) {
        launch(name);
        ASSERT_TRUE(notify_->wait_ready()) << dir_.read(name + ".out");
        ASSERT_TRUE(net_.join_child());
    }

    // Starts the server without waiting for it.
    void launch(const std::string& name) {
        notify_ = std::make_unique<orvtest::NotifySocket>(dir_.file(name + ".sock"));
        ASSERT_TRUE(notify_->ok());
        server_ = std::make_unique<orvtest::ServerProcess>();
        if (before_exec_) server_->set_before_exec(before_exec_);
        ASSERT_TRUE(server_->start(dir_.path(), notify_->path(), name + ".out"));
        out_ = name + ".out";
    }

    // SIGTERM and the exit status (expected 0).
    void stop() {
        server_->signal(SIGTERM);
        int status = -1;
        ASSERT_TRUE(server_->wait_exit(orvtest::kServerStopTimeoutMs, status));
        EXPECT_EQ(status, 0) << dir_.read(out_);
    }

    void console_login(peers::ConsoleStandin& c) {
        ASSERT_TRUE(c.connect(console_port_));
        uint32_t is_local = 0;
        ASSERT_EQ(c.login("", &is_local), 0u) << dir_.read(out_);
    }

    // SQL through the sqlite3 program on the server's database; its output.
    std::string sqlite(const std::string& sql) { return orvtest::run_sqlite(dir_, sql); }

    orvtest::TempDir dir_;
    orvtest::ServerNet net_;
    std::unique_ptr<orvtest::NotifySocket> notify_;
    std::unique_ptr<orvtest::ServerProcess> server_;
    std::string out_;
    std::function<bool()> before_exec_;  // handed to every server started
    uint16_t udp_port_ = 0;
    uint16_t console_port_ = 0;
};

}  // namespace bv_server
