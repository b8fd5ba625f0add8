#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "clients/client_manager.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"
#include "ustd/registered_pcs.h"
#include "fake_client_store.h"
#include "test_util.h"

namespace {

using cs_test::FakeClientStore;
using cs_test::free_slot;
using cs_test::ip;
using cs_test::Mac;
using cs_test::mac_of;
using cs_test::registered;

class FakeDhcpSlots : public cs::dhcp::DhcpLookupSlots {
public:
    void set_find_ip_info(cs::dhcp::DhcpLookup lookup) override { find_ip = std::move(lookup); }
    void set_find_free_ip_info(cs::dhcp::DhcpLookup lookup) override { find_free_ip = std::move(lookup); }
    void set_find_request_ip_info(cs::dhcp::DhcpLookup lookup) override { find_request_ip = std::move(lookup); }
    cs::dhcp::DhcpLookup find_ip;
    cs::dhcp::DhcpLookup find_free_ip;
    cs::dhcp::DhcpLookup find_request_ip;
};

class FakePnp : public pnp::PnpStoreInit {
public:
    bool Init() override {
        ++calls;
        return ok;
    }
    bool ok = true;
    int calls = 0;
};

// A registry started on a store holding `records`, with the DHCP slots installed.
class RegistryTest : public ::testing::Test {
protected:
    void start(const std::vector<cs::ClientInfo>& records) {
        for (const cs::ClientInfo& record : records) {
            store->rows[record.client_ip] = FakeClientStore::to_row(record);
        }
        registry.set_store(store);
        registry.set_dhcp_slots(&dhcp);
        registry.set_pnp_store(&pnp);
        ASSERT_TRUE(registry.init());
        store->calls.clear();
    }
    // Asks the DHCP server's known-card slot, then (for unknown cards) the free-address slot, as
    // the DHCP server does for a DISCOVER.
    int discover(const Mac& mac, DHCPGetDiscoverInfo& answer) {
        const int known = dhcp.find_ip(mac.data(), answer);
        if (known == 1 || known == 2) {
            return known;
        }
        return dhcp.find_free_ip(mac.data(), answer) == 1 ? 1 : 0;
    }

