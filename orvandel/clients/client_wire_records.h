#pragma once
// Conversions between the registry's client record and the wire records that carry it: the
// console's pkt::bsbv::ClientInfor, the main server's list for its secondaries
// (pkt::bs2bs::ServerClientItem) and the registration screen's page of free slots. The MAC is
// normalised here, once, on the way in. Pure functions; any thread.
#include "bs2bs/bs2bs_bodies.h"
#include "bsbv/bsbv_client_bodies.h"
#include "commudp/commudp_bodies.h"
#include "clients/client_info.h"
#include "clients/client_manager.h"

namespace cs {

// The console record of a client. The disk list stops at the first empty slot; an on-line client
// without a chosen start-up system shows its first disk as start-up system; the MAC is its twelve
// digits followed by four zero bytes.
pkt::bsbv::ClientInfor to_console_record(const ClientInfo& record);

// The record of a client in the main server's list for its secondary servers: disks, start-up
// system and card as the console record shows them, but a slot DHCP only lent goes as the free
// slot it is stored as (no card).
pkt::bs2bs::ServerClientItem to_server_record(const ClientInfo& record);

// The client list a console is sent: every record in the registry's order, and the rows that
// are DHCP loans named after the list (only when there is one, so a list without loans keeps
// its bytes).
pkt::bsbv::ClientInforList to_console_list(const std::vector<ClientInfo>& records);

// A client as a console sends it (add or modify). The MAC text becomes the canonical MAC; at most
// four disk ids are taken; the name keeps at most 63 bytes; the record is not a lent slot.
ClientInfo from_console_record(const pkt::bsbv::ClientInfor& wire);

// What a console's request says of the rows it sends back as loans were listed.
ClientManager::ListedLoans from_console_loans(const pkt::bsbv::ListedLoans& wire);

// The answer body of the registration screen's configuration query for the card `mac`.
pkt::commudp::ClientAskConfigInforAck to_config_ack(const uint8_t* mac, const ClientManager::FreeSlotPage& page);

}  // namespace cs
