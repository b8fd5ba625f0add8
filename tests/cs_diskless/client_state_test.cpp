// Client state changes from the disk servers' reports, the end of admin mode and new image lists,
// on a registry over a store that counts its writes; and the push of the client list.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "bsbv/bsbv_packet_io.h"
#include "clients/client_manager.h"
#include "cs_client/fake_client_store.h"
#include "cs_client/test_util.h"
#include "cs_diskless/fake_services.h"
#include "cs_diskless/image_fixture.h"
#include "peers/console_standin.h"
#include "services/ClientStateService.h"
#include "support/process_state_scope.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"

namespace {

using cs::DiskSlot;
using cs_test::ip;
namespace bsbv = pkt::bsbv;

// The local disk server's images, as the manager would hand them out.
class FakeImages : public cs::DisklessServerView {
public:
    bool get_local_diskless_server(uint32_t& address, uint32_t& link) override {
        address = 1;
        link = 1;
        return true;
    }
    bool has_complete_node(uint32_t, uint32_t, uint32_t) override { return false; }
    bool get_disk_name_bitmap(uint32_t, uint32_t, std::vector<uint8_t>&) override { return false; }
    bool find_config_node(uint32_t image_id, uint32_t node_id, cspublic::NodeRecord& out) override {
        return cspublic::find_group_head(map, image_id, node_id, out);
    }
    void get_local_disk_map(cspublic::DiskMap& out, uint32_t& address) override {
        out = map;
        address = 1;
    }
    void notify_all_disk_infors() override {}
    cspublic::DiskMap map;
};

class ClientState : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000);
        store_ = std::make_shared<cs_test::FakeClientStore>();
        for (uint8_t i = 1; i <= 5; ++i) {
            store_->rows[ip(10, 0, 0, i)] = cs_test::FakeClientStore::to_row(
                cs_test::registered(ip(10, 0, 0, i), cs_test::mac_of(i), "PC" + std::to_string(i)));
        }
        registry_.set_store(store_);
        ASSERT_TRUE(registry_.init());
        store_->calls.clear();
        images_.map = cs_test::disks({cs_test::image(301, "c10=12 r11 r12|c20=21 r21"), cs_test::image(302, "c1=1")});
    }

    void set_disks(uint8_t last, std::vector<DiskSlot> slots) {
        cs::ClientInfo r;
        ASSERT_TRUE(registry_.find_client_infor_by_ip(ip(10, 0, 0, last), r));
        r.disks = {};
        for (size_t i = 0; i < slots.size(); ++i) r.disks[i] = slots[i];
        registry_.save_client_infor(r);
    }
    cs::ClientInfo client(uint8_t last) {
        cs::ClientInfo r;
        registry_.find_client_infor_by_ip(ip(10, 0, 0, last), r);
        return r;
    }
    size_t updates() const {
        size_t n = 0;
        for (const auto& c : store_->calls) n += c.rfind("update", 0) == 0 ? 1 : 0;
        return n;
    }

    std::shared_ptr<cs_test::FakeClientStore> store_;
    ClientManager registry_;
    FakeImages images_;
    cs::ClientStateService state_{registry_, images_};
};

// On-line reports: a system image sets admin mode, start-up system and server and stamps the
// time; a game disk sets only the game server; images between them and unknown clients nothing.
TEST_F(ClientState, online_reports) {
    const uint32_t server = ip(10, 0, 0, 200);
    const cs::ClientInfo before3 = client(3);
    state_.notify_client_online({{ip(10, 0, 0, 1), (301u << 16) + 7, 1, server},
                                 {ip(10, 0, 0, 2), (12u << 16) + 1, 1, server},
                                 {ip(10, 0, 0, 3), (200u << 16) + 1, 1, server},
                                 {ip(10, 0, 0, 99), (301u << 16) + 7, 1, server}});
    const cs::ClientInfo a = client(1);
    EXPECT_EQ(a.client_type, 1u);
    EXPECT_EQ(a.client_startup_system_id, (301u << 16) + 7);
    EXPECT_EQ(a.client_server_id, server);
    EXPECT_EQ(a.machine_online_time, 1700000000u);
    const cs::ClientInfo b = client(2);
    EXPECT_EQ(b.game_server_ip, server);
    EXPECT_EQ(b.client_type, 0u);
    EXPECT_EQ(b.client_startup_system_id, 0u);
    EXPECT_EQ(b.machine_online_time, 0u);
    EXPECT_EQ(client(3), before3);
}

