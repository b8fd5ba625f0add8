// The block server of the real server program answers on every address of the server, not only
// on the listen address of the configuration (bs_listen_ip, the first card's address); a
// configured orvandel.ini [Peers] BindAddress pins it to that address alone.
#include <gtest/gtest.h>

#include <string>

#include "orvandel/server_net.h"
#include "orvandel/test_server.h"
#include "tcp_accepts.h"

namespace {

using down_test::tcp_accepts;

class BlockServerListenE2E : public ::testing::Test {
protected:
    void TearDown() override { server_.stop_cleanly(); }
    // The server with its listeners on 127.0.0.2 and the given [Peers] section; its block port.
    uint16_t start(const std::string& peers) {
        server_.options.listen_ip = "127.0.0.2";
        server_.options.ini =
            orvtest::ServerIni{.sections = "[Drives]\nD=" + server_.dir.file("drives/D") + "\n" + peers};
        EXPECT_TRUE(server_.prepare());
        server_.start();
        EXPECT_TRUE(net_.join_child());
        return server_.config.bsp2p_port;
    }

    orvtest::TestServer server_;
    orvtest::ServerNet net_;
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
