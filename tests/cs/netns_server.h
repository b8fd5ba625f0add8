#pragma once
// The real server program inside the server namespace of a NetnsPair: started from its folder
// there (ready when it says so), stopped by SIGTERM with exit status 0, and the sqlite3 program
// on its data/data.db.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "diskmgr/crudini.h"
#include "netns_pair.h"
#include "orvandel/server_process.h"
#include "orvandel/temp_dir.h"

namespace netns_test {

class NetnsServer {
public:
    NetnsServer(orvtest::TempDir& dir, const NetnsPair& ns) : dir_(dir), ns_(ns) {}

    void start(const std::string& name) {
        notify_ = std::make_unique<orvtest::NotifySocket>(dir_.file(name + ".sock"));
        ASSERT_TRUE(notify_->ok());
        server_ = std::make_unique<orvtest::ServerProcess>();
        server_->set_own_network(false);
        const std::string ns = ns_.server;
        server_->set_before_exec([ns] { return NetnsPair::join(ns); });
        out_ = name + ".out";
        ASSERT_TRUE(server_->start(dir_.path(), notify_->path(), out_));
        ASSERT_TRUE(notify_->wait_ready()) << dir_.read(out_);
    }

    void stop() {
        server_->signal(SIGTERM);
        int status = -1;
        ASSERT_TRUE(server_->wait_exit(orvtest::kServerStopTimeoutMs, status));
        EXPECT_EQ(status, 0) << log();
    }

    // The output, or "sqlite3 failed".
    std::string sqlite(const std::string& sql) {
        bool ok = false;
        const std::string out = diskmgr_test::run_command(
            "sqlite3 -batch " + diskmgr_test::shell_quote(dir_.file("data/data.db")) + " " + diskmgr_test::shell_quote(sql),
            &ok);
        return ok ? out : "sqlite3 failed";
    }

    // The output of the last start.
    std::string log() const { return dir_.read(out_); }

private:
    orvtest::TempDir& dir_;
    const NetnsPair& ns_;
    std::unique_ptr<orvtest::NotifySocket> notify_;
    std::unique_ptr<orvtest::ServerProcess> server_;
    std::string out_;
};

}  // namespace netns_test