// Off-line: only the client's start-up system stamps the time.
TEST_F(ClientState, offline_rule) {
    state_.notify_client_online({{ip(10, 0, 0, 1), (301u << 16) + 7, 0, 5}});
    ustd::Clock::advance(60000);
    state_.notify_client_offline(ip(10, 0, 0, 1), (301u << 16) + 8);
    EXPECT_EQ(client(1).machine_online_time, 1700000000u);
    state_.notify_client_offline(ip(10, 0, 0, 1), (12u << 16) + 7);
    EXPECT_EQ(client(1).machine_online_time, 1700000000u);
    state_.notify_client_offline(ip(10, 0, 0, 1), (301u << 16) + 7);
    EXPECT_EQ(client(1).machine_online_time, 1700000060u);
}

// Ending admin mode with "keep" moves the clients of the father's group only.
TEST_F(ClientState, keep_cancel_moves_the_father_group) {
    set_disks(1, {{301, 11}});
    set_disks(2, {{301, 12}});
    set_disks(3, {{301, 21}});
    set_disks(4, {{302, 1}, {301, 10}});
    set_disks(5, {{301, 99}});
    registry_.set_client_type(ip(10, 0, 0, 1), 1);
    cs_test::FakeConsoles consoles;
    state_.notify_client_cancel_admin(ip(10, 0, 0, 1), true, 10, 15);
    EXPECT_EQ(client(1).client_type, 0u);
    EXPECT_EQ(client(1).disks[0], (DiskSlot{301, 15}));
    EXPECT_EQ(client(2).disks[0], (DiskSlot{301, 15}));
    EXPECT_EQ(client(3).disks[0], (DiskSlot{301, 21}));
    EXPECT_EQ(client(4).disks[1], (DiskSlot{301, 15}));
    EXPECT_EQ(client(5).disks[0], (DiskSlot{301, 99}));
    std::vector<char> p;
    EXPECT_TRUE(consoles.wait_for(bsbv::kQueryClientInfor | bsbv::kAckBit, p));
    // Without "keep" only the admin flag goes.
    registry_.set_client_type(ip(10, 0, 0, 3), 1);
    state_.notify_client_cancel_admin(ip(10, 0, 0, 3), false, 20, 25);
    EXPECT_EQ(client(3).client_type, 0u);
    EXPECT_EQ(client(3).disks[0], (DiskSlot{301, 21}));
}

// After an image list, each slot follows its group's current node, or the first group's when its
// node is in no group; only changed clients are written.
TEST_F(ClientState, refresh_writes_only_changed_clients) {
    set_disks(1, {{301, 12}});             // on the current node
    set_disks(2, {{301, 11}});             // same group, old node
    set_disks(3, {{301, 99}});             // in no group: the first group's node
    set_disks(4, {{301, 21}, {301, 99}});  // found, and one in no group
    set_disks(5, {{303, 4}});              // an image the server does not list
    store_->calls.clear();
    state_.refresh_client_nodes();
    EXPECT_EQ(client(1).disks[0], (DiskSlot{301, 12}));
    EXPECT_EQ(client(2).disks[0], (DiskSlot{301, 12}));
    EXPECT_EQ(client(3).disks[0], (DiskSlot{301, 12}));
    EXPECT_EQ(client(4).disks[0], (DiskSlot{301, 21}));
    EXPECT_EQ(client(4).disks[1], (DiskSlot{301, 12}));
    EXPECT_EQ(client(5).disks[0], (DiskSlot{303, 4}));
    EXPECT_EQ(store_->calls,
              (std::vector<std::string>{"update 10.0.0.2", "update 10.0.0.3", "update 10.0.0.4"}));
    store_->calls.clear();
    state_.refresh_client_nodes();
    EXPECT_EQ(updates(), 0u);
}

