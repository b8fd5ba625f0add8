// The diskless requests of a console session. The driver store answers its device list and
// reloads its indexes. The others are passed to the diskless-server manager with the
// console's link: an operation that could not go out is answered at once with result 1 (a
// refused merge: code 4 and its text); the others are answered by the disk server's
// acknowledgement. Deletes and changes of images and restore points are answered at once, and a
// delete of an image or a restore point a registered client uses is refused without asking the
// disk servers. While the diskless services do not run, every request that promises an answer
// gets its immediate failure answer, so a console never waits for a reply that cannot come.
#include "bv/BvClient.h"
#include "bv/BvClientMgr.h"
#include "clients/client_manager.h"
#include "clients/pnp/PNPManager.h"
#include "services/DisklessConsoleOperations.h"
#include "services/DisklessServerView.h"
#include "ustd/log.h"

namespace cybs::bv {

namespace b = pkt::bsbv;

namespace {

// The fourth shared result text: a merge is refused while the image is being synchronised.
constexpr const char* kResultText4 = "同步中，不容许进行此操作";

// Builds an answer whose type fixes both the body layout and the command id, so callers pass the
// request id with kAckBit set. Only head word 4 is filled in; the body keeps whatever its default
// construction gives. The default of 1 means failure, but callers also pass 0 to report success:
// failure_answer<...>(0) is the positive answer to a delete or a change.
template <class Body, uint32_t Id>
b::Packet<Body, Id> failure_answer(uint32_t word4 = 1) {
    b::Packet<Body, Id> answer;
    answer.word4 = word4;
    return answer;
}

// A refused merge: code 4 with its text, head word 4 = 0.
template <uint32_t Id>
b::Packet<b::AckErrorCode, Id> merge_refused() {
    // The result goes into the body here, not into head word 4 as in failure_answer. The Id
    // parameter lets the two merge requests share this text while each gets an answer under its
    // own command id.
    b::Packet<b::AckErrorCode, Id> answer;
    answer.code = 4;
    answer.text = kResultText4;
    return answer;
}

// A configuration-point request that could not go out: code 1 without a text, so that the
// console shows its own failure text for the request (code 1's text names another cause).
template <uint32_t Id>
b::Packet<b::AckErrorCode, Id> not_done() {
    // Head word 4 is left as constructed, so the failure shows only in the body's code. The text
    // is deliberately not set; filling it in would replace the console's own message for the
    // request.
    b::Packet<b::AckErrorCode, Id> answer;
    answer.code = 1;
    return answer;
}

}  // namespace

// Entry point for one diskless request. The three requests handled before the operations object is
// fetched do not depend on it; all others go either through the switch below or, when there is no
// such object, to on_packet_diskless_not_running. In the switch, a packet that packet_cast does
// not turn into the expected type is dropped without an answer. Where a case sends only on
// failure, a request that was accepted leaves this method with nothing sent.
void BvClient::on_packet_diskless(const PacketPtr& p) {
    // The driver store answers whether or not the disk servers' services run.
    if (p->cmd_id == b::kQueryClientPnpInfo) {
        // The answer id is the request id with kAckBit added, the pattern used for each answer in
        // this file. The device list is collected straight into the answer's items before it goes
        // out.
        b::Packet<b::NotifyClientPnpInfo, b::kQueryClientPnpInfo | b::kAckBit> answer;
        pnp::PNPManager::instance().CollectLocalDevices(answer.items);
        // The result of send is discarded here and at the other sends, so an answer that cannot be
        // sent is not retried or logged by this method.
        static_cast<void>(send(answer));
        return;
    }
    // Nothing is sent back for the reload, whatever its outcome.
    if (p->cmd_id == b::kReloadNetCardDriver) {
        pnp::PNPManager::instance().ReloadPNPInformation();
        return;
    }
    // This uses DisklessServerView, not the operations object, and so tests its own pointer. It
    // must stay ahead of the operations check: the not-running handler has no case for this
    // command and would only report it as unavailable. The requesting console gets no separate
    // answer on either path.
    if (p->cmd_id == b::kQueryDiskInfors) {
        // Answered by the push of the image list to every console.
        if (auto* disk_servers = cs::DisklessServerView::get()) {
            disk_servers->notify_all_disk_infors();
        } else {
            not_available(p, "diskless services");
        }
        return;
    }
    // From here on a null pointer means that the services do not run. The pointer is tested once,
    // and the cases below use it without testing it again.
    cs::DisklessConsoleOperations* ops = cs::DisklessConsoleOperations::get();
    if (ops == nullptr) {
        on_packet_diskless_not_running(p);
        return;
    }
    using Ops = cs::DisklessConsoleOperations;
    switch (p->cmd_id) {
        case b::kSetClientAdminInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::SetClientAdminInfor, b::kSetClientAdminInfor>>(p);
            // The link and kConsole go along with the request so that the acknowledgement can be
            // matched to this console. A false result means that no acknowledgement will follow,
            // and the failure is sent here instead. Sending on true as well would give the console
            // two answers.
            if (req && !ops->set_client_admin(req->client_ip, req->value, link_, Ops::kConsole)) {
                static_cast<void>(
                    send(failure_answer<b::AckErrorCode, b::kSetClientAdminInfor | b::kAckBit>()));
            }
            return;
        }
        case b::kCancelClientAdminInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::CancelClientAdminInfor, b::kCancelClientAdminInfor>>(p);
            // Both flags are reduced to 0 or 1, and only an exact 1 counts as set. A request with
            // first_flag 1 and second_flag 2 is therefore passed on as 1 and 0.
            if (req && !ops->cancel_client_admin(req->client_ip, req->first_flag == 1 ? 1 : 0,
                                                 req->second_flag == 1 ? 1 : 0, req->description, link_,
                                                 Ops::kConsole)) {
                static_cast<void>(
                    send(failure_answer<b::AckErrorCode, b::kCancelClientAdminInfor | b::kAckBit>()));
            }
            return;
        }
        case b::kImageBaseInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::ImageBaseInfor, b::kImageBaseInfor>>(p);
            // The failure answer carries an ImageBaseInforAck body, not AckErrorCode, because the
            // body type must fit the command id. Only head word 4 tells the failure; the body
            // fields stay at their defaults.
            if (req && !ops->get_image_base_infor(req->value2, req->text, link_, Ops::kConsole)) {
                static_cast<void>(
                    send(failure_answer<b::ImageBaseInforAck, b::kImageBaseInfor | b::kAckBit>()));
            }
            return;
        }
        case b::kDeleteDiskInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::DeleteDiskInfor, b::kDeleteDiskInfor>>(p);
            if (!req) return;
            // The use check comes before the delete, so an image in use is not passed to
            // delete_image at all. From here, refused covers both reasons for failure: a client
            // uses the image, or the operation was not accepted.
            bool refused = ClientManager::instance()->is_image_used(req->disk_id);
            if (refused) {
                USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] delete of image %u refused: a client uses it", link_,
                         req->disk_id);
            } else {
                refused = !ops->delete_image(req->disk_id);
            }
            // This case answers on success too, since no link is passed to delete_image. An unused
            // image whose delete is accepted gives refused = false and word 4 = 0; an image in
            // use, or a delete that was not accepted, gives 1. The console cannot tell the two
            // failures apart; only the first is logged here.
            static_cast<void>(
                send(failure_answer<b::AckErrorCode, b::kDeleteDiskInfor | b::kAckBit>(refused ? 1 : 0)));
            return;
        }
        case b::kDeleteSnapshotInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::DeleteSnapshotInfor, b::kDeleteSnapshotInfor>>(p);
            if (!req) return;
            // The check takes the image id together with the restore point id, so use of another
            // restore point of the same image is a separate question. As with images, a hit skips
            // the delete call.
            bool refused = ClientManager::instance()->is_node_used(req->disk_id, req->snapshot_id);
            if (refused) {
                USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] delete of restore point %u of image %u refused: a client uses it",
                         link_, req->snapshot_id, req->disk_id);
            } else {
                refused = !ops->delete_snapshot(req->disk_id, req->snapshot_id);
            }
            // The same mapping as for images: 0 when the delete was accepted, 1 when it was
            // refused for either reason.
            static_cast<void>(
                send(failure_answer<b::AckErrorCode, b::kDeleteSnapshotInfor | b::kAckBit>(refused ? 1 : 0)));
            return;
        }
        case b::kModifyDiskInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::ModifyDiskInfor, b::kModifyDiskInfor>>(p);
            if (!req) return;
            // Answered at once: failed when no disk server took it.
            const bool sent = ops->modify_image(req->disk_id, req->name);
            // Note the reversed sense compared with the deletes: sent is true on success, so true
            // gives word 4 = 0 and false gives 1. Copying the refused ? 1 : 0 form here would turn
            // the result round.
            static_cast<void>(send(failure_answer<b::AckErrorCode, b::kModifyDiskInfor | b::kAckBit>(sent ? 0 : 1)));
            return;
        }
        case b::kModifySnapshotInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::ModifySnapshotInfor, b::kModifySnapshotInfor>>(p);
            if (!req) return;
            // Answered at once: failed when no disk server took it.
            const bool sent = ops->modify_snapshot(req->disk_id, req->snapshot_id, req->description);
            // sent again means success, so an accepted change answers with 0 and a failed one with
            // 1.
            static_cast<void>(send(failure_answer<b::AckErrorCode, b::kModifySnapshotInfor | b::kAckBit>(sent ? 0 : 1)));
            return;
        }
        case b::kDiskInfo: {
            auto req = pkt::codec::packet_cast<b::Packet<b::DiskInfo, b::kDiskInfo>>(p);
            // Unlike the other server queries below, this call gets no link, so nothing passed
            // here tells the operations object which console asked.
            if (req && !ops->query_hard_disk_infor(req->server_ip)) {
                static_cast<void>(send(failure_answer<b::DiskInfoAck, b::kDiskInfo | b::kAckBit>()));
            }
            return;
        }
        case b::kCreateConfigInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::CreateConfigInfor, b::kCreateConfigInfor>>(p);
            // Configuration-point requests fail through not_done, which puts code 1 in the body.
            // Using failure_answer would move the result to head word 4 and leave the body's code
            // at its default.
            if (req && !ops->create_config_node(req->disk_id, req->name, link_)) {
                static_cast<void>(send(not_done<b::kCreateConfigInfor | b::kAckBit>()));
            }
            return;
        }
        case b::kCopyConfigNodeInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::CopyConfigNodeInfor, b::kCopyConfigNodeInfor>>(p);
            // config_id names the configuration point to copy and name is passed on unchanged; no
            // check of either is made here.
            if (req && !ops->copy_config_node(req->disk_id, req->config_id, req->name, link_)) {
                static_cast<void>(send(not_done<b::kCopyConfigNodeInfor | b::kAckBit>()));
            }
            return;
        }
        case b::kModifyConfigNode: {
            auto req = pkt::codec::packet_cast<b::Packet<b::ModifyConfigNode, b::kModifyConfigNode>>(p);
            if (req && !ops->modify_config_node(req->disk_id, req->config_id, req->name, link_)) {
                static_cast<void>(send(not_done<b::kModifyConfigNode | b::kAckBit>()));
            }
            return;
        }
        case b::kDeleteConfigNode: {
            auto req = pkt::codec::packet_cast<b::Packet<b::DeleteConfigNode, b::kDeleteConfigNode>>(p);
            if (req && !ops->delete_config_node(req->disk_id, req->config_id, link_)) {
                static_cast<void>(send(not_done<b::kDeleteConfigNode | b::kAckBit>()));
            }
            return;
        }
        case b::kMergeConfigNodeInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::MergeConfigNodeInfor, b::kMergeConfigNodeInfor>>(p);
            // A false result is reported as the merge refusal with its text, whatever made the
            // operation return false. The request's snapshot_id field is what selects the node to
            // merge.
            if (req && !ops->merge_config_node(req->disk_id, req->snapshot_id, link_)) {
                static_cast<void>(send(merge_refused<b::kMergeConfigNodeInfor | b::kAckBit>()));
            }
            return;
        }
        case b::kMergeSnapshotInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::MergeSnapshotInfor, b::kMergeSnapshotInfor>>(p);
            // Same refusal as for a configuration-point merge, but under this command's own answer
            // id.
            if (req && !ops->merge_snapshot_node(req->disk_id, req->snapshot_id, link_)) {
                static_cast<void>(send(merge_refused<b::kMergeSnapshotInfor | b::kAckBit>()));
            }
            return;
        }
        case b::kMountDiskInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::MountDiskInfor, b::kMountDiskInfor>>(p);
            // A failed mount is answered with a MountDiskInforAck body, while the cancel below
            // uses AckErrorCode. The two are not interchangeable, although both report through
            // head word 4.
            if (req && !ops->mount_disk(req->disk_id, req->value, link_)) {
                static_cast<void>(
                    send(failure_answer<b::MountDiskInforAck, b::kMountDiskInfor | b::kAckBit>()));
            }
            return;
        }
        case b::kCancelMountDiskInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::CancelMountDiskInfor, b::kCancelMountDiskInfor>>(p);
            if (req && !ops->cancel_mount_disk(req->first, req->second, req->text, link_)) {
                static_cast<void>(
                    send(failure_answer<b::AckErrorCode, b::kCancelMountDiskInfor | b::kAckBit>()));
            }
            return;
        }
        case b::kQueryHardwareMonitorInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::DisklessServerIp, b::kQueryHardwareMonitorInfor>>(p);
            // This query and the two after it share the DisklessServerIp request body and differ
            // only in the command id, which is part of the packet type. A new query of this kind
            // needs its id changed in the case label, the cast and the answer alike.
            if (req && !ops->query_hardware_monitor(req->server_ip, link_)) {
                static_cast<void>(send(
                    failure_answer<b::HardwareMonitorInfor, b::kQueryHardwareMonitorInfor | b::kAckBit>()));
            }
            return;
        }
        case b::kQueryNetCardInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::DisklessServerIp, b::kQueryNetCardInfor>>(p);
            if (req && !ops->query_net_card_infor(req->server_ip, link_)) {
                static_cast<void>(
                    send(failure_answer<b::NetCardInfor, b::kQueryNetCardInfor | b::kAckBit>()));
            }
            return;
        }
        case b::kQueryCacheInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::DisklessServerIp, b::kQueryCacheInfor>>(p);
            if (req && !ops->query_cache_infor(req->server_ip, link_)) {
                static_cast<void>(send(failure_answer<b::CacheInfor, b::kQueryCacheInfor | b::kAckBit>()));
            }
            return;
        }
        case b::kModifyCurrentSnapshotIDInfor: {
            auto req = pkt::codec::packet_cast<
                b::Packet<b::ModifyCurrentSnapshotIDInfor, b::kModifyCurrentSnapshotIDInfor>>(p);
            // The call takes no link, and nothing is sent from here when it succeeds. On failure
            // the answer has no body, so head word 4 is the only place for the result.
            if (req && !ops->modify_current_snapshot_id(req->first, req->second, req->third)) {
                static_cast<void>(
                    send(failure_answer<b::NoBody, b::kModifyCurrentSnapshotIDInfor | b::kAckBit>()));
            }
            return;
        }
        case b::kDiskAllInfor: {
            // The decoded request is handed over whole instead of field by field.
            auto req = pkt::codec::packet_cast<b::Packet<b::DiskAllInfor, b::kDiskAllInfor>>(p);
            // No answer is promised; the console's import stays its own to offer again.
            if (req && !ops->send_disk_all_infor(*req)) {
                USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] image record not passed on: no local disk server took it",
                         link_);
            }
            return;
        }
        // A command id without a case is only reported through not_available; no answer packet is
        // built for it here.
        default:
            not_available(p, "diskless services");
            return;
    }
}

