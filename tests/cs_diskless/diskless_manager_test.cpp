// The diskless-server manager over loopback with stand-in disk servers on 127.0.0.1 (the local
// one) and 127.0.0.2 and up: log-ins and their list types, refused log-ins and early packets,
// image lists reaching the consoles, the polls on the driven clock, and the relays.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "bs/BarServerList.h"
#include "bsbv/bsbv_packet_io.h"
#include "ctr2dls/ctr2dls_packet_io.h"
#include "cs/ds/DisklessServerManager.h"
#include "kit/TaskThreadPool.h"
#include "kit/WaitAckTaskManager.h"
#include "cs_diskless/fake_services.h"
#include "lumisk_core/log_capture.h"
#include "peers/control_disk_server_standin.h"
#include "support/eventually.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#include "ustd/task_thread_probe.h"

namespace {

using businiess::ctr2dls::DisklessServerManager;
using peers::ControlDiskServerStandin;
using peers::LeBody;
using peers::ConsoleReader;
using peers::StandinImage;
using peers::StandinNode;
namespace bsbv = pkt::bsbv;
namespace ctr2dls = pkt::ctr2dls;

constexpr uint32_t kLocalIp = 0x7F000001;
constexpr uint32_t ip2 = 0x7F000002;
constexpr uint32_t ip3 = 0x7F000003;

class DisklessManager : public support::ProcessStateTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ustd::net::asio::tcp_init()); }

    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000);
        cybs::bs::BarServerInfo local;
        local.ip = kLocalIp;
        local.is_local = true;
        servers_.set_server_info(local);
        cybs::bs::BarServerInfo other;
        other.ip = ip2;
        other.server_ip_list = {{0x0A000005, 0, 0}, {0x0A000006, 0, 0}};
        servers_.set_server_info(other);
        cybs::bs::BarServerInfo two_cards;
        two_cards.ip = 0x7F000007;
        two_cards.server_ip_list = {{0x7F000008, 0, 0}};
        servers_.set_server_info(two_cards);
        ASSERT_TRUE(pool_.start(2));
        net_ = std::make_unique<net::ctr2dls::ControlDisklessNet>();
        waits_ = std::make_unique<businiess::WaitAckTaskManager>(&pool_);
        manager_ = std::make_unique<DisklessServerManager>(pool_, *waits_, *net_, servers_, "/nonexistent");
        ASSERT_TRUE(manager_->init());
        ASSERT_TRUE(net_->init("127.0.0.1", 0));
        port_ = net_->listening_port();
    }
    void TearDown() override {
        manager_->stop();
        net_->shutdown();
        pool_.stop();
        manager_.reset();
        waits_.reset();
    }

    // Connects from source_ip and logs in as address; the list type of the image-list request.
    uint32_t login(ControlDiskServerStandin& ds, const std::string& source_ip, uint32_t address) {
        if (!ds.connect(port_, source_ip)) return 0xEEEEEEEE;
        return ds.login(address);
    }

    // Waits until the manager lists exactly these servers.
    bool servers_are(const std::vector<uint32_t>& want) {
        return support::eventually([&] { return manager_->server_addresses() == want; }, std::chrono::seconds(5));
    }

    // Advances the driven clock in steps of ms; each step waits until the pool's timer thread has
    // run what the step made due (what a step sends leaves before the next step).
    void advance(uint32_t ms, int steps = 1) {
        for (int i = 0; i < steps; ++i) {
            ustd::Clock::advance(ms);
            ASSERT_TRUE(ustd_test::task_thread_settled(pool_.timer_thread()));
        }
    }

    cs_test::FakeConsoles consoles_;
    cs_test::FakeCloud cloud_;
    cybs::bs::BarServerList servers_;
    businiess::TaskThreadPool pool_;
    std::unique_ptr<businiess::WaitAckTaskManager> waits_;
    std::unique_ptr<net::ctr2dls::ControlDisklessNet> net_;
    std::unique_ptr<DisklessServerManager> manager_;
    uint16_t port_ = 0;
};

