// The console's requests about the café's servers and this server's drives: answered from the
// server list and the disk manager.
#include "base/net_util.h"
#include "bs/BarServerConsole.h"
#include "bv/BvClient.h"
#include "diskmgr/BarServerDiskInfo.h"
#include "services/BsClientMgrService.h"

namespace cybs::bv {

namespace b = pkt::bsbv;

namespace {
// A changed record goes on to that server when it is logged in on the server-to-server link.
void notify_server(uint32_t ip) {
    // With no link service this does nothing, and the change already made to the server list
    // stands.
    if (auto* link = cybs::bs::BsClientMgrService::get()) link->notify_local_server_info(ip);
}
}  // namespace

// The result says whether the command is one of the five handled here, not whether it succeeded: a
// packet that fails its cast still returns true, and false leaves the command to the caller.
bool BvClient::on_packet_servers(const PacketPtr& p) {
    // The wrapper lives for one packet, but it works on the shared server list.
    cybs::bs::BarServerConsole servers(cybs::bs::BarServerList::instance());
    switch (p->cmd_id) {
        case b::kBarServerDiskInfo: {
            b::Packet<b::BarServerDiskInfoAck, b::kBarServerDiskInfo | b::kAckBit> ack;
            // Assigning through the base type fills only the body and leaves the rest of the
            // packet object as constructed.
            static_cast<b::BarServerDiskInfoAck&>(ack) =
                cybs::bs::make_bar_server_disk_info_ack(cybs::bs::DiskMgr::instance());
            static_cast<void>(send(ack));
            return true;
        }
        case b::kQueryDisklessServerInfo: {
            b::Packet<b::DisklessServerInfo, b::kQueryDisklessServerInfo | b::kAckBit> ack;
            static_cast<b::DisklessServerInfo&>(ack) = servers.diskless_server_info();
            static_cast<void>(send(ack));
            return true;
        }
        case b::kDisklessServerInfoItem: {
            auto req = pkt::codec::packet_cast<b::Packet<b::DisklessServerInfoItem, b::kDisklessServerInfoItem>>(p);
            if (req) {
                servers.diskless_server_info_item(*req);
                uint32_t ip = 0;
                // The address is text in this request and numeric in the two below. If it does not
                // parse, no server is notified, although the item has already been handed to the
                // list.
                if (base::parse_ipv4(req->server_ip, &ip)) notify_server(ip);
            }
            return true;
        }
        case b::kModifyDisklessServerState: {
            auto req =
                pkt::codec::packet_cast<b::Packet<b::ModifyDisklessServerState, b::kModifyDisklessServerState>>(p);
            if (req) {
                // The change has to come before the notification, which carries only an address
                // and not the new record.
                servers.modify_diskless_server_state(*req);
                notify_server(req->server_ip);
            }
            return true;
        }
        case b::kModifyServerApplicationState: {
            auto req = pkt::codec::packet_cast<
                b::Packet<b::ModifyServerApplicationState, b::kModifyServerApplicationState>>(p);
            if (req) {
                servers.modify_server_application_state(*req);
                notify_server(req->server_ip);
            }
            return true;
        }
        default: return false;
    }
}

}  // namespace cybs::bv
