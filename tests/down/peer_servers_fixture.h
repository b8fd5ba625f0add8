#pragma once
// Several real server programs side by side in a network namespace of the test's own, each on
// its own loopback address (127.0.0.1, .2, ...) for its block server and peer links, sharing one
// stand-in cloud: gateway, data server, package source (which names the servers to each other as
// peers) and the NAT register and session servers. A server that downloads is logged in to the
// cloud by a stand-in console, which then starts the update of the one cloud package; a server
// that holds the package has it in its game drive and data.db from the start.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "down/down_test_kit.h"
#include "orvandel/server_net.h"
#include "orvandel/test_server.h"
#include "peers/console_standin.h"
#include "peers/data_server_standin.h"
#include "peers/gateway_standin.h"
#include "peers/nat_register_standin.h"
#include "peers/nat_session_standin.h"
#include "peers/package_source_standin.h"
#include "pkgidx/pkg_idx_file.h"
#include "support/eventually.h"
#include "support/loopback_link.h"
#include "ustd/net/asio/asio.h"

namespace peer_servers {

using namespace std::chrono_literals;

constexpr uint32_t kPkg = 60377;
constexpr uint32_t kVer = 11;
constexpr uint32_t kLoginIdc = pkt::bsbv::kLoginIdc;
constexpr uint32_t kDownOption = 0x0000000a;
constexpr uint32_t kSpeedKib = 200;
constexpr const char* kGamePath = "D:\\games\\road";

inline bool eventually(const std::function<bool()>& done, int seconds = 60) {
    return support::eventually(done, std::chrono::seconds(seconds), 50ms);
}

struct Server : orvtest::TestServer {
    std::string ip;  // its block server's and peer links' address
    std::unique_ptr<peers::ConsoleStandin> console;
    bool frozen = false;  // stopped by SIGSTOP