// The fixture of the console table: two images, one group without configuration point, hidden
// and state-0 nodes.
std::vector<StandinImage> fixture_images() {
    StandinImage a;
    a.image_id = 302;
    a.number = 7;
    a.name = "win10";
    a.path = "D:\\images\\win10\\win10.img";
    a.groups = {{{10, 1, 3, 0, 12, "base", "first"}, {11, 2, 3, 0, 0, "r11", ""}, {12, 2, 3, 1, 0, "hid", ""},
                 {13, 2, 0, 0, 0, "zero", ""}},
                {{20, 2, 3, 0, 0, "loose", "n"}}};
    StandinImage b;
    b.image_id = 301;
    b.number = 3;
    b.name = "xp";
    b.path = "nofolder";
    b.groups = {{{5, 1, 3, 0, 5, "c", ""}}};
    return {a, b};
}

TEST_F(DisklessManager, login_list_types_local_one_and_others_two) {
    ControlDiskServerStandin local, other;
    EXPECT_EQ(login(local, "127.0.0.1", kLocalIp), 1u);
    EXPECT_EQ(login(other, "127.0.0.2", ip2), 2u);
    EXPECT_TRUE(servers_are({kLocalIp, ip2}));
    uint32_t address = 0, link = 0;
    EXPECT_TRUE(manager_->get_local_diskless_server(address, link));
    EXPECT_EQ(address, kLocalIp);
}

// A log-in must name the peer's own address, or the server of the list whose card the peer is;
// one on loopback may name the bar server's; an admitted peer may name any.
TEST_F(DisklessManager, refused_logins_close_the_link) {
    manager_->set_admitted_peer([](uint32_t peer) { return peer == 0x7F000009; });
    struct Case {
        const char* source;
        uint32_t named;
        bool accepted;
    };
    const Case cases[] = {
        {"127.0.0.3", ip3, true},
        {"127.0.0.4", kLocalIp, true},    // a disk server on this machine
        {"127.0.0.8", 0x7F000007, true},  // from its second card
        {"127.0.0.9", 0x0A000001, true},  // admitted (behind address translation)
        {"127.0.0.5", 0x7F000006, false},
        {"127.0.0.5", 0x0A000001, false},
        {"127.0.0.5", 0, false},
        {"127.0.0.8", ip3, false},        // a card of another server
    };
    for (const Case& c : cases) {
        ControlDiskServerStandin ds;
        ASSERT_TRUE(ds.connect(port_, c.source));
        ASSERT_TRUE(ds.send_packet(ControlDiskServerStandin::kLogin, LeBody().u32(c.named)));
        if (c.accepted) {
            std::vector<char> p;
            EXPECT_TRUE(ds.wait_for(ControlDiskServerStandin::kLogin | ControlDiskServerStandin::kAck, p)) << c.source;
        } else {
            EXPECT_TRUE(ds.wait_closed()) << c.source << " " << c.named;
        }
    }
}

// Before its log-in a link's packets are dropped, image lists included; the link stays usable.
// A body larger than a log-in's limit closes it.
TEST_F(DisklessManager, packets_before_login_are_dropped) {
    ControlDiskServerStandin big;
    ASSERT_TRUE(big.connect(port_, "127.0.0.3"));
    ASSERT_TRUE(big.send_images(fixture_images(), ip3, 1));
    EXPECT_TRUE(big.wait_closed());

    ControlDiskServerStandin ds;
    ASSERT_TRUE(ds.connect(port_, "127.0.0.2"));
    StandinImage small;
    small.image_id = 302;
    small.groups = {{{11, 1, 3, 0, 0, "c", ""}}};
    ASSERT_TRUE(ds.send_images({small}, ip2, 1));
    ASSERT_TRUE(ds.send_packet(ctr2dls::kOnlineClientInfor, LeBody().u32(0)));
    EXPECT_EQ(ds.login(ip2), 2u);
    cspublic::DiskMap map;
    uint32_t address = 1;
    manager_->get_local_disk_map(map, address);
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(manager_->has_complete_node(ip2, 302, 11));
    ASSERT_TRUE(ds.send_images({small}, ip2, 2));
    EXPECT_TRUE(
        support::eventually([&] { return manager_->has_complete_node(ip2, 302, 11); }, std::chrono::seconds(5)));
}