    std::shared_ptr<FakeClientStore> store = std::make_shared<FakeClientStore>();
    FakeDhcpSlots dhcp;
    FakePnp pnp;
    ClientManager registry;
};

// Unknown cards get the free slots from the highest address down, each with "cy2.com"; a card
// that got a slot is known afterwards and gets it again; nothing is written for a lent slot.
TEST_F(RegistryTest, unknown_cards_get_free_slots_from_the_top) {
    start({free_slot(ip(192, 168, 0, 10)), free_slot(ip(192, 168, 0, 20))});
    DHCPGetDiscoverInfo first;
    ASSERT_EQ(discover(mac_of(1), first), 1);
    EXPECT_EQ(first.client_ip, ip(192, 168, 0, 20));
    EXPECT_EQ(first.subnet_mask, ip(255, 255, 255, 0));
    EXPECT_EQ(first.gateway, ip(192, 168, 0, 1));
    EXPECT_EQ(first.dns[0], ip(8, 8, 8, 8));
    EXPECT_EQ(first.dns[1], ip(8, 8, 4, 4));
    EXPECT_STREQ(first.boot_file, "cy2.com");

    DHCPGetDiscoverInfo second;
    ASSERT_EQ(discover(mac_of(2), second), 1);
    EXPECT_EQ(second.client_ip, ip(192, 168, 0, 10));

    DHCPGetDiscoverInfo third;
    EXPECT_EQ(discover(mac_of(3), third), 0);
    EXPECT_EQ(third.client_ip, 0u);

    DHCPGetDiscoverInfo again;
    EXPECT_EQ(registry.find_dhcp_ip_info(mac_of(1).data(), again), 1);
    EXPECT_EQ(again.client_ip, ip(192, 168, 0, 20));
    EXPECT_STREQ(again.boot_file, "cy2.com");
    EXPECT_TRUE(store->calls.empty());
}

// The boot file follows the client's disks and state; a disabled client is not answered even
// with free slots left, and a client without system image gets "cy3.com" and boot message 3.
TEST_F(RegistryTest, boot_file_follows_disks_and_state) {
    struct Case {
        const char* what;
        cs::DiskSlot slot0;
        cs::DiskSlot slot1;
        uint32_t state;
        int result;
        const char* boot_file;
    };
    const Case cases[] = {
        {"one disk", {301, 5}, {0, 0}, 0, 1, "cy0.com"},
        {"two disks", {301, 5}, {12, 1}, 0, 1, "cy1.com"},
        {"no system image", {0, 0}, {12, 1}, 0, 1, "cy3.com"},
        {"disabled", {301, 5}, {0, 0}, 1, 2, ""},
    };
    for (const Case& c : cases) {
        ClientManager fresh;
        auto fresh_store = std::make_shared<FakeClientStore>();
        cs::ClientInfo record = registered(ip(192, 168, 0, 30), mac_of(7));
        record.disks[0] = c.slot0;
        record.disks[1] = c.slot1;
        record.client_state = c.state;
        fresh_store->rows[record.client_ip] = FakeClientStore::to_row(record);
        fresh_store->rows[ip(192, 168, 0, 40)] = FakeClientStore::to_row(free_slot(ip(192, 168, 0, 40)));
        fresh.set_store(fresh_store);
        ASSERT_TRUE(fresh.init());

        DHCPGetDiscoverInfo answer;
        EXPECT_EQ(fresh.find_dhcp_ip_info(mac_of(7).data(), answer), c.result) << c.what;
        EXPECT_STREQ(answer.boot_file, c.boot_file) << c.what;
        if (c.result == 1) {
            EXPECT_EQ(answer.client_ip, ip(192, 168, 0, 30)) << c.what;
        }
        std::string text = "untouched";
        EXPECT_EQ(fresh.get_boot_message(mac_of(7).data(), text), c.slot0.image_id == 0) << c.what;
        EXPECT_EQ(text, c.slot0.image_id == 0 ? ClientManager::boot_message_text(3) : "untouched") << c.what;
    }
}

// A card that got the error boot file keeps its first message; other cards have none.
TEST_F(RegistryTest, boot_message_keeps_the_first_index) {
    start({});
    registry.set_boot_message(mac_of(1).data(), 3);
    registry.set_boot_message(mac_of(1).data(), 2);
    std::string text;
    ASSERT_TRUE(registry.get_boot_message(mac_of(1).data(), text));
    EXPECT_EQ(text, "未找到系统镜像，请到控制台设置，再重启本机！");
    EXPECT_FALSE(registry.get_boot_message(mac_of(2).data(), text));
    EXPECT_STREQ(ClientManager::boot_message_text(0), "未知错误");
    EXPECT_STREQ(ClientManager::boot_message_text(99), "未知错误");
}

// Look-ups by address and by MAC copy the record out; the first in address order wins for a MAC
// two records hold; unknown keys answer false.
TEST_F(RegistryTest, lookups_by_address_and_mac) {
    start({registered(ip(10, 0, 0, 9), mac_of(1), "B"), registered(ip(10, 0, 0, 3), mac_of(1), "A"),
           free_slot(ip(10, 0, 0, 5))});
    cs::ClientInfo out;
    ASSERT_TRUE(registry.find_client_infor_by_mac(mac_of(1).data(), out));
    EXPECT_EQ(out.client_ip, ip(10, 0, 0, 3));
    EXPECT_FALSE(registry.find_client_infor_by_mac(mac_of(2).data(), out));
    ASSERT_TRUE(registry.find_client_infor_by_ip(ip(10, 0, 0, 9), out));
    EXPECT_EQ(out.name(), "B");
    EXPECT_FALSE(registry.find_client_infor_by_ip(ip(10, 0, 0, 4), out));

    std::vector<cs::ClientInfo> all;
    registry.get_all_client_infor(all);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].client_ip, ip(10, 0, 0, 3));
    EXPECT_EQ(all[1].client_ip, ip(10, 0, 0, 5));
    EXPECT_EQ(all[2].client_ip, ip(10, 0, 0, 9));
}

