// The block server's finish links are shared by the rule of who gives way (ustd/fair_shares.h),
// through a real block server over loopback sockets with stand-in peers. Its clients are servers:
// every address of the server's subnet (127.0.0.0/8 here), registered or not, counts as one
// claimant, and 127.0.0.1 (the café's own server) alone.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/Inicfghelper.h"
#include "config/XmlConfig.h"
#include "down_test_kit.h"
#include "lumisk_core/log_capture.h"
#include "orvandel/server_net.h"
#include "peers/block_peer_standin.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "support/eventually.h"
#include "support/process_state_test.h"
#include "ustd/net/asio/asio.h"
#include "ustd/registered_pcs.h"

namespace {

using cy::dbdatacache::LsvsParamInfo;
using cy::dbdatacache::PkgInfo;
constexpr uint32_t kPkg = 31;
constexpr uint32_t kVer = 2;

class FinishLinkShares : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(ustd::net::asio::tcp_init());
        ASSERT_NO_FATAL_FAILURE(add_package(kPkg));
        cache_ = std::make_unique<CPkgDownCacheMgr>(&drives_);
        CPkgDownCacheMgr::Hooks cache_hooks;
        cache_hooks.pkg_info = [this](uint32_t id, PkgInfo& out) { return find(id, out); };
        cache_hooks.upload_params = [] { return LsvsParamInfo{}; };  // 128 finish links
        cache_hooks.has_sync_link = [] { return false; };
        cache_->set_hooks(cache_hooks);
        server_ = std::make_unique<cybs::bs::BsP2pSSNMgr>(cache_.get());
        cybs::bs::BsP2pSSNMgr::Hooks hooks;
        hooks.pkg_info = [this](uint32_t id, PkgInfo& out) { return find(id, out); };
        hooks.upload_params = [] { return LsvsParamInfo{}; };
        server_->set_hooks(hooks);
        // Closing a package closes the links serving it, as in the server.
        CPkgDownCacheMgr::Hooks stop_hooks;
        stop_hooks.stop_upload_pkg = [this](uint32_t pkg_id) { server_->stop_upload_pkg(pkg_id); };
        cache_->set_hooks(stop_hooks);
        down_test::write_file(tmp_.path() + "/orvandel.ini", "[Main]\nType=1\n");
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(tmp_.path() + "/orvandel.ini");
        cybs::config::XmlConfig cfg;
        cfg.bs_listen_ip = "127.0.0.1";
        ASSERT_TRUE(server_->start(cfg));
        port_ = server_->get_ssn_port();
    }
    void TearDown() override {
        peers_.clear();
        server_->stop();
        server_.reset();
        ustd::net::asio::tcp_release();
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(tmp_.path() + "/none.ini");
    }
    // A package of one file at version kVer in D:\\games\\p<id>, with its record.
    void add_package(uint32_t pkg_id) {
        const std::string native = tmp_.path() + "/drives/D/games/p" + std::to_string(pkg_id);
        pkt::pkgidx::PkgIdxHead index;
        ASSERT_TRUE(down_test::write_package(native, pkg_id, kVer, down_test::numbered_files({40000}, pkg_id), index));
        PkgInfo record;
        record.pkg_id = pkg_id;
        record.pkg_local_version = kVer;
        record.pkg_down_path = "D:\\games\\p" + std::to_string(pkg_id);
        std::lock_guard<std::mutex> guard(records_mutex_);
        records_[pkg_id] = record;
    }
    bool find(uint32_t id, PkgInfo& out) const {
        std::lock_guard<std::mutex> guard(records_mutex_);
        auto it = records_.find(id);
        if (it == records_.end()) return false;
        out = it->second;
        return true;
    }
    // A new link from `ip` binds a peer's finish link: its answer as "result/reason", "none".
    std::string bind_from(const std::string& ip, uint32_t pkg_id = kPkg, uint32_t kind = 2) {
        auto peer = std::make_unique<peers::BlockPeerStandin>();
        if (!peer->connect(port_, ip)) return "no link";
        uint8_t result = 9;
        uint32_t reason = 9;
        if (!peer->bind(pkg_id, kVer, kind, result, reason)) return "none";
        peers_.push_back(std::move(peer));
        return std::to_string(result) + "/" + std::to_string(reason);
    }
    // Waits (with a deadline) until the server's bound TCP links number `count`.
    bool tcp_links_become(uint32_t count) {
        return support::eventually([&] { return server_->get_tcp_task_count() == count; }, std::chrono::seconds(20));
    }

    down_test::TempDir tmp_;
    platform::DriveMap drives_{tmp_.path(), tmp_.path() + "/orvandel.ini"};
    mutable std::mutex records_mutex_;
    std::map<uint32_t, PkgInfo> records_;  // guarded by records_mutex_ (bind workers read it)
    std::unique_ptr<CPkgDownCacheMgr> cache_;
    std::unique_ptr<cybs::bs::BsP2pSSNMgr> server_;
    uint16_t port_ = 0;
    std::vector<std::unique_ptr<peers::BlockPeerStandin>> peers_;
};

