/*
 * Turns the server's cards into display rows and turns ticked address texts back into numbers for
 * the record, so the text is what carries an address from a row to the saved list.
 */
#include "Dlg/DlgDisklessModule/NetCardSelection.h"

#include <algorithm>
#include <cstdio>

#include "Dlg/DlgDisklessModule/DisklessRules.h"
#include "base/net_util.h"

namespace lumisk::diskless {

std::vector<NetCardRow> net_card_rows(const std::map<uint32_t, pkt::bsbv::NetCardInforItem>& cards,
                                      const pkt::bsbv::DisklessServerInfoItem& record) {
    std::vector<NetCardRow> rows;
    for (const auto& [address, card] : cards) {
        NetCardRow row;
        row.address_text = base::format_ipv4(card.ip);
        const unsigned mbps = link_speed_mbps(card.link_rate);
        char text[32];
        std::snprintf(text, sizeof text, "%u Mbps", mbps);
        row.speed_text = text;
        row.slow = mbps <= 999;
        // The tick compares the card's own ip with the record, not the map key.
        row.checked = std::find(record.addresses.begin(), record.addresses.end(), card.ip) != record.addresses.end();
        rows.push_back(row);
    }
    return rows;
}

uint32_t parse_card_address(const std::string& text) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 0xFFFFFFFF;
    return (a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF);
}

pkt::bsbv::DisklessServerInfoItem with_net_cards(pkt::bsbv::DisklessServerInfoItem record,
                                                 const std::vector<std::string>& ticked_texts) {
    // Clearing first makes an unticked card leave the list; the record's other fields pass through
    // unchanged.
    record.addresses.clear();
    for (const std::string& text : ticked_texts) record.addresses.push_back(parse_card_address(text));
    return record;
}

}  // namespace lumisk::diskless