// A logged-in disk server may announce what its largest message needs (8 MiB), no more.
TEST_F(DisklessManager, logged_in_link_announcing_more_than_its_largest_message_is_closed) {
    ControlDiskServerStandin ds;
    EXPECT_EQ(login(ds, "127.0.0.2", ip2), 2u);
    std::vector<char> head = {char(0xFD), char(0xFD), 0, 0};
    const uint32_t length = 16u << 20;
    for (int k = 0; k < 2; ++k)
        for (int s = 24; s >= 0; s -= 8) head.push_back(static_cast<char>(length >> s));
    ASSERT_TRUE(ds.send_bytes(head));
    EXPECT_TRUE(ds.wait_closed());
}

// A link that never logs in is closed after the limit; a logged-in one stays.
TEST_F(DisklessManager, silent_link_closes_after_the_limit) {
    ControlDiskServerStandin silent, ds;
    ASSERT_TRUE(silent.connect(port_, "127.0.0.3"));
    EXPECT_EQ(login(ds, "127.0.0.2", ip2), 2u);
    advance(DisklessServerManager::kAdminCheckMs, 40);
    EXPECT_TRUE(silent.wait_closed());
    EXPECT_TRUE(servers_are({ip2}));
}

// A list is stored under the address its link logged in with: another disk server naming the
// local one in its list's body does not replace the local images.
TEST_F(DisklessManager, image_list_counts_for_its_links_server) {
    ControlDiskServerStandin local, other;
    ASSERT_EQ(login(local, "127.0.0.1", kLocalIp), 1u);
    ASSERT_EQ(login(other, "127.0.0.2", ip2), 2u);
    ASSERT_TRUE(local.send_images(fixture_images(), kLocalIp, 1));
    std::vector<char> p;
    ASSERT_TRUE(consoles_.wait_for(bsbv::kQueryDiskInfors | bsbv::kAckBit, p));
    StandinImage fake;
    fake.image_id = 999;
    fake.groups = {{{1, 1, 3, 0, 1, "fake", ""}}};
    ASSERT_TRUE(other.send_images({fake}, kLocalIp, 1));
    EXPECT_TRUE(support::eventually([&] { return manager_->has_complete_node(ip2, 999, 1); }, std::chrono::seconds(5)));
    cspublic::DiskMap map;
    uint32_t address = 0;
    manager_->get_local_disk_map(map, address);
    EXPECT_EQ(address, kLocalIp);
    EXPECT_EQ(map.count(999), 0u);
    EXPECT_EQ(map.count(302), 1u);
}

// The consoles get the local images only when they changed: not for the close of a link that
// never logged in or of another server, nor for the same list again.
TEST_F(DisklessManager, consoles_pushed_only_on_change) {
    ControlDiskServerStandin local, other;
    ASSERT_EQ(login(local, "127.0.0.1", kLocalIp), 1u);
    ASSERT_TRUE(local.send_images(fixture_images(), kLocalIp, 1));
    std::vector<char> p;
    ASSERT_TRUE(consoles_.wait_for(bsbv::kQueryDiskInfors | bsbv::kAckBit, p));
    manager_->on_diskless_server_closed(0x7777);  // a refused link
    EXPECT_EQ(consoles_.count(bsbv::kQueryDiskInfors | bsbv::kAckBit), 0u);
    ASSERT_EQ(login(other, "127.0.0.2", ip2), 2u);
    other.disconnect();
    ASSERT_TRUE(servers_are({kLocalIp}));
    ASSERT_TRUE(local.send_images(fixture_images(), kLocalIp, 0));  // the same list again
    std::vector<StandinImage> changed = fixture_images();
    changed[1].name = "xp2";
    ASSERT_TRUE(local.send_images(changed, kLocalIp, 0));
    ASSERT_TRUE(consoles_.wait_for(bsbv::kQueryDiskInfors | bsbv::kAckBit, p));
    EXPECT_EQ(consoles_.count(bsbv::kQueryDiskInfors | bsbv::kAckBit), 0u);
    // The local server leaving empties the consoles' list.
    local.disconnect();
    ASSERT_TRUE(consoles_.wait_for(bsbv::kQueryDiskInfors | bsbv::kAckBit, p));
    ConsoleReader r(p);
    EXPECT_EQ(r.u32(), 0u);
}

