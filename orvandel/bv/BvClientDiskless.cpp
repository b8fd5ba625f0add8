// The diskless requests of a console session. The driver store answers its device list and
// reloads its indexes. The disk servers are reached through the
// diskless services, which this server build does not run: every request that promises an
// answer gets its immediate failure answer (head word 4 = 1 and the empty or zero body), so a
// console never waits for a reply that cannot come. Deletes of an image or a restore point a
// registered client uses are refused as "in use" from the registry.
#include "bv/BvClient.h"
#include "bv/BvClientMgr.h"
#include "cs/DisklessServerView.h"
#include "cs/client/client_manager.h"
#include "cs/client/pnp/PNPManager.h"
#include "ustd/log.h"

namespace cybs::bv {

namespace b = pkt::bsbv;

namespace {

// The fourth shared result text: a merge is refused while the image is being synchronised.
constexpr const char* kResultText4 = "同步中，不容许进行此操作";

template <class Body, uint32_t Id>
b::Packet<Body, Id> failure_answer(uint32_t word4 = 1) {
    b::Packet<Body, Id> answer;
    answer.word4 = word4;
    return answer;
}

}  // namespace

void BvClient::on_packet_diskless(const PacketPtr& p) {
    constexpr const char* kDiskless = "diskless services";
    switch (p->cmd_id) {
        case b::kQueryDiskInfors:
            // Answered by the push of the image list to every console.
            if (auto* disk_servers = cs::DisklessServerView::get()) {
                disk_servers->notify_all_disk_infors();
            } else {
                not_available(p, kDiskless);
            }
            return;
        case b::kSetClientAdminInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::SetClientAdminInfor, b::kSetClientAdminInfor>>(p);
            if (!req) return;
            ClientManager::ClientInfo client;
            if (!ClientManager::instance()->find_client_infor_by_ip(req->client_ip, client)) {
                USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] super-user mode refused: client %u.%u.%u.%u is not registered",
                         link_, req->client_ip >> 24, (req->client_ip >> 16) & 0xFF, (req->client_ip >> 8) & 0xFF,
                         req->client_ip & 0xFF);
            } else {
                not_available(p, kDiskless);
            }
            send(failure_answer<b::AckErrorCode, b::kSetClientAdminInfor | b::kAckBit>());
            return;
        }
        case b::kCancelClientAdminInfor:
            not_available(p, kDiskless);
            send(failure_answer<b::AckErrorCode, b::kCancelClientAdminInfor | b::kAckBit>());
            return;
        case b::kImageBaseInfor:
            not_available(p, kDiskless);
            send(failure_answer<b::ImageBaseInforAck, b::kImageBaseInfor | b::kAckBit>());
            return;
        case b::kDeleteDiskInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::DeleteDiskInfor, b::kDeleteDiskInfor>>(p);
            if (!req) return;
            if (ClientManager::instance()->is_image_used(req->disk_id)) {
                USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] delete of image %u refused: a client uses it", link_,
                         req->disk_id);
            } else {
                not_available(p, kDiskless);
            }
            send(failure_answer<b::AckErrorCode, b::kDeleteDiskInfor | b::kAckBit>());
            return;
        }
        case b::kDeleteSnapshotInfor: {
            auto req = pkt::codec::packet_cast<b::Packet<b::DeleteSnapshotInfor, b::kDeleteSnapshotInfor>>(p);
            if (!req) return;
            if (ClientManager::instance()->is_node_used(req->disk_id, req->snapshot_id)) {
                USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] delete of restore point %u of image %u refused: a client uses it",
                         link_, req->snapshot_id, req->disk_id);
            } else {
                not_available(p, kDiskless);
            }
            send(failure_answer<b::AckErrorCode, b::kDeleteSnapshotInfor | b::kAckBit>());
            return;
        }
        // Changes that were not passed on are not answered as a success.
        case b::kModifyDiskInfor:
            not_available(p, kDiskless);
            send(failure_answer<b::AckErrorCode, b::kModifyDiskInfor | b::kAckBit>());
            return;
        case b::kModifySnapshotInfor:
            not_available(p, kDiskless);
            send(failure_answer<b::AckErrorCode, b::kModifySnapshotInfor | b::kAckBit>());
            return;
        case b::kDiskInfo:
            not_available(p, kDiskless);
            send(failure_answer<b::DiskInfoAck, b::kDiskInfo | b::kAckBit>());
            return;
        case b::kMergeSnapshotInfor:
        case b::kMergeConfigNodeInfor: {
            not_available(p, kDiskless);
            b::Packet<b::AckErrorCode, b::kMergeSnapshotInfor | b::kAckBit> snapshot;
            b::Packet<b::AckErrorCode, b::kMergeConfigNodeInfor | b::kAckBit> node;
            b::AckErrorCode& body = p->cmd_id == b::kMergeSnapshotInfor ? static_cast<b::AckErrorCode&>(snapshot)
                                                                        : static_cast<b::AckErrorCode&>(node);
            body.code = 4;
            body.text = kResultText4;
            if (p->cmd_id == b::kMergeSnapshotInfor) {
                send(snapshot);
            } else {
                send(node);
            }
            return;
        }
        case b::kCancelMountDiskInfor:
            not_available(p, kDiskless);
            send(failure_answer<b::AckErrorCode, b::kCancelMountDiskInfor | b::kAckBit>());
            return;
        case b::kMountDiskInfor:
            not_available(p, kDiskless);
            send(failure_answer<b::MountDiskInforAck, b::kMountDiskInfor | b::kAckBit>());
            return;
        case b::kQueryHardwareMonitorInfor:
            not_available(p, kDiskless);
            send(failure_answer<b::HardwareMonitorInfor, b::kQueryHardwareMonitorInfor | b::kAckBit>());
            return;
        case b::kQueryNetCardInfor:
            not_available(p, kDiskless);
            send(failure_answer<b::NetCardInfor, b::kQueryNetCardInfor | b::kAckBit>());
            return;
        case b::kQueryCacheInfor:
            not_available(p, kDiskless);
            send(failure_answer<b::CacheInfor, b::kQueryCacheInfor | b::kAckBit>());
            return;
        case b::kModifyCurrentSnapshotIDInfor:
            not_available(p, kDiskless);
            send(failure_answer<b::NoBody, b::kModifyCurrentSnapshotIDInfor | b::kAckBit>());
            return;
        case b::kQueryClientPnpInfo: {
            // The local driver store's devices.
            b::Packet<b::NotifyClientPnpInfo, b::kQueryClientPnpInfo | b::kAckBit> answer;
            pnp::PNPManager::instance().CollectLocalDevices(answer.items);
            send(answer);
            return;
        }
        case b::kReloadNetCardDriver:
            pnp::PNPManager::instance().ReloadPNPInformation();
            return;
        default:
            // No answer is promised (configuration nodes, disk lists, image import).
            not_available(p, kDiskless);
            return;
    }
}

}  // namespace cybs::bv
