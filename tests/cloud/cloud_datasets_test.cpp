// The data server's data sets against a real data cache over its own data.db: index answers
// equal to the cache stamps fetch nothing, a changed stamp fetches, and the fetched set reaches
// the tables (checked with the sqlite3 program), the consoles (bytes written by hand) and the
// secondary servers; the package difference deletes what the cloud no longer lists, never local
// packages, package 10000 or anything on an empty answer; the upload parameters and the
// game-option notices. Last, the real data-server link over loopback against the stand-in data
// server with two fixture data sets.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cloud/cloud_fakes.h"
#include "dbcache/dbcache_pkg_fixture.h"
#include "lsvs/LsvsDataSets.h"
#include "lsvs/Lsvsconnector.h"
#include "lsvs/Lsvservertcpmgr.h"
#include "peers/data_server_standin.h"
#include "services/BsClientMgrService.h"
#include "services/PkgresourcemgrService.h"
#include "support/eventually.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace {

namespace ls = pkt::lsvsbsibs;
namespace db = cy::dbdatacache;
using cybs::lsvs::LsvsDataSets;

class FakeSecondaries : public cybs::bs::BsClientMgrService {
public:
    bool has_client(uint32_t) override { return false; }
    bool convert_client_path(uint32_t, uint32_t, std::string&) override { return false; }
    bool convert_client_path_ex(uint32_t, std::string&) override { return false; }
    bool get_second_paths(uint32_t, std::map<uint32_t, std::string>&) override { return false; }
    void notify_all_menu_info() override { notices.push_back("menus"); }
    void notify_all_mini_menu_info() override { notices.push_back("mini menus"); }
    void notify_all_menu_assoc_pkg_info() override { notices.push_back("assoc"); }
    void notify_all_pkg_info() override { notices.push_back("packages"); }
    void send_pkg_sync_option_info_to_all(uint32_t pkg_id, uint32_t version, uint32_t option) override {
        notices.push_back("option " + std::to_string(pkg_id) + " " + std::to_string(version) + " " +
                          std::to_string(option));
    }
    std::vector<std::string> notices;
};

class FakeQueue : public down::PkgresourcemgrService {
public:
    bool start_update_pkg_from_idc(uint32_t, const db::PkgInfo&, uint32_t, uint32_t, bool) override { return true; }
    bool start_update_pkg_from_restart_bs(uint32_t, const db::PkgInfo&, uint32_t, uint32_t, bool) override {
        return true;
    }
    bool start_update_special_pkg(const db::PkgInfo&, uint32_t, bool) override { return true; }
    bool start_update_pkg_from_other(uint32_t key, uint32_t pkg_id, uint32_t version, uint32_t status,
                                     uint32_t flag) override {
        calls.push_back({key, pkg_id, version, status, flag});
        return true;
    }
    std::vector<std::vector<uint32_t>> calls;
};

template <class Body, uint32_t Id>
LsvsDataSets::PacketPtr incoming(Body body = {}) {
    auto p = std::make_shared<ls::Packet<Body, Id>>();
    static_cast<Body&>(*p) = body;
    return p;
}

template <class Body, uint32_t Id>
LsvsDataSets::PacketPtr stamp(uint32_t value) {
    Body b;
    b.value = value;
    return incoming<Body, Id>(b);
}

