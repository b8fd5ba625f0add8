/*
 * Passes the pages' requests on to the server connection: the methods hand their arguments to
 * link_ and return its result unchanged, so a failed send reaches the command that asked. Nothing
 * is stored or retried here.
 */
#include "Dlg/DlgResourceModule/ResourceRequests.h"

#include "barserver/Tcppktmgr.h"

namespace lumisk::resource {

bool TcppktmgrResourceRequests::download_option(uint32_t pkg_id, uint32_t option, const std::string& path) {
    // The second argument is fixed at 0 and is not open to callers of this interface.
    return link_.send_update_pkg_download_option_info(pkg_id, 0, option, path);
}

bool TcppktmgrResourceRequests::local_pkg(uint32_t option, const pkt::bsbv::PkgInfoItem& pkg) {
    return link_.send_update_local_pkg_info(option, pkg);
}

bool TcppktmgrResourceRequests::sync_option(const pkt::bsbv::UpdatePkgSyncOptionInfo& record) {
    return link_.send_update_pkg_sync_option_info(record);
}

bool TcppktmgrResourceRequests::down_attributes(const std::vector<pkt::bsbv::PkgDownAttributeItem>& items) {
    return link_.send_update_pkg_down_attribute_info(items);
}

bool TcppktmgrResourceRequests::refresh_pkg_info() {
    // A refresh has no data of its own, so a packet head with just the command id set is the whole
    // request.
    pkt::bsbv::PacketHead head;
    head.cmd_id = pkt::bsbv::kRefreshPkgInfo;
    return link_.send(head);
}

bool TcppktmgrResourceRequests::pkg_path(const std::vector<pkt::bsbv::PkgPathItem>& items) {
    return link_.send_update_pkg_path(items);
}

bool TcppktmgrResourceRequests::pkg_move(const pkt::bsbv::PkgMoveInfo& request) {
    return link_.send_pkg_move_info(request);
}

bool TcppktmgrResourceRequests::pkg_move_cancel(uint32_t remote, uint32_t server) {
    return link_.send_pkg_move_cancel(remote, server);
}

}  // namespace lumisk::resource
