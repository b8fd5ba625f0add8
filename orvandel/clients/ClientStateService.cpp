/*
 * Keeps the stored client records in step with what clients and disk images do, and passes the
 * result on. Reports of a client going online or offline and changes of its admin state are
 * written to the registry by reading a record, altering it and saving it back under the registry's
 * lock. Two further paths move the clients' disk slots to other image nodes, either after an admin
 * session is kept or when the slots are matched against the local images. Status and admin changes
 * end by sending the whole client list to the consoles and notifying the other servers; the
 * online, offline and node refresh paths only save.
 */
#include "services/ClientStateService.h"

#include "base/net_util.h"
#include "clients/client_manager.h"
#include "clients/client_wire_records.h"
#include "services/BsClientMgrService.h"
#include "services/BvClientMgrService.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace cs {

namespace {

uint32_t now_s() { return static_cast<uint32_t>(ustd::Clock::wall_ms() / 1000); }

}  // namespace

ClientStateService::ClientStateService(ClientManager& registry, DisklessServerView& images)
    : registry_(registry), images_(images) {}

void ClientStateService::notify_client_online(const std::vector<OnlineClient>& list) {
    // Held from the look-up to the save: a console's change of the client in between would
    // otherwise be overwritten by the older copy.
    std::lock_guard<std::recursive_mutex> lock(registry_.lock());
    // A client whose address is not in the registry is skipped, and the rest of the list is still
    // handled.
    for (const OnlineClient& c : list) {
        ClientInfo record;
        if (!registry_.find_client_infor_by_ip(c.client_ip, record)) continue;
        // The upper 16 bits of a disk id are the image id: 0x01F40003 >> 16 is 0x01F4, which is
        // 500.
        const uint32_t image_id = c.disk_id >> 16;
        // System and game images write different fields, so the two reports for one client can
        // arrive in either order without undoing each other. An image id above 122 but below
        // kFirstSystemImageId matches neither branch and changes nothing.
        if (image_id >= kFirstSystemImageId) {
            record.client_type = c.admin;
            record.client_startup_system_id = c.disk_id;
            record.client_server_id = c.server_ip;
            record.machine_online_time = now_s();
            registry_.save_client_infor(record);
            USTD_LOG(ustd::log::kInfo, "system_server_ip:%s", base::format_ipv4(c.server_ip).c_str());
        } else if (image_id <= 122) {
            record.game_server_ip = c.server_ip;
            registry_.save_client_infor(record);
            USTD_LOG(ustd::log::kInfo, "game_server_ip:%s", base::format_ipv4(c.server_ip).c_str());
        }
    }
}

void ClientStateService::notify_client_offline(uint32_t client_ip, uint32_t disk_id) {
    if ((disk_id >> 16) < kFirstSystemImageId) return;
    std::lock_guard<std::recursive_mutex> lock(registry_.lock());
    ClientInfo record;
    if (!registry_.find_client_infor_by_ip(client_ip, record)) return;
    // Only the disk the client is recorded as started from counts. If it has meanwhile started
    // from another disk, a late offline report for the old one must not touch the newer record.
    if (record.client_startup_system_id != disk_id) return;
    // This is the same field that notify_client_online stamps, so from here on it holds the time
    // of going offline.
    record.machine_online_time = now_s();
    registry_.save_client_infor(record);
}

void ClientStateService::notify_client_client_online_status(uint32_t client_ip, uint32_t status) {
    // Caused by an agent's log-in or close: within its address's log budget.
    const std::string ip = base::format_ipv4(client_ip);
    USTD_LOG_PEER(ip.c_str(), ustd::log::kInfo, "notify client status,ip:%s,status:%u.", ip.c_str(), status);
    {
        // The inner scope gives up this lock before the broadcast, which reads the whole registry
        // and sends to other parties. An unknown address returns from inside it, so nothing is
        // broadcast.
        std::lock_guard<std::recursive_mutex> lock(registry_.lock());
        ClientInfo record;
        if (!registry_.find_client_infor_by_ip(client_ip, record)) return;
        record.online_status = status;
        registry_.save_client_infor(record);
    }
    notify_client_infor_changed();
}

void ClientStateService::notify_client_set_admin(uint32_t client_ip, uint32_t node_id) {
    USTD_LOG(ustd::log::kInfo, "notify client set admin client ip:%s,snapshot id:%u.",
             base::format_ipv4(client_ip).c_str(), node_id);
    registry_.set_client_type(client_ip, 1);
    notify_client_infor_changed();
}

