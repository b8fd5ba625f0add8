#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/client_manager.h"
#include "fake_client_store.h"
#include "test_util.h"

namespace {

using cs_test::FakeClientStore;
using cs_test::free_slot;
using cs_test::ip;
using cs_test::mac_of;
using cs_test::registered;
using Calls = std::vector<std::string>;

class WriteThroughTest : public ::testing::Test {
protected:
    void SetUp() override {
        store->rows[ip(10, 0, 0, 1)] = FakeClientStore::to_row(registered(ip(10, 0, 0, 1), mac_of(1), "ONE"));
        store->rows[ip(10, 0, 0, 2)] = FakeClientStore::to_row(free_slot(ip(10, 0, 0, 2)));
        registry.set_store(store);
        ASSERT_TRUE(registry.init());
        store->calls.clear();
    }
    // A second registry on the same rows: the server after a restart.
    std::vector<cs::ClientInfo> restart() {
        ClientManager again;
        again.set_store(store);
        EXPECT_TRUE(again.init());
        std::vector<cs::ClientInfo> all;
        again.get_all_client_infor(all);
        return all;
    }
    std::vector<cs::ClientInfo> now() const {
        std::vector<cs::ClientInfo> all;
        registry.get_all_client_infor(all);
        return all;
    }

    std::shared_ptr<FakeClientStore> store = std::make_shared<FakeClientStore>();
    ClientManager registry;
};

// Each change writes exactly its rows through; changes of run-time state alone write nothing.
TEST_F(WriteThroughTest, every_change_is_written_through) {
    struct Step {
        const char* what;
        std::function<void(ClientManager&)> change;
        Calls calls;
    };
    const Step steps[] = {
        {"save new", [](ClientManager& r) { r.save_client_infor(registered(ip(10, 0, 0, 3), mac_of(3))); },
         {"insert 10.0.0.3"}},
        {"save known", [](ClientManager& r) { r.save_client_infor(registered(ip(10, 0, 0, 3), mac_of(4))); },
         {"update 10.0.0.3"}},
        {"console add and update",
         [](ClientManager& r) {
             r.update_client_infor_list({registered(ip(10, 0, 0, 4), mac_of(5)), registered(ip(10, 0, 0, 1), mac_of(1))});
         },
         {"insert 10.0.0.4", "update 10.0.0.1"}},
        {"modify in place",
         [](ClientManager& r) { r.modify_client_infor_list({{ip(10, 0, 0, 4), registered(ip(10, 0, 0, 4), mac_of(6))}}); },
         {"update 10.0.0.4"}},
        {"list pushed again with one record changed",
         [](ClientManager& r) {
             r.update_client_infor_list({registered(ip(10, 0, 0, 4), mac_of(6)), registered(ip(10, 0, 0, 1), mac_of(1), "NEW")});
         },
         {"update 10.0.0.1"}},
        {"list pushed again unchanged",
         [](ClientManager& r) {
             r.update_client_infor_list({registered(ip(10, 0, 0, 4), mac_of(6)), registered(ip(10, 0, 0, 1), mac_of(1), "NEW")});
         },
         {}},
        {"modify moving the address",
         [](ClientManager& r) { r.modify_client_infor_list({{ip(10, 0, 0, 4), registered(ip(10, 0, 0, 9), mac_of(6))}}); },
         {"remove 10.0.0.4", "insert 10.0.0.9"}},
        {"admin mode", [](ClientManager& r) { EXPECT_TRUE(r.set_client_type(ip(10, 0, 0, 9), 1)); },
         {"update 10.0.0.9"}},
        {"delete", [](ClientManager& r) { r.delete_client_infors({ip(10, 0, 0, 3), ip(10, 0, 0, 77)}); },
         {"remove 10.0.0.3", "remove 10.0.0.77"}},
        {"start-up system (memory only)", [](ClientManager& r) { r.set_startup_system_id(ip(10, 0, 0, 9), 7); }, {}},
        {"card speed (memory only)", [](ClientManager& r) { r.set_net_card_speed(ip(10, 0, 0, 9), 7); }, {}},
        {"slot lent by DHCP (memory only)",
         [](ClientManager& r) {
             DHCPGetDiscoverInfo answer;
             EXPECT_EQ(r.find_free_dhcp_ip_info(mac_of(8).data(), answer), 1);
         },
         {}},
        {"slot selection (memory only)", [](ClientManager& r) { r.select_next_free_slot(0); }, {}},
    };
    for (const Step& step : steps) {
        store->calls.clear();
        step.change(registry);
        EXPECT_EQ(store->calls, step.calls) << step.what;
    }
    std::vector<uint32_t> rows;
    for (const auto& [address, row] : store->rows) {
        rows.push_back(address);
    }
    EXPECT_EQ(rows, (std::vector<uint32_t>{ip(10, 0, 0, 1), ip(10, 0, 0, 2), ip(10, 0, 0, 9)}));
}

// After a restart the registry holds what was written: the stored settings, the same PC under
// the same MAC (whatever case the console sent it in), and none of the run-time values.
TEST_F(WriteThroughTest, reload_after_restart_keeps_one_record_per_pc) {
    cs::ClientInfo pc = registered(ip(10, 0, 0, 5), mac_of(5), "PC5");
    pc.client_mac = cs::ClientMac::from_text("001a2b3c4d05");
    pc.disks[1] = cs::DiskSlot{12, 1};
    pc.client_group_name = "VIP";
    pc.client_cache_mb = 2048;
    pc.ds_server_ip = ip(10, 0, 0, 200);
    registry.update_client_infor_list({pc});
    ASSERT_TRUE(registry.set_client_type(ip(10, 0, 0, 5), 1));
    ASSERT_TRUE(registry.set_net_card_speed(ip(10, 0, 0, 5), 1000));
    DHCPGetDiscoverInfo answer;
    ASSERT_EQ(registry.find_free_dhcp_ip_info(mac_of(9).data(), answer), 1);

    const std::vector<cs::ClientInfo> before = now();
    const std::vector<cs::ClientInfo> after = restart();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        cs::ClientInfo expected = before[i];
        if (expected.dhcp_assigned != 0) {
            expected.client_mac = cs::ClientMac();  // a lent slot is free again
        }
        expected.dhcp_assigned = 0;
        expected.game_server_ip = 0;
        expected.online_status = 0;
        expected.net_card_speed = 0;
        EXPECT_EQ(after[i], expected) << i;
    }