// The local server's image list reaches the consoles in the console's wire order.
TEST_F(DisklessManager, image_list_reaches_consoles) {
    ControlDiskServerStandin local;
    ASSERT_EQ(login(local, "127.0.0.1", kLocalIp), 1u);
    ASSERT_TRUE(local.send_images(fixture_images(), kLocalIp, 1));
    std::vector<char> p;
    ASSERT_TRUE(consoles_.wait_for(bsbv::kQueryDiskInfors | bsbv::kAckBit, p));
    struct NodeRow {
        uint32_t zero, kind, id;
        std::string name;
        uint32_t one;
        std::string note;
    };
    ConsoleReader r(p);
    EXPECT_EQ(r.u32(), kLocalIp);
    ASSERT_EQ(r.u32(), 2u);
    // 301 first: id order.
    EXPECT_EQ(r.u32(), 301u);
    EXPECT_EQ(r.text(), "xp");
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 3u);
    EXPECT_EQ(r.text(), "nofolder");
    ASSERT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 5u);  // key
    EXPECT_EQ(r.u32(), 5u);  // value4
    ASSERT_EQ(r.u32(), 1u);
    for (uint32_t v : {0u, 1u, 5u}) EXPECT_EQ(r.u32(), v);
    EXPECT_EQ(r.text(), "c");
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.text(), "");
    for (uint16_t v : {2026, 12, 1, 8, 30, 0}) EXPECT_EQ(r.u16(), v);
    // 302: folder cut at the last backslash; the loose group under key 0 first.
    EXPECT_EQ(r.u32(), 302u);
    EXPECT_EQ(r.text(), "win10");
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 7u);
    EXPECT_EQ(r.text(), "D:\\images\\win10");
    ASSERT_EQ(r.u32(), 2u);
    const std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::vector<NodeRow>>> groups = {
        {{0, 0}, {{0, 2, 20, "loose", 1, "n"}}},
        {{10, 12}, {{0, 1, 10, "base", 1, "first"}, {0, 2, 11, "r11", 1, ""}}},
    };
    for (const auto& [head, rows] : groups) {
        EXPECT_EQ(r.u32(), head.first);
        EXPECT_EQ(r.u32(), head.second);
        ASSERT_EQ(r.u32(), rows.size());
        for (const NodeRow& row : rows) {
            EXPECT_EQ(r.u32(), row.zero);
            EXPECT_EQ(r.u32(), row.kind);
            EXPECT_EQ(r.u32(), row.id);
            EXPECT_EQ(r.text(), row.name);
            EXPECT_EQ(r.u32(), row.one);
            EXPECT_EQ(r.text(), row.note);
            for (int i = 0; i < 6; ++i) r.u16();
        }
    }
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.at_end());

    // The look-ups of the registry and the boot service.
    const struct {
        uint32_t server, image, node;
        bool complete;
    } lookups[] = {{kLocalIp, 302, 11, true}, {kLocalIp, 302, 13, false}, {kLocalIp, 302, 20, true},
                   {kLocalIp, 303, 1, false}, {ip2, 302, 11, false}};
    for (const auto& l : lookups) {
        EXPECT_EQ(manager_->has_complete_node(l.server, l.image, l.node), l.complete) << l.image << "/" << l.node;
    }
    cspublic::NodeRecord head;
    ASSERT_TRUE(manager_->find_config_node(302, 11, head));
    EXPECT_EQ(head.node_id, 10u);
    ASSERT_TRUE(manager_->find_config_node(302, 20, head));
    EXPECT_EQ(head.node_id, 0u);
    EXPECT_FALSE(manager_->find_config_node(302, 99, head));

    // The local server leaving empties the consoles' list.
    consoles_.clear();
    local.disconnect();
    ASSERT_TRUE(consoles_.wait_for(bsbv::kQueryDiskInfors | bsbv::kAckBit, p));
    ConsoleReader empty(p);
    EXPECT_EQ(empty.u32(), 0u);
    EXPECT_EQ(empty.u32(), 0u);
}