void ClientStateService::notify_client_cancel_admin(uint32_t client_ip, bool keep, uint32_t father_node_id,
                                                    uint32_t child_node_id) {
    USTD_LOG(ustd::log::kInfo, "notify client cancel admin.");
    registry_.set_client_type(client_ip, 0);
    // Without keep only the client type changes. With keep, the child node takes the place of the
    // father node in the clients' disk slots.
    if (keep) {
        ClientInfo record;
        if (!registry_.find_client_infor_by_ip(client_ip, record)) return;
        // The image is taken from the client's first disk slot, but the change is not limited to
        // this client: others using the same image at the father node move too.
        set_client_start_system(record.disks[0].image_id, father_node_id, child_node_id);
    }
    notify_client_infor_changed();
}

// Moves clients of one image from the father node to the child node. Both the father id and each
// slot's id are looked up first and the records found are compared, so ids that lead to the same
// node count as equal. If the father cannot be found, no client is changed.
void ClientStateService::set_client_start_system(uint32_t image_id, uint32_t father_node_id, uint32_t child_node_id) {
    USTD_LOG(ustd::log::kInfo, "set_client_start_system disk id:%u,father snapshot id:%u,child snapshot id:%u.",
             image_id, father_node_id, child_node_id);
    cspublic::NodeRecord father;
    if (!images_.find_config_node(image_id, father_node_id, father)) {
        USTD_LOG(ustd::log::kError, "get_config_node_by_snapshot_id failed snapshot id:%u.", father_node_id);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(registry_.lock());
    std::vector<ClientInfo> clients;
    registry_.get_all_client_infor(clients);
    for (ClientInfo& record : clients) {
        for (DiskSlot& slot : record.disks) {
            if (slot.image_id != image_id) continue;
            cspublic::NodeRecord head;
            if (!images_.find_config_node(image_id, slot.node_id, head)) {
                USTD_LOG(ustd::log::kError, "get_config_node_by_snapshot_id failed snapshot id:%u.", father_node_id);
                // A slot whose node cannot be found is left as it is, and the client's remaining
                // slots are still examined.
                continue;
            }
            if (head.node_id == father.node_id) {
                slot.node_id = child_node_id;
                registry_.save_client_infor(record);
                // At most one slot per client is moved, and the record is saved once.
                break;
            }
        }
    }
}

// Sets each slot of a locally held image to the value4 of a group's head. If a group's nodes
// include 10, 11 and 12 and its head has value4 11, a slot at 12 becomes 11. Slots of images that
// are not in the local map stay unchanged.
void ClientStateService::refresh_client_nodes() {
    cspublic::DiskMap images;
    uint32_t address = 0;
    images_.get_local_disk_map(images, address);
    std::lock_guard<std::recursive_mutex> lock(registry_.lock());
    std::vector<ClientInfo> clients;
    registry_.get_all_client_infor(clients);
    for (ClientInfo& record : clients) {
        bool changed = false;
        for (const auto& [image_id, image] : images) {
            for (DiskSlot& slot : record.disks) {
                if (slot.image_id != image_id) continue;
                const cspublic::NodeRecord* found = nullptr;
                // The search runs through all groups, so if a node were in several, the last one
                // visited would decide. The pointer stays valid because the images map outlives
                // the loop.
                for (const auto& [key, group] : image->groups) {
                    if (group.nodes.count(slot.node_id) != 0) found = &group.head;
                }
                uint32_t node = 0;
                if (found != nullptr) {
                    node = found->value4;
                } else {
                    // A node found in no group falls back to the image's first group, or to 0 when
                    // that group does not exist either.
                    auto first = image->groups.find(image->first_node_id);
                    node = first == image->groups.end() ? 0 : first->second.head.value4;
                }
                if (slot.node_id != node) {
                    slot.node_id = node;
                    changed = true;
                }
            }
        }
        // Saving once after all images avoids repeated writes for a client with several changed
        // slots, and none is made when nothing moved.
        if (changed) registry_.save_client_infor(record);
    }
}

void ClientStateService::notify_client_infor_changed() {
    std::vector<ClientInfo> clients;
    registry_.get_all_client_infor(clients);
    // The list uses the id of an answer to a client list query, so consoles receive this push in
    // the same form as a reply.
    pkt::bsbv::Packet<pkt::bsbv::ClientInforList, pkt::bsbv::kQueryClientInfor | pkt::bsbv::kAckBit> list;
    static_cast<pkt::bsbv::ClientInforList&>(list) = to_console_list(clients);
    // Consoles and servers are independent: if one service is absent the other is still told. The
    // servers' call gets no list from here.
    if (auto* consoles = cybs::bv::BvClientMgrService::get()) consoles->send_packet_to_all(list);
    if (auto* servers = cybs::bs::BsClientMgrService::get()) servers->notify_all_client_info();
}

}  // namespace cs