    ClientManager again;
    again.set_store(store);
    ASSERT_TRUE(again.init());
    cs::ClientInfo found;
    ASSERT_TRUE(again.find_client_infor_by_mac(mac_of(5).data(), found));
    EXPECT_EQ(found.client_ip, ip(10, 0, 0, 5));
    EXPECT_EQ(found.client_type, 1u);
    DHCPGetDiscoverInfo boot;
    EXPECT_EQ(again.find_dhcp_ip_info(mac_of(5).data(), boot), 1);
    EXPECT_STREQ(boot.boot_file, "cy1.com");
    // The card that was lent 10.0.0.2 before the restart is unknown again and gets it anew.
    EXPECT_EQ(again.find_dhcp_ip_info(mac_of(9).data(), boot), 0);
    EXPECT_EQ(again.find_free_dhcp_ip_info(mac_of(9).data(), boot), 1);
    EXPECT_EQ(boot.client_ip, ip(10, 0, 0, 2));
}

// Loading replaces whatever the registry held, and one address holds one record.
TEST_F(WriteThroughTest, reload_replaces_the_registry) {
    registry.save_client_infor(registered(ip(10, 0, 0, 3), mac_of(3)));
    store->rows.erase(ip(10, 0, 0, 3));
    ASSERT_TRUE(registry.init());
    cs::ClientInfo out;
    EXPECT_FALSE(registry.find_client_infor_by_ip(ip(10, 0, 0, 3), out));
    EXPECT_EQ(now().size(), 2u);
}

