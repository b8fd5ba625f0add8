#pragma once
// The whole shortcut list as consoles and the server carry it (0x21 and the answer 0x80000020),
// written and read field by field for the tests.
#include <cstdint>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "peers/console_standin.h"

namespace lumisk_test {

// The console's query of the list and its update of it.
constexpr uint32_t kQueryShortcuts = pkt::bsbv::kQueryDeskTopShortCutInfo;
constexpr uint32_t kUpdateShortcuts = pkt::bsbv::kUpdateDeskTopShortCutInfo;

inline peers::ConsoleBody shortcut_list_body(const std::vector<pkt::bsbv::DeskTopShortCutItem>& items) {
    peers::ConsoleBody b;
    b.u32(static_cast<uint32_t>(items.size()));
    for (const auto& item : items) {
        b.u32(item.shortcut_id).u32(static_cast<uint32_t>(item.groups.size()));
        for (const auto& g : item.groups) b.u32(g.shortcutgroup_id).text(g.shortcutgroup_name).u32(g.shortcutgroup_pos);
        b.u32(item.shortcut_type).u32(item.shortcut_sub_type).text(item.shortcut_name).text(item.shortcut_param);
        b.u32(item.shortcut_app_id).u32(item.shortcut_app_type);
    }
    return b;
}

// The list in a packet; false when it is cut short.
inline bool read_shortcut_list(const std::vector<char>& packet, std::vector<pkt::bsbv::DeskTopShortCutItem>& out) {
    peers::ConsoleReader r(packet);
    out.clear();
    const uint32_t n = r.u32();
    for (uint32_t k = 0; r.ok() && k < n; ++k) {
        pkt::bsbv::DeskTopShortCutItem item;
        item.shortcut_id = r.u32();
        const uint32_t groups = r.u32();
        for (uint32_t g = 0; r.ok() && g < groups; ++g) {
            pkt::bsbv::ShortCutGroupItem group;
            group.shortcutgroup_id = r.u32();
            group.shortcutgroup_name = r.text();
            group.shortcutgroup_pos = r.u32();
            item.groups.push_back(group);
        }
        item.shortcut_type = r.u32();
        item.shortcut_sub_type = r.u32();
        item.shortcut_name = r.text();
        item.shortcut_param = r.text();
        item.shortcut_app_id = r.u32();
        item.shortcut_app_type = r.u32();
        out.push_back(item);
    }
    return r.ok();
}

}  // namespace lumisk_test
