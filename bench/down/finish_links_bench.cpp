// The block server's bind path for a peer session (checks, link table, upload cache look-up of a
// package already open, answer to a hook): one bind and the session's end, with 127 of 128 places
// held by two addresses, beside the anchor of a bare map's insert and erase of the same task under
// a mutex (what a table of bound links costs at least). The posted binds go the way of a peer's:
// through the bind workers' queue (sessions of eight addresses), or over a loopback link.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "anchor_table.h"
#include "config/Inicfghelper.h"
#include "config/XmlConfig.h"
#include "down_test_kit.h"
#include "orvandel/server_net.h"
#include "peers/block_peer_standin.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "ssn/FinishLinkShares.h"
#include "ustd/logger.h"
#include "ustd/net/asio/asio.h"

namespace {

using cy::dbdatacache::LsvsParamInfo;
using cy::dbdatacache::PkgInfo;

// A block server whose package 21 is held complete, its answers to sessions counted, not sent.
class SessionServer {
public:
    SessionServer() {
        ustd::log::Logger::instance().set_outputs(0);
        const std::string native = tmp_.path() + "/drives/D/games/p21";
        down_test::write_file(native + "/f0.bin", down_test::random_bytes(21, 40000));
        auto index = down_test::build_index(native);
        index.package_id = 21;
        index.version = 4;
        indexed_ = pkt::pkgidx::save_pkg_idx(native + "/cyqndspkg.idx", index);
        PkgInfo record;
        record.pkg_id = 21;
        record.pkg_local_version = 4;
        record.pkg_down_path = "D:\\games\\p21";
        const auto find = [record](uint32_t id, PkgInfo& out) {
            out = record;
            return id == 21;
        };
        CPkgDownCacheMgr::Hooks cache_hooks;
        cache_hooks.pkg_info = find;
        cache_hooks.upload_params = [] { return LsvsParamInfo{}; };
        cache_hooks.has_sync_link = [] { return false; };
        cache_.set_hooks(cache_hooks);
        cybs::bs::BsP2pSSNMgr::Hooks hooks;
        hooks.pkg_info = find;
        hooks.upload_params = [] { return LsvsParamInfo{}; };
        hooks.udp_send = [this](uint32_t, const pkt::down::PacketHead&) { return ++bound_ != 0; };
        server_.set_hooks(hooks);
        bind_->pkg_id = 21;
        bind_->version = 4;
        bind_->link_kind = 2;
    }
    bool indexed() const { return indexed_; }
    cybs::bs::BsP2pSSNMgr& server() { return server_; }
    // A session's bind from `ip`, run on the caller's thread.
    void bind(uint32_t session, const std::string& ip) { server_.on_packet_task({1, session, bind_, ip}); }
    // Places held by sessions of two addresses.
    void fill(uint32_t places) {
        for (uint32_t s = 1; s <= places; ++s) bind(s, s % 2 == 0 ? "10.0.0.2" : "10.0.0.3");
    }
    size_t bound() const { return bound_; }

private:
    down_test::TempDir tmp_;
    platform::DriveMap drives_{tmp_.path(), tmp_.path() + "/orvandel.ini"};
    CPkgDownCacheMgr cache_{&drives_};
    cybs::bs::BsP2pSSNMgr server_{&cache_};
    std::shared_ptr<pkt::down::Packet<pkt::down::BindQueryLink, pkt::down::kBindQueryLink>> bind_ =
        std::make_shared<pkt::down::Packet<pkt::down::BindQueryLink, pkt::down::kBindQueryLink>>();
    size_t bound_ = 0;
    bool indexed_ = false;
};

void BM_bind_session_and_end(benchmark::State& state) {
    SessionServer server;
    if (!server.indexed()) state.SkipWithError("no index");
    server.fill(127);
    if (server.server().get_udp_task_count() != 127) state.SkipWithError("table not filled");
    for (auto _ : state) {
        server.bind(1000, "10.0.0.4");
        server.server().remove_udp_task(1000);
    }
    benchmark::DoNotOptimize(server.bound());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_bind_session_and_end);

// The same bind into a full table (128 of 128 held by two peer addresses): each one takes the
// place of a link the rule of who gives way names, or is refused.
void BM_bind_session_full_table(benchmark::State& state) {
    SessionServer server;
    if (!server.indexed()) state.SkipWithError("no index");
    server.fill(128);
    if (server.server().get_udp_task_count() != 128) state.SkipWithError("table not filled");
    uint32_t session = 1000;
    for (auto _ : state) server.bind(++session, "10.0.0.4");
    benchmark::DoNotOptimize(server.bound());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_bind_session_full_table);

// The choice of the upload package to close for a bind that finds the cache full: 128 links of
// 64 addresses over five open packages, each answer counting every link's package and claimant.
void BM_package_to_give_way(benchmark::State& state) {
    ustd::log::Logger::instance().set_outputs(0);
    cybs::bs::FinishLinkShares shares;
    for (uint32_t k = 0; k < 128; ++k) {
        auto task = std::make_shared<cybs::bs::pkgssntask>();
        task->pkg_id = 1 + k % 5;
        task->link_kind = 2;
        cybs::bs::FinishLinkShares::GivenWay given;
        static_cast<void>(shares.claim(k, false, "10.0.1." + std::to_string(1 + k / 2), task, 128, false, given));
    }
    const std::vector<uint32_t> open{1, 2, 3, 4, 5};
    uint32_t pkg = 0;
    std::string why;
    for (auto _ : state) benchmark::DoNotOptimize(shares.package_to_give_way("10.0.0.4", open, pkg, why));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_package_to_give_way);

// A block server on loopback alone, started on a free port, that refuses every bind for want of
// a record (the cheapest answer, so that the figure is the way there) and counts the answers to
// sessions.
class RefusingServer {
public:
    RefusingServer() {
        ustd::log::Logger::instance().set_outputs(0);
        network_ = ustd::net::asio::tcp_init();
        down_test::write_file(tmp_.path() + "/orvandel.ini", "[Main]\nType=1\n[Peers]\nBindAddress=127.0.0.1\n");
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(tmp_.path() + "/orvandel.ini");
        server_ = std::make_unique<cybs::bs::BsP2pSSNMgr>(&cache_);
        cybs::bs::BsP2pSSNMgr::Hooks hooks;
        hooks.pkg_info = [](uint32_t, PkgInfo&) { return false; };
        hooks.other_link_closed = [](uint32_t) {};
        hooks.udp_send = [this](uint32_t, const pkt::down::PacketHead&) {
            answers_.fetch_add(1);
            return true;
        };
        server_->set_hooks(hooks);
        cybs::config::XmlConfig cfg;
        started_ = network_ && server_->start(cfg);
        port_ = server_->get_ssn_port();
    }
    ~RefusingServer() {
        server_->stop();
        server_.reset();
        if (network_) ustd::net::asio::tcp_release();
    }
    bool started() const { return started_; }
    uint16_t port() const { return port_; }
    cybs::bs::BsP2pSSNMgr& server() { return *server_; }
    uint32_t answers() const { return answers_.load(); }

private:
    down_test::TempDir tmp_;
    CPkgDownCacheMgr cache_;
    std::unique_ptr<cybs::bs::BsP2pSSNMgr> server_;
    std::atomic<uint32_t> answers_{0};
    bool network_ = false, started_ = false;
    uint16_t port_ = 0;
};

// 64 binds from sessions of eight addresses posted, then every answer awaited.
void BM_bind_posted_sessions(benchmark::State& state) {
    RefusingServer refusing;
    if (!refusing.started()) state.SkipWithError("not started");
    auto bind = std::make_shared<pkt::down::Packet<pkt::down::BindQueryLink, pkt::down::kBindQueryLink>>();
    bind->pkg_id = 21;
    bind->version = 4;
    bind->link_kind = 2;
    constexpr uint32_t kBatch = 64;
    const std::string addresses[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4",
                                     "10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8"};
    uint32_t expected = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBatch; ++i) {
            refusing.server().post_udp_bind_finish_link(i + 1, bind, addresses[i % 8], 5000);
        }
        expected += kBatch;
        while (refusing.answers() < expected) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_bind_posted_sessions)->UseRealTime();

// One bind over a loopback link and its answer read, one after the other.
void BM_bind_round_trip_link(benchmark::State& state) {
    RefusingServer refusing;
    peers::BlockPeerStandin peer;
    if (!refusing.started() || !peer.connect(refusing.port(), "127.0.0.1")) state.SkipWithError("no link");
    for (auto _ : state) {
        uint8_t result = 0;
        uint32_t reason = 0;
        if (!peer.bind(21, 4, 2, result, reason)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_bind_round_trip_link)->UseRealTime();

// The anchor: the bound task into a map of 127 and out again under a mutex.
void BM_anchor_map_insert_and_erase(benchmark::State& state) {
    bench_anchor::map_insert_and_erase<cybs::bs::pkgssntask>(state, 127);
}
BENCHMARK(BM_anchor_map_insert_and_erase);

}  // namespace
