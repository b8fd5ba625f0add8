// The console's and the uploader's operations on the disk servers and the acknowledgements that
// answer them. A request whose answer comes later registers a wait first and carries its id in
// head word 5; the disk server echoes it, and the acknowledgement takes the wait back to find
// who waits. An acknowledgement whose wait is unknown (taken, swept, or id 0) answers nobody.
#include <cstring>

#include "base/net_util.h"
#include "clients/client_manager.h"
#include "cs/ds/DisklessServerManager.h"
#include "kit/WaitAckTaskManager.h"
#include "services/BvClientMgrService.h"
#include "services/ClientStateService.h"
#include "ustd/global_tables.h"
#include "ustd/log.h"

namespace businiess::ctr2dls {

namespace d = pkt::ctr2dls;
namespace b = pkt::bsbv;
using Net = net::ctr2dls::ControlDisklessNet;

namespace {

// Drops the packet silently when no console service is registered, and ignores a failed send. A
// console that has gone away therefore never holds up the acknowledgement or link-close handling
// that calls this.
void send_to_console(uint32_t link, const b::PacketHead& packet) {
    if (auto* consoles = cybs::bv::BvClientMgrService::get()) {
        static_cast<void>(consoles->send_packet(link, packet));
    }
}

// AckErrorCode to the waiting console: the result with its text in the body, or (admin answers)
// only in word 4.
template <uint32_t Id>
void answer_console(uint32_t link, uint32_t result, bool code_in_body) {
    // Exactly one place carries the result: the body's code with its text, or head word 4. The
    // other keeps its default, so the flag has to match what the console reads for that command.
    // In this file the configuration-point and merge answers use the body, the admin and
    // cancel-mount answers use word 4.
    b::Packet<b::AckErrorCode, Id> answer;
    if (code_in_body) {
        answer.code = result;
        answer.text = ustd::result_code_text(result);
    } else {
        answer.word4 = result;
    }
    send_to_console(link, answer);
}

// A configuration-point request nobody will answer: code 1 without a text (the code's own text
// names another cause; the console shows its failure text for the request).
template <uint32_t Id>
void answer_console_not_done(uint32_t link) {
    b::Packet<b::AckErrorCode, Id> answer;
    answer.code = 1;
    send_to_console(link, answer);
}

}  // namespace

// ---- helpers ----

uint32_t DisklessServerManager::add_wait(uint32_t server_ip, uint32_t client_ip, uint32_t link, uint32_t requester,
                                         uint32_t value) {
    // The caller passes whatever the acknowledgement handler will need later, since the
    // acknowledgement itself brings back only the wait's id. Fields a handler does not use are
    // passed as 0, for example the server address of the configuration-point requests. The time is
    // the registration time in seconds.
    WaitAckTask task;
    task.server_ip = server_ip;
    task.client_ip = client_ip;
    task.requester_link = link;
    task.requester = requester;
    task.time = WaitAckTaskManager::now_s();
    task.value = value;
    return waits_.add_task(task);
}

bool DisklessServerManager::find_server(uint32_t address, Server& out) {
    // The entry is copied out under the table's lock, so the caller can send on the link after the
    // lock is released. The copy may be stale by then: the server can log out in between, and the
    // send then has to report it. The out parameter is untouched when the address is not found.
    return servers_by_link_.with_lock([&](const auto&, const ServerTable& servers) {
        auto it = servers.find(address);
        if (it == servers.end()) return false;
        out = it->second;
        return true;
    });
}

template <class P>
bool DisklessServerManager::send_with_wait(const Server& server, P& request, uint32_t wait_id) {
    // The id goes into head word 5, which the disk server echoes. Callers build the wait in the
    // argument list, so it is registered before anything leaves; an acknowledgement handled on
    // another thread straight after the send already finds it.
    request.word5 = wait_id;
    // Ties the wait to this link and command before the send. If the link closes during the send,
    // fail_waits_of_link can then find the wait and choose the right kind of failure answer from
    // the command id. Set after the send, a close in between would miss it.
    waits_.set_target(wait_id, server.link, request.cmd_id);
    if (Net::send_packet(server.link, request)) return true;
    WaitAckTask dropped;
    // Gone already: the link closed meanwhile and its close answered the wait as failed; one
    // answer per request.
    return !waits_.take_task(wait_id, dropped);
}

template <class P>
bool DisklessServerManager::send_to_all(P& request) {
    bool any = false;
    // The send stands left of the || on purpose: the other way round, the first success would
    // short-circuit and the remaining servers would get nothing. With three servers where only the
    // second send works, all three are tried and the result is true. With no server logged in the
    // result is false.
    for (const Server& s : servers_copy()) any = Net::send_packet(s.link, request) || any;
    return any;
}

template <class P>
bool DisklessServerManager::send_to_all_with_wait(P& request, uint32_t wait_id) {
    // All servers receive the same wait id, and the wait is not tied to a link with set_target.
    // The first acknowledgement takes the wait and answers the console; those of the other servers
    // find it gone and answer nobody.
    request.word5 = wait_id;
    if (send_to_all(request)) return true;
    WaitAckTask dropped;
    // No server holds the id, so no acknowledgement can come. The wait is removed here and the
    // caller reports the failure through the false result.
    static_cast<void>(waits_.take_task(wait_id, dropped));
    return false;
}

// ---- operations ----

bool DisklessServerManager::set_client_admin(uint32_t client_ip, uint32_t node_id, uint32_t link, uint32_t requester) {
    // The request names the image of the client's first disk, which only the client registry
    // knows. Without a registry, or for a client not registered in it, there is nothing to name
    // and the request is refused before a wait is made.
    cs::ClientInfo client;
    if (clients_ == nullptr || !clients_->registry().find_client_infor_by_ip(client_ip, client)) {
        USTD_LOG(ustd::log::kWarning, "super-user mode refused: client %s is not registered",
                 base::format_ipv4(client_ip).c_str());
        return false;
    }
    Server local;
    if (!get_local_diskless_server(local.address, local.link)) return false;
    d::Packet<d::SetAdminInfor, d::kSetAdminInfor> request;
    request.client_ip = client_ip;
    request.disk_id = client.disks[0].image_id;
    request.value = node_id;
    // The wait keeps the client's address and the node id because the acknowledgement handler
    // passes both to the client registry, and the requester kind because uploader, console and
    // mount requests share this command and are answered differently.
    return send_with_wait(local, request, add_wait(local.address, client_ip, link, requester, node_id));
}

bool DisklessServerManager::cancel_client_admin(uint32_t client_ip, uint8_t flag_a, uint8_t flag_b,
                                                const std::string& text, uint32_t link, uint32_t requester) {
    d::Packet<d::CancelAdminInfor, d::kCancelAdminInfor> request;
    // The field holds the text and its terminator; a longer text is refused, not cut.
    if (text.size() >= sizeof(request.text)) {
        USTD_LOG(ustd::log::kWarning, "cancel admin refused: text of %zu bytes", text.size());
        return false;
    }
    cs::ClientInfo client;
    if (clients_ == nullptr || !clients_->registry().find_client_infor_by_ip(client_ip, client)) return false;
    Server local;
    if (!get_local_diskless_server(local.address, local.link)) return false;
    request.disk_id = client.disks[0].image_id;
    request.client_ip = client_ip;
    request.flag1 = flag_a;
    request.flag2 = flag_b;
    std::memcpy(request.text, text.data(), text.size());
    // The requester kind travels in the request as well as in the wait. The wait's own value is
    // flag_a instead, which the acknowledgement handler later compares with 1 when it tells the
    // client registry.
    request.value = requester;
    return send_with_wait(local, request, add_wait(local.address, client_ip, link, requester, flag_a));
}

bool DisklessServerManager::get_image_base_infor(uint32_t number, const std::string& text, uint32_t link,
                                                 uint32_t requester) {
    Server local;
    if (!get_local_diskless_server(local.address, local.link)) return false;
    d::Packet<d::ImageBaseInfor, d::kImageBaseInfor> request;
    request.value = 0;
    request.text = text;
    request.value2 = number;
    // The requester kind decides whether anyone hears of the result: on_diskless_image_base_ack
    // passes it on only for kUploader. No client is involved, so the client address is 0.
    return send_with_wait(local, request, add_wait(local.address, 0, link, requester, 0));
}

bool DisklessServerManager::delete_image(uint32_t image_id) {
    d::Packet<d::DeleteImageInfor, d::kDeleteImageInfor> request;
    request.value = image_id;
    // Goes out without a wait, so head word 5 carries no id and no requester is answered later.
    // Each server's acknowledgement instead makes on_diskless_refresh_ack ask that server for its
    // image list again. The other image and snapshot changes below work the same way.
    return send_to_all(request);
}

bool DisklessServerManager::modify_image(uint32_t image_id, const std::string& text) {
    d::Packet<d::ModifyDiskInfor, d::kModifyDiskInfor> request;
    request.value = image_id;
    request.text = text;
    return send_to_all(request);
}

bool DisklessServerManager::delete_snapshot(uint32_t image_id, uint32_t node_id) {
    d::Packet<d::DeleteSnapshotInfor, d::kDeleteSnapshotInfor> request;
    request.first = image_id;
    request.second = node_id;
    return send_to_all(request);
}

bool DisklessServerManager::modify_snapshot(uint32_t image_id, uint32_t node_id, const std::string& text) {
    d::Packet<d::ModifySnapshotInfor, d::kModifySnapshotInfor> request;
    request.first = image_id;
    request.second = node_id;
    request.text = text;
    return send_to_all(request);
}

bool DisklessServerManager::query_hard_disk_infor(uint32_t server_ip) {
    Server server;
    // Unlike query_by_address, an address that is not logged in gives false here. No wait is
    // registered either, so the answer cannot be matched to the console that asked.
    if (!find_server(server_ip, server)) return false;
    return send_request<d::kQueryHardDiskInfors>(server.link);
}

bool DisklessServerManager::create_config_node(uint32_t image_id, const std::string& name, uint32_t link) {
    USTD_LOG(ustd::log::kInfo, "create config node,disk id:%u,name:%s.", image_id, name.c_str());
    Server local;
    if (!get_local_diskless_server(local.address, local.link)) return false;
    d::Packet<d::CreateConfigInfor, d::kCreateConfigInfor> request;
    request.value = image_id;
    request.text = name;
    // Only the local disk server creates the point. The wait needs nothing but the console's link,
    // as the acknowledgement handler reads no other field of it; copy_config_node does the same.
    return send_with_wait(local, request, add_wait(0, 0, link, 0, 0));
}

bool DisklessServerManager::copy_config_node(uint32_t image_id, uint32_t node_id, const std::string& name,
                                             uint32_t link) {
    USTD_LOG(ustd::log::kInfo, "copy config node,disk id:%u,config node id:%u.", image_id, node_id);
    Server local;
    if (!get_local_diskless_server(local.address, local.link)) return false;
    d::Packet<d::CopyConfigNodeInfor, d::kCopyConfigNodeInfor> request;
    request.first = image_id;
    request.second = node_id;
    request.text = name;
    return send_with_wait(local, request, add_wait(0, 0, link, 0, 0));
}

bool DisklessServerManager::modify_config_node(uint32_t image_id, uint32_t node_id, const std::string& name,
                                               uint32_t link) {
    USTD_LOG(ustd::log::kInfo, "modify config node,disk id:%u,config node id:%u,name:%s.", image_id, node_id,
             name.c_str());
    d::Packet<d::ModifyConfigNode, d::kModifyConfigNode> request;
    request.first = image_id;
    request.second = node_id;
    request.text = name;
    // A change to an existing point goes to every logged-in server, whereas creating and copying
    // go to the local one only. The console gets one answer, from the first server to acknowledge.
    return send_to_all_with_wait(request, add_wait(0, 0, link, 0, 0));
}

bool DisklessServerManager::delete_config_node(uint32_t image_id, uint32_t node_id, uint32_t link) {
    USTD_LOG(ustd::log::kInfo, "delete config node,disk id:%u,config node id:%u.", image_id, node_id);
    d::Packet<d::DeleteConfigNode, d::kDeleteConfigNode> request;
    request.first = image_id;
    request.second = node_id;
    return send_to_all_with_wait(request, add_wait(0, 0, link, 0, 0));
}

template <class P>
bool DisklessServerManager::merge_node(uint32_t image_id, uint32_t node_id, uint32_t link) {
    // Registered ahead of the sync check, so a refused merge leaves a wait behind too. The callers
    // get false for a refusal and true otherwise, even if no server took the request.
    const uint32_t wait = add_wait(0, 0, link, 0, 0);
    if (sync_.is_disk_syncing(image_id)) {
        USTD_LOG(ustd::log::kInfo, "disk is sync.....");
        return false;  // the wait stays until the sweep
    }
    P request;
    // Set by hand because this sends through send_to_all and not send_to_all_with_wait, which
    // would take the wait back and return false when no server took the request.
    request.word5 = wait;
    request.first = image_id;
    request.second = node_id;
    // A merge no server took waits for the sweep, as a refused one does.
    static_cast<void>(send_to_all(request));
    return true;
}

bool DisklessServerManager::merge_config_node(uint32_t image_id, uint32_t node_id, uint32_t link) {
    USTD_LOG(ustd::log::kInfo, "merge config node,disk id:%u,snapshot id:%u.", image_id, node_id);
    return merge_node<d::Packet<d::MergeConfigNodeInfor, d::kMergeConfigNodeInfor>>(image_id, node_id, link);
}

bool DisklessServerManager::merge_snapshot_node(uint32_t image_id, uint32_t node_id, uint32_t link) {
    USTD_LOG(ustd::log::kInfo, "merge snapshot,disk id:%u,snapshot id:%u.", image_id, node_id);
    return merge_node<d::Packet<d::MergeSnapshotInfor, d::kMergeSnapshotInfor>>(image_id, node_id, link);
}

bool DisklessServerManager::mount_disk(uint32_t image_id, uint32_t node_id, uint32_t link) {
    Server local;
    if (!get_local_diskless_server(local.address, local.link)) return false;
    d::Packet<d::SetAdminInfor, d::kSetAdminInfor> request;
    // A mount uses the same command as the admin mode, with 0xFFFFFFFF in place of a client
    // address. The acknowledgement looks the same for both, so kConsoleMount in the wait is what
    // gets the console a mount answer instead of an admin one. The local address is kept in the
    // wait because that answer carries it.
    request.client_ip = 0xFFFFFFFF;
    request.disk_id = image_id;
    request.value = node_id;
    return send_with_wait(local, request, add_wait(local.address, 0xFFFFFFFF, link, kConsoleMount, node_id));
}

bool DisklessServerManager::cancel_mount_disk(uint32_t a, uint32_t b, const std::string& text, uint32_t link) {
    Server local;
    if (!get_local_diskless_server(local.address, local.link)) return false;
    d::Packet<d::CancelMountDisk, d::kCancelMountDisk> request;
    request.first = a;
    request.second = b;
    request.text = text;
    return send_with_wait(local, request, add_wait(0, 0, link, 0, b));
}

template <class P>
bool DisklessServerManager::query_by_address(uint32_t server_ip, uint32_t link) {
    Server server;
    if (!find_server(server_ip, server)) return true;  // nobody to ask, nobody answers
    // The packet has no body, so the command id in its type and the wait id in word 5 are all the
    // server gets. The answer is matched to the console by that id alone.
    P request;
    return send_with_wait(server, request, add_wait(0, 0, link, 0, 0));
}

bool DisklessServerManager::query_hardware_monitor(uint32_t server_ip, uint32_t link) {
    return query_by_address<d::Packet<d::NoBody, d::kQueryHardwareMonitorInfor>>(server_ip, link);
}

bool DisklessServerManager::query_net_card_infor(uint32_t server_ip, uint32_t link) {
    return query_by_address<d::Packet<d::NoBody, d::kQueryNetCardInfor>>(server_ip, link);
}

bool DisklessServerManager::query_cache_infor(uint32_t server_ip, uint32_t link) {
    return query_by_address<d::Packet<d::NoBody, d::kQueryCacheInfor>>(server_ip, link);
}

bool DisklessServerManager::modify_current_snapshot_id(uint32_t a, uint32_t b, uint32_t c) {
    d::Packet<d::ModifyCurrentSnapshotIDInfor, d::kModifyCurrentSnapshotIDInfor> request;
    request.value1 = a;
    request.value2 = b;
    request.value3 = c;
    return send_to_all(request);
}

bool DisklessServerManager::send_disk_all_infor(const pkt::bsbv::DiskAllInfor& body) {
    Server local;
    if (!get_local_diskless_server(local.address, local.link)) return false;
    d::Packet<d::DiskAllInfor, d::kDiskAllInfor> request;
    // Assigns only the body part of the packet through its base class, so the head with the
    // command id stays as constructed. There is no wait: the result says whether the packet left,
    // not whether the server acted on it.
    static_cast<pkt::bsbv::DiskAllInfor&>(request) = body;
    return Net::send_packet(local.link, request);
}

// ---- acknowledgements ----

void DisklessServerManager::fail_waits_of_link(uint32_t link) {
    // Nobody will answer these: the requesters hear of a failure instead of waiting for ever (a
    // console matches its mount answers to its requests in order).
    for (const WaitAckTask& wait : waits_.take_tasks_of_link(link)) {
        USTD_LOG(ustd::log::kWarning, "disk server link 0x%08x closed: request 0x%08x answered as failed", link,
                 wait.cmd_id);
        switch (wait.cmd_id) {
            // One command serves three kinds of requester, so the kind picks the answer. Each
            // answer has the form on_diskless_set_admin_ack would send, with 1 as the result, and
            // the requester needs no separate path for a closed link.
            case d::kSetAdminInfor:
                if (wait.requester == kUploader) {
                    if (uploader_answer_) uploader_answer_(wait.requester_link, 0x80030003, 1);
                } else if (wait.requester == kConsole) {
                    answer_console<b::kSetClientAdminInfor | b::kAckBit>(wait.requester_link, 1, false);
                } else if (wait.requester == kConsoleMount) {
                    b::Packet<b::MountDiskInforAck, b::kMountDiskInfor | b::kAckBit> answer;
                    answer.word4 = 1;
                    // The address comes from the wait, where mount_disk stored it, since the link
                    // is closed and nothing else here names the server.
                    answer.value = wait.server_ip;
                    send_to_console(wait.requester_link, answer);
                }
                break;
            case d::kCancelAdminInfor:
                if (wait.requester == kUploader) {
                    if (uploader_answer_) uploader_answer_(wait.requester_link, 0x80030004, 1);
                } else if (wait.requester == kConsole) {
                    answer_console<b::kCancelClientAdminInfor | b::kAckBit>(wait.requester_link, 1, false);
                }
                break;
            case d::kCancelMountDisk:
                answer_console<b::kCancelMountDiskInfor | b::kAckBit>(wait.requester_link, 1, false);
                break;
            case d::kCreateConfigInfor:
                answer_console_not_done<b::kCreateConfigInfor | b::kAckBit>(wait.requester_link);
                break;
            case d::kCopyConfigNodeInfor:
                answer_console_not_done<b::kCopyConfigNodeInfor | b::kAckBit>(wait.requester_link);
                break;
            default: break;  // queries and the uploader's image record: their answers carry no failure
        }
    }
}

void DisklessServerManager::on_diskless_set_admin_ack(PacketPtr& packet) {
    const uint32_t result = packet->word4;
    WaitAckTask wait;
    // A successful take hands this thread the only right to answer; a repeated acknowledgement
    // with the same id finds no wait and sends nothing. The result is passed on unchanged,
    // whatever its value.
    if (waits_.take_task(packet->word5, wait)) {
        if (wait.requester == kUploader) {
            if (uploader_answer_) uploader_answer_(wait.requester_link, 0x80030003, result);
        } else if (wait.requester == kConsole) {
            answer_console<b::kSetClientAdminInfor | b::kAckBit>(wait.requester_link, result, false);
        } else if (wait.requester == kConsoleMount) {
            b::Packet<b::MountDiskInforAck, b::kMountDiskInfor | b::kAckBit> answer;
            answer.word4 = result;
            answer.value = wait.server_ip;
            send_to_console(wait.requester_link, answer);
        }
    }
    if (result == 1) {
        USTD_LOG(ustd::log::kError, "set client admin failed.");
    } else if (clients_ != nullptr) {
        clients_->notify_client_set_admin(wait.client_ip, wait.value);
    }
}

void DisklessServerManager::on_diskless_cancel_admin_ack(uint32_t link, PacketPtr& packet) {
    auto ack = pkt::codec::packet_cast<d::Packet<d::CancelAdminInforAck, d::kCancelAdminInfor | d::kAckBit>>(packet);
    if (!ack) return;
    USTD_LOG(ustd::log::kInfo, "cancel admin ack,type:%d.", static_cast<int>(ack->value3));
    const uint32_t result = ack->word4;
    WaitAckTask wait;
    if (waits_.take_task(ack->word5, wait)) {
        if (wait.requester == kUploader) {
            if (uploader_answer_) uploader_answer_(wait.requester_link, 0x80030004, result);
        } else if (wait.requester == kConsole) {
            answer_console<b::kCancelClientAdminInfor | b::kAckBit>(wait.requester_link, result, false);
        }
    }
    if (result == 1) {
        USTD_LOG(ustd::log::kError, "cancel admin failed.");
        // The type goes back to 0 in the registry. As on_diskless_sync_client_admin_ack skips only
        // registered clients of type 1, a client the disk server still reports as admin is then
        // cancelled again after the next report.
        if (clients_ != nullptr) clients_->registry().set_client_type(wait.client_ip, 0);
        return;
    }
    // The wait's value is the flag_a given to cancel_client_admin: 1 arrives as true, anything
    // else as false. Note the order of the last two arguments: value2 of the acknowledgement comes
    // before value1.
    if (clients_ != nullptr) clients_->notify_client_cancel_admin(wait.client_ip, wait.value == 1, ack->value2, ack->value1);
    // The list is asked for on the link that acknowledged, and only when the server set value3 to
    // 1. A plain cancel leaves the stored image list as it is.
    if (ack->value3 == 1) send_image_list_request(link, kListLocal);
}

void DisklessServerManager::on_diskless_sync_client_admin_ack(PacketPtr& packet) {
    auto ack = pkt::codec::packet_cast<d::Packet<d::ClientUserPowerAck, d::kSyncClientAdmin | d::kAckBit>>(packet);
    if (!ack || clients_ == nullptr) return;
    for (const d::U32Pair& entry : ack->pairs) {
        cs::ClientInfo client;
        // The disk server lists the clients it holds in admin mode, and an entry is in order when
        // the registry also has that client as type 1. Any other entry is a disagreement, settled
        // in favour of the registry by cancelling the mode on the disk server.
        if (clients_->registry().find_client_infor_by_ip(entry.first, client) && client.client_type == 1) continue;
        USTD_LOG(ustd::log::kInfo, "client admin infor is different,client ip:%s.",
                 base::format_ipv4(entry.first).c_str());
        // Nothing is stored before its answer; one that did not leave is asked again after the
        // next admin check's report.
        static_cast<void>(cancel_client_admin(entry.first, 0, 0, std::string(), 0, kConsole));
    }
}

void DisklessServerManager::on_diskless_cancel_mount_disk_ack(uint32_t link, PacketPtr& packet) {
    auto ack = pkt::codec::packet_cast<d::Packet<d::CancelMountDiskAck, d::kCancelMountDisk | d::kAckBit>>(packet);
    if (!ack) return;
    USTD_LOG(ustd::log::kInfo, "cancel mount disk ack.");
    const uint32_t result = ack->word4;
    WaitAckTask wait;
    if (waits_.take_task(ack->word5, wait)) {
        // The console is answered before the result is looked at, so it hears of a failure as
        // well. The steps below the failure check run for any result other than 1, even when the
        // wait is unknown.
        answer_console<b::kCancelMountDiskInfor | b::kAckBit>(wait.requester_link, result, false);
    }
    if (result == 1) {
        USTD_LOG(ustd::log::kError, "cancel admin failed.");
        return;
    }
    if (clients_ != nullptr) {
        // The registry is updated first and the change announced after it, so that whoever reacts
        // to the announcement finds the new values.
        clients_->set_client_start_system(ack->value1, ack->value2, ack->value3);
        clients_->notify_client_infor_changed();
    }
    send_image_list_request(link, kListLocal);
}

void DisklessServerManager::on_diskless_image_base_ack(uint32_t link, PacketPtr& packet) {
    if (packet->word4 != 0) return;
    WaitAckTask wait;
    // The order of the conditions matters: the wait is taken first and so removed whoever made the
    // request, and only then is the requester checked. Only the uploader gets an answer.
    if (waits_.take_task(packet->word5, wait) && wait.requester == kUploader && uploader_answer_) {
        uploader_answer_(wait.requester_link, 0x80030009, 0);
    }
    send_image_list_request(link, kListRefresh);
}

void DisklessServerManager::on_diskless_refresh_ack(uint32_t link, PacketPtr& packet) {
    switch (packet->cmd_id) {
        case d::kDeleteImageInfor | d::kAckBit: USTD_LOG(ustd::log::kInfo, "diskless delete image ack."); break;
        case d::kModifyDiskInfor | d::kAckBit: USTD_LOG(ustd::log::kInfo, "diskless modify image ack."); break;
        case d::kDeleteSnapshotInfor | d::kAckBit: USTD_LOG(ustd::log::kInfo, "diskless delete snapshot ack."); break;
        case d::kModifySnapshotInfor | d::kAckBit: USTD_LOG(ustd::log::kInfo, "diskless modify snapshot ack."); break;
        default: break;
    }
    // Runs for each server that acknowledges, on its own link, because the manager keeps one list
    // per server. With three servers a single delete leads to three list requests. The result in
    // the acknowledgement is not looked at.
    send_image_list_request(link, kListRefresh);
}

void DisklessServerManager::on_diskless_config_node_ack(uint32_t link, PacketPtr& packet) {
    const uint32_t result = packet->word4;
    // Without the acknowledgement bit the id equals that of the request, so the comparisons below
    // can use the request constants.
    const uint32_t cmd = packet->cmd_id & ~d::kAckBit;
    if (cmd == d::kCreateConfigInfor || cmd == d::kCopyConfigNodeInfor) {
        // A failed create or copy changed nothing, so no new list is needed. The other commands go
        // to all servers and ask again whatever the result. Both happen before the wait is taken,
        // because every server's list must follow while only the first acknowledgement finds the
        // wait.
        if (result == 0) send_image_list_request(link, kListLocal);
    } else {
        send_image_list_request(link, kListRefresh);
    }
    WaitAckTask wait;
    if (!waits_.take_task(packet->word5, wait)) return;
    // The answer's command id is a template argument, fixed at compile time, so each command needs
    // its own case. A new configuration-point command must be added here or its console waits in
    // vain: the wait is already taken and the default answers nobody.
    switch (cmd) {
        case d::kCreateConfigInfor: answer_console<b::kCreateConfigInfor | b::kAckBit>(wait.requester_link, result, true); break;
        case d::kCopyConfigNodeInfor:
            answer_console<b::kCopyConfigNodeInfor | b::kAckBit>(wait.requester_link, result, true);
            break;
        case d::kModifyConfigNode: answer_console<b::kModifyConfigNode | b::kAckBit>(wait.requester_link, result, true); break;
        case d::kDeleteConfigNode: answer_console<b::kDeleteConfigNode | b::kAckBit>(wait.requester_link, result, true); break;
        case d::kMergeConfigNodeInfor:
            answer_console<b::kMergeConfigNodeInfor | b::kAckBit>(wait.requester_link, result, true);
            break;
        case d::kMergeSnapshotInfor:
            answer_console<b::kMergeSnapshotInfor | b::kAckBit>(wait.requester_link, result, true);
            break;
        default: break;
    }
}

void DisklessServerManager::on_diskless_hardware_monitor_ack(PacketPtr& packet) {
    auto ack = pkt::codec::packet_cast<d::Packet<d::HardwareMonitorInfor, d::kQueryHardwareMonitorInfor | d::kAckBit>>(
        packet);
    WaitAckTask wait;
    // The cast is checked first, so an acknowledgement that cannot be read leaves the wait in
    // place rather than using it up without an answer.
    if (!ack || !waits_.take_task(ack->word5, wait)) return;
    b::Packet<b::HardwareMonitorInfor, b::kQueryHardwareMonitorInfor | b::kAckBit> answer;
    // Copies only the body shared by both protocols through the base class, which keeps the
    // console packet's own command id. Word 4 belongs to the head and is therefore copied
    // separately. on_diskless_cache_ack does the same.
    static_cast<b::HardwareMonitorInfor&>(answer) = *ack;
    answer.word4 = ack->word4;
    send_to_console(wait.requester_link, answer);
}

void DisklessServerManager::on_diskless_cache_ack(PacketPtr& packet) {
    auto ack = pkt::codec::packet_cast<d::Packet<d::QueryCacheInfor, d::kQueryCacheInfor | d::kAckBit>>(packet);
    WaitAckTask wait;
    // The wait's id is the only link back to the console that asked, so an answer without a
    // matching wait is dropped; there is no stored copy and no broadcast to other consoles here.
    if (!ack || !waits_.take_task(ack->word5, wait)) return;
    b::Packet<b::CacheInfor, b::kQueryCacheInfor | b::kAckBit> answer;
    static_cast<b::CacheInfor&>(answer) = *ack;
    answer.word4 = ack->word4;
    send_to_console(wait.requester_link, answer);
}

}  // namespace businiess::ctr2dls
