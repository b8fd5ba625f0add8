// The block server's bind workers under a flood of binds, over real loopback sockets: a peer
// that pipelines binds on one link, or sends them from many sessions of one address, holds at
// most one backlog of them; another peer's bind is answered meanwhile. The binds of the flood
// wait on a package whose record lookup is held until the test lets it go, so the queue fills
// whatever the machine's speed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "config/Inicfghelper.h"
#include "config/XmlConfig.h"
#include "down/down_packet_io.h"
#include "down_test_kit.h"
#include "lumisk_core/log_capture.h"
#include "net/link_backlog.h"
#include "net/net_head.h"
#include "orvandel/server_net.h"
#include "orvandel/temp_dir.h"
#include "peers/block_peer_standin.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace pkt::down;

constexpr uint32_t kHeldPkg = 666;  // its record lookup waits until release()
constexpr uint32_t kLimit = 16;     // requests of one link (or address) that may wait
constexpr std::chrono::seconds kPatience(20);  // the longest a wait of this machine's threads takes

using down_test::eventually;

std::shared_ptr<PacketHead> bind_packet(uint32_t pkg_id) {
    auto p = std::make_shared<Packet<BindQueryLink, kBindQueryLink>>();
    p->pkg_id = pkg_id;
    p->version = 4;
    p->link_kind = 2;
    return p;
}

class BlockServerBacklog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ustd::net::asio::tcp_init());
        saved_limits_ = cy::net::LinkBacklog::limits();
        cy::net::LinkBacklog::set_limits({kLimit, uint64_t{1} << 20});
        server_ = std::make_unique<cybs::bs::BsP2pSSNMgr>(&cache_);
        cybs::bs::BsP2pSSNMgr::Hooks hooks;
        hooks.other_link_closed = [](uint32_t) {};
        hooks.pkg_info = [this](uint32_t pkg_id, cy::dbdatacache::PkgInfo&) {
            if (pkg_id == kHeldPkg) {
                std::unique_lock<std::mutex> lock(mutex_);
                released_cv_.wait(lock, [this] { return released_; });
            }
            return false;  // no record: refusal 2, an answer all the same
        };
        // The download module's entry hands a bind to the block server as it arrives.
        hooks.packet_entry = [this](uint32_t link, std::shared_ptr<PacketHead>& packet) {
            const auto* bind = pkt::codec::packet_cast<Packet<BindQueryLink, kBindQueryLink>>(*packet);
            if (bind != nullptr && bind->pkg_id == kHeldPkg) received_.fetch_add(1);
            server_->post_bind_finish_link(link, packet);
        };
        hooks.udp_send = [this](uint32_t session, const PacketHead& packet) {
            if (packet.cmd_id != (kBindQueryLink | kAckBit)) return true;
            std::lock_guard<std::mutex> guard(mutex_);
            session_answers_.insert(session);
            return true;
        };
        server_->set_hooks(hooks);
        dir_.write("orvandel.ini", "[Main]\nType=1\n");
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("orvandel.ini"));
        cybs::config::XmlConfig cfg;
        cfg.bsp2p_port = orvtest::free_loopback_port();
        port_ = cfg.bsp2p_port;
        ASSERT_TRUE(server_->start(cfg));
    }
    void TearDown() override {
        release();
        server_->stop();
        server_.reset();
        ustd::net::asio::tcp_release();
        cy::net::LinkBacklog::set_limits(saved_limits_);
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("none.ini"));
    }
    void release() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
    }
    bool answered(uint32_t session) {
        std::lock_guard<std::mutex> guard(mutex_);
        return session_answers_.count(session) != 0;
    }

    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;                // guarded by mutex_
    std::set<uint32_t> session_answers_;   // guarded by mutex_
    std::atomic<uint32_t> received_{0};    // binds of the held package read off the links
    cy::net::BacklogLimits saved_limits_;
    orvtest::TempDir dir_;
    CPkgDownCacheMgr cache_;
    std::unique_ptr<cybs::bs::BsP2pSSNMgr> server_;
    uint16_t port_ = 0;
};

// A peer pipelines binds on one link without reading an answer: the link is no longer read once
// a backlog of them waits (its log line), while another peer's bind is answered; once the held
// binds are done, the link is read again and every bind of it is handled.
TEST_F(BlockServerBacklog, pipelined_binds_pause_their_link) {
    constexpr uint32_t kFlood = 400;
    lumisk_test::LogCapture log;
    peers::BlockPeerStandin flood;
    ASSERT_TRUE(flood.connect(port_, "127.0.0.1"));
    Packet<BindQueryLink, kBindQueryLink> bind;
    bind.pkg_id = kHeldPkg;
    bind.version = 4;
    bind.link_kind = 2;
    cy::net::NetFrame frame;
    ASSERT_TRUE(PacketIo::write(bind, frame.body));
    std::vector<char> one, all;
    ASSERT_TRUE(cy::net::pack_frame(one, frame));
    for (uint32_t i = 0; i < kFlood; ++i) all.insert(all.end(), one.begin(), one.end());
    ASSERT_TRUE(flood.send_raw(all));  // the socket buffers take them all: nothing waits for the server

    const std::string pause_line = "waiting: not read until half are done";
    const bool settled = eventually([&] {
        ustd::log::flush();
        return received_.load() == kFlood || log.text().find(pause_line) != std::string::npos;
    }, kPatience);
    ASSERT_TRUE(settled) << "neither read nor paused: " << received_.load();
    EXPECT_LE(server_->waiting_binds(), size_t{kLimit}) << "binds read: " << received_.load();
    ustd::log::flush();
    EXPECT_NE(log.text().find(pause_line), std::string::npos) << log.text();

    peers::BlockPeerStandin other;
    ASSERT_TRUE(other.connect(port_, "127.0.0.2"));
    uint8_t result = 9;
    uint32_t reason = 9;
    ASSERT_TRUE(other.bind(21, 4, 2, result, reason));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(reason, 2u);

    release();
    EXPECT_TRUE(eventually([&] { return received_.load() == kFlood && server_->waiting_binds() == 0; }, kPatience))
        << "binds read after the release: " << received_.load();
}

// Binds from many sessions of one peer address share one backlog: past it they are refused with
// a log line naming the address; a session of another address is answered meanwhile.
TEST_F(BlockServerBacklog, sessions_of_one_address_share_one_backlog) {
    constexpr uint32_t kFlood = 300;
    lumisk_test::LogCapture log;
    for (uint32_t session = 1; session <= kFlood; ++session) {
        server_->post_udp_bind_finish_link(session, bind_packet(kHeldPkg), "10.0.0.9", 5000);
    }
    EXPECT_LE(server_->waiting_binds(), size_t{kLimit});
    server_->post_udp_bind_finish_link(9001, bind_packet(21), "10.0.0.7", 5000);
    EXPECT_TRUE(eventually([&] { return answered(9001); }, kPatience)) << "binds waiting: " << server_->waiting_binds();
    // In a line of its own, or, when the second's budget of peer lines was spent, in the
    // second's summary.
    EXPECT_TRUE(eventually([&] {
        ustd::log::flush();
        return log.text().find("10.0.0.9") != std::string::npos;
    }, kPatience)) << log.text();

    release();
    EXPECT_TRUE(eventually([&] { return server_->waiting_binds() == 0; }, kPatience));
    EXPECT_TRUE(answered(1));
}

}  // namespace