// Two registered PCs' addresses and an unregistered one are one claimant: when the first two
// fill the table (64 links each), the third's bind takes one of their places as the claimant's own
// beyond what one peer runs; 127.0.0.1, a claimant alone, takes one of them as the claimant holding
// the most. Each newcomer is served.
TEST_F(FinishLinkShares, a_full_table_is_shared_per_claimant) {
    ustd::RegisteredPcs::publish({0x7F000002u, 0x7F000003u});
    for (const char* ip : {"127.0.0.2", "127.0.0.3"}) {
        for (int i = 0; i < 64; ++i) ASSERT_EQ(bind_from(ip), "0/0") << ip << " link " << i;
    }
    ASSERT_EQ(server_->get_tcp_task_count(), 128u);
    struct Row {
        const char* ip;
        const char* closed;  // what the log line says of the bind
    };
    for (const Row& row : {Row{"127.0.0.4", "127.0.0.4 (one claimant with every address of the own subnets) binds"},
                           Row{"127.0.0.1", "; 127.0.0.1 binds"}}) {
        SCOPED_TRACE(row.ip);
        lumisk_test::LogCapture log;
        ASSERT_EQ(bind_from(row.ip), "0/0");
        ustd::log::flush();
        EXPECT_NE(log.text().find("(package 31) closed: "), std::string::npos) << log.text();
        EXPECT_NE(log.text().find(row.closed), std::string::npos) << log.text();
        uint8_t result = 9;
        std::vector<char> data;
        ASSERT_TRUE(peers_.back()->query_block(0, result, data));
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(data.empty());
        EXPECT_TRUE(tcp_links_become(128));
    }
}

// A café server's local sync (five links, not held to the limit) runs while a PC spreads links
// over many addresses it holds until the table is full: the sync's address is not the one
// holding the most, so a bar server's bind still gets a place from an address of the PC, and
// the sync keeps its links.
TEST_F(FinishLinkShares, exempt_sync_links_leave_the_shares_to_the_others) {
    const uint32_t table = server_->get_max_finish_links();
    for (const uint32_t addresses : {16u, 32u}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        for (int i = 0; i < 5; ++i) ASSERT_EQ(bind_from("127.0.0.2", kPkg, 3), "0/0") << "sync link " << i;
        for (uint32_t k = 0; k < table; ++k) {
            static_cast<void>(bind_from("127.0.1." + std::to_string(1 + k % addresses)));
        }
        EXPECT_EQ(bind_from("127.0.0.9"), "0/0");
        for (size_t i = 0; i < 5; ++i) {
            uint8_t result = 9;
            std::vector<char> data;
            ASSERT_TRUE(peers_[i]->query_block(0, result, data)) << "sync link " << i;
            EXPECT_EQ(result, 0);
        }
        peers_.clear();
        ASSERT_TRUE(tcp_links_become(0));
    }
}

// The upload cache's package limit (5) is shared per claimant too: one PC's two addresses fill
// both the link table and the cache with links to five packages; the café's own server
// (127.0.0.1, a claimant alone) binding a sixth package (no higher in the cloud's ranking, not in
// the upload list) takes a link's place, and a package of the claimant holding the most packages
// is closed for it, so the newcomer is served. A package that no link serves any more gives way
// first.
TEST_F(FinishLinkShares, a_full_upload_cache_is_shared_per_claimant) {
    constexpr uint32_t kPackages = 5;
    for (uint32_t p = 1; p <= kPackages + 2; ++p) ASSERT_NO_FATAL_FAILURE(add_package(kPkg + p));
    for (const char* ip : {"127.0.0.2", "127.0.0.3"}) {
        for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(bind_from(ip, kPkg + 1 + i % kPackages), "0/0") << ip << " link " << i;
    }
    ASSERT_EQ(server_->get_tcp_task_count(), 128u);
    ASSERT_EQ(cache_->open_package_count(), kPackages);

    {
        lumisk_test::LogCapture log;
        ASSERT_EQ(bind_from("127.0.0.1", kPkg + kPackages + 1), "0/0");
        ustd::log::flush();
        EXPECT_NE(log.text().find("closed for a bind from 127.0.0.1: each claimant serving it"), std::string::npos)
            << log.text();
    }
    uint8_t result = 9;
    std::vector<char> data;
    ASSERT_TRUE(peers_.back()->query_block(0, result, data));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(data.size(), 40000u);
    EXPECT_EQ(cache_->open_package_count(), kPackages);

    // Once the PC's links are gone, the packages they left open give way to the next package.
    peers_.erase(peers_.begin(), peers_.end() - 1);
    ASSERT_TRUE(tcp_links_become(1));
    EXPECT_EQ(bind_from("127.0.0.7", kPkg + kPackages + 2), "0/0");
    ASSERT_TRUE(peers_.back()->query_block(0, result, data));
    EXPECT_EQ(result, 0);
}

// One kind-2 link from each of 128 addresses of the server's subnet that no PC is registered
// under fills the table; a registered PC's address is of the same subnet, so for the block server
// the same claimant (no café PC is its client, the registered set gives no priority): its bind
// takes one of the claimant's own places, with a log line naming why, and is served.
TEST_F(FinishLinkShares, a_registered_pcs_address_is_one_claimant_with_the_subnets_others) {
    ustd::RegisteredPcs::publish({0x7F000909u});  // 127.0.9.9
    const uint32_t table = server_->get_max_finish_links();
    for (uint32_t k = 0; k < table; ++k) {
        ASSERT_EQ(bind_from("127.0.1." + std::to_string(1 + k)), "0/0") << "link " << k;
    }
    ASSERT_EQ(server_->get_tcp_task_count(), table);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("bind " + std::to_string(round));
        lumisk_test::LogCapture log;
        ASSERT_EQ(bind_from("127.0.9.9"), "0/0");
        ustd::log::flush();
        EXPECT_NE(log.text().find("(package 31) closed: "), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("127.0.9.9 (one claimant with every address of the own subnets) binds"),
                  std::string::npos)
            << log.text();
        uint8_t result = 9;
        std::vector<char> data;
        ASSERT_TRUE(peers_.back()->query_block(0, result, data));
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(tcp_links_become(table));
    }
}

}  // namespace