// Stands in for the switch in on_packet_diskless when there is no operations object. It decodes a
// request only where the body decides what is logged; the other cases answer by command id alone,
// so they reply even if the body would not decode. Each answer must use the same body type and id
// as the failure branch of the running path, or the console would see two formats for one request.
// A request added there that promises an answer needs a case here too.
void BvClient::on_packet_diskless_not_running(const PacketPtr& p) {
    constexpr const char* kDiskless = "diskless services";
    switch (p->cmd_id) {
        case b::kSetClientAdminInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::SetClientAdminInfor, b::kSetClientAdminInfor>>(p);
            if (!req) return;
            ClientManager::ClientInfo client;
            // The lookup only chooses the log message; the client record it fills in is not used
            // further. The console gets the same failure answer whether or not the client is
            // registered.
            if (!ClientManager::instance()->find_client_infor_by_ip(req->client_ip, client)) {
                // The address is printed from the top byte down: 0xC0A80105 gives 192, 168, 1 and
                // 5.
                USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] super-user mode refused: client %u.%u.%u.%u is not registered",
                         link_, req->client_ip >> 24, (req->client_ip >> 16) & 0xFF, (req->client_ip >> 8) & 0xFF,
                         req->client_ip & 0xFF);
            } else {
                not_available(p, kDiskless);
            }
            static_cast<void>(send(failure_answer<b::AckErrorCode, b::kSetClientAdminInfor | b::kAckBit>()));
            return;
        }
        case b::kCancelClientAdminInfor:
            not_available(p, kDiskless);
            static_cast<void>(
                send(failure_answer<b::AckErrorCode, b::kCancelClientAdminInfor | b::kAckBit>()));
            return;
        case b::kImageBaseInfor:
            not_available(p, kDiskless);
            static_cast<void>(send(failure_answer<b::ImageBaseInforAck, b::kImageBaseInfor | b::kAckBit>()));
            return;
        case b::kDeleteDiskInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::DeleteDiskInfor, b::kDeleteDiskInfor>>(p);
            if (!req) return;
            // The use check is repeated here so that the log names the real obstacle when a client
            // uses the image. The result is a failure in both cases, because nothing can be
            // deleted without the services.
            if (ClientManager::instance()->is_image_used(req->disk_id)) {
                USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] delete of image %u refused: a client uses it", link_,
                         req->disk_id);
            } else {
                not_available(p, kDiskless);
            }
            static_cast<void>(send(failure_answer<b::AckErrorCode, b::kDeleteDiskInfor | b::kAckBit>()));
            return;
        }
        case b::kDeleteSnapshotInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::DeleteSnapshotInfor, b::kDeleteSnapshotInfor>>(p);
            if (!req) return;
            // As for images, the check affects only the log; word 4 is 1 either way.
            if (ClientManager::instance()->is_node_used(req->disk_id, req->snapshot_id)) {
                USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] delete of restore point %u of image %u refused: a client uses it",
                         link_, req->snapshot_id, req->disk_id);
            } else {
                not_available(p, kDiskless);
            }
            static_cast<void>(send(failure_answer<b::AckErrorCode, b::kDeleteSnapshotInfor | b::kAckBit>()));
            return;
        }
        // Changes that were not passed on are not answered as a success.
        case b::kModifyDiskInfor:
            not_available(p, kDiskless);
            static_cast<void>(send(failure_answer<b::AckErrorCode, b::kModifyDiskInfor | b::kAckBit>()));
            return;
        case b::kModifySnapshotInfor:
            not_available(p, kDiskless);
            static_cast<void>(send(failure_answer<b::AckErrorCode, b::kModifySnapshotInfor | b::kAckBit>()));
            return;
        case b::kDiskInfo:
            not_available(p, kDiskless);
            static_cast<void>(send(failure_answer<b::DiskInfoAck, b::kDiskInfo | b::kAckBit>()));
            return;
        // Both merges answer with code 4 in the body, as on the running path, not with head word
        // 4.
        case b::kMergeSnapshotInfor:
            not_available(p, kDiskless);
            static_cast<void>(send(merge_refused<b::kMergeSnapshotInfor | b::kAckBit>()));
            return;
        case b::kMergeConfigNodeInfor:
            not_available(p, kDiskless);
            static_cast<void>(send(merge_refused<b::kMergeConfigNodeInfor | b::kAckBit>()));
            return;
        case b::kCancelMountDiskInfor:
            not_available(p, kDiskless);
            static_cast<void>(send(failure_answer<b::AckErrorCode, b::kCancelMountDiskInfor | b::kAckBit>()));
            return;
        case b::kMountDiskInfor:
            not_available(p, kDiskless);
            static_cast<void>(send(failure_answer<b::MountDiskInforAck, b::kMountDiskInfor | b::kAckBit>()));
            return;
        case b::kQueryHardwareMonitorInfor:
            not_available(p, kDiskless);
            static_cast<void>(
                send(failure_answer<b::HardwareMonitorInfor, b::kQueryHardwareMonitorInfor | b::kAckBit>()));
            return;
        case b::kQueryNetCardInfor:
            not_available(p, kDiskless);
            static_cast<void>(send(failure_answer<b::NetCardInfor, b::kQueryNetCardInfor | b::kAckBit>()));
            return;
        case b::kQueryCacheInfor:
            not_available(p, kDiskless);
            static_cast<void>(send(failure_answer<b::CacheInfor, b::kQueryCacheInfor | b::kAckBit>()));
            return;
        // Creating and copying a configuration point answer through not_done, matching the body
        // code 1 sent when these requests fail while the services run.
        case b::kCreateConfigInfor:
            not_available(p, kDiskless);
            static_cast<void>(send(not_done<b::kCreateConfigInfor | b::kAckBit>()));
            return;
        case b::kCopyConfigNodeInfor:
            not_available(p, kDiskless);
            static_cast<void>(send(not_done<b::kCopyConfigNodeInfor | b::kAckBit>()));
            return;
        // The answer has no body, so the default word 4 = 1 is all that marks the failure.
        case b::kModifyCurrentSnapshotIDInfor:
            not_available(p, kDiskless);
            static_cast<void>(
                send(failure_answer<b::NoBody, b::kModifyCurrentSnapshotIDInfor | b::kAckBit>()));
            return;
        default:
            // No answer is promised (changes and deletes of configuration points, disk lists,
            // image import).
            not_available(p, kDiskless);
            return;
    }
}

}  // namespace cybs::bv
