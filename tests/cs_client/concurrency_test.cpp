/*
 * Runs a registry over an in-memory store under simultaneous DHCP lookups, list updates and list
 * reads, then checks the outcome on one thread. Worker threads record the addresses they were
 * given, and after they and the console thread are joined, each address is matched against the
 * registry's holder for that MAC.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "clients/client_manager.h"
#include "fake_client_store.h"
#include "test_util.h"

namespace {

using cs_test::FakeClientStore;
using cs_test::ip;

// Many cards ask for free slots at once while a console keeps changing a client and other
// threads read the list: every card gets a slot of its own and holds it afterwards. Run with one
// asking thread and with eight.
TEST(RegistryConcurrency, parallel_dhcp_lookups_never_lend_one_slot_twice) {
    for (int threads : {1, 8}) {
        ClientManager registry;
        auto store = std::make_shared<FakeClientStore>();
        // 100 slots for 80 cards, so a lookup has no reason to fail for lack of a free one.
        for (uint32_t n = 1; n <= 100; ++n) {
            store->rows[ip(10, 0, 2, n)] = FakeClientStore::to_row(cs_test::free_slot(ip(10, 0, 2, n)));
        }
        store->rows[ip(10, 0, 3, 1)] =
            FakeClientStore::to_row(cs_test::registered(ip(10, 0, 3, 1), cs_test::mac_of(0xFF)));
        registry.set_store(store);
        ASSERT_TRUE(registry.init());

        // Both thread counts divide 80 evenly: 1 x 80 or 8 x 10 cards.
        const int cards_per_thread = 80 / threads;
        // Sized before the threads start, and each thread appends only to its own element, so no
        // lock is needed.
        std::vector<std::vector<uint32_t>> given(threads);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                for (int k = 0; k < cards_per_thread; ++k) {
                    // Thread and card number in the last two bytes make each MAC unique; both stay
                    // below 80, so the casts lose nothing.
                    const uint8_t mac[6] = {0x02, 0, 0, 0, static_cast<uint8_t>(t), static_cast<uint8_t>(k)};
                    DHCPGetDiscoverInfo answer;
                    if (registry.find_free_dhcp_ip_info(mac, answer) == 1) {
                        given[t].push_back(answer.client_ip);
                    }
                }
            });
        }
        std::thread console([&] {
            for (int k = 0; k < 50; ++k) {
                cs::ClientInfo pc = cs_test::registered(ip(10, 0, 3, 1), cs_test::mac_of(0xFF));
                pc.client_write_speed = static_cast<uint32_t>(k);
                registry.update_client_infor_list({pc});
                std::vector<cs::ClientInfo> all;
                registry.get_all_client_infor(all);
                ClientManager::FreeSlotPage page;
                registry.get_current_client_infor(page);
            }
        });
        for (std::thread& th : pool) {
            th.join();
        }
        console.join();

        std::set<uint32_t> distinct;
        for (int t = 0; t < threads; ++t) {
            // Position k stands for card k only while no lookup failed, since failures append
            // nothing; the size check at the end catches a shortfall.
            for (size_t k = 0; k < given[t].size(); ++k) {
                EXPECT_TRUE(distinct.insert(given[t][k]).second) << "slot lent twice";
                const uint8_t mac[6] = {0x02, 0, 0, 0, static_cast<uint8_t>(t), static_cast<uint8_t>(k)};
                cs::ClientInfo holder;
                ASSERT_TRUE(registry.find_client_infor_by_mac(mac, holder));
                EXPECT_EQ(holder.client_ip, given[t][k]);
                EXPECT_EQ(holder.dhcp_assigned, 1u);
            }
        }
        EXPECT_EQ(distinct.size(), static_cast<size_t>(cards_per_thread * threads)) << threads;
    }
}

}  // namespace
