// The diskless-server status service over loopback with a stand-in disk server: log-in, the
// configuration of disklesscfg.ini before and after the role switches, state reports and closes
// reaching this server's record and a fake server-to-server client, cache resets, and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "bs/BarServerList.h"
#include "bs2bs/bs2bs_packet_io.h"
#include "bs2ds/bs2ds_packet_io.h"
#include "config/Dsinicfghelper.h"
#include "config/Inicfghelper.h"
#include "cs/cs/cs_init.h"
#include "ds/DsClientMgr.h"
#include "orvandel/temp_dir.h"
#include "peers/disk_server_standin.h"
#include "services/BsReportService.h"
#include "support/eventually.h"
#include "ustd/net/asio/asio.h"

namespace {

using peers::DiskServerBody;
using peers::DiskServerReader;
using peers::DiskServerStandin;
namespace bs2bs = pkt::bs2bs;
namespace bs2ds = pkt::bs2ds;

constexpr uint32_t kLocal = 0x7F000001;

class FakeMainServerClient : public cybs::bs::BsReportService {
public:
    std::atomic<int> reports{0};
    std::mutex mutex;
    std::vector<uint32_t> common;  // sub type, first, second of every common packet
    void report_local_server_info() override { ++reports; }
    void send_common_packet(uint32_t sub_type, uint32_t first, uint32_t second) override {
        std::lock_guard<std::mutex> lock(mutex);
        common.insert(common.end(), {sub_type, first, second});
    }
};

using support::eventually;

class DsStatus : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ustd::net::asio::tcp_init()); }

    void SetUp() override {
        dir_.write("orvandel.ini", "[Main]\nType=0\nLocalServerIp=127.0.0.1\nMainServerIp=main-server\nServerState=2\n");
        dir_.write("disklesscfg.ini",
                   "[General]\nAutoAllocateCache=1\nCacheSize=4096\nGamePath=E;F\nSystemCacheSize=0\n"
                   "DiskPath=D:\\img\nTempDataPath=T:\\tmp\n[ServerIP]\n127.0.0.1=0\n192.0.2.4=1\n");
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("orvandel.ini"));
        cybs::config::Dsinicfghelper::instance().init_ini_cfg_data(dir_.file("disklesscfg.ini"));
        cybs::bs::BarServerList::instance().init_local_server_info(cybs::bs::LocalIdentity{"host", "", ""});
        cybs::bs::BsReportService::set(&main_);
        mgr_ = std::make_unique<cybs::ds::DsClientMgr>(cybs::bs::BarServerList::instance());
        cs::service_entries().notify_diskless_config_to_all = [this] {
            static_cast<void>(mgr_->notify_diskless_config_to_all());
        };
        ASSERT_TRUE(mgr_->start("127.0.0.1", 0));
    }
    void TearDown() override {
        cs::service_entries().notify_diskless_config_to_all = nullptr;
        mgr_.reset();
        cybs::bs::BsReportService::set(nullptr);
    }

    uint32_t local_state() {
        cybs::bs::BarServerInfo local;
        cybs::bs::BarServerList::instance().get_local_server_info(local);
        return local.server_state;
    }

    void login(DiskServerStandin& ds) { login(ds, mgr_->port()); }
    void login(DiskServerStandin& ds, uint16_t port) {
        ASSERT_TRUE(ds.connect(port));
        ASSERT_TRUE(ds.send_packet(bs2ds::kLogin, DiskServerBody().text("secret").text("b").text("c")));
        std::vector<char> p;
        ASSERT_TRUE(ds.read_packet(p));
        ASSERT_EQ(DiskServerStandin::cmd_of(p), bs2ds::kLogin | bs2ds::kAckBit);
        DiskServerReader r(p);
        EXPECT_EQ(r.u32(), 0u);
        EXPECT_TRUE(r.at_end());
    }

    // Reads a configuration and returns its main server address after checking the rest.
    uint32_t read_config(DiskServerStandin& ds) {
        std::vector<char> p;
        EXPECT_TRUE(ds.read_packet(p));
        EXPECT_EQ(DiskServerStandin::cmd_of(p), bs2ds::kQueryDisklessConfig | bs2ds::kAckBit);
        DiskServerReader r(p);
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.u32(), 2u);
        EXPECT_EQ(r.u32(), kLocal);
        EXPECT_EQ(r.u32(), 0xC0000204u);
        EXPECT_EQ(r.u32(), 4096u);
        EXPECT_EQ(r.text(), "E;F");
        EXPECT_EQ(r.u32(), 2048u);
        EXPECT_EQ(r.text(), "D:\\img");
        const uint32_t main = r.u32();
        EXPECT_EQ(r.u32(), kLocal);
        EXPECT_EQ(r.text(), "T:\\tmp");
        EXPECT_TRUE(r.ok() && r.at_end());
        return main;
    }

    orvtest::TempDir dir_;
    FakeMainServerClient main_;
    std::unique_ptr<cybs::ds::DsClientMgr> mgr_;
};

