// The block server's bind workers and its finish-link table, over real loopback sockets with
// stand-in peers: a peer that pipelines binds on one link, or sends them from many sessions of
// one address, holds at most one backlog of them; another peer's bind is answered meanwhile.
// Places come back when what claimed them ends (also a peer session that ends while its bind
// waits or runs), and a step of the calendar neither closes a live link nor keeps a dead one
// open. The binds of a flood wait on a package whose record lookup is held until the test lets
// it go, so the queue fills whatever the machine's speed.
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
#include "net/login_gate.h"
#include "net/net_head.h"
#include "orvandel/server_net.h"
#include "orvandel/temp_dir.h"
#include "peers/block_peer_standin.h"
#include "platform/drive_map.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace pkt::down;

constexpr uint32_t kHeldPkg = 666;  // its record lookup waits until release()
constexpr uint32_t kServedPkg = 22;  // held on disk; its lookup waits too while hold_served_
constexpr int64_t kWall = 1700000000000;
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

// Peer sessions the session layer knows, and the sessions answered a bind.
struct SessionLayer {
    std::mutex mutex;
    std::set<uint32_t> open;      // guarded by mutex
    std::set<uint32_t> answered;  // guarded by mutex
};

class BlockServerBacklog : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ustd::Clock::drive(1000, kWall);
        ASSERT_TRUE(ustd::net::asio::tcp_init());
        saved_limits_ = cy::net::LinkBacklog::limits();
        cy::net::LinkBacklog::set_limits({kLimit, uint64_t{1} << 20});
        // Links not bound yet are left to the block server's own check, not the pool's limits.
        saved_gate_ = cy::net::LoginGate().limits();  // the defaults, which the listener's gate follows
        cy::net::LoginLimits gate = saved_gate_;
        gate.silent_ms = 3600 * 1000;
        gate.deadline_ms = 3600 * 1000;
        cy::net::LoginGate::set_default_limits(gate);
        pkt::pkgidx::PkgIdxHead index;
        ASSERT_TRUE(down_test::write_package(tmp_.path() + "/drives/D/games/p22", kServedPkg, 4,
                                             down_test::numbered_files({70000}, kServedPkg), index));
        record_.pkg_id = kServedPkg;
        record_.pkg_local_version = 4;
        record_.pkg_down_path = "D:\\games\\p22";
        CPkgDownCacheMgr::Hooks cache_hooks;
        cache_hooks.pkg_info = [this](uint32_t pkg_id, cy::dbdatacache::PkgInfo& out) {
            return find(pkg_id, out);
        };
        cache_hooks.upload_params = [this] { return params(); };
        cache_hooks.has_sync_link = [] { return false; };
        cache_.set_hooks(cache_hooks);

        server_ = std::make_unique<cybs::bs::BsP2pSSNMgr>(&cache_);
        cybs::bs::BsP2pSSNMgr::Hooks hooks;
        hooks.other_link_closed = [](uint32_t) {};
        hooks.pkg_info = [this](uint32_t pkg_id, cy::dbdatacache::PkgInfo& out) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (pkg_id == kHeldPkg || (pkg_id == kServedPkg && hold_served_)) {
                ++held_;
                held_cv_.notify_all();
                released_cv_.wait(lock, [this] { return released_; });
            }
            lock.unlock();
            return find(pkg_id, out);  // the held package has no record: refusal 2, an answer all the same
        };
        hooks.upload_params = [this] { return params(); };
        // The download module's entry hands a bind to the block server as it arrives.
        hooks.packet_entry = [this](uint32_t link, std::shared_ptr<PacketHead>& packet) {
            const auto* bind = pkt::codec::packet_cast<Packet<BindQueryLink, kBindQueryLink>>(*packet);
            if (bind != nullptr && bind->pkg_id == kHeldPkg) received_.fetch_add(1);
            server_->post_bind_finish_link(link, packet);
        };
        hooks.udp_send = [this](uint32_t session, const PacketHead& packet) {
            if (packet.cmd_id != (kBindQueryLink | kAckBit)) return true;
            std::lock_guard<std::mutex> guard(sessions_.mutex);
            sessions_.answered.insert(session);
            return true;
        };
        hooks.release_session = [this](uint32_t session) { end_session(session); };
        hooks.session_open = [this](uint32_t session) {
            std::lock_guard<std::mutex> guard(sessions_.mutex);
            return sessions_.open.count(session) != 0;
        };
        server_->set_hooks(hooks);
        dir_.write("orvandel.ini", "[Main]\nType=1\n");
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("orvandel.ini"));
        cybs::config::XmlConfig cfg;
        ASSERT_TRUE(server_->start(cfg));
        port_ = server_->get_ssn_port();
    }
    void TearDown() override {
        release();
        server_->stop();
        server_.reset();
        ustd::net::asio::tcp_release();
        cy::net::LinkBacklog::set_limits(saved_limits_);
        cy::net::LoginGate::set_default_limits(saved_gate_);
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("none.ini"));
    }
    bool find(uint32_t pkg_id, cy::dbdatacache::PkgInfo& out) const {
        if (pkg_id != kServedPkg) return false;
        out = record_;
        return true;
    }
    cy::dbdatacache::LsvsParamInfo params() const {
        cy::dbdatacache::LsvsParamInfo p;
        p.bs_peer_count = 8;
        return p;
    }
    // The session layer forgets the session, then reports its end, as the NAT layer does.
    void end_session(uint32_t session) {
        {
            std::lock_guard<std::mutex> guard(sessions_.mutex);
            if (sessions_.open.erase(session) == 0) return;
        }
        server_->remove_udp_task(session);
    }
    // A peer binds a package (from its own loopback address, when given: a new link); its answer
    // as "result/reason".
    std::string bind_tcp(peers::BlockPeerStandin& peer, const std::string& from,
                         uint32_t pkg_id = kServedPkg) {
        if (!from.empty() && !peer.connect(port_, from)) return "no link";
        uint8_t result = 9;
        uint32_t reason = 9;
        if (!peer.bind(pkg_id, 4, 2, result, reason)) return "none";
        return std::to_string(result) + "/" + std::to_string(reason);
    }
    void release() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
    }
    bool answered(uint32_t session) {
        std::lock_guard<std::mutex> guard(sessions_.mutex);
        return sessions_.answered.count(session) != 0;
    }

    std::mutex mutex_;
    std::condition_variable released_cv_, held_cv_;
    bool released_ = false;                // guarded by mutex_
    bool hold_served_ = false;             // guarded by mutex_
    uint32_t held_ = 0;                    // lookups that waited; mutex_
    SessionLayer sessions_;
    std::atomic<uint32_t> received_{0};    // binds of the held package read off the links
    cy::net::BacklogLimits saved_limits_;
    cy::net::LoginLimits saved_gate_;
    orvtest::TempDir dir_;
    down_test::TempDir tmp_;
    platform::DriveMap drives_{tmp_.path(), tmp_.path() + "/orvandel.ini"};
    cy::dbdatacache::PkgInfo record_;
    CPkgDownCacheMgr cache_{&drives_};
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