// A type-1 list makes every other server compare; the other server's list then gets its jobs.
TEST_F(DisklessManager, local_list_asks_others_and_plans_sync) {
    ControlDiskServerStandin local, other;
    ASSERT_EQ(login(local, "127.0.0.1", kLocalIp), 1u);
    ASSERT_EQ(login(other, "127.0.0.2", ip2), 2u);
    ASSERT_TRUE(local.send_images(fixture_images(), kLocalIp, 1));
    std::vector<char> p;
    ASSERT_TRUE(other.wait_for(ControlDiskServerStandin::kGetImageInfor, p));
    EXPECT_EQ(ControlDiskServerStandin::word(p, 5), 2u);
    // The local server is not asked: its next request is the admin check the clock makes due.
    ASSERT_NO_FATAL_FAILURE(advance(1000, 2));
    ASSERT_TRUE(local.read_packet(p));
    EXPECT_EQ(ControlDiskServerStandin::cmd_of(p), ctr2dls::kSyncClientAdmin);
    std::vector<StandinImage> theirs = fixture_images();
    theirs.pop_back();  // lacks 301
    ASSERT_TRUE(other.send_images(theirs, ip2, 2));
    ASSERT_TRUE(other.wait_for(ctr2dls::kQueryDsDiskSyncInfors, p));
    ConsoleReader r(p);
    EXPECT_EQ(r.text(), "");
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), kLocalIp);
    ASSERT_EQ(r.u32(), 2u);
    for (uint32_t v : {301u, 1u, 3u, 301u, 5u, 3u}) EXPECT_EQ(r.u32(), v);
    EXPECT_TRUE(manager_->sync_manager().is_disk_syncing(301));
    // The copy is done: the server is asked for its list again (type 0).
    ASSERT_TRUE(other.send_packet(ctr2dls::kReportDsDiskSyncState,
                                  LeBody().u32(kLocalIp).u32(301).u32(1).u32(3).u32(0).u32(0)));
    ASSERT_TRUE(other.send_packet(ctr2dls::kReportDsDiskSyncState,
                                  LeBody().u32(kLocalIp).u32(301).u32(5).u32(3).u32(0).u32(0)));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(other.wait_for(ControlDiskServerStandin::kGetImageInfor, p));
        EXPECT_EQ(ControlDiskServerStandin::word(p, 5), 0u);
    }
    EXPECT_FALSE(manager_->sync_manager().is_disk_syncing(301));
}

// A disk server that leaves takes its open sync jobs with it (merges of their images are allowed
// again); the jobs of a server that is only slow to report stay.
TEST_F(DisklessManager, jobs_of_a_server_that_left_are_dropped) {
    ControlDiskServerStandin local, slow, leaving;
    ASSERT_EQ(login(local, "127.0.0.1", kLocalIp), 1u);
    ASSERT_EQ(login(slow, "127.0.0.2", ip2), 2u);
    ASSERT_EQ(login(leaving, "127.0.0.3", ip3), 2u);
    ASSERT_TRUE(local.send_images(fixture_images(), kLocalIp, 1));
    std::vector<char> p;
    std::vector<StandinImage> without_301 = fixture_images(), without_302 = fixture_images();
    without_301.pop_back();
    without_302.erase(without_302.begin());
    for (auto [ds, address, images] : {std::make_tuple(&slow, ip2, without_301),
                                       std::make_tuple(&leaving, ip3, without_302)}) {
        ASSERT_TRUE(ds->wait_for(ControlDiskServerStandin::kGetImageInfor, p));
        ASSERT_TRUE(ds->send_images(images, address, 2));
        ASSERT_TRUE(ds->wait_for(ctr2dls::kQueryDsDiskSyncInfors, p));
    }
    EXPECT_TRUE(manager_->sync_manager().is_disk_syncing(301));
    EXPECT_TRUE(manager_->sync_manager().is_disk_syncing(302));
    leaving.disconnect();
    EXPECT_TRUE(support::eventually([&] { return !manager_->sync_manager().is_disk_syncing(302); },
                                    std::chrono::seconds(10)));
    EXPECT_TRUE(manager_->sync_manager().is_disk_syncing(301));
    for (const auto& task : manager_->sync_manager().tasks()) EXPECT_EQ(task.destination, ip2);
}