// A log-in that saves the record it read back unchanged writes nothing; a changed record is
// written, and while the store writes, other threads can take the registry lock.
TEST_F(WriteThroughTest, unchanged_saves_write_nothing_and_writes_leave_the_lock_free) {
    class ProbeStore : public FakeClientStore {
    public:
        bool update(const cs::ClientInfo& record) override {
            std::thread other([this] {
                lock_was_free = owner->lock().try_lock();
                if (lock_was_free) owner->lock().unlock();
            });
            other.join();
            return FakeClientStore::update(record);
        }
        ClientManager* owner = nullptr;
        bool lock_was_free = false;
    };
    auto probe = std::make_shared<ProbeStore>();
    probe->rows = store->rows;
    ClientManager r;
    probe->owner = &r;
    r.set_store(probe);
    ASSERT_TRUE(r.init());
    probe->calls.clear();

    cs::ClientInfo known;
    ASSERT_TRUE(r.find_client_infor_by_ip(ip(10, 0, 0, 1), known));
    r.save_client_infor(known);
    EXPECT_EQ(probe->calls, Calls{});
    known.bc_online_time = 1700000000;
    r.save_client_infor(known);
    EXPECT_EQ(probe->calls, Calls{"update 10.0.0.1"});
    EXPECT_TRUE(probe->lock_was_free);
    r.save_client_infor(known);
    EXPECT_EQ(probe->calls, Calls{"update 10.0.0.1"});
}

// A registration from the boot screen is written through after the registry lock was let go;
// the disk-server link puts the same client into admin mode meanwhile. The row ends with both
// changes, as memory does: the later change's row never lands before the earlier copy's.
TEST_F(WriteThroughTest, a_later_change_is_never_undone_by_an_earlier_write_through) {
    class RacingStore : public FakeClientStore {
    public:
        bool update(const cs::ClientInfo& record) override {
            if (armed) {
                armed = false;
                // Unordered, the admin mode's row is written at once; ordered, it waits for
                // this one, and the wait below runs out.
                admin = std::thread([this] {
                    owner->set_client_type(address, 1);
                    std::lock_guard<std::mutex> lock(mutex);
                    admin_done = true;
                    done.notify_all();
                });
                std::unique_lock<std::mutex> lock(mutex);
                done.wait_for(lock, std::chrono::seconds(1), [this] { return admin_done; });
            }
            return FakeClientStore::update(record);
        }
        ClientManager* owner = nullptr;
        uint32_t address = 0;
        bool armed = false;
        std::thread admin;
        std::mutex mutex;
        std::condition_variable done;
        bool admin_done = false;
    };
    auto racing = std::make_shared<RacingStore>();
    racing->rows = store->rows;
    ClientManager r;
    racing->owner = &r;
    racing->address = ip(10, 0, 0, 2);
    r.set_store(racing);
    ASSERT_TRUE(r.init());

    racing->armed = true;
    std::string message;
    r.register_card_address(mac_of(7).data(), ip(10, 0, 0, 2), message);
    racing->admin.join();

    cs::ClientInfo held;
    ASSERT_TRUE(r.find_client_infor_by_ip(ip(10, 0, 0, 2), held));
    EXPECT_EQ(held.client_type, 1u);
    EXPECT_EQ(held.client_mac, cs::ClientMac::from_bytes(mac_of(7).data()));
    const cs_test::StoredRow& row = racing->rows.at(ip(10, 0, 0, 2));
    EXPECT_EQ(row.columns.client_type, 1u) << "the admin mode's row was overwritten by the older copy";
    EXPECT_EQ(row.mac_text, held.client_mac.text());
}

}  // namespace