// Image and node use look at every slot of every client.
TEST_F(RegistryTest, image_and_node_use) {
    cs::ClientInfo a = registered(ip(10, 0, 0, 3), mac_of(1));
    a.disks[1] = cs::DiskSlot{12, 1};
    a.disks[2] = cs::DiskSlot{14, 2};
    start({a});
    EXPECT_TRUE(registry.is_image_used(301));
    EXPECT_TRUE(registry.is_image_used(14));
    EXPECT_FALSE(registry.is_image_used(302));
    EXPECT_TRUE(registry.is_node_used(14, 2));
    EXPECT_FALSE(registry.is_node_used(14, 1));
    EXPECT_FALSE(registry.is_node_used(13, 2));
}

// A console update of a known client replaces its settings but keeps what it reported at run
// time: admin mode, start-up system, on-line status, servers, times, speed and a lent slot.
TEST_F(RegistryTest, console_update_keeps_run_time_values) {
    cs::ClientInfo stored = registered(ip(10, 0, 0, 3), mac_of(1), "OLD");
    start({stored});
    ASSERT_TRUE(registry.set_client_type(ip(10, 0, 0, 3), 1));
    registry.set_startup_system_id(ip(10, 0, 0, 3), (301u << 16) + 9);
    ASSERT_TRUE(registry.set_net_card_speed(ip(10, 0, 0, 3), 1000));
    cs::ClientInfo running;
    ASSERT_TRUE(registry.find_client_infor_by_ip(ip(10, 0, 0, 3), running));
    running.online_status = 1;
    running.game_server_ip = ip(10, 0, 0, 200);
    running.client_server_id = ip(10, 0, 0, 201);
    running.machine_online_time = 1000;
    running.bc_online_time = 2000;
    registry.save_client_infor(running);

    cs::ClientInfo from_console = registered(ip(10, 0, 0, 3), mac_of(1), "NEW");
    from_console.client_write_speed = 77;
    registry.update_client_infor_list({from_console});

    cs::ClientInfo out;
    ASSERT_TRUE(registry.find_client_infor_by_ip(ip(10, 0, 0, 3), out));
    EXPECT_EQ(out.name(), "NEW");
    EXPECT_EQ(out.client_write_speed, 77u);
    EXPECT_EQ(out.client_type, 1u);
    EXPECT_EQ(out.client_startup_system_id, (301u << 16) + 9);
    EXPECT_EQ(out.online_status, 1u);
    EXPECT_EQ(out.game_server_ip, ip(10, 0, 0, 200));
    EXPECT_EQ(out.client_server_id, ip(10, 0, 0, 201));
    EXPECT_EQ(out.machine_online_time, 1000u);
    EXPECT_EQ(out.bc_online_time, 2000u);
    EXPECT_EQ(out.net_card_speed, 1000u);
    EXPECT_EQ(out.dhcp_assigned, 0u);
}

// Unknown addresses change nothing and answer false.
TEST_F(RegistryTest, unknown_addresses_change_nothing) {
    start({registered(ip(10, 0, 0, 3), mac_of(1))});
    EXPECT_FALSE(registry.set_client_type(ip(10, 0, 0, 4), 1));
    EXPECT_FALSE(registry.set_net_card_speed(ip(10, 0, 0, 4), 1));
    registry.set_startup_system_id(ip(10, 0, 0, 4), 5);
    std::vector<cs::ClientInfo> all;
    registry.get_all_client_infor(all);
    EXPECT_EQ(all.size(), 1u);
    EXPECT_TRUE(store->calls.empty());
}

