// The registry finds a card through its index of cards; the index never disagrees with the
// table. Thousands of random changes through every public way a record, its card or a loan
// changes (saves, console lists and moves, deletions, DHCP loans lent, taken up and taken back,
// registrations, the main server's list), each followed by every card looked up both ways: through
// the registry, and by walking a copy of its table as the look-ups are defined (the first record in
// address order that holds the card and is no loan, else the first slot lent to it).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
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

constexpr uint32_t kAddresses = 14;
constexpr uint8_t kCards = 9;

uint32_t address(uint32_t n) {
    return ip(10, 0, 0, 1 + n);
}

// The address the card is found at by walking the table; 0 when none holds it.
uint32_t walked(const std::vector<cs::ClientInfo>& table, const cs::ClientMac& card) {
    for (uint32_t loan = 0; loan <= 1; ++loan) {
        for (const cs::ClientInfo& r : table) {
            if (r.client_mac == card && r.dhcp_assigned == loan) return r.client_ip;
        }
    }
    return 0;
}

class CardIndexTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CardIndexTest, look_ups_by_card_agree_with_a_walk_of_the_table) {
    std::mt19937 random(GetParam());
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    const auto any_address = [&] { return address(pick(kAddresses)); };
    const auto any_card = [&] { return mac_of(static_cast<uint8_t>(1 + pick(kCards))); };
    const auto any_record = [&](uint32_t at) {
        return pick(3) == 0 ? free_slot(at, "SLOT")
                            : registered(at, any_card(), "PC" + std::to_string(pick(4)));
    };

    auto store = std::make_shared<FakeClientStore>();
    for (uint32_t n = 0; n < kAddresses; n += 2)
        store->rows[address(n)] = FakeClientStore::to_row(any_record(address(n)));
    auto registry = std::make_unique<ClientManager>();
    registry->set_store(store);
    ASSERT_TRUE(registry->init());
    // Loans taken back at once or never, by turns of the run.
    registry->set_dhcp_loan_ms(pick(2) == 0 ? 0 : 3600000);

    for (int step = 0; step < 3000; ++step) {
        const uint32_t op = pick(10);
        DHCPGetDiscoverInfo answer{};
        const auto card = any_card();
        std::string message;
        switch (op) {
            case 0:
                registry->save_client_infor(any_record(any_address()));
                break;
            case 1:
                registry->delete_client_infors({any_address()});
                break;
            case 2:
                registry->modify_client_infor_list({{any_address(), any_record(any_address())}});
                break;
            case 3:
                registry->update_client_infor_list({any_record(any_address()), any_record(any_address())});
                break;
            case 4:
                registry->find_free_dhcp_ip_info(card.data(), answer);
                break;
            case 5:
                registry->find_request_dhcp_ip_info(card.data(), answer);
                break;
            case 6:
                registry->register_card_address(card.data(), any_address(), message);
                break;
            case 7: {
                std::vector<cs::ClientInfo> list;
                for (uint32_t n = 0; n < kAddresses; ++n) {
                    if (pick(2) == 0) list.push_back(any_record(address(n)));
                }
                registry->replace_client_infor_list(list);
                break;
            }
            case 8:
                registry->set_dhcp_loan_ms(pick(2) == 0 ? 0 : 3600000);
                break;
            default: {
                // A restart: the registry again from its rows.
                registry = std::make_unique<ClientManager>();
                registry->set_store(store);
                ASSERT_TRUE(registry->init());
                break;
            }
        }
        std::vector<cs::ClientInfo> table;
        registry->get_all_client_infor(table);
        for (uint8_t c = 1; c <= kCards; ++c) {
            const auto mac = mac_of(c);
            const cs::ClientMac as_card = cs::ClientMac::from_bytes(mac.data());
            const uint32_t expected = walked(table, as_card);
            cs::ClientInfo found;
            const bool known = registry->find_client_infor_by_mac(as_card, found);
            ASSERT_EQ(known ? found.client_ip : 0u, expected)
                << "step " << step << " op " << op << " card " << int(c);
            DHCPGetDiscoverInfo dhcp{};
            const int result = registry->find_dhcp_ip_info(mac.data(), dhcp);
            ASSERT_EQ(result == ClientManager::kDhcpUnknown, expected == 0)
                << "step " << step << " card " << int(c);
            if (expected != 0) {
                ASSERT_EQ(dhcp.client_ip, expected) << "step " << step << " card " << int(c);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CardIndexTest, ::testing::Values(1u, 2u, 3u, 4u, 5u));

}  // namespace