class DataSetTest : public dbcache_test::CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        load_cache();
        cybs::bv::BvClientMgrService::set(&consoles_);
        cybs::bs::BsClientMgrService::set(&secondaries_);
        down::PkgresourcemgrService::set(&queue_);
        LsvsDataSets::Hooks hooks;
        hooks.send = [this](const ls::PacketHead& p) { return transport_.send(p); };
        hooks.bar_id = [] { return 77u; };
        hooks.game_option_notice = [this](uint32_t s) { game_option_stamps_.push_back(s); };
        hooks.set_downing_peer_limit = [this](uint32_t limit) { limits_.push_back(limit); };
        sets_ = std::make_unique<LsvsDataSets>(*cache_, hooks);
    }
    void TearDown() override {
        sets_.reset();
        down::PkgresourcemgrService::set(nullptr);
        cybs::bs::BsClientMgrService::set(nullptr);
        cybs::bv::BvClientMgrService::set(nullptr);
        CacheFixture::TearDown();
    }
    void deliver(LsvsDataSets::PacketPtr p) { sets_->on_packet(p); }
    std::vector<uint32_t> sent() { return transport_.sent_ids(); }
    // A cloud package (resource type 0) or a local one (1) at that version and time.
    void add_pkg(uint32_t id, uint32_t resource_type, uint32_t version, uint32_t time = 100) {
        db::PkgInfo p;
        p.pkg_id = id;
        p.pkg_name = "pkg" + std::to_string(id);
        p.pkg_resource_type = resource_type;
        p.pkg_idc_version = version;
        p.pkg_local_version = version;
        p.pkg_idc_time = time;
        p.pkg_globaldp = 9;
        ASSERT_TRUE(cache_->set_pkg_info(p));
    }
    // The speed sets pushed to the consoles (SpeedParamInfoAck), encoded.
    std::vector<std::vector<char>> speed_pushes() {
        std::lock_guard<std::mutex> g(consoles_.lock);
        std::vector<std::vector<char>> out;
        for (const auto& bytes : consoles_.raw) {
            if (bytes.size() >= 8 && bytes[4] == '\x1a' && bytes[7] == '\x80') out.push_back(bytes);
        }
        return out;
    }
    std::string pkg_ids() { return query("select pkg_id from pkg_info order by pkg_id;"); }
    std::string deleted_ids() {
        return query("select pkg_id from pkg_info where pkg_idc_delete_status = 1 order by pkg_id;");
    }
    LsvsDataSets::PacketPtr detail_index(std::vector<pkt::codec::U32x3> entries) {
        ls::PkgInfoDetailIndexAckEx ack;
        ack.packages = std::move(entries);
        return incoming<ls::PkgInfoDetailIndexAckEx, ls::kPkgInfoDetailIndexEx | ls::kAckBit>(ack);
    }

    cloudtest::FakeConsoles consoles_;
    FakeSecondaries secondaries_;
    FakeQueue queue_;
    cloudtest::FakeTransport transport_;
    std::unique_ptr<LsvsDataSets> sets_;
    std::vector<uint32_t> game_option_stamps_;
    std::vector<uint32_t> limits_;
};