// Start fails, with nothing loaded, when the store cannot be read or the driver store fails;
// without a store at all it fails too.
TEST(RegistryStart, fails_when_store_or_driver_store_fails) {
    {
        ClientManager registry;
        auto store = std::make_shared<FakeClientStore>();
        store->fail_load = true;
        registry.set_store(store);
        EXPECT_FALSE(registry.init());
    }
    {
        ClientManager registry;
        registry.set_store(std::make_shared<FakeClientStore>());
        FakePnp pnp;
        pnp.ok = false;
        registry.set_pnp_store(&pnp);
        EXPECT_FALSE(registry.init());
        EXPECT_EQ(pnp.calls, 1);
    }
    {
        ClientManager registry;
        EXPECT_FALSE(registry.init());
    }
}

// select_next_free_slot: from an address upwards (itself included), else the nearest free slot
// below; with 0 the first free slot; an unknown address or no free slot selects nothing.
TEST_F(RegistryTest, select_next_free_slot_rules) {
    start({free_slot(ip(192, 168, 0, 10)), free_slot(ip(192, 168, 0, 20)),
           registered(ip(192, 168, 0, 30), mac_of(1)), registered(ip(192, 168, 0, 5), mac_of(2))});
    struct Case {
        uint32_t from;
        uint32_t selected;
    };
    const Case cases[] = {
        {ip(192, 168, 0, 30), ip(192, 168, 0, 20)},
        {ip(192, 168, 0, 10), ip(192, 168, 0, 10)},
        {ip(192, 168, 0, 5), ip(192, 168, 0, 10)},
        {0, ip(192, 168, 0, 10)},
        {ip(192, 168, 0, 99), 0},
    };
    for (const Case& c : cases) {
        registry.select_next_free_slot(ip(1, 1, 1, 1));  // a value to be replaced
        registry.select_next_free_slot(c.from);
        EXPECT_EQ(registry.current_free_slot(), c.selected) << c.from;
    }
    // A slot DHCP lent is another card's while the loan lasts: the selection passes over it.
    DHCPGetDiscoverInfo answer;
    ASSERT_EQ(registry.find_free_dhcp_ip_info(mac_of(9).data(), answer), 1);
    EXPECT_EQ(answer.client_ip, ip(192, 168, 0, 20));
    registry.select_next_free_slot(ip(192, 168, 0, 30));
    EXPECT_EQ(registry.current_free_slot(), ip(192, 168, 0, 10));
}

// With no free slot at all nothing is selected.
TEST_F(RegistryTest, select_next_free_slot_without_free_slots) {
    start({registered(ip(192, 168, 0, 30), mac_of(1))});
    registry.select_next_free_slot(0);
    EXPECT_EQ(registry.current_free_slot(), 0u);
    registry.select_next_free_slot(ip(192, 168, 0, 30));
    EXPECT_EQ(registry.current_free_slot(), 0u);
}

// A slot lent at a DISCOVER goes back to the free slots when its card has sent no REQUEST within
// the loan period; a card that sent its REQUEST keeps its slot.
TEST_F(RegistryTest, lent_slots_without_a_request_go_back) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(1000, 1700000000000);
    start({free_slot(ip(192, 168, 0, 10)), free_slot(ip(192, 168, 0, 20))});
    DHCPGetDiscoverInfo forged, real, late;
    ASSERT_EQ(discover(mac_of(1), forged), 1);
    ASSERT_EQ(discover(mac_of(2), real), 1);
    ASSERT_EQ(dhcp.find_request_ip(mac_of(2).data(), real), 1);
    EXPECT_EQ(real.client_ip, ip(192, 168, 0, 10));
    EXPECT_EQ(discover(mac_of(3), late), 0);
    ustd::Clock::advance(ClientManager::kDhcpLoanMs - 1);
    EXPECT_EQ(discover(mac_of(3), late), 0);
    ustd::Clock::advance(1);
    ASSERT_EQ(discover(mac_of(3), late), 1);
    EXPECT_EQ(late.client_ip, forged.client_ip);
    DHCPGetDiscoverInfo answer;
    EXPECT_EQ(dhcp.find_ip(mac_of(1).data(), answer), 0);
    ustd::Clock::advance(ClientManager::kDhcpLoanMs * 10);
    ASSERT_EQ(discover(mac_of(4), answer), 1);
    EXPECT_EQ(answer.client_ip, forged.client_ip);
    ASSERT_EQ(dhcp.find_ip(mac_of(2).data(), answer), 1);
    EXPECT_EQ(answer.client_ip, ip(192, 168, 0, 10));
}

}  // namespace

