// The main server's client list replaces a secondary's registry whole: what the list no longer
// holds goes (row and all), a moved PC's card is at its new address only, run-time values stay,
// the server's own loans stay only on slots the list keeps free for cards it holds nowhere, and a
// malformed list or one the store cannot write changes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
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

// A store whose multi-row writes fail, as a full disk makes them.
class FailingStore : public FakeClientStore {
public:
    bool store_changes(const std::vector<uint32_t>&, const std::vector<const cs::ClientInfo*>&,
                       const std::vector<const cs::ClientInfo*>&) override {
        calls.push_back("store_changes failed");
        return false;
    }
};

const uint32_t kOne = ip(10, 0, 0, 1);
const uint32_t kTwo = ip(10, 0, 0, 2);
const uint32_t kSlot = ip(10, 0, 0, 9);
const uint32_t kOther = ip(10, 0, 0, 5);

// One line per record: address, card, "lent" for a loan.
std::string lines(const std::vector<cs::ClientInfo>& records) {
    std::string out;
    for (const cs::ClientInfo& r : records) {
        out += std::to_string(r.client_ip & 0xFF) + " " + r.client_mac.text().substr(10) +
               (r.dhcp_assigned == 1 ? " lent" : "") + "\n";
    }
    return out;
}

class ClientListReplaceTest : public ::testing::Test {
protected:
    void start(std::shared_ptr<FakeClientStore> with = std::make_shared<FakeClientStore>()) {
        store = std::move(with);
        for (const cs::ClientInfo& r : {registered(kOne, mac_of(1), "ONE"),
                                        registered(kTwo, mac_of(2), "TWO"), free_slot(kSlot, "SLOT")}) {
            store->rows[r.client_ip] = FakeClientStore::to_row(r);
        }
        registry = std::make_unique<ClientManager>();
        registry->set_store(store);
        ASSERT_TRUE(registry->init());
        // The PC of card 1 reported at run time; card 7 was lent the free slot and asked for it.
        registry->set_net_card_speed(kOne, 1000);
        DHCPGetDiscoverInfo answer{};
        const auto lent = mac_of(7);
        ASSERT_EQ(registry->find_free_dhcp_ip_info(lent.data(), answer), 1);
        ASSERT_EQ(registry->find_request_dhcp_ip_info(lent.data(), answer), ClientManager::kDhcpAnswer);
        store->calls.clear();
    }
    std::string table() const {
        std::vector<cs::ClientInfo> all;
        registry->get_all_client_infor(all);
        return lines(all);
    }
    // The address DHCP offers the card; 0 when none.
    uint32_t offered(uint8_t card) {
        DHCPGetDiscoverInfo answer{};
        const auto mac = mac_of(card);
        if (registry->find_dhcp_ip_info(mac.data(), answer) == ClientManager::kDhcpAnswer)
            return answer.client_ip;
        return 0;
    }

    std::shared_ptr<FakeClientStore> store;
    std::unique_ptr<ClientManager> registry;
};