// The push: every console gets the list (MAC of 16 bytes, an on-line client's first disk as its
// start-up system) and the secondary servers are asked to send theirs.
TEST_F(ClientState, online_status_pushes_the_list) {
    cs_test::FakeConsoles consoles;
    cs_test::FakeSecondaries secondaries;
    state_.notify_client_client_online_status(ip(10, 0, 0, 2), 1);
    state_.notify_client_client_online_status(ip(10, 0, 0, 99), 1);  // unknown: no push
    std::vector<char> p;
    ASSERT_TRUE(consoles.wait_for(bsbv::kQueryClientInfor | bsbv::kAckBit, p));
    EXPECT_EQ(consoles.count(bsbv::kQueryClientInfor | bsbv::kAckBit), 0u);
    EXPECT_EQ(secondaries.pushes.load(), 1);
    peers::ConsoleReader r(p);
    ASSERT_EQ(r.u32(), 5u);
    for (uint8_t i = 1; i <= 5; ++i) {
        r.u32();  // state
        r.u32();
        r.u32();
        r.u32();
        EXPECT_EQ(r.text(), "PC" + std::to_string(i));
        EXPECT_EQ(r.u32(), ip(10, 0, 0, i));
        const std::string mac = r.text();
        ASSERT_EQ(mac.size(), 16u);
        EXPECT_EQ(mac.substr(0, 12), "001A2B3C4D0" + std::to_string(i));
        EXPECT_EQ(mac.substr(12), std::string(4, '\0'));
        for (int k = 0; k < 6; ++k) r.u32();
        ASSERT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.u32(), (301u << 16) + 5);
        for (int k = 0; k < 4; ++k) r.u32();  // type, write memory, write speed, on-line
        EXPECT_EQ(r.u32(), i == 2 ? (301u << 16) + 5 : 0u) << int(i);  // start-up system
        r.text();
        for (int k = 0; k < 5; ++k) r.u32();
    }
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.at_end());
}

// A store that may be written from several threads at once, as the database layer may.
class LockedStore : public cs_test::FakeClientStore {
public:
    bool insert(const cs::ClientInfo& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return FakeClientStore::insert(record);
    }
    bool update(const cs::ClientInfo& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return FakeClientStore::update(record);
    }
    bool remove(uint32_t client_ip) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return FakeClientStore::remove(client_ip);
    }
    std::string stored_name(uint32_t client_ip) {
        std::lock_guard<std::mutex> lock(mutex_);
        return rows.at(client_ip).columns.name();
    }

private:
    std::mutex mutex_;
};

// A disk server's on-line reports racing a console's renames of the same client: every rename
// stays, in memory and in the store. (The reports copy the record; a copy taken before a rename
// must not be written back over it.)
TEST(ClientStateRace, online_reports_keep_concurrent_console_changes) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(1000, 1700000000000);
    auto store = std::make_shared<LockedStore>();
    const uint32_t pc = ip(10, 0, 0, 1);
    store->rows[pc] = cs_test::FakeClientStore::to_row(cs_test::registered(pc, cs_test::mac_of(1), "PC1"));
    ClientManager registry;
    registry.set_store(store);
    ASSERT_TRUE(registry.init());
    FakeImages images;
    cs::ClientStateService state(registry, images);

    std::atomic<bool> done{false};
    std::thread reports([&] {
        while (!done.load()) state.notify_client_online({{pc, (301u << 16) + 7, 0, ip(10, 0, 0, 200)}});
    });
    std::string lost;
    for (int round = 0; round < 60000 && lost.empty(); ++round) {
        cs::ClientInfo record;
        registry.find_client_infor_by_ip(pc, record);
        const std::string name = "PC-" + std::to_string(round);
        record.set_name(name);
        registry.modify_client_infor_list({{pc, record}});
        registry.find_client_infor_by_ip(pc, record);
        if (record.name() != name) lost = "round " + std::to_string(round) + ": " + record.name();
    }
    done = true;
    reports.join();
    EXPECT_EQ(lost, "") << "a console's rename was overwritten by an on-line report";
    cs::ClientInfo last;
    ASSERT_TRUE(registry.find_client_infor_by_ip(pc, last));
    EXPECT_EQ(store->stored_name(pc), last.name());
    EXPECT_EQ(last.client_startup_system_id, (301u << 16) + 7);
}

}  // namespace