// Each index answer equal to the cache's stamp fetches nothing; a different one sends the fetch.
TEST_F(DataSetTest, index_answers_fetch_only_on_a_changed_stamp) {
    struct Case {
        const char* name;
        uint32_t kind;
        std::function<LsvsDataSets::PacketPtr(uint32_t)> answer;
        uint32_t fetch;
    };
    const Case cases[] = {
        {"menus", db::kDataMenu, stamp<ls::MenuInfoIndexAck, ls::kMenuInfoIndex | ls::kAckBit>, ls::kMenuInfo},
        {"mini menus", db::kDataMiniMenu, stamp<ls::MiniMenuIndexAck, ls::kMiniMenuIndex | ls::kAckBit>,
         ls::kMiniMenuInfo},
        {"associations", db::kDataMenuAssoc,
         stamp<ls::MenuAssocPkgIdInfoIndexAck, ls::kMenuAssocPkgIdInfoIndex | ls::kAckBit>, ls::kMenuAssocPkgIdInfo},
        {"packages", db::kDataPkgCatalogue, stamp<ls::PkgInfoIndexAck, ls::kPkgInfoIndex | ls::kAckBit>,
         ls::kPkgInfoDetailIndexEx},
        {"speed sets", db::kDataDownSpeed, stamp<ls::QuerySpeedSetIndexAck, ls::kQuerySpeedSetIndex | ls::kAckBit>,
         ls::kQuerySpeedSet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache_->set_data_time_info(c.kind, 7, true);
        const size_t before = sent().size();
        deliver(c.answer(7));
        EXPECT_EQ(sent().size(), before);
        deliver(c.answer(8));
        ASSERT_EQ(sent().size(), before + 1);
        EXPECT_EQ(sent().back(), c.fetch);
    }
}

// A fetched set that cannot be stored puts the cache's stamp back, so the next index answer with
// the same stamp fetches it again (and the agents are not told of a change that is not there).
TEST_F(DataSetTest, set_not_stored_keeps_the_old_stamp_and_is_fetched_again) {
    ls::MenuInfoAck menus;
    menus.menus.push_back(ls::MenuRecord{});
    menus.menus.back().menu_id = 3;
    ls::MiniMenuInfoAck minis;
    minis.items.push_back(ls::MiniMenuRecord{});
    minis.stamp = 8;
    ls::MenuAssocPkgIdInfoAck assoc;
    assoc.pairs.push_back({3, 10001});
    ls::QuerySpeedSetAck speeds;
    speeds.groups.push_back({2, {{100, 200}}});
    speeds.stamp = 8;
    struct Case {
        const char* table;
        uint32_t kind;
        std::function<LsvsDataSets::PacketPtr(uint32_t)> index;
        LsvsDataSets::PacketPtr answer;
        uint32_t fetch;
    };
    const Case cases[] = {
        {"menu_info", db::kDataMenu, stamp<ls::MenuInfoIndexAck, ls::kMenuInfoIndex | ls::kAckBit>,
         incoming<ls::MenuInfoAck, ls::kMenuInfo | ls::kAckBit>(menus), ls::kMenuInfo},
        {"mini_menu_info", db::kDataMiniMenu, stamp<ls::MiniMenuIndexAck, ls::kMiniMenuIndex | ls::kAckBit>,
         incoming<ls::MiniMenuInfoAck, ls::kMiniMenuInfo | ls::kAckBit>(minis), ls::kMiniMenuInfo},
        {"menu_assoc_pkg_id_info", db::kDataMenuAssoc,
         stamp<ls::MenuAssocPkgIdInfoIndexAck, ls::kMenuAssocPkgIdInfoIndex | ls::kAckBit>,
         incoming<ls::MenuAssocPkgIdInfoAck, ls::kMenuAssocPkgIdInfoAck>(assoc), ls::kMenuAssocPkgIdInfo},
        {"down_speed_info", db::kDataDownSpeed,
         stamp<ls::QuerySpeedSetIndexAck, ls::kQuerySpeedSetIndex | ls::kAckBit>,
         incoming<ls::QuerySpeedSetAck, ls::kQuerySpeedSet | ls::kAckBit>(speeds), ls::kQuerySpeedSet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        cache_->set_data_time_info(c.kind, 7, true);
        ASSERT_EQ(query(std::string("create trigger refuse_") + c.table + " before insert on " + c.table +
                        " begin select raise(abort, 'full'); end;"),
                  "");
        deliver(c.index(8));
        ASSERT_EQ(sent().back(), c.fetch);
        deliver(c.answer);
        EXPECT_EQ(cache_->get_data_time(c.kind), 7u);
        EXPECT_EQ(query("select data_time from data_time_info where id = " + std::to_string(c.kind) + ";"), "7\n");
        const size_t before = sent().size();
        deliver(c.index(8));
        ASSERT_EQ(sent().size(), before + 1);
        EXPECT_EQ(sent().back(), c.fetch);
    }
}

// A changed menu stamp fetches the menus; their rows and stamp reach data.db; the consoles are
// told, with the associations once after a restart only; the secondary servers are told.
TEST_F(DataSetTest, menus_reach_the_table_and_the_first_answer_pushes_associations) {
    deliver(stamp<ls::MenuInfoIndexAck, ls::kMenuInfoIndex | ls::kAckBit>(8));
    ls::MenuInfoAck ack;
    ls::MenuRecord m;
    m.menu_id = 3;
    m.menu_name = "games";
    m.menu_order = 2;
    m.open_type = 1;
    ack.menus.push_back(m);
    deliver(incoming<ls::MenuInfoAck, ls::kMenuInfo | ls::kAckBit>(ack));
    EXPECT_EQ(query("select menu_id, menu_name, menu_type, menu_order from menu_info;"), "3|games|0|2\n");
    EXPECT_EQ(query("select data_time from data_time_info where id = 4;"), "8\n");
    EXPECT_EQ(consoles_.notices, (std::vector<std::string>{"menus", "assoc"}));
    deliver(incoming<ls::MenuInfoAck, ls::kMenuInfo | ls::kAckBit>(ack));
    EXPECT_EQ(consoles_.notices, (std::vector<std::string>{"menus", "assoc", "menus"}));
    EXPECT_EQ(secondaries_.notices, (std::vector<std::string>{"menus", "menus"}));
}

// Speed pairs (a, b) are stored as (type, a, b) and sent to the consoles as (type, b, a).
TEST_F(DataSetTest, speed_pairs_swapped_for_consoles_only) {
    ls::QuerySpeedSetAck ack;
    ack.groups.push_back({2, {{100, 200}}});
    ack.stamp = 5;
    deliver(incoming<ls::QuerySpeedSetAck, ls::kQuerySpeedSet | ls::kAckBit>(ack));
    std::vector<db::DownSpeedInfo> list;
    cache_->get_down_speed_list(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, 2u);
    EXPECT_EQ(list[0].down_speed, 100u);
    EXPECT_EQ(list[0].up_speed, 200u);
    EXPECT_EQ(query("select data_time from data_time_info where id = 9;"), "5\n");
    ASSERT_EQ(consoles_.raw.size(), 1u);
    EXPECT_EQ(consoles_.raw[0], cloudtest::hex("00000000 1a000080 28000000 00000000 00000000 00000000"
                                               "01000000 02000000 c8000000 64000000"));
}

// The package difference: an entry that differs only in its time is fetched again, a cloud
// package no longer listed (10001) is deleted (the cache marks it deleted by the cloud), while
// 10000 and local packages stay.
TEST_F(DataSetTest, detail_index_fetches_changes_and_deletes_unlisted_cloud_packages) {
    add_pkg(10000, 0, 1);
    add_pkg(10001, 0, 1);
    add_pkg(10002, 0, 3, 100);
    add_pkg(10003, 0, 4, 100);
    add_pkg(20001, 1, 1);
    deliver(detail_index({{10002, 3, 101}, {10003, 4, 100}}));
    // The cache keeps a cloud package's record and marks it deleted by the cloud.
    EXPECT_EQ(deleted_ids(), "10001\n");
    EXPECT_EQ(pkg_ids(), "10000\n10001\n10002\n10003\n20001\n");
    ASSERT_EQ(sent(), std::vector<uint32_t>{ls::kPkgInfoEx});
    EXPECT_EQ(transport_.sent.back(), cloudtest::hex("00000000 00000000 00000109 0000001c 00000001 00002712 00000003"));
}

// An empty detail index deletes nothing and fetches nothing.
TEST_F(DataSetTest, empty_detail_index_deletes_nothing) {
    add_pkg(10001, 0, 1);
    deliver(detail_index({}));
    EXPECT_EQ(deleted_ids(), "");
    EXPECT_TRUE(sent().empty());
}

// Package answers go into the cache with stamps 3 and 7, the consoles and secondaries are told,
// and the play-count index is asked.
TEST_F(DataSetTest, package_answer_is_stored_and_asks_play_counts) {
    deliver(stamp<ls::PkgInfoIndexAck, ls::kPkgInfoIndex | ls::kAckBit>(12));
    ls::PkgInfoAck ack;
    ls::LsvsPkgRecord r;
    r.pkg_id = 10005;
    r.name = "new";
    r.version = 2;
    r.cloud_time = 300;
    ack.packages.push_back(r);
    deliver(incoming<ls::PkgInfoAck, ls::kPkgInfoEx | ls::kAckBit>(ack));
    EXPECT_EQ(query("select pkg_id, pkg_name, pkg_idc_version from pkg_info;"), "10005|new|2\n");
    EXPECT_EQ(query("select data_time from data_time_info where id = 3;"), "12\n");
    EXPECT_EQ(consoles_.notices, std::vector<std::string>{"packages"});
    EXPECT_EQ(secondaries_.notices, std::vector<std::string>{"packages"});
    EXPECT_EQ(sent().back(), ls::kPkgLocalDpIndex);
    // A new play-count stamp asks for the counts with the bar id; the counts reach the table.
    deliver(stamp<ls::PkgLocalDpIndexAck, ls::kPkgLocalDpIndex | ls::kAckBit>(4));
    EXPECT_EQ(transport_.sent.back(), cloudtest::hex("00000000 00000000 00000017 00000014 0000004d"));
    ls::QueryPkgLocalDpListAck counts;
    counts.pairs.push_back({10005, 42});
    counts.stamp = 4;
    deliver(incoming<ls::QueryPkgLocalDpListAck, ls::kQueryPkgLocalDpList | ls::kAckBit>(counts));
    db::PkgInfo pkg;
    ASSERT_TRUE(cache_->get_pkg_info(10005, pkg));
    EXPECT_EQ(pkg.pkg_localdp, 42u);
    const size_t before = sent().size();
    deliver(stamp<ls::PkgLocalDpIndexAck, ls::kPkgLocalDpIndex | ls::kAckBit>(4));
    EXPECT_EQ(sent().size(), before);
}

// Upload parameters: a changed stamp fetches; the switches are on only for 1; a peer limit of 0
// gives 64.
TEST_F(DataSetTest, upload_parameters_and_peer_limit) {
    deliver(stamp<ls::P2pUploadParamInfoIndexAck, ls::kP2pUploadParamInfoIndex | ls::kAckBit>(3));
    EXPECT_EQ(sent().back(), ls::kQueryP2PUploadParamInfo);
    ls::QueryP2PUploadParamInfoAck ack;
    ack.downing_peer_limit = 0;
    ack.flag1 = 1;
    ack.flag2 = 2;
    ack.stamp = 3;
    deliver(incoming<ls::QueryP2PUploadParamInfoAck, ls::kQueryP2PUploadParamInfo | ls::kAckBit>(ack));
    const db::LsvsParamInfo info = cache_->get_lsvs_param_info();
    EXPECT_EQ(info.report_upload_speed, 1);
    EXPECT_EQ(info.second_flag, 0);
    EXPECT_EQ(limits_, std::vector<uint32_t>{64});
    const size_t before = sent().size();
    deliver(stamp<ls::P2pUploadParamInfoIndexAck, ls::kP2pUploadParamInfoIndex | ls::kAckBit>(3));
    EXPECT_EQ(sent().size(), before);
}

// A game-option notice for a package at local version = cloud version 7 lowers it to 6, queues
// the update, sends option 5 with version 7 to the secondaries and the package to the consoles;
// cloud version 0 keeps its version; state 1 and unknown packages change nothing.
TEST_F(DataSetTest, game_option_notice) {
    add_pkg(10007, 0, 7);
    add_pkg(10008, 0, 0);
    add_pkg(10009, 0, 5);
    ls::NotifyGameOptionInfo notice;
    notice.stamp = 555;
    notice.items = {{10007, 0, ""}, {10008, 0, ""}, {10009, 1, ""}, {10010, 0, ""}};
    deliver(incoming<ls::NotifyGameOptionInfo, ls::kNotifyGameOptionInfo>(notice));
    EXPECT_EQ(query("select pkg_id, pkg_local_version, pkg_down_status from pkg_info order by pkg_id;"),
              "10007|6|1\n10008|0|1\n10009|5|0\n");
    EXPECT_EQ(queue_.calls, (std::vector<std::vector<uint32_t>>{{9, 10007, 7, 1, 0}, {9, 10008, 0, 1, 0}}));
    EXPECT_EQ(secondaries_.notices, (std::vector<std::string>{"option 10007 7 5", "option 10008 0 5"}));
    EXPECT_EQ(consoles_.notices, (std::vector<std::string>{"package 10007", "package 10008"}));
    EXPECT_EQ(game_option_stamps_, std::vector<uint32_t>{555});
}

// The real link logs in to the stand-in data server over loopback; its index round finds the
// menu stamp equal to the cache's (no fetch) and the speed stamp changed: the speed set is
// fetched, stored in data.db with its stamp, and pushed to the consoles swapped.
TEST_F(DataSetTest, real_link_against_stand_in_data_server) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(1000, 1700000000000LL);
    ASSERT_TRUE(ustd::net::asio::tcp_init());
    cache_->set_data_time_info(db::kDataMenu, 5, true);
    {
        peers::DataServerStandin server;
        server.set_data_stamps(5, 9);
        const uint16_t port = server.start();
        ASSERT_NE(port, 0);
        cybs::lsvs::Lsvservertcpmgr* link_ptr = nullptr;
        LsvsDataSets::Hooks set_hooks;
        set_hooks.send = [&link_ptr](const ls::PacketHead& p) { return link_ptr->send_packet(p); };
        LsvsDataSets sets(*cache_, set_hooks);
        cybs::lsvs::Lsvservertcpmgr::Hooks hooks;
        hooks.chosen_node = [port] { return cloudtest::loopback_node(port); };
        hooks.stamp_answer = [&sets](cybs::lsvs::Lsvservertcpmgr::PacketPtr& p) { sets.on_packet(p); };
        cybs::lsvs::Lsvservertcpmgr link(std::make_unique<cybs::lsvs::Lsvsconnector>(),
                                         std::make_unique<cloudtest::FakeStore>(), hooks);
        link_ptr = &link;
        ASSERT_TRUE(link.start("127.0.0.1"));
        ASSERT_TRUE(support::eventually(
            [&] {
                std::vector<db::DownSpeedInfo> list;
                cache_->get_down_speed_list(list);
                return !list.empty();
            },
            std::chrono::seconds(10)));
        support::eventually([&] { return !speed_pushes().empty(); }, std::chrono::seconds(10));
        link.close_link();
        link.stop();
        const std::vector<uint32_t> asked = server.received();
        EXPECT_EQ(std::count(asked.begin(), asked.end(), ls::kMenuInfo), 0);
        EXPECT_EQ(std::count(asked.begin(), asked.end(), ls::kQuerySpeedSet), 1);
        server.stop();
    }
    ustd::net::asio::tcp_release();
    EXPECT_EQ(query("select type, up_speed, down_speed from down_speed_info;"), "2|200|100\n");
    EXPECT_EQ(query("select data_time from data_time_info where id = 9;"), "9\n");
    const std::vector<std::vector<char>> pushes = speed_pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0], cloudtest::hex("00000000 1a000080 28000000 00000000 00000000 00000000"
                                        "01000000 02000000 c8000000 64000000"));
}

}  // namespace
