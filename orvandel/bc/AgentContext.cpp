/*
 * Holds the small conversions and send calls that the agent sessions share. Addresses and MACs
 * turn from text to number or back, and cache records turn into the package items that agents
 * receive. Outgoing packets and frames encoded beforehand both leave through Listener, addressed
 * by link id.
 */
#include "bc/AgentContext.h"

#include <cstdio>

#include "base/net_util.h"
#include "bc/Listener.h"
#include "kit/shared_frame.h"

namespace cybs::client {

uint32_t parse_client_ip(const std::string& text) {
    uint32_t ip = 0;
    // The failure value has the same bits as the address 255.255.255.255.
    return base::parse_ipv4(text, &ip) ? ip : 0xFFFFFFFFu;
}

std::string ip_text(uint32_t ip) { return base::format_ipv4(ip); }

std::string session_mac_text(const cs::ClientMac& mac) {
    const auto b = mac.bytes();
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    // Copies the 12 digits without the terminator; the four NULs then bring size() to 16, while
    // c_str() still reads as 12 characters.
    std::string out(text, 12);
    out.append(4, '\0');
    return out;
}

pkt::bcbs::ClientPkgItem make_pkg_item(const cy::dbdatacache::PkgInfo& pkg, bool mark_deleted) {
    pkt::bcbs::ClientPkgItem e;
    e.pkg_id = pkg.pkg_id;
    e.name = pkg.pkg_name;
    e.size = pkg.pkg_size;
    e.resource_type = pkg.pkg_resource_type;
    e.type = pkg.pkg_type;
    e.special_type = pkg.pkg_specialtype;
    e.run_param = pkg.pkg_run_param;
    e.path = pkg.pkg_down_path;
    e.run_exe = pkg.pkg_run_exe;
    e.main_exe = pkg.pkg_main_exe;
    e.alias = pkg.pkg_alias;
    e.assoc_id = pkg.pkg_assoc_id;
    e.global_play_count = pkg.pkg_globaldp;
    e.local_play_count = pkg.pkg_localdp;
    e.source_version = pkg.pkg_idc_version;
    // A cloud-deleted package at local version 7 goes out as 0xFFFFFFFF with mark_deleted, and as
    // 7 without it.
    e.local_version = (mark_deleted && pkg.pkg_idc_delete_status) ? 0xFFFFFFFFu : pkg.pkg_local_version;
    e.source = pkg.pkg_source;
    e.option_time = pkg.pkg_idc_time;
    return e;
}

bool send_to_agent(uint32_t link, const pkt::bcbs::PacketHead& packet) { return Listener::send_packet(link, packet); }

bool send_frame_to_agent(uint32_t link, const std::shared_ptr<const std::string>& frame) {
    return cs::send_shared_frame<Listener>(link, frame);
}

}  // namespace cybs::client