// Eight peer sessions that end while their binds wait for the workers or run leave a table of 8
// empty, and a bar server's bind that comes next is taken. A bound session the session layer
// forgot without a word is given back by the idle sweep.
TEST_F(BlockServerBacklog, sessions_ending_during_their_binds_give_their_places_back) {
    {
        std::lock_guard<std::mutex> guard(sessions_.mutex);
        for (uint32_t s = 1; s <= 9; ++s) sessions_.open.insert(s);
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        hold_served_ = true;
    }
    for (uint32_t s = 1; s <= 8; ++s) {
        server_->post_udp_bind_finish_link(s, bind_packet(kServedPkg), "10.0.1." + std::to_string(s), 5000);
    }
    {
        // The four workers run a bind each; the other four wait for them.
        std::unique_lock<std::mutex> lock(mutex_);
        ASSERT_TRUE(held_cv_.wait_for(lock, kPatience,
                                      [this] { return held_ == cybs::bs::BsP2pSSNMgr::kBindWorkers; }));
    }
    for (uint32_t s = 1; s <= 8; ++s) end_session(s);
    release();
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard<std::mutex> guard(sessions_.mutex);
            return sessions_.answered.size() == 8;
        },
        kPatience));
    EXPECT_EQ(server_->get_udp_task_count(), 0u);
    peers::BlockPeerStandin bar;
    EXPECT_EQ(bind_tcp(bar, "127.0.0.5"), "0/0");
    EXPECT_EQ(server_->get_finish_link_count(), 1u);

    // Bound, then forgotten by the session layer without its end reported.
    server_->post_udp_bind_finish_link(9, bind_packet(kServedPkg), "10.0.1.9", 5000);
    ASSERT_TRUE(eventually([&] { return server_->get_udp_task_count() == 1; }, kPatience));
    {
        std::lock_guard<std::mutex> guard(sessions_.mutex);
        sessions_.open.erase(9);
    }
    ustd::Clock::advance(cybs::bs::BsP2pSSNMgr::kPeerTimeoutMs + 1000);
    server_->on_timer_check_links(cybs::bs::BsP2pSSNMgr::kTimerCheckLinks);
    EXPECT_EQ(server_->get_udp_task_count(), 0u);
}

