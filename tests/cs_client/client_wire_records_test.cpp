#include <gtest/gtest.h>

#include <string>

#include "clients/client_wire_records.h"
#include "test_util.h"

namespace {

using cs_test::ip;
using cs_test::mac_of;

// The console record carries the client field by field: the disk list up to the first empty
// slot, the MAC as twelve digits and four zero bytes, the run-time values in their places.
TEST(ConsoleRecord, client_to_console_record) {
    cs::ClientInfo record = cs_test::registered(ip(10, 0, 0, 5), mac_of(0x5E), "PC5");
    record.disks[1] = cs::DiskSlot{0, 0};
    record.disks[2] = cs::DiskSlot{12, 1};  // beyond the end of the list
    record.game_server_ip = ip(10, 0, 0, 9);
    record.online_status = 1;
    record.net_card_speed = 100;
    record.client_group_name = "G";
    const pkt::bsbv::ClientInfor wire = cs::to_console_record(record);
    EXPECT_EQ(wire.client_mac, std::string("001A2B3C4D5E\0\0\0\0", 16));
    EXPECT_EQ(wire.client_name, "PC5");
    EXPECT_EQ(wire.client_ip, ip(10, 0, 0, 5));
    EXPECT_EQ(wire.disk_ids, (std::vector<uint32_t>{(301u << 16) + 5}));
    EXPECT_EQ(wire.registry_value1, ip(10, 0, 0, 9));
    EXPECT_EQ(wire.registry_value2, 1u);
    EXPECT_EQ(wire.registry_value3, 100u);
    EXPECT_EQ(wire.client_group_name, "G");
    // On line without a chosen start-up system: the first disk stands for it.
    EXPECT_EQ(wire.client_startup_system_id, (301u << 16) + 5);
    record.online_status = 0;
    EXPECT_EQ(cs::to_console_record(record).client_startup_system_id, 0u);
}

// A console's record comes back as the same client, its MAC text normalised.
TEST(ConsoleRecord, console_record_round_trip) {
    cs::ClientInfo record = cs_test::registered(ip(10, 0, 0, 5), mac_of(0x5E), "PC5");
    record.disks[1] = cs::DiskSlot{12, 1};
    record.client_write_speed = 3;
    record.client_hot_backup = 1;
    record.gs_server_ip = ip(10, 0, 0, 8);
    pkt::bsbv::ClientInfor wire = cs::to_console_record(record);
    EXPECT_EQ(cs::from_console_record(wire), record);

    wire.client_mac = "001a2b3c4d5e";
    wire.disk_ids = {1, 2, 3, 4, 5};
    wire.client_name = std::string(80, 'N');
    const cs::ClientInfo back = cs::from_console_record(wire);
    EXPECT_EQ(back.client_mac, record.client_mac);
    EXPECT_EQ(back.disks[3], (cs::DiskSlot{0, 4}));
    EXPECT_EQ(back.name(), std::string(63, 'N'));
    EXPECT_EQ(back.dhcp_assigned, 0u);
}

// The main server's list for its secondaries carries the client as the console record shows it
// (disks, start-up system, card), but a slot DHCP only lent goes as a free slot.
TEST(ServerRecord, client_to_server_record) {
    cs::ClientInfo record = cs_test::registered(ip(10, 0, 0, 5), mac_of(0x5E), "PC5");
    record.disks[1] = cs::DiskSlot{0, 0};
    record.disks[2] = cs::DiskSlot{12, 1};  // beyond the end of the list
    record.online_status = 1;
    record.net_card_speed = 100;
    record.client_group_name = "G";
    record.client_rate_color = 32;
    record.ds_server_ip = ip(10, 0, 0, 7);
    record.gs_server_ip = ip(10, 0, 0, 8);
    const pkt::bs2bs::ServerClientItem wire = cs::to_server_record(record);
    const pkt::bsbv::ClientInfor console = cs::to_console_record(record);
    EXPECT_EQ(wire.address, ip(10, 0, 0, 5));
    EXPECT_EQ(wire.mac, std::string("001A2B3C4D5E\0\0\0\0", 16));
    EXPECT_EQ(wire.mac, console.client_mac);
    EXPECT_EQ(wire.name, "PC5");
    EXPECT_EQ(wire.disk_ids, console.disk_ids);
    EXPECT_EQ(wire.startup_flag, 1u);
    EXPECT_EQ(wire.startup_system_id, (301u << 16) + 5);
    EXPECT_EQ(wire.colour_depth, 32u);
    EXPECT_EQ(wire.group_name, "G");
    EXPECT_EQ(wire.extra_value, 100u);
    EXPECT_EQ(wire.disk_server_address, ip(10, 0, 0, 7));
    EXPECT_EQ(wire.game_server_address, ip(10, 0, 0, 8));
    record.dhcp_assigned = 1;
    EXPECT_EQ(cs::to_server_record(record).mac, std::string("000000000000\0\0\0\0", 16));
}

// The registration screen's answer body carries the page as it was computed.
TEST(ConfigAck, page_to_answer_body) {
    ClientManager::FreeSlotPage page;
    page.total = 25;
    page.page = 2;
    page.selected = ip(10, 0, 0, 11);
    page.entries.push_back({ip(10, 0, 0, 11), "S11"});
    const auto mac = mac_of(1);
    const pkt::commudp::ClientAskConfigInforAck ack = cs::to_config_ack(mac.data(), page);
    EXPECT_EQ(static_cast<uint8_t>(ack.mac[5]), 1);
    EXPECT_EQ(ack.total, 25u);
    EXPECT_EQ(ack.page, 2u);
    EXPECT_EQ(ack.value, ip(10, 0, 0, 11));
    ASSERT_EQ(ack.entries.size(), 1u);
    EXPECT_EQ(ack.entries[0].client_ip, ip(10, 0, 0, 11));
    EXPECT_STREQ(ack.entries[0].name, "S11");
}

}  // namespace
