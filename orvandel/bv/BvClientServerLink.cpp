// The console's requests that concern the other servers of the café: passed to the
// server-to-server listener, which sends them on to the logged-in server they name (or to every
// server) and answers from what the servers reported.
#include <map>
#include <vector>

#include "base/net_util.h"
#include "bv/BvClient.h"
#include "services/BsClientMgrService.h"
#include "services/PkgMoveService.h"
#include "ustd/log.h"

namespace cybs::bv {

namespace b = pkt::bsbv;

void BvClient::on_packet_server_link(const PacketPtr& p) {
    // This has to come before the link check: a local move or cancel needs the package mover and
    // not the link, so it must still work when the link service is absent.
    if (on_packet_local_move(p)) return;
    cybs::bs::BsClientMgrService* link = cybs::bs::BsClientMgrService::get();
    // Without the listener none of the commands below can be served, so the request is reported as
    // not available and the switch is not reached.
    if (link == nullptr) {
        not_available(p, "server-to-server link");
        return;
    }
    using pkt::codec::packet_cast;
    switch (p->cmd_id) {
        // The map yields the servers in ascending numeric order of their address, one row for
        // each. When nothing has been reported the console still gets an answer, with no rows.
        case b::kQueryDiskTypeInfo: {
            std::map<uint32_t, std::vector<uint32_t>> all;
            link->get_all_disk_type_info(all);
            b::Packet<b::QueryDiskTypeInfoAck, b::kQueryDiskTypeInfo | b::kAckBit> ack;
            for (const auto& [ip, types] : all) ack.items.push_back(b::DiskTypeItem{ip, types, std::string()});
            static_cast<void>(send(ack));
            break;
        }
        case b::kUpdateDiskTypeInfo:
            // A packet that does not cast to the expected type is dropped without an answer; the
            // same holds for the cases below.
            if (auto req = packet_cast<b::Packet<b::UpdateDiskTypeInfo, b::kUpdateDiskTypeInfo>>(p)) {
                link->send_update_disk_type_info(*req);
            }
            break;
        case b::kUpdatePkgSyncOptionInfo:
            if (auto req = packet_cast<b::Packet<b::UpdatePkgSyncOptionInfo, b::kUpdatePkgSyncOptionInfo>>(p)) {
                // The address in the request picks the one server that receives it. A false result
                // means it was not passed on, and in this case that is only logged.
                if (!link->forward_bv_request(req->server_ip, *req)) not_logged_in(p, req->server_ip);
            }
            break;
        case b::kSyncPkgInfo:
            if (auto req = packet_cast<b::Packet<b::SyncPkgInfo, b::kSyncPkgInfo>>(p)) {
                // Just the address is handed over; the listener gets no other part of the request.
                if (!link->notify_sync_pkg_info_to_bv(req->server_ip)) not_logged_in(p, req->server_ip);
            }
            break;
        case b::kUpdatePkgDownAttributeInfo:
            if (auto req = packet_cast<b::Packet<b::UpdatePkgDownAttributeInfo, b::kUpdatePkgDownAttributeInfo>>(p)) {
                // Meant for all servers, so there is no single target whose absence would have to
                // be handled here.
                link->notify_all_pkg_down_attribute_info(*req);
            }
            break;
        case b::kSwitchMainServerInfo:
            if (auto req = packet_cast<b::Packet<b::SwitchMainServerInfo, b::kSwitchMainServerInfo>>(p)) {
                // A refused switch (a server outside the list) is logged by the listener.
                static_cast<void>(link->notify_all_switch_main_server(*req));
            }
            break;
        case b::kResetCacheDataInfo:
            if (auto req = packet_cast<b::Packet<b::ResetCacheDataInfo, b::kResetCacheDataInfo>>(p)) {
                link->notify_all_reset_cache_data(*req);
            }
            break;
        case b::kPkgMoveInfo:
            if (auto req = packet_cast<b::Packet<b::PkgMoveInfo, b::kPkgMoveInfo>>(p)) {
                // Unlike the other forwarded requests, a failed move is also answered, item by
                // item, because no other server will report on it.
                if (!link->forward_bv_request(req->server_ip, *req)) {
                    not_logged_in(p, req->server_ip);
                    move_not_passed_on(*req);
                }
            }
            break;
        case b::kPkgMoveCancel:
            if (auto req = packet_cast<b::Packet<b::PkgMoveCancel, b::kPkgMoveCancel>>(p)) {
                if (!link->forward_bv_request(req->server_ip, *req)) not_logged_in(p, req->server_ip);
            }
            break;
        default: break;
    }
}

// Writes a log line only. A caller that owes the console an answer has to send it itself, as the
// move case does with move_not_passed_on.
void BvClient::not_logged_in(const PacketPtr& p, uint32_t server_ip) {
    USTD_LOG(ustd::log::kInfo,
             "[ID=0x%08x] request 0x%08x names server %s, which is not logged in or whose link closed: not passed on",
             link_, p->cmd_id, base::format_ipv4(server_ip).c_str());
}

// Stands in for the reports of a server that never got the request: one failed row per package,
// then the end packet. Three items give three rows and an end with failed = 3; an empty request
// gives just the end, with failed = 0.
void BvClient::move_not_passed_on(const b::PkgMoveInfo& request) {
    for (const b::PkgMoveItem& item : request.items) {
        b::Packet<b::PkgMoveInfoAck, b::kPkgMoveInfo | b::kAckBit> row;
        row.pkg_id = item.pkg_id;
        row.remote = request.remote;
        row.server_ip = request.server_ip;
        // Kind 0 is worded as a failed move, any other kind as a failed copy.
        row.error = item.kind == 0 ? "移动失败：服务器未连接" : "复制失败：服务器未连接";
        // Leaving here also skips the end packet, which could not be delivered either.
        if (!send(row)) return;  // this console's own link is gone too
    }
    b::Packet<b::PkgMoveOptionEnd, b::kPkgMoveOptionEnd> end;
    end.failed = static_cast<uint32_t>(request.items.size());
    end.remote = request.remote;
    end.server_ip = request.server_ip;
    static_cast<void>(send(end));
}

// A move or its cancel that names no other server (remote 0) is this server's own: its package
// mover runs it and reports through this server's own server-to-server client.
bool BvClient::on_packet_local_move(const PacketPtr& p) {
    using pkt::codec::packet_cast;
    // A missing mover matters only once the request proves to be local, so the null check waits
    // until after the cast and the remote test.
    auto* mover = cybs::pkgmovemgr::PkgMoveService::get();
    // True means the request was dealt with, even if only by saying that the mover is missing.
    // Otherwise the caller would go on and also offer the local move to the link.
    if (auto req = packet_cast<b::Packet<b::PkgMoveInfo, b::kPkgMoveInfo>>(p); req && req->remote == 0) {
        if (mover == nullptr) {
            not_available(p, "package mover");
            return true;
        }
        std::vector<cybs::pkgmovemgr::PkgMoveService::Entry> entries;
        entries.reserve(req->items.size());
        // Entries keep the order of the request and copy what they need from it.
        for (const b::PkgMoveItem& i : req->items) entries.push_back({i.pkg_id, i.kind, i.folder});
        mover->build_move_list(entries);
        return true;
    }
    if (auto req = packet_cast<b::Packet<b::PkgMoveCancel, b::kPkgMoveCancel>>(p); req && req->remote == 0) {
        if (mover == nullptr) {
            not_available(p, "package mover");
        } else {
            // The call takes no package id, so the cancel is not limited to particular items of
            // the request.
            mover->stop_move();
        }
        return true;
    }
    // Reached by other commands and by moves or cancels with a nonzero remote, which the caller
    // then handles in its switch.
    return false;
}

}  // namespace cybs::bv
