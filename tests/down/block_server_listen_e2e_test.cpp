// The block server of the real server program answers on every address of the server, not only
// on the listen address of the configuration (bs_listen_ip, the first card's address); a
// configured orvandel.ini [Peers] BindAddress pins it to that address alone.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "orvandel/loopback_config.h"
#include "orvandel/server_net.h"
#include "orvandel/server_process.h"
#include "orvandel/temp_dir.h"
#include "tcp_accepts.h"

namespace {

using down_test::tcp_accepts;

class BlockServerListenE2E : public ::testing::Test {
protected:
    void TearDown() override {
        if (!server_) return;
        server_->signal(SIGTERM);
        int status = -1;
        EXPECT_TRUE(server_->wait_exit(orvtest::kServerStopTimeoutMs, status));
        EXPECT_EQ(status, 0) << dir_.read("server.out");
    }
    // The server with its listeners on 127.0.0.2 and the given [Peers] section; its block port.
    uint16_t start(const std::string& peers) {
        EXPECT_TRUE(orvtest::ServerProcess::install(dir_.path()));
        orvtest::LoopbackConfig config;
        EXPECT_TRUE(orvtest::make_loopback_config(config, "127.0.0.2"));
        dir_.write("config.xml", config.xml);
        dir_.write("orvandel.ini", "[Main]\nType=1\nConverType=0\n[Drives]\nD=" + dir_.file("drives/D") + "\n" + peers);
        orvtest::NotifySocket notify(dir_.file("server.sock"));
        EXPECT_TRUE(notify.ok());
        server_ = std::make_unique<orvtest::ServerProcess>();
        EXPECT_TRUE(server_->start(dir_.path(), notify.path(), "server.out"));
        EXPECT_TRUE(notify.wait_ready()) << dir_.read("server.out");
        EXPECT_TRUE(net_.join_child());
        return config.bsp2p_port;
    }

    orvtest::TempDir dir_;
    orvtest::ServerNet net_;
    std::unique_ptr<orvtest::ServerProcess> server_;
};

TEST_F(BlockServerListenE2E, answers_on_every_address) {
    const uint16_t port = start("");
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(tcp_accepts("127.0.0.1", port));
    EXPECT_TRUE(tcp_accepts("127.0.0.2", port));
    EXPECT_TRUE(tcp_accepts("127.0.0.3", port));
}

TEST_F(BlockServerListenE2E, bind_address_pins_it) {
    const uint16_t port = start("[Peers]\nBindAddress=127.0.0.3\n");
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(tcp_accepts("127.0.0.3", port));
    EXPECT_FALSE(tcp_accepts("127.0.0.1", port));
    EXPECT_FALSE(tcp_accepts("127.0.0.2", port));
}

}  // namespace