// The configuration names MainServerIp (not dotted: 0xFFFFFFFF), this server while it is a
// temporary main server, and MainServerIp again after the return to the agent role.
using ResetCacheData = pkt::bs2ds::Packet<pkt::bs2ds::ResetCacheDataInfo, pkt::bs2ds::kResetCacheDataInfo>;

// A reset of the cache data of the disk server at 127.0.0.1 (value 5).
ResetCacheData local_reset() {
    ResetCacheData reset;
    reset.address = "127.0.0.1";
    reset.value1 = 5;
    return reset;
}

TEST_F(DsStatus, configuration_follows_the_role) {
    DiskServerStandin ds;
    login(ds);
    ASSERT_TRUE(ds.send_packet(bs2ds::kQueryDisklessConfig));
    EXPECT_EQ(read_config(ds), 0xFFFFFFFFu);
    ASSERT_TRUE(cs::temp_main_server_cs_init());
    EXPECT_EQ(read_config(ds), kLocal);
    cs::stop_temp_main_server();
    EXPECT_EQ(read_config(ds), 0xFFFFFFFFu);
}

// A report without error sets this server's state from ServerState and is reported; one with an
// error changes nothing; the close sets 3 and is reported.
TEST_F(DsStatus, state_reports_and_close) {
    DiskServerStandin ds;
    login(ds);
    EXPECT_EQ(local_state(), 3u);
    ASSERT_TRUE(ds.send_packet(bs2ds::kReportDisklessState, DiskServerBody().u32(9).u32(1).text("broken")));
    ASSERT_TRUE(ds.send_packet(bs2ds::kReportDisklessState, DiskServerBody().u32(9).u32(0).text("")));
    ASSERT_TRUE(eventually([&] { return main_.reports.load() == 1; }));
    EXPECT_EQ(local_state(), 2u);
    ASSERT_TRUE(ds.send_packet(bs2ds::kResetCacheDataInfo | bs2ds::kAckBit, DiskServerBody().u32(7).u32(8)));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(main_.mutex);
        return main_.common == std::vector<uint32_t>{bs2bs::kResetCacheDataInfo | bs2bs::kAckBit, 7u, 8u};
    }));
    // A reset for this server reaches the session; one for another address does not.
    ResetCacheData reset = local_reset();
    EXPECT_TRUE(mgr_->reset_cache_data_info(reset));
    std::vector<char> p;
    ASSERT_TRUE(ds.read_packet(p));
    EXPECT_EQ(DiskServerStandin::cmd_of(p), bs2ds::kResetCacheDataInfo);
    DiskServerReader r(p);
    EXPECT_EQ(r.text(), "127.0.0.1");
    EXPECT_EQ(r.u32(), 5u);
    reset.address = "192.0.2.77";
    EXPECT_FALSE(mgr_->reset_cache_data_info(reset));
}

TEST_F(DsStatus, close_sets_state_not_reported) {
    {
        DiskServerStandin ds;
        login(ds);
        ASSERT_TRUE(ds.send_packet(bs2ds::kReportDisklessState, DiskServerBody().u32(0).u32(0).text("")));
        ASSERT_TRUE(eventually([&] { return local_state() == 2u; }));
    }
    ASSERT_TRUE(eventually([&] { return local_state() == 3u; }));
    EXPECT_TRUE(eventually([&] { return main_.reports.load() == 2; }));
}