// A step of the calendar (+2 h, -2 h, +24 h) closes no live link, bound or not yet bound; the
// link not bound is still closed 60 s after its accept and the bound one after 300 s of silence.
TEST_F(BlockServerBacklog, calendar_steps_close_nothing_live_and_still_close_on_time) {
    const int64_t steps[] = {2 * 3600 * 1000, -2 * 3600 * 1000, 24 * 3600 * 1000};
    uint32_t n = 0;
    for (const int64_t step : steps) {
        SCOPED_TRACE("calendar step " + std::to_string(step / 1000) + " s");
        ++n;
        peers::BlockPeerStandin bound, unbound;
        ASSERT_EQ(bind_tcp(bound, "127.0.2." + std::to_string(n)), "0/0");
        ASSERT_TRUE(unbound.connect(port_, "127.0.3." + std::to_string(n)));
        ASSERT_TRUE(eventually([&] { return server_->get_accepted_count() == 1; }, kPatience));

        ustd::Clock::set_wall_ms(ustd::Clock::wall_ms() + step);
        ustd::Clock::advance(30 * 1000);
        server_->on_timer_check_links(cybs::bs::BsP2pSSNMgr::kTimerCheckLinks);
        uint8_t result = 9;
        std::vector<char> data;
        ASSERT_TRUE(bound.query_block(0, result, data));  // a link the check closed answers nothing
        EXPECT_EQ(result, 0);
        // Refused (no record): an answer all the same, and the link stays not bound.
        ASSERT_EQ(bind_tcp(unbound, "", 99), "1/2");

        ustd::Clock::advance(31 * 1000);  // 61 s since the accept
        server_->on_timer_check_links(cybs::bs::BsP2pSSNMgr::kTimerCheckLinks);
        EXPECT_TRUE(unbound.closed_by_server());
        ASSERT_TRUE(bound.query_block(1, result, data));
        EXPECT_EQ(result, 0);

        ustd::Clock::advance(301 * 1000);
        server_->on_timer_check_links(cybs::bs::BsP2pSSNMgr::kTimerCheckLinks);
        EXPECT_TRUE(bound.closed_by_server());
        ASSERT_TRUE(eventually([&] { return server_->get_tcp_task_count() == 0; }, kPatience));
    }
}

}  // namespace
