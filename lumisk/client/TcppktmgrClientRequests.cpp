/*
 * Forwards each client request to the matching sender of the connection manager and returns that
 * sender's bool unchanged. Arguments are neither checked, copied nor altered on the way, and
 * nothing is retried or logged here, so callers must validate beforehand and handle false
 * themselves.
 */
#include "client/TcppktmgrClientRequests.h"

#include "barserver/Tcppktmgr.h"

namespace lumisk::client {

bool TcppktmgrClientRequests::client_command(const std::vector<uint32_t>& clients, const std::string& word) {
    return link_.send_client_command(clients, word);
}
bool TcppktmgrClientRequests::add_clients(const std::vector<pkt::bsbv::ClientInfor>& clients) {
    return link_.send_add_client_infos(clients);
}
bool TcppktmgrClientRequests::modify_clients(const std::vector<pkt::bsbv::ModifyClientInforItem>& clients) {
    return link_.send_modify_client_infos(clients);
}
bool TcppktmgrClientRequests::delete_clients(const std::vector<uint32_t>& clients) {
    return link_.send_delete_client_infos(clients);
}
// The value is passed on without masking; a caller holding a wider key has to reduce it first.
bool TcppktmgrClientRequests::set_admin(uint32_t client, uint32_t restore_point_low16) {
    return link_.send_set_client_admin(client, restore_point_low16);
}
bool TcppktmgrClientRequests::cancel_admin(const pkt::bsbv::CancelClientAdminInfor& record) {
    return link_.send_cancel_client_admin(record);
}
bool TcppktmgrClientRequests::query_session(uint32_t client, uint32_t mode) {
    return link_.send_query_session_info(client, mode);
}
// Names go out unmeasured. The length check belongs before this call, since the server refuses a
// whole request over one overlong text.
bool TcppktmgrClientRequests::update_groups(const std::vector<std::string>& names) {
    return link_.send_update_group_info(names);
}
bool TcppktmgrClientRequests::update_autorun_tasks(const std::vector<pkt::bsbv::AutoRunTaskItem>& tasks) {
    return link_.send_update_autorun_task_info(tasks);
}
bool TcppktmgrClientRequests::update_shortcuts(const std::vector<pkt::bsbv::DeskTopShortCutItem>& items) {
    return link_.send_update_desktop_shortcut_info(items);
}
bool TcppktmgrClientRequests::confirm_hardware(const std::string& mac) {
    return link_.send_confirm_client_hardware_change(mac);
}

}  // namespace lumisk::client