// A log-in that its link's close overtook (the server closed the link while the log-in ran, and
// the close has been handled: the pool does not know the link, 0 here, and it has no session)
// enters no session, so a reset for the disk server's address reaches its live session rather
// than a session of a link that has gone.
TEST_F(DsStatus, a_login_its_links_close_overtook_enters_no_session) {
    std::shared_ptr<pkt::bs2ds::PacketHead> late =
        std::make_shared<pkt::bs2ds::Packet<pkt::bs2ds::Login, pkt::bs2ds::kLogin>>();
    mgr_->on_packet(0, late);
    DiskServerStandin ds;
    login(ds);
    ASSERT_TRUE(mgr_->reset_cache_data_info(local_reset()));
    std::vector<char> p;
    ASSERT_TRUE(ds.read_packet(p));
    EXPECT_EQ(DiskServerStandin::cmd_of(p), bs2ds::kResetCacheDataInfo);
}

// Requests before the log-in are dropped; the log-in after them is answered first.
TEST_F(DsStatus, early_requests_refused) {
    DiskServerStandin ds;
    ASSERT_TRUE(ds.connect(mgr_->port()));
    ASSERT_TRUE(ds.send_packet(bs2ds::kQueryDisklessConfig));
    ASSERT_TRUE(ds.send_packet(bs2ds::kReportDisklessState, DiskServerBody().u32(0).u32(0).text("")));
    ASSERT_TRUE(ds.send_packet(bs2ds::kLogin, DiskServerBody().text("a").text("b").text("c")));
    std::vector<char> p;
    ASSERT_TRUE(ds.read_packet(p));
    EXPECT_EQ(DiskServerStandin::cmd_of(p), bs2ds::kLogin | bs2ds::kAckBit);
    EXPECT_EQ(local_state(), 3u);
    EXPECT_EQ(main_.reports.load(), 0);
}

// A peer that is not allowed loses its link at once.
TEST_F(DsStatus, peer_not_allowed_is_closed) {
    mgr_.reset();
    mgr_ = std::make_unique<cybs::ds::DsClientMgr>(cybs::bs::BarServerList::instance());
    mgr_->set_peer_check([](const std::string&) { return false; });
    ASSERT_TRUE(mgr_->start("127.0.0.1", 0));
    DiskServerStandin ds;
    ASSERT_TRUE(ds.connect(mgr_->port()));
    EXPECT_TRUE(ds.wait_closed());
}

// Shut-down releases the server's manager while other threads still call it (the main-server
// client's cache resets, the control server's configuration push): the manager stops, so its
// disk server's link closes and nothing more is sent, but it stays valid: the late calls touch
// no freed memory and instance() hands out the same stopped manager, never a fresh one.
TEST_F(DsStatus, calls_across_the_release_touch_no_freed_manager) {
    cybs::ds::DsClientMgr& mgr = cybs::ds::DsClientMgr::instance();
    ASSERT_TRUE(mgr.start("127.0.0.1", 0));
    DiskServerStandin ds;
    login(ds, mgr.port());
    pkt::bs2ds::Packet<pkt::bs2ds::ResetCacheDataInfo, pkt::bs2ds::kResetCacheDataInfo> reset;
    reset.address = "127.0.0.1";
    ASSERT_TRUE(mgr.reset_cache_data_info(reset));
    std::vector<char> p;
    ASSERT_TRUE(ds.read_packet(p));
    EXPECT_EQ(DiskServerStandin::cmd_of(p), bs2ds::kResetCacheDataInfo);

    std::atomic<bool> released{false};
    std::atomic<int> calls_after{0};
    std::thread caller([&] {
        pkt::bs2ds::Packet<pkt::bs2ds::ResetCacheDataInfo, pkt::bs2ds::kResetCacheDataInfo> elsewhere;
        elsewhere.address = "192.0.2.77";
        while (calls_after.load() < 100) {
            mgr.reset_cache_data_info(elsewhere);
            static_cast<void>(mgr.notify_diskless_config_to_all());
            if (released.load()) ++calls_after;
        }
    });
    cybs::ds::DsClientMgr::release();
    released = true;
    caller.join();
    EXPECT_TRUE(ds.wait_closed());
    EXPECT_EQ(&cybs::ds::DsClientMgr::instance(), &mgr);
    EXPECT_FALSE(mgr.reset_cache_data_info(reset));
}

}  // namespace