    std::string tree() { return dir.file("drives/D/games/road"); }
    uint32_t address() const {
        uint32_t a = 0;
        for (size_t at = 0, i = 0; i < 4; ++i) {
            const size_t dot = ip.find('.', at);
            a = (a << 8) | static_cast<uint32_t>(std::stoul(ip.substr(at, dot - at)));
            at = dot + 1;
        }
        return a;
    }
    // The KiB the finished download took from each kind of link, as its last line says: the
    // block source, TCP finished peers, TCP downing peers, UDP finished peers, UDP downing peers.
    bool finish_kib(std::vector<uint32_t>& kib) {
        const std::string text = log();
        const size_t at = text.find("task finish [");
        if (at == std::string::npos) return false;
        std::vector<uint32_t> fields;
        size_t pos = at + std::string("task finish [").size();
        while (fields.size() < 7) {
            size_t used = 0;
            fields.push_back(static_cast<uint32_t>(std::stoul(text.substr(pos, 12), &used)));
            pos += used + 1;
        }
        kib.assign(fields.begin() + 2, fields.end());
        return true;
    }
};

class PeerServersFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The servers and the stand-ins share a namespace of this test's own; without the right
        // to make one, the machine's loopback serves (every port is chosen free).
        if (::unshare(CLONE_NEWNET) == 0) {
            ASSERT_TRUE(orvtest::loopback_up());
        }
        ASSERT_TRUE(ustd::net::asio::tcp_init());
        ASSERT_TRUE(ustd::net::asio::udp_init());
        net_up_ = true;
        // About 1 MB in nine files.
        src_ = root_.file("src");
        for (int i = 0; i < 9; ++i) {
            down_test::write_file(src_ + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
                                  down_test::random_bytes(900 + i, 30000 + i * 20000));
        }
        index_ = down_test::build_index(src_);
        index_.package_id = kPkg;
        index_.version = kVer;
        ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(root_.file("new.idx"), index_));

        reg_ = std::make_unique<peers::NatRegisterStandin>();
        ses_ = std::make_unique<peers::NatSessionStandin>();
        register_port_ = reg_->start(0);
        session_port_ = ses_->start(0);
        ASSERT_NE(register_port_, 0);
        ASSERT_NE(session_port_, 0);
        source_ = std::make_unique<peers::PackageSourceStandin>();
        // The block source the package source names is dead: every block comes from peers.
        dead_source_.emplace();
        ASSERT_NE(dead_source_->port(), 0);
        source_->serve_package(kPkg, kVer, down_test::read_file(root_.file("new.idx")), dead_source_->port());
        const uint16_t source_port = source_->start();
        ASSERT_NE(source_port, 0);
        data_server_ = std::make_unique<peers::DataServerStandin>();
        probe_ = std::make_unique<peers::DataServerProbe>(3);
        const uint16_t port = peers::start_with_probe(*data_server_, *probe_);
        ASSERT_NE(port, 0);
        data_server_->set_package_source("127.0.0.1", source_port);
        pkt::bsgif::SvrNodeInfo item;
        item.port = port;
        item.value3 = 1;
        item.address = "127.0.0.1";
        gateway_ = std::make_unique<peers::GatewayStandin>(5, std::vector<pkt::bsgif::SvrNodeInfo>{item});
        gateway_port_ = gateway_->start(0);
        ASSERT_NE(gateway_port_, 0);
    }

    void TearDown() override {
        for (auto& s : servers_) {
            if (s->frozen) thaw(*s);
            s->console.reset();
            EXPECT_TRUE(s->stop());
        }
        if (gateway_) gateway_->stop();
        gateway_.reset();
        probe_.reset();
        if (data_server_) data_server_->stop();
        data_server_.reset();
        if (source_) source_->stop();
        source_.reset();
        reg_.reset();
        ses_.reset();
        if (net_up_) {
            ustd::net::asio::tcp_release();
            ustd::net::asio::udp_release();
        }
    }

    // A server on `ip`; `holds` gives it the finished package, `bar_id` (when not 0) its bar id
    // before any cloud log-in (the NAT layer registers with it at start).
    Server& add_server(const std::string& ip, bool holds, uint32_t bar_id = 0) {
        servers_.push_back(std::make_unique<Server>());
        Server& s = *servers_.back();
        s.ip = ip;
        // In the test's own namespace, beside the stand-ins, whose ports are the cloud's.
        s.options = {.listen_ip = ip,
                     .gateway_port = gateway_port_,
                     .register_port = register_port_,
                     .session_port = session_port_,
                     .ini = orvtest::ServerIni{.local_ip = "127.0.0.1",
                                               .own_ds_port = true,
                                               .sections = "[Drives]\nD=" + s.dir.file("drives/D") + "\n",
                                               .keep_free_mb = "0",
                                               .bind_address = ip},
                     .free_control_ports = true,
                     .own_network = false};
        EXPECT_TRUE(s.prepare());
        std::filesystem::create_directories(s.dir.file("drives/D/games"));
        std::filesystem::create_directories(s.dir.file("data"));
        std::string sql = down_test::one_package_sql();
        sql = sql.substr(0, sql.find("insert into"));
        sql += "insert into pkg_info values (" + std::to_string(kPkg) + ", 'road', 0, 1, 1, '', '', '', " +
               std::to_string(kVer) + ", " + (holds ? std::to_string(kVer) : "0") + ", 0, 0, 0, 0, 0, 5, 0, '', '', '', 0, 0, 0, " +
               (holds ? "1" : "0") + ", 'D:\\games\\road'" + ", 0);";
        // A download speed limit (KiB/s) keeps the downloads of several servers side by side.
        if (!holds) {
            sql += "create table bar_param_info(key text, value text);"
                   "insert into bar_param_info values ('down_load_speed', '" + std::to_string(kSpeedKib) + "');";
        }
        if (bar_id != 0) {
            sql += "create table bar_base_info(bar_id text, bar_name text, bar_alliance_telenum text, "
                   "bar_alliance_name text, bar_league_id integer, bar_city_id integer, bar_province_id integer, "
                   "bar_isp integer);insert into bar_base_info values ('" +
                   std::to_string(bar_id) + "', 'Bar', '', '', 0, 0, 0, 0);";
        }
        EXPECT_EQ(s.sqlite(sql), "");
        if (holds) {
            EXPECT_EQ(std::system(("cp -r '" + src_ + "' '" + s.tree() + "'").c_str()), 0);
            EXPECT_TRUE(pkt::pkgidx::save_pkg_idx(s.tree() + "/cyqndspkg.idx", index_));
        }
        return s;
    }

    void start(Server& s) { s.start(); }

    // Stops a running server's process (SIGSTOP) and lets it go on (SIGCONT): while it is
    // stopped its peers' links stay open and nothing it would send leaves, so a test decides
    // which source can serve instead of leaving it to which is faster.
    void freeze(Server& s) {
        ASSERT_EQ(::kill(s.process.pid(), SIGSTOP), 0);
        s.frozen = true;
    }
    void thaw(Server& s) {
        ASSERT_EQ(::kill(s.process.pid(), SIGCONT), 0);
        s.frozen = false;
    }

    // A stand-in console logs the server's bar in to the stand-in cloud; the package source
    // counts it as its `login`-th log-in (from 0).
    void log_in(Server& s, size_t login) {
        s.console = std::make_unique<peers::ConsoleStandin>();
        ASSERT_TRUE(s.console->connect(s.config.console_port));
        uint32_t is_local = 0;
        ASSERT_EQ(s.console->login("", &is_local), 0u) << s.log();
        ASSERT_TRUE(eventually([&] { return data_server_->accepted() >= login + 1; })) << s.log();
        ASSERT_TRUE(s.console->send_packet(kLoginIdc, peers::ConsoleBody().text("bar001").text("secret").u32(1)));
        ASSERT_TRUE(eventually([&] { return source_->logins().size() >= login + 1; })) << s.log();
    }

    // The console asks for the update of the package into its folder D:\games\road at once
    // (option 6: past the update queue's 5 s pick, so several servers start together).
    void start_update(Server& s) {
        ASSERT_TRUE(s.console->send_packet(kDownOption, peers::ConsoleBody().u32(kPkg).u32(0).u32(6).text(kGamePath)));
    }

    // The index file is written last, when the download finished.
    bool finished(Server& s, int seconds) {
        return eventually([&] { return std::filesystem::exists(s.tree() + "/cyqndspkg.idx"); }, seconds);
    }

    void expect_tree_equal(Server& from, Server& to) {
        EXPECT_EQ(std::system(("diff -r '" + from.tree() + "' '" + to.tree() + "'").c_str()), 0);
        pkt::pkgidx::PkgIdxHead saved;
        ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(to.tree() + "/cyqndspkg.idx", saved));
        EXPECT_EQ(saved, index_);
    }

    // A peer as the package source lists it.
    static pkt::lsssbs::P2pPeerNode node(const Server& s, uint32_t bar_id, uint8_t type) {
        pkt::lsssbs::P2pPeerNode n;
        n.node_type = type;
        n.nat_type = 1;
        n.external_address = s.address();
        n.external_port = s.config.bsp2p_port;
        n.bar_id = bar_id;
        return n;
    }

    orvtest::TempDir root_;
    bool net_up_ = false;
    std::string src_;
    pkt::pkgidx::PkgIdxHead index_;
    uint16_t gateway_port_ = 0, register_port_ = 0, session_port_ = 0;
    std::optional<support::RefusingPort> dead_source_;  // made in the test's own namespace
    std::unique_ptr<peers::NatRegisterStandin> reg_;
    std::unique_ptr<peers::NatSessionStandin> ses_;
    std::unique_ptr<peers::PackageSourceStandin> source_;
    std::unique_ptr<peers::DataServerStandin> data_server_;
    std::unique_ptr<peers::DataServerProbe> probe_;
    std::unique_ptr<peers::GatewayStandin> gateway_;
    std::vector<std::unique_ptr<Server>> servers_;
};

}  // namespace peer_servers
