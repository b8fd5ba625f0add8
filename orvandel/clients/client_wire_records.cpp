/*
 * Copies client records field by field between the registry's form and the forms sent on the wire.
 * The outgoing conversions share helpers for disks, start-up system and card, so a console and a
 * secondary server see these worked out by the same rules. The disk list has to be built before
 * the start-up system, which may fall back on the first disk id. The way back from a console is a
 * plain copy except for the name, the card and the disk ids, which are converted. No state is kept
 * between calls.
 */
#include "clients/client_wire_records.h"

#include <cstdio>
#include <cstring>

namespace cs {

namespace {

// What every wire record of a client shows the same way: its disks up to the first empty slot,
// its start-up system (an on-line client without a chosen one shows its first disk) and a card as
// its twelve digits followed by four zero bytes.
std::vector<uint32_t> wire_disk_ids(const ClientInfo& record) {
    // Slot order is kept and a gap ends the list: image ids 5, 0, 7 yield one disk id, and the 7
    // behind the gap is not sent. No disks gives an empty list, which wire_startup_system has to
    // allow for.
    std::vector<uint32_t> ids;
    for (const DiskSlot& slot : record.disks) {
        if (slot.image_id == 0) break;
        ids.push_back(make_disk_id(slot));
    }
    return ids;
}

// Takes the list its caller already built rather than the record's slots, so the fallback is the
// first entry sent in the same wire record. A chosen id other than 0 wins; without one, an
// off-line client or one without disks goes out with 0.
uint32_t wire_startup_system(const ClientInfo& record, const std::vector<uint32_t>& disk_ids) {
    if (record.client_startup_system_id == 0 && record.online_status == 1 && !disk_ids.empty()) {
        return disk_ids.front();
    }
    return record.client_startup_system_id;
}

// The count constructor is needed for the padding: a literal of zero characters would end at the
// first one and add nothing. Twelve digits plus four gives 16 bytes.
std::string wire_mac(const ClientMac& card) { return card.text() + std::string(4, '\0'); }

}  // namespace

pkt::bsbv::ClientInfor to_console_record(const ClientInfo& record) {
    pkt::bsbv::ClientInfor wire;
    wire.client_state = record.client_state;
    wire.client_dns1 = record.client_dns1;
    wire.client_dns2 = record.client_dns2;
    wire.client_gate_way = record.client_gate_way;
    wire.client_name = record.name();
    wire.client_ip = record.client_ip;
    wire.client_mac = wire_mac(record.client_mac);
    wire.client_mask = record.client_mask;
    wire.client_more_write = record.client_more_write;
    wire.client_rate_color = record.client_rate_color;
    wire.client_resolution = record.client_resolution;
    wire.client_server_id = record.client_server_id;
    // The three registry_value fields carry the game server address, the on-line status and the
    // card speed. from_console_record reads them back by the same assignment, so both functions
    // have to change together.
    wire.registry_value1 = record.game_server_ip;
    wire.disk_ids = wire_disk_ids(record);
    wire.client_type = record.client_type;
    wire.client_write_mem = record.client_write_mem;
    wire.client_write_speed = record.client_write_speed;
    wire.registry_value2 = record.online_status;
    wire.client_startup_system_id = wire_startup_system(record, wire.disk_ids);
    wire.client_group_name = record.client_group_name;
    wire.registry_value3 = record.net_card_speed;
    wire.client_cache_mb = record.client_cache_mb;
    wire.client_hot_backup = record.client_hot_backup;
    wire.ds_server_ip = record.ds_server_ip;
    wire.gs_server_ip = record.gs_server_ip;
    return wire;
}

pkt::bsbv::ClientInforList to_console_list(const std::vector<ClientInfo>& records) {
    pkt::bsbv::ClientInforList list;
    list.clients.reserve(records.size());
    for (const ClientInfo& record : records) {
        list.clients.push_back(to_console_record(record));
        if (record.dhcp_assigned == 1) list.loans.addresses.push_back(record.client_ip);
    }
    list.loans.sent = !list.loans.addresses.empty();
    return list;
}

pkt::bs2bs::ServerClientItem to_server_record(const ClientInfo& record) {
    pkt::bs2bs::ServerClientItem wire;
    wire.address = record.client_ip;
    wire.mask = record.client_mask;
    wire.gateway = record.client_gate_way;
    wire.dns1 = record.client_dns1;
    wire.dns2 = record.client_dns2;
    wire.write_mem = record.client_write_mem;
    wire.write_speed = record.client_write_speed;
    wire.resolution = record.client_resolution;
    wire.colour_depth = record.client_rate_color;
    wire.client_type = record.client_type;
    wire.disk_ids = wire_disk_ids(record);
    wire.server_id = record.client_server_id;
    wire.more_write = record.client_more_write;
    wire.state = record.client_state;
    // The record's two values without a table column: whether the agent is connected, and the
    // network card's speed.
    wire.startup_flag = record.online_status;
    wire.startup_system_id = wire_startup_system(record, wire.disk_ids);
    // A slot DHCP only lent is free in the table (a loan is never stored): a secondary's table is
    // this one, and it must not take the lent card for a PC of the café.
    wire.mac = wire_mac(record.dhcp_assigned == 1 ? ClientMac() : record.client_mac);
    wire.name = record.name();
    wire.group_name = record.client_group_name;
    wire.extra_value = record.net_card_speed;
    wire.cache_size = record.client_cache_mb;
    wire.hot_backup = record.client_hot_backup;
    wire.disk_server_address = record.ds_server_ip;
    wire.game_server_address = record.gs_server_ip;
    return wire;
}

ClientInfo from_console_record(const pkt::bsbv::ClientInfor& wire) {
    ClientInfo record;
    record.client_state = wire.client_state;
    record.client_dns1 = wire.client_dns1;
    record.client_dns2 = wire.client_dns2;
    record.client_gate_way = wire.client_gate_way;
    record.set_name(wire.client_name);
    record.client_ip = wire.client_ip;
    record.client_mac = ClientMac::from_text(wire.client_mac);
    record.client_mask = wire.client_mask;
    record.client_more_write = wire.client_more_write;
    record.client_rate_color = wire.client_rate_color;
    record.client_resolution = wire.client_resolution;
    record.client_server_id = wire.client_server_id;
    record.game_server_ip = wire.registry_value1;
    // Two limits apply: a short list leaves the remaining slots as the new record has them, a long
    // one is cut. With four slots, six ids fill slots 0 to 3 and the last two are dropped.
    for (size_t i = 0; i < wire.disk_ids.size() && i < kDiskSlotCount; ++i) {
        record.disks[i] = split_disk_id(wire.disk_ids[i]);
    }
    record.client_type = wire.client_type;
    record.client_write_mem = wire.client_write_mem;
    record.client_write_speed = wire.client_write_speed;
    record.online_status = wire.registry_value2;
    record.client_startup_system_id = wire.client_startup_system_id;
    record.client_group_name = wire.client_group_name;
    record.net_card_speed = wire.registry_value3;
    record.client_cache_mb = wire.client_cache_mb;
    record.client_hot_backup = wire.client_hot_backup;
    record.ds_server_ip = wire.ds_server_ip;
    record.gs_server_ip = wire.gs_server_ip;
    return record;
}

ClientManager::ListedLoans from_console_loans(const pkt::bsbv::ListedLoans& wire) {
    ClientManager::ListedLoans listed;
    listed.told = wire.sent;
    listed.addresses.insert(wire.addresses.begin(), wire.addresses.end());
    return listed;
}

pkt::commudp::ClientAskConfigInforAck to_config_ack(const uint8_t* mac, const ClientManager::FreeSlotPage& page) {
    pkt::commudp::ClientAskConfigInforAck ack;
    // A null card leaves the field as the new answer has it; otherwise mac must point to at least
    // sizeof(ack.mac) readable bytes.
    if (mac != nullptr) {
        std::memcpy(ack.mac, mac, sizeof(ack.mac));
    }
    ack.total = page.total;
    ack.page = page.page;
    ack.value = page.selected;
    for (const ClientManager::FreeSlotEntry& entry : page.entries) {
        pkt::commudp::AddressEntry wire;
        wire.client_ip = entry.client_ip;
        // Cuts a long name to the field's size less one and writes a terminator in either case;
        // the "%s" keeps percent signs in a client's name from being read as formats.
        std::snprintf(wire.name, sizeof(wire.name), "%s", entry.client_name.c_str());
        ack.entries.push_back(wire);
    }
    return ack;
}

}  // namespace cs