// The five polls in order every 5 s to every server, and the admin check every 2 s to the
// local server only.
TEST_F(DisklessManager, polls_on_the_driven_clock) {
    ControlDiskServerStandin local, other;
    ASSERT_EQ(login(local, "127.0.0.1", kLocalIp), 1u);
    ASSERT_EQ(login(other, "127.0.0.2", ip2), 2u);
    advance(1000, 5);
    const std::vector<uint32_t> polls = {ctr2dls::kQueryHardDiskInfors, ctr2dls::kQueryCacheInfor,
                                         ctr2dls::kQueryNetCardInfor, ctr2dls::kQueryHardwareMonitorInfor,
                                         ctr2dls::kQueryClientCurrentInfor};
    for (ControlDiskServerStandin* ds : {&local, &other}) {
        std::vector<uint32_t> got;
        int admin = 0;
        while (got.size() < polls.size()) {
            std::vector<char> p;
            ASSERT_TRUE(ds->read_packet(p));
            const uint32_t cmd = ControlDiskServerStandin::cmd_of(p);
            if (cmd == ctr2dls::kSyncClientAdmin) {
                ++admin;
                continue;
            }
            EXPECT_EQ(ControlDiskServerStandin::word(p, 5), 0u);
            got.push_back(cmd);
        }
        EXPECT_EQ(got, polls);
        EXPECT_EQ(admin, ds == &local ? 2 : 0);
    }
    // Nothing more until the next round: the other server's next request is that round's first.
    ASSERT_NO_FATAL_FAILURE(advance(1000, 5));
    std::vector<char> p;
    ASSERT_TRUE(other.read_packet(p));
    EXPECT_EQ(ControlDiskServerStandin::cmd_of(p), ctr2dls::kQueryHardDiskInfors);
}

// The answers of the polls and the network-card notice reach the consoles.
TEST_F(DisklessManager, relays_to_consoles) {
    ControlDiskServerStandin other;
    ASSERT_EQ(login(other, "127.0.0.2", ip2), 2u);
    // Hard disks: the list, then the address.
    LeBody disks;
    disks.u32(1).text("C:").u32(1).u32(2).u32(3).u32(4).u32(5).u32(6).text("a").text("b").text("c").u32(ip2);
    ASSERT_TRUE(other.send_packet(ctr2dls::kQueryHardDiskInfors | ctr2dls::kAckBit, disks));
    std::vector<char> p;
    ASSERT_TRUE(consoles_.wait_for(bsbv::kDiskInfo | bsbv::kAckBit, p));
    ConsoleReader hd(p);
    EXPECT_EQ(hd.u32(), ip2);
    EXPECT_EQ(hd.u32(), 1u);
    EXPECT_EQ(hd.text(), "C:");

    // Network cards: word 4 kept, counters stored for the known cards: the image-disk links (the
    // record's second u32) as the card's system-image load, which spreads booting PCs, the
    // game-disk links (its first u32) as its game-disk load.
    LeBody cards;
    cards.u32(ip2).u32(2);
    cards.text("1").text("2").u32(4).u32(6).u32(0x0A000005).text("p").text("q").text("1000");
    cards.text("1").text("2").u32(1).u32(1).u32(0x0A000009).text("p").text("q").text("1000");
    ASSERT_TRUE(other.send_packet(ctr2dls::kQueryNetCardInfor | ctr2dls::kAckBit, cards, 5));
    ASSERT_TRUE(consoles_.wait_for(bsbv::kQueryNetCardInfor | bsbv::kAckBit, p));
    EXPECT_EQ(cs_test::FakeConsoles::word(p, 4), 5u);
    ConsoleReader nc(p);
    EXPECT_EQ(nc.u32(), ip2);
    EXPECT_EQ(nc.u32(), 2u);
    cybs::bs::BarServerInfo info;
    ASSERT_TRUE(servers_.find(ip2, info));
    EXPECT_EQ(info.load, 10u);
    EXPECT_EQ(info.server_ip_list[0].first_count, 6u);
    EXPECT_EQ(info.server_ip_list[0].second_count, 4u);
    // Another server's answer naming this one counts for its own link's server only.
    {
        ControlDiskServerStandin third;
        ASSERT_EQ(login(third, "127.0.0.3", ip3), 2u);
        LeBody forged;
        forged.u32(ip2).u32(1).text("1").text("2").u32(99).u32(99).u32(0x0A000005).text("p").text("q").text("1000");
        ASSERT_TRUE(third.send_packet(ctr2dls::kQueryNetCardInfor | ctr2dls::kAckBit, forged, 5));
        ASSERT_TRUE(consoles_.wait_for(bsbv::kQueryNetCardInfor | bsbv::kAckBit, p));
        ConsoleReader relayed(p);
        EXPECT_EQ(relayed.u32(), ip3);
        ASSERT_TRUE(servers_.find(ip2, info));
        EXPECT_EQ(info.server_ip_list[0].first_count, 6u);
    }

    // Clients' current figures: word 4 kept, the first u32 sent as 0.
    ASSERT_TRUE(other.send_packet(ctr2dls::kQueryClientCurrentInfor | ctr2dls::kAckBit,
                                  LeBody().u32(99).u32(1).u32(1).u32(2).u32(3).u32(4).u32(5), 1));
    ASSERT_TRUE(consoles_.wait_for(bsbv::kClientCurrentInfor | bsbv::kAckBit, p));
    EXPECT_EQ(cs_test::FakeConsoles::word(p, 4), 1u);
    ConsoleReader cc(p);
    EXPECT_EQ(cc.u32(), 0u);
    EXPECT_EQ(cc.u32(), 1u);
    EXPECT_EQ(cc.u32(), 1u);

    // Network-card change: only logged-in servers listed; every slow card an alarm. The second
    // card's server never logged in (the server above may still be leaving).
    constexpr uint32_t never_logged_in = 0x7F000004;
    ASSERT_TRUE(other.send_packet(
        ctr2dls::kNotifyNetworkCardChangeInfor,
        LeBody().u32(2).u32(ip2).u32(100000000).u32(never_logged_in).u32(2000000000).text("x")));
    ASSERT_TRUE(consoles_.wait_for(bsbv::kNotifyNetworkCardChange, p));
    ConsoleReader ch(p);
    ASSERT_EQ(ch.u32(), 1u);
    EXPECT_EQ(ch.text(), "");
    EXPECT_EQ(ch.u32(), ip2);
    std::lock_guard<std::mutex> lock(cloud_.mutex);
    ASSERT_EQ(cloud_.alarms.size(), 1u);
    EXPECT_EQ(cloud_.alarms[0].address, ip2);
    EXPECT_EQ(cloud_.alarms[0].kind, 1u);
    EXPECT_EQ(cloud_.alarms[0].time, 1700000000u);
}

