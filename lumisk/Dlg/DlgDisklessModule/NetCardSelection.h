#pragma once
// What the network-card selection dialog shows and saves: one row per card the server
// reports (address, link speed in Mbps, red up to 999, ticked when the server record uses it)
// and the record with its card list replaced by the ticked rows in row order. Pure; any thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"

namespace lumisk::diskless {

struct NetCardRow {
    std::string address_text;  // "%d.%d.%d.%d"
    std::string speed_text;    // "%u Mbps"
    bool slow = false;         // 999 Mbps or less: shown in red
    bool checked = false;
};

// Rows in address order.
std::vector<NetCardRow> net_card_rows(const std::map<uint32_t, pkt::bsbv::NetCardInforItem>& cards,
                                      const pkt::bsbv::DisklessServerInfoItem& record);
// A card address text as a u32, first octet high; 0xFFFFFFFF unless it reads as four numbers.
uint32_t parse_card_address(const std::string& text);
// The record with the ticked cards as its card list.
pkt::bsbv::DisklessServerInfoItem with_net_cards(pkt::bsbv::DisklessServerInfoItem record,
                                                 const std::vector<std::string>& ticked_texts);

}  // namespace lumisk::diskless
