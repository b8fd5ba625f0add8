/*
 * Passes each request to the console's connection and hands back the result of the send unchanged,
 * which callers use to decide whether to keep their entries. Most requests have a ready-made
 * sender on the link; the cache reset and the server state are packed into a typed packet here
 * first.
 */
#include "Dlg/DlgDisklessModule/DisklessRequests.h"

#include "barserver/Tcppktmgr.h"

namespace lumisk::diskless {

bool TcppktmgrDisklessRequests::server_record(const pkt::bsbv::DisklessServerInfoItem& record) {
    return link_.send_diskless_server_info_item(record);
}

bool TcppktmgrDisklessRequests::reset_cache(const pkt::bsbv::ResetCacheDataInfo& body) {
    pkt::bsbv::Packet<pkt::bsbv::ResetCacheDataInfo, pkt::bsbv::kResetCacheDataInfo> packet;
    // The cast limits the assignment to the body that the packet derives from, so whatever the
    // packet type adds to it is left alone.
    static_cast<pkt::bsbv::ResetCacheDataInfo&>(packet) = body;
    return link_.send(packet);
}

bool TcppktmgrDisklessRequests::switch_main_server(uint32_t address) {
    return link_.send_switch_main_server(address);
}

bool TcppktmgrDisklessRequests::server_state(uint32_t address, uint32_t state) {
    pkt::bsbv::Packet<pkt::bsbv::ModifyDisklessServerState, pkt::bsbv::kModifyDisklessServerState> packet;
    packet.server_ip = address;
    packet.server_state = state;
    return link_.send(packet);
}

bool TcppktmgrDisklessRequests::disk_types(uint32_t address, const std::vector<uint32_t>& letters) {
    return link_.send_update_disk_type_info({{address, letters}});
}

bool TcppktmgrDisklessRequests::application_state(uint32_t address, uint32_t flags, uint32_t state) {
    return link_.send_modify_server_application_state(address, flags, state);
}

}  // namespace lumisk::diskless