// A second log-in from one address replaces the entry; the first link's close removes nothing.
TEST_F(DisklessManager, second_login_replaces_without_closing) {
    ControlDiskServerStandin first, second;
    ASSERT_EQ(login(first, "127.0.0.2", ip2), 2u);
    ASSERT_EQ(login(second, "127.0.0.2", ip2), 2u);
    first.disconnect();
    // The first link's close has reached the listener (a non-local server's close pushes nothing).
    support::eventually([&] { return net_->link_count() == 1; }, std::chrono::seconds(5));
    ASSERT_EQ(net_->link_count(), 1u);
    EXPECT_TRUE(servers_are({ip2}));
    second.disconnect();
    EXPECT_TRUE(servers_are({}));
}

// A log-in that its link's close overtakes while it runs (the server closed the link meanwhile:
// a check, the descriptor reserve) leaves no disk server listed over a link that has gone.
TEST_F(DisklessManager, a_login_its_links_close_overtakes_leaves_no_server) {
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool inside = false;  // guarded by lock
        bool open = false;    // guarded by lock
        void set_open() {
            std::lock_guard<std::mutex> guard(lock);
            open = true;
            changed.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    struct Opener {
        std::shared_ptr<Gate> gate;
        ~Opener() { gate->set_open(); }
    } opener{gate};
    manager_->set_admitted_peer([gate](uint32_t) {
        std::unique_lock<std::mutex> guard(gate->lock);
        gate->inside = true;
        gate->changed.notify_all();
        gate->changed.wait(guard, [&] { return gate->open; });
        return true;
    });
    lumisk_test::LogCapture log;
    ControlDiskServerStandin ds;
    ASSERT_TRUE(ds.connect(port_, "127.0.0.9"));
    ASSERT_TRUE(ds.send_packet(ControlDiskServerStandin::kLogin, LeBody().u32(0x0A000001)));
    {
        std::unique_lock<std::mutex> guard(gate->lock);
        ASSERT_TRUE(gate->changed.wait_for(guard, std::chrono::seconds(10), [&] { return gate->inside; }));
    }
    const std::vector<uint32_t> links = net_->links_older_than(0);
    ASSERT_EQ(links.size(), 1u);
    ustd::net::asio::tcp::TcpPool::instance().close(links[0]);
    gate->set_open();
    EXPECT_TRUE(support::eventually(
        [&] {
            return log.text().find("closed while its log-in ran") != std::string::npos ||
                   !manager_->server_addresses().empty();
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(manager_->server_addresses(), std::vector<uint32_t>{});
}

}  // namespace
