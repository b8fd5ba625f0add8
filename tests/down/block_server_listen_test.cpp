// The block server's listening socket over real loopback sockets: which addresses it listens on
// (every address unless orvandel.ini [Peers] BindAddress pins one), port moves while link closes
// try to reopen a lost listener at the same time, and sends on a link after its close.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/Inicfghelper.h"
#include "config/XmlConfig.h"
#include "lumisk_core/log_capture.h"
#include "orvandel/server_net.h"
#include "orvandel/temp_dir.h"
#include "peers/block_peer_standin.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "tcp_accepts.h"
#include "ustd/net/asio/asio.h"

namespace {

using down_test::tcp_accepts;
using down_test::tcp_stops_accepting;

class BlockServerListen : public ::testing::Test {
protected:
    void SetUp() override {
        // A network of the test's own where permitted, before any thread of the pool starts: the
        // ports the listener moves between are then nobody else's (without the right, the
        // machine's loopback serves).
        if (::unshare(CLONE_NEWNET) == 0) {
            ASSERT_TRUE(orvtest::loopback_up());
        }
        ASSERT_TRUE(ustd::net::asio::tcp_init());
        server_ = std::make_unique<cybs::bs::BsP2pSSNMgr>(&cache_);
        cybs::bs::BsP2pSSNMgr::Hooks hooks;
        hooks.other_link_closed = [](uint32_t) {};
        // Every packet of a link: its id is kept and a bind is answered at once.
        hooks.packet_entry = [this](uint32_t link, std::shared_ptr<pkt::down::PacketHead>& packet) {
            if (packet->cmd_id != pkt::down::kBindQueryLink) return;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                bound_link_ = link;
            }
            EXPECT_TRUE(cybs::bs::BsP2pSSNMgr::send_packet(link, bind_ack()));
        };
        server_->set_hooks(hooks);
    }
    static pkt::down::Packet<pkt::down::BindQueryLinkAck, pkt::down::kBindQueryLink | pkt::down::kAckBit> bind_ack() {
        return {};
    }
    void TearDown() override {
        server_->stop();
        server_.reset();
        ustd::net::asio::tcp_release();
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("none.ini"));
    }
    // orvandel.ini with the given [Peers] section text, then the server started on a port the system chooses.
    uint16_t start(const std::string& peers) {
        dir_.write("orvandel.ini", "[Main]\nType=1\n" + peers);
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("orvandel.ini"));
        cybs::config::XmlConfig cfg;
        cfg.bs_listen_ip = "127.0.0.1";  // the first card's address: not the block server's
        EXPECT_TRUE(server_->start(cfg));
        return server_->get_ssn_port();
    }

    std::mutex mutex_;
    uint32_t bound_link_ = 0;  // guarded by mutex_
    orvtest::TempDir dir_;
    CPkgDownCacheMgr cache_;
    std::unique_ptr<cybs::bs::BsP2pSSNMgr> server_;
};

// By default every address answers (loopback and any second card alike), also after a port
// move; a configured BindAddress pins the listener to that address alone.
TEST_F(BlockServerListen, listens_on_every_address_unless_pinned) {
    const uint16_t port = start("");
    EXPECT_TRUE(tcp_accepts("127.0.0.1", port));
    EXPECT_TRUE(tcp_accepts("127.0.0.2", port));
    const uint16_t moved = orvtest::free_loopback_port();
    ASSERT_TRUE(server_->change_ssn_port(moved));
    EXPECT_TRUE(tcp_accepts("127.0.0.1", moved));
    EXPECT_TRUE(tcp_accepts("127.0.0.3", moved));
    EXPECT_TRUE(tcp_stops_accepting("127.0.0.1", port));
}

TEST_F(BlockServerListen, bind_address_pins_the_listener) {
    const uint16_t port = start("[Peers]\nBindAddress=127.0.0.3\n");
    EXPECT_TRUE(tcp_accepts("127.0.0.3", port));
    EXPECT_FALSE(tcp_accepts("127.0.0.1", port));
}

// Port moves while closes of other links look for a lost listener: each move succeeds, and
// only the last port listens in the end (no socket of a move left behind).
TEST_F(BlockServerListen, port_move_is_serialised_with_relisten) {
    const uint16_t first = start("");
    const uint16_t second = orvtest::free_loopback_port();
    ASSERT_NE(second, 0);
    std::atomic<bool> moving{true};
    std::vector<std::thread> closes;
    for (uint32_t t = 0; t < 3; ++t) {
        closes.emplace_back([&, t] {
            for (uint32_t link = 0x7F000000 + (t << 20); moving.load(); ++link) server_->on_closed(link);
        });
    }
    int failed = 0;
    for (int i = 0; i < 2000; ++i) {
        if (!server_->change_ssn_port(i % 2 == 0 ? second : first)) ++failed;
    }
    moving = false;
    for (std::thread& t : closes) t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(server_->get_ssn_port(), first);
    EXPECT_TRUE(tcp_accepts("127.0.0.1", first));
    EXPECT_TRUE(tcp_stops_accepting("127.0.0.1", second));
}

// A send on a link after its close fails and logs "分配mixer失败" (the upload framework keeps no
// buffer for it any more); before the close the same send went out.
TEST_F(BlockServerListen, send_after_close_fails_and_logs) {
    const uint16_t port = start("");
    peers::BlockPeerStandin peer;
    ASSERT_TRUE(peer.connect(port));
    uint8_t result = 9;
    uint32_t reason = 9;
    ASSERT_TRUE(peer.bind(21, 4, 2, result, reason));  // answered from the hook
    uint32_t link = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        link = bound_link_;
    }
    ASSERT_NE(link, 0u);
    peer.close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server_->get_accepted_count() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(server_->get_accepted_count(), 0u);

    // The server's close callback runs before the framework lets go of the link's buffer, so
    // the count can read 0 a moment before that: wait for the send that finds no buffer.
    const std::string no_buffer = reinterpret_cast<const char*>(u8"分配mixer失败");
    bool logged = false;
    std::string text;
    while (!logged && std::chrono::steady_clock::now() < deadline) {
        lumisk_test::LogCapture log;
        EXPECT_FALSE(cybs::bs::BsP2pSSNMgr::send_packet(link, bind_ack()));
        ustd::log::flush();
        text = log.text();
        logged = text.find(no_buffer) != std::string::npos;
        if (!logged) std::this_thread::yield();
    }
    EXPECT_TRUE(logged) << text;
}

}  // namespace