// Each list, applied to the same start, leaves the registry and the stored rows as the list says.
TEST_F(ClientListReplaceTest, the_list_is_the_table_whole) {
    struct Case {
        const char* what;
        std::vector<cs::ClientInfo> list;
        std::string table;  // after the list
        uint32_t card2;     // the address card 2 is answered at
        uint32_t card7;     // and card 7
    };
    const Case cases[] = {
        {"unchanged: the loan stays",
         {registered(kOne, mac_of(1), "ONE"), registered(kTwo, mac_of(2), "TWO"), free_slot(kSlot, "SLOT")},
         "1 01\n2 02\n9 07 lent\n",
         kTwo,
         kSlot},
        {"a PC deleted",
         {registered(kOne, mac_of(1), "ONE"), free_slot(kSlot, "SLOT")},
         "1 01\n9 07 lent\n",
         0,
         kSlot},
        {"a PC moved",
         {registered(kOne, mac_of(1), "ONE"), registered(kOther, mac_of(2), "TWO"), free_slot(kSlot, "SLOT")},
         "1 01\n5 02\n9 07 lent\n",
         kOther,
         kSlot},
        {"the lent card entered elsewhere: the loan goes",
         {registered(kOne, mac_of(1), "ONE"), registered(kOther, mac_of(7), "NEW"), free_slot(kSlot, "SLOT")},
         "1 01\n5 07\n9 00\n",
         0,
         kOther},
        {"the lent slot given to another card: the loan goes",
         {registered(kOne, mac_of(1), "ONE"), registered(kSlot, mac_of(8), "EIGHT")},
         "1 01\n9 08\n",
         0,
         0},
        {"the lent slot deleted: the loan goes", {registered(kOne, mac_of(1), "ONE")}, "1 01\n", 0, 0},
        {"the lent slot entered with its card: a PC of the café",
         {registered(kOne, mac_of(1), "ONE"), registered(kSlot, mac_of(7), "SEVEN")},
         "1 01\n9 07\n",
         0,
         kSlot},
        {"an empty list", {}, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_TRUE(registry->replace_client_infor_list(c.list));
        EXPECT_EQ(table(), c.table);
        EXPECT_EQ(offered(2), c.card2);
        EXPECT_EQ(offered(7), c.card7);
        // The stored rows are the list's (a loan is never stored), the same after a restart.
        ClientManager again;
        again.set_store(store);
        ASSERT_TRUE(again.init());
        std::vector<cs::ClientInfo> reloaded;
        again.get_all_client_infor(reloaded);
        EXPECT_EQ(lines(reloaded), lines(c.list));
    }
}

// The run-time values of a PC the list keeps stay; a list pushed again unchanged writes nothing.
TEST_F(ClientListReplaceTest, run_time_values_stay_and_an_unchanged_list_writes_nothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<cs::ClientInfo> list = {registered(kOne, mac_of(1), "ONE"), free_slot(kSlot, "SLOT")};
    ASSERT_TRUE(registry->replace_client_infor_list(list));
    EXPECT_EQ(store->calls, std::vector<std::string>{"remove 10.0.0.2"});
    cs::ClientInfo one;
    ASSERT_TRUE(registry->find_client_infor_by_ip(kOne, one));
    EXPECT_EQ(one.net_card_speed, 1000u);
    store->calls.clear();
    ASSERT_TRUE(registry->replace_client_infor_list(list));
    EXPECT_TRUE(store->calls.empty());
}

// A list with an address twice or an address no PC can have, or one the store cannot write, is
// refused whole: the registry, its loans and the rows stay as they were.
TEST_F(ClientListReplaceTest, a_refused_list_changes_nothing) {
    struct Case {
        const char* what;
        bool failing_store;
        std::vector<cs::ClientInfo> list;
    };
    const Case cases[] = {
        {"an address twice",
         false,
         {registered(kOne, mac_of(1), "ONE"), registered(kOne, mac_of(3), "THREE")}},
        {"address 0", false, {registered(kOne, mac_of(1), "ONE"), registered(0, mac_of(3), "ZERO")}},
        {"address 255.255.255.255", false, {registered(0xFFFFFFFFu, mac_of(3), "ALL")}},
        {"the store fails", true, {registered(kOther, mac_of(3), "THREE")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(
            start(c.failing_store ? std::make_shared<FailingStore>() : std::make_shared<FakeClientStore>()));
        const auto rows = store->rows.size();
        EXPECT_FALSE(registry->replace_client_infor_list(c.list));
        EXPECT_EQ(table(), "1 01\n2 02\n9 07 lent\n");
        EXPECT_EQ(store->rows.size(), rows);
        EXPECT_EQ(offered(2), kTwo);
        EXPECT_EQ(offered(7), kSlot);
        if (!c.failing_store) {
            EXPECT_TRUE(store->calls.empty());
        }
    }
}

}  // namespace
