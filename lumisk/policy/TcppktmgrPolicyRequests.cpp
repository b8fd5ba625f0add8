/*
 * Implements the policy requests on top of the server link: each method fills a packet or calls
 * the link's matching send function and returns its result unchanged. The Save functions rely on
 * that bool to decide whether to store, so it must not be swallowed here.
 */
#include "barserver/Tcppktmgr.h"
#include "policy/PolicyRequests.h"

namespace lumisk::policy {

namespace b = pkt::bsbv;

bool TcppktmgrPolicyRequests::update_safety_rules(const b::UpdateProcessSafeInfo& body) {
    b::Packet<b::UpdateProcessSafeInfo, b::kUpdateProcessSafeInfo> packet;
    // The packet derives from its body type, so this assigns only the body part and leaves the
    // rest of the packet as constructed.
    static_cast<b::UpdateProcessSafeInfo&>(packet) = body;
    return link_.send(packet);
}

bool TcppktmgrPolicyRequests::update_autorun_tasks(const std::vector<b::AutoRunTaskItem>& tasks) {
    return link_.send_update_autorun_task_info(tasks);
}

bool TcppktmgrPolicyRequests::p2p_port_test(uint32_t nat_type, uint16_t port) {
    return link_.send_p2p_nat_test_ex(0, nat_type, port);
}

bool TcppktmgrPolicyRequests::p2p_reach_test(uint32_t nat_type) {
    b::Packet<b::NotifyP2pNatTest, b::kNotifyP2pNatTest> packet;
    packet.p2p_enable = 1;
    packet.p2p_nat_type = nat_type;
    return link_.send(packet);
}

bool TcppktmgrPolicyRequests::update_bar_params(const b::BarParamInfoAck& params) {
    return link_.send_bar_param_info(params);
}

bool TcppktmgrPolicyRequests::update_barclient_options(const std::vector<b::BarclientParamItem>& options) {
    return link_.send_modify_barclient_param_info(options);
}

bool TcppktmgrPolicyRequests::update_pkg_paths(const std::vector<b::PkgPathItem>& items) {
    return link_.send_update_pkg_path(items);
}

bool TcppktmgrPolicyRequests::remove_cloud_pkg(uint32_t pkg_id) {
    // Only the package id varies; the other arguments are fixed for a removal.
    return link_.send_update_pkg_download_option_info(pkg_id, 0, 1, "");
}

bool TcppktmgrPolicyRequests::remove_local_pkg(const b::PkgInfoItem& pkg) {
    return link_.send_update_local_pkg_info(3, pkg);
}

bool TcppktmgrPolicyRequests::update_shortcuts(const std::vector<pkt::bsbv::DeskTopShortCutItem>& items) {
    return link_.send_update_desktop_shortcut_info(items);
}

}  // namespace lumisk::policy