// A registration from the screen never takes what another record holds: a card registered at
// another address, or an address another PC's card holds, is refused with the message, changes
// nothing in memory or in the stored rows, and says which record holds it; so is a slot DHCP lent
// to another card (the loan lasts until a restart once the card asked for it). A free slot takes a
// card no record holds (a slot DHCP only lent it goes back); the card's own record asked again
// is clean and unchanged. Each case starts from the same table, card 9 lent .40.
TEST_F(RegistryTest, a_refused_registration_changes_nothing) {
    const auto text_of = [](uint8_t last) { return cs::ClientMac::from_bytes(mac_of(last).data()).text(); };
    const uint32_t pc10 = ip(192, 168, 0, 10), pc20 = ip(192, 168, 0, 20), free30 = ip(192, 168, 0, 30),
                   free40 = ip(192, 168, 0, 40);
    const std::string none = "000000000000", lent = text_of(9);
    const char* const card_at_10 = "网卡(001A2B3C4D01)已经注册在IP(192.168.0.10)，请检查！";
    const char* const held_20 = "IP(192.168.0.20)，已经被分配，请检查！";
    const char* const no_99 = "没有找到对应的IP(192.168.0.99)，请检查！";
    const struct {
        const char* what;
        uint8_t card;
        uint32_t address;
        uint32_t result;
        const char* message;
        std::string address_card;    // what the registry names as holding the address
        uint32_t card_record;        // ... and as holding the card
        std::string card30, card40;  // the cards of the two slots afterwards
        const char* write;           // the one row written, if any
    } cases[] = {
        {"card registered elsewhere", 1, free30, 1, card_at_10, none, pc10, none, lent, ""},
        {"card registered elsewhere, address held", 1, pc20, 1, held_20, text_of(2), 0, none, lent, ""},
        {"address held by another card", 3, pc20, 1, held_20, text_of(2), 0, none, lent, ""},
        {"address lent to another card", 3, free40, 1, "IP(192.168.0.40)，已经被分配，请检查！", lent, 0, none, lent, ""},
        {"no such address", 3, ip(192, 168, 0, 99), 1, no_99, none, 0, none, lent, ""},
        {"both free", 3, free30, 0, "", none, 0, text_of(3), lent, "update 192.168.0.30"},
        {"a lent card to a free slot", 9, free30, 0, "", none, 0, lent, none, "update 192.168.0.30"},
        {"the card's own record again", 1, pc10, 0, "", none, 0, none, lent, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto rows = std::make_shared<FakeClientStore>();
        for (const cs::ClientInfo& record : {registered(pc10, mac_of(1)), registered(pc20, mac_of(2)),
                                             free_slot(free30), free_slot(free40)}) {
            rows->rows[record.client_ip] = FakeClientStore::to_row(record);
        }
        ClientManager table;
        table.set_store(rows);
        ASSERT_TRUE(table.init());
        DHCPGetDiscoverInfo loan;
        ASSERT_EQ(table.find_free_dhcp_ip_info(mac_of(9).data(), loan), 1);
        ASSERT_EQ(loan.client_ip, free40);
        rows->calls.clear();

        std::string message;
        ClientManager::RegistrationHolder holder;
        EXPECT_EQ(table.register_card_address(mac_of(c.card).data(), c.address, message, &holder), c.result);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(holder.address_card.text(), c.address_card);
        EXPECT_EQ(holder.card_record, c.card_record);
        EXPECT_EQ(rows->calls, *c.write ? std::vector<std::string>{c.write} : std::vector<std::string>{});
        const std::map<uint32_t, std::string> cards = {
            {pc10, text_of(1)}, {pc20, text_of(2)}, {free30, c.card30}, {free40, c.card40}};
        for (const auto& [address, card] : cards) {
            cs::ClientInfo record;
            ASSERT_TRUE(table.find_client_infor_by_ip(address, record));
            EXPECT_EQ(record.client_mac.text(), card) << base::format_ipv4(address);
            // A lent slot is memory only: its row holds no card.
            const bool loan = address == free40 && card == lent;
            EXPECT_EQ(rows->rows.at(address).mac_text, loan ? none : card) << base::format_ipv4(address);
        }
        EXPECT_EQ(ustd::RegisteredPcs::contains(free30), c.card30 != none);
    }
}

// Rows an earlier version stored with one card at two addresses: the card is one PC, the one
// at the lower address, for DHCP and the look-ups; the other row is not registered under it
// again, and the start changes no row.
TEST_F(RegistryTest, a_card_two_rows_hold_is_one_pc) {
    cs::ClientInfo without_image = registered(ip(192, 168, 0, 40), mac_of(1), "pc-40");
    without_image.disks[0] = cs::DiskSlot{};
    start({without_image, registered(ip(192, 168, 0, 21), mac_of(1), "pc-21")});
    EXPECT_TRUE(store->calls.empty());
    for (int i = 0; i < 2; ++i) {
        DHCPGetDiscoverInfo answer;
        ASSERT_EQ(discover(mac_of(1), answer), 1);
        EXPECT_EQ(answer.client_ip, ip(192, 168, 0, 21));
        EXPECT_STREQ(answer.boot_file, "cy0.com");
        cs::ClientInfo record;
        ASSERT_TRUE(registry.find_client_infor_by_mac(mac_of(1).data(), record));
        EXPECT_EQ(record.name(), "pc-21");
    }
    std::string message;
    ClientManager::RegistrationHolder holder;
    EXPECT_EQ(registry.register_card_address(mac_of(1).data(), ip(192, 168, 0, 40), message, &holder), 1u);
    EXPECT_EQ(holder.card_record, ip(192, 168, 0, 21));
    EXPECT_EQ(registry.register_card_address(mac_of(1).data(), ip(192, 168, 0, 21), message), 0u);
    EXPECT_TRUE(store->calls.empty());
}

// The addresses of records holding a card are what the fair shares count as registered PCs: a
// free slot, and a slot DHCP only lent, are not; a card's registration, a console's list and a
// deletion move the set at once.
TEST_F(RegistryTest, the_registered_pcs_follow_the_cards_of_the_table) {
    start({registered(ip(192, 168, 0, 10), mac_of(1)), free_slot(ip(192, 168, 0, 20)),
           free_slot(ip(192, 168, 0, 30))});
    const auto registered_now = [](uint32_t address) { return ustd::RegisteredPcs::contains(address); };
    EXPECT_TRUE(registered_now(ip(192, 168, 0, 10)));
    EXPECT_FALSE(registered_now(ip(192, 168, 0, 20)));

    DHCPGetDiscoverInfo answer;
    ASSERT_EQ(discover(mac_of(7), answer), 1);  // lends 192.168.0.30
    ASSERT_EQ(dhcp.find_request_ip(mac_of(7).data(), answer), 1);
    EXPECT_FALSE(registered_now(ip(192, 168, 0, 30))) << "a lent slot is no registered PC";

    std::string message;
    registry.register_card_address(mac_of(8).data(), ip(192, 168, 0, 20), message);
    EXPECT_TRUE(registered_now(ip(192, 168, 0, 20)));

    registry.update_client_infor_list({registered(ip(192, 168, 0, 40), mac_of(9))});
    EXPECT_TRUE(registered_now(ip(192, 168, 0, 40)));

    registry.delete_client_infors({ip(192, 168, 0, 10)});
    EXPECT_FALSE(registered_now(ip(192, 168, 0, 10)));
    EXPECT_EQ(ustd::RegisteredPcs::count(), 2u);
}

// The registered set follows each record's card and address: a change publishes a new snapshot
// (the tables tell a change by its pointer), a save or list that changes neither publishes none,
// and a list of records publishes once, whatever the path the change came by.
TEST_F(RegistryTest, the_registered_set_is_published_for_a_change_of_card_or_address_only) {
    start({registered(ip(192, 168, 0, 10), mac_of(1)), free_slot(ip(192, 168, 0, 20)),
           registered(ip(192, 168, 0, 30), mac_of(3))});
    using Addresses = std::set<uint32_t>;
    struct Step {
        const char* what;
        std::function<void()> change;
        bool published;
        Addresses registered;
    };
    cs::ClientInfo online = registered(ip(192, 168, 0, 10), mac_of(1));
    online.online_status = 1;
    cs::ClientInfo other_disk = registered(ip(192, 168, 0, 30), mac_of(3));
    other_disk.disks[0] = cs::DiskSlot{301, 6};
    const Step steps[] = {
        {"an agent's log-in saves its record", [&] { registry.save_client_infor(online); }, false,
         {ip(192, 168, 0, 10), ip(192, 168, 0, 30)}},
        {"a free slot takes a card", [&] { registry.save_client_infor(registered(ip(192, 168, 0, 20), mac_of(2))); },
         true, {ip(192, 168, 0, 10), ip(192, 168, 0, 20), ip(192, 168, 0, 30)}},
        {"every record saved with a new node", [&] {
             std::vector<cs::ClientInfo> all;
             registry.get_all_client_infor(all);
             for (cs::ClientInfo& record : all) {
                 record.disks[0].node_id += 1;
                 registry.save_client_infor(record);
             }
         }, false, {ip(192, 168, 0, 10), ip(192, 168, 0, 20), ip(192, 168, 0, 30)}},
        {"a console's list changing a disk", [&] { registry.update_client_infor_list({other_disk}); }, false,
         {ip(192, 168, 0, 10), ip(192, 168, 0, 20), ip(192, 168, 0, 30)}},
        {"a console's list with a registered PC and a free slot", [&] {
             registry.update_client_infor_list(
                 {registered(ip(192, 168, 0, 40), mac_of(4)), free_slot(ip(192, 168, 0, 50))});
         }, true, {ip(192, 168, 0, 10), ip(192, 168, 0, 20), ip(192, 168, 0, 30), ip(192, 168, 0, 40)}},
        {"a card given up", [&] { registry.save_client_infor(free_slot(ip(192, 168, 0, 20))); }, true,
         {ip(192, 168, 0, 10), ip(192, 168, 0, 30), ip(192, 168, 0, 40)}},
        {"a PC moved to another address", [&] {
             registry.modify_client_infor_list({{ip(192, 168, 0, 30), registered(ip(192, 168, 0, 31), mac_of(3))}});
         }, true, {ip(192, 168, 0, 10), ip(192, 168, 0, 31), ip(192, 168, 0, 40)}},
        {"a free slot deleted", [&] { registry.delete_client_infors({ip(192, 168, 0, 50)}); }, false,
         {ip(192, 168, 0, 10), ip(192, 168, 0, 31), ip(192, 168, 0, 40)}},
        {"a registered PC deleted", [&] { registry.delete_client_infors({ip(192, 168, 0, 10)}); }, true,
         {ip(192, 168, 0, 31), ip(192, 168, 0, 40)}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const auto before = ustd::RegisteredPcs::snapshot();
        step.change();
        const auto after = ustd::RegisteredPcs::snapshot();
        EXPECT_EQ(after != before, step.published);
        EXPECT_EQ(Addresses(after->begin(), after->end()), step.registered);
    }
}
