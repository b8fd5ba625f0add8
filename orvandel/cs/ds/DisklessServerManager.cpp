/*
 * Runs the control server's side of the disk-server links: admits log-ins, keeps each server's
 * latest image list, and passes reports on to the sync planner, the client service and the
 * consoles. Packets enter through on_packet, which handles nothing but a log-in until the link is
 * in the link table. Links and servers share one lock; the image lists have their own. A log-in
 * triggers an image list request, and the type in the answer decides whether the list becomes the
 * sync master or is compared with it. Two timers keep asking the servers for state.
 */
#include "cs/ds/DisklessServerManager.h"

#include <cstring>

#include "base/net_util.h"
#include "bs/BarServerList.h"
#include "bs/PeerAllowList.h"
#include "common/peer_log.h"
#include "config/exe_location.h"
#include "clients/client_info.h"
#include "cs/ds/DiskInforConvert.h"
#include "kit/TaskThreadPool.h"
#include "kit/WaitAckTaskManager.h"
#include "services/BvClientMgrService.h"
#include "services/ClientStateService.h"
#include "services/LsvservertcpmgrService.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace businiess::ctr2dls {

namespace d = pkt::ctr2dls;
namespace b = pkt::bsbv;
using Net = net::ctr2dls::ControlDisklessNet;

namespace {

// The comparison is strict: a card reporting 100000000 raises the alarm, one reporting exactly
// 1000000000 does not.
constexpr uint32_t kSlowCardSpeed = 1000000000;
constexpr uint32_t kAlarmSlowCard = 1;

// The handlers test the result and drop the packet silently when it is null.
template <class P>
std::shared_ptr<P> cast(DisklessServerManager::PacketPtr& packet) {
    return pkt::codec::packet_cast<P>(packet);
}

// Returns 0 when the link has no readable remote address or it is not IPv4; login_address_allowed
// refuses a peer of 0, so such a link cannot log in.
uint32_t peer_address(uint32_t link) {
    std::string ip;
    uint16_t port = 0;
    uint32_t address = 0;
    if (!ustd::net::asio::tcp_get_remote_address(link, ip, port) || !base::parse_ipv4(ip, &address)) return 0;
    return address;
}

// Without a console service the packet is dropped, not queued; the periodic polls bring fresh
// state later.
void send_to_consoles(const b::PacketHead& packet) {
    if (auto* consoles = cybs::bv::BvClientMgrService::get()) consoles->send_packet_to_all(packet);
}

}  // namespace

DisklessServerManager& DisklessServerManager::instance() {
    static DisklessServerManager* manager =
        new DisklessServerManager(TaskThreadPool::instance(), WaitAckTaskManager::instance(), Net::instance(),
                                  cybs::bs::BarServerList::instance(), cybs::config::exe_dir());
    // A second static runs the set-up exactly once, even when several threads make the first call
    // together, and before any of them gets the reference. The lambda holds its own handle on the
    // peer list.
    static const bool admitted = [] {
        manager->set_admitted_peer(
            [peers = cybs::bs::PeerAllowList::server_peers()](uint32_t ip) { return peers->in_allow_setting(ip); });
        return true;
    }();
    (void)admitted;
    return *manager;
}

// Only wires the parts together; packets and timers start with init. The sync planner gets two
// callbacks so that it needs no knowledge of links: one copies a bare request body into a packet
// with the right command id and sends it, the other asks whether a destination is logged in at
// that moment.
DisklessServerManager::DisklessServerManager(TaskThreadPool& pool, WaitAckTaskManager& waits, Net& net,
                                             cybs::bs::BarServerList& servers, std::string program_dir)
    : pool_(pool),
      net_(net),
      servers_(servers),
      program_dir_(std::move(program_dir)),
      waits_(waits),
      sync_([](uint32_t link, const d::QueryDsDiskSyncInfors& body) {
                d::Packet<d::QueryDsDiskSyncInfors, d::kQueryDsDiskSyncInfors> packet;
                static_cast<d::QueryDsDiskSyncInfors&>(packet) = body;
                return Net::send_packet(link, packet);
            },
            [this](uint32_t address) { return is_logged_in_address(address); }) {}

// The timers go first because their callbacks use this object. Each global view is withdrawn only
// while it still points here, so a manager registered later keeps its place.
DisklessServerManager::~DisklessServerManager() {
    stop();
    if (cs::DisklessServerView::get() == this) cs::DisklessServerView::set(nullptr);
    if (cs::DisklessConsoleOperations::get() == this) cs::DisklessConsoleOperations::set(nullptr);
}

// Until this has run no packet reaches the manager and the global views do not point to it. The
// handlers and timers capture this, so the object must outlive their use.
bool DisklessServerManager::init() {
    net_.set_packet_handler([this](uint32_t link, PacketPtr& packet) { on_packet(link, packet); });
    net_.set_closed_handler([this](uint32_t link) { on_diskless_server_closed(link); });
    admin_timer_id_ = pool_.add_timer(kAdminCheckMs, [this](unsigned int) { on_admin_check_timer(); });
    poll_timer_id_ = pool_.add_timer(kPollMs, [this](unsigned int) { on_state_poll_timer(); });
    cs::DisklessServerView::set(this);
    cs::DisklessConsoleOperations::set(this);
    if (!names_.Initial(program_dir_)) {
        // The names only decorate the boot menus: the disk servers are served without them. The
        // font's own line said why.
        USTD_LOG(ustd::log::kInfo, "disk name parse init failed: boot menus show no disk names.");
    }
    return true;
}

// Clearing the ids makes a second call harmless, which matters because the destructor calls this
// again after an explicit stop.
void DisklessServerManager::stop() {
    if (admin_timer_id_ != 0) pool_.kill_timer(admin_timer_id_);
    if (poll_timer_id_ != 0) pool_.kill_timer(poll_timer_id_);
    admin_timer_id_ = 0;
    poll_timer_id_ = 0;
}

// ---- look-ups ----

uint32_t DisklessServerManager::local_address() {
    // 0 means that there is no local record. A log-in naming address 0 is refused, so the value
    // does not match a server that logged in over its link.
    cybs::bs::BarServerInfo local;
    return servers_.get_local_server_info(local) ? local.ip : 0;
}

// On false both outputs keep their old values, so a caller that reads them afterwards has to set
// them first.
bool DisklessServerManager::get_local_diskless_server(uint32_t& address, uint32_t& link) {
    const uint32_t local = local_address();
    return servers_by_link_.with_lock([&](const auto&, const ServerTable& servers) {
        auto it = servers.find(local);
        if (it == servers.end()) return false;
        address = it->second.address;
        link = it->second.link;
        return true;
    });
}

// The lock covers the look-up alone. A stored map is const and a new answer replaces the pointer,
// not the contents, so the caller can go on reading its map after the lock is released.
cspublic::DiskMapPtr DisklessServerManager::disk_map_of(uint32_t address) {
    std::lock_guard<std::recursive_mutex> lock(image_mutex_);
    auto it = image_table_.find(address);
    return it == image_table_.end() ? nullptr : it->second;
}

// An address of 0 with an empty map means that the local server is not logged in; a non-zero
// address with an empty map can mean that its list has not arrived yet. The outer map is copied,
// so the caller may change it without touching the table.
void DisklessServerManager::get_local_disk_map(cspublic::DiskMap& out, uint32_t& address) {
    out.clear();
    address = 0;
    uint32_t link = 0;
    if (!get_local_diskless_server(address, link)) return;
    if (auto map = disk_map_of(address)) out = *map;
}

bool DisklessServerManager::find_config_node(uint32_t image_id, uint32_t node_id, cspublic::NodeRecord& out) {
    cspublic::DiskMap map;
    uint32_t address = 0;
    get_local_disk_map(map, address);
    return cspublic::find_group_head(map, image_id, node_id, out);
}

// The name is looked up under the group's head node, not the node asked for: if node 7 belongs to
// the group headed by node 5, image 3 uses id 3 * 65536 + 5. False means that the node was not
// found in the local images or that its name has no bitmap.
bool DisklessServerManager::get_disk_name_bitmap(uint32_t image_id, uint32_t node_id, std::vector<uint8_t>& out) {
    cspublic::NodeRecord head;
    if (!find_config_node(image_id, node_id, head)) return false;
    uint8_t buffer[cs::DiskInfoMap::kMaxDotLength] = {};
    uint16_t length = 0;
    if (!names_.GetDotChartData(cs::make_disk_id(image_id, head.node_id), buffer, &length)) return false;
    out.assign(buffer, buffer + length);
    return true;
}

// Searches every group because the caller does not know the group's key. A node that is present
// but in another state does not count, and neither does any node of an image flagged as not
// offered.
bool DisklessServerManager::has_complete_node(uint32_t server_ip, uint32_t image_id, uint32_t node_id) {
    auto map = disk_map_of(server_ip);
    if (!map) return false;
    auto image = map->find(image_id);
    if (image == map->end() || image->second->flag == cspublic::DiskInfor::kFlagNotOffered) return false;
    for (const auto& [key, group] : image->second->groups) {
        auto node = group.nodes.find(node_id);
        if (node != group.nodes.end() && node->second.state == cspublic::NodeRecord::kStateComplete) return true;
    }
    return false;
}

// Fills in four fields per image and leaves the others, groups included, at their defaults;
// get_local_disk_infor gives the full record. False leaves the list empty, both without a local
// server and before its first image list.
bool DisklessServerManager::get_local_disk_list(std::vector<cspublic::DiskInfor>& out, uint32_t& address) {
    out.clear();
    uint32_t link = 0;
    if (!get_local_diskless_server(address, link)) return false;
    auto map = disk_map_of(address);
    if (!map) return false;
    for (const auto& [id, image] : *map) {
        cspublic::DiskInfor record;
        record.image_id = image->image_id;
        record.flag = image->flag;
        record.number = image->number;
        record.name = image->name;
        out.push_back(std::move(record));
    }
    return true;
}

bool DisklessServerManager::get_local_disk_infor(uint32_t image_id, cspublic::DiskInfor& out) {
    cspublic::DiskMap map;
    uint32_t address = 0;
    get_local_disk_map(map, address);
    auto it = map.find(image_id);
    if (it == map.end()) return false;
    out = *it->second;
    return true;
}

std::vector<uint32_t> DisklessServerManager::server_addresses() {
    std::vector<uint32_t> out;
    for (const Server& s : servers_copy()) out.push_back(s.address);
    return out;
}

// Callers send to the servers from this copy, so the table lock is not held during network calls.
// A server in it may have closed its link by the time it is used.
std::vector<DisklessServerManager::Server> DisklessServerManager::servers_copy() {
    return servers_by_link_.with_lock([](const auto&, const ServerTable& servers) {
        std::vector<Server> out;
        for (const auto& [address, server] : servers) out.push_back(server);
        return out;
    });
}

bool DisklessServerManager::is_logged_in_link(uint32_t link) { return servers_by_link_.contains(link); }

bool DisklessServerManager::is_logged_in_address(uint32_t address) {
    return servers_by_link_.with_lock(
        [address](const auto&, const ServerTable& servers) { return servers.count(address) != 0; });
}

// ---- sending ----

void DisklessServerManager::send_image_list_request(uint32_t link, uint32_t type) {
    // The type travels in word5 and is read back from word5 of the answer, so no record of open
    // requests is kept here.
    d::Packet<d::NoBody, d::kGetImageInfor> request;
    request.word5 = type;
    static_cast<void>(Net::send_packet(link, request));
}

// The fold sends one kind of request to every server before it starts the next kind. With servers
// A and B and two ids the order is first to A, first to B, second to A, second to B. All kinds use
// the same copy of the server list.
template <uint32_t... Ids>
void DisklessServerManager::poll_all() {
    const std::vector<Server> servers = servers_copy();
    // A poll that did not leave is asked again at the next period.
    auto poll = [&servers](bool (*send)(uint32_t)) {
        for (const Server& s : servers) static_cast<void>(send(s.link));
    };
    (poll(&DisklessServerManager::send_request<Ids>), ...);
}

// The address passed in is the one to leave out: the master's own list is already known and has
// nothing to be compared with.
void DisklessServerManager::query_remote_img_infor(uint32_t address) {
    for (const Server& s : servers_copy()) {
        if (s.address != address) send_image_list_request(s.link, kListCompare);
    }
}

void DisklessServerManager::notify_all_disk_infors() {
    cspublic::DiskMap map;
    uint32_t address = 0;
    // Without a local server the map is empty and the address 0, and that is sent too, which is
    // how the consoles learn that the images are gone.
    get_local_disk_map(map, address);
    {
        // Remembers what the consoles were last given; the image list handler compares new lists
        // with it to decide whether to push again.
        std::lock_guard<std::recursive_mutex> lock(image_mutex_);
        pushed_images_ = map;
    }
    b::Packet<b::DiskInfors, b::kQueryDiskInfors | b::kAckBit> packet;
    static_cast<b::DiskInfors&>(packet) = to_console_disk_infors(map, address);
    send_to_consoles(packet);
}

// ---- the link ----

void DisklessServerManager::on_packet(uint32_t link, PacketPtr& packet) {
    if (!packet) return;
    // The log-in must come before the check below, since a new link cannot be in the table yet.
    if (packet->cmd_id == d::kDisklessServerLogin) {
        on_diskless_server_login(link, packet);
        return;
    }
    // Guards all handlers in the switch: they may assume that the link was logged in when the
    // packet arrived, though it can close while they run.
    if (!is_logged_in_link(link)) {
        ORV_LOG_LINK(link, ustd::log::kWarning, "[ID=0x%08x] disk server packet 0x%08x before log-in from %s dropped",
                     link, packet->cmd_id, orvandel::peer_key(link).c_str());
        return;
    }
    // An answer carries its request's id with the ack bit set, so each such case names the request
    // it belongs to. Ids without a case are ignored and the link stays open.
    switch (packet->cmd_id) {
        case d::kReportDsDiskSyncState: on_diskless_report_sync_state(link, packet); break;
        case d::kCommitNewDisk: on_diskless_uploader_commit(link); break;
        case d::kUnOnlineInfor: on_diskless_client_offline(packet); break;
        case d::kOnlineClientInfor: on_diskless_online_clients(packet); break;
        case d::kNotifyNetworkCardChangeInfor: on_diskless_network_card_change(packet); break;
        case d::kGetImageInfor | d::kAckBit: on_diskless_server_get_img_infor_ack(link, packet); break;
        case d::kQueryHardDiskInfors | d::kAckBit: on_diskless_hard_disk_infors(packet); break;
        case d::kQueryNetCardInfor | d::kAckBit: on_diskless_net_card_infor(link, packet); break;
        case d::kQueryClientCurrentInfor | d::kAckBit: on_diskless_client_current_infor(packet); break;
        case d::kSetAdminInfor | d::kAckBit: on_diskless_set_admin_ack(packet); break;
        case d::kCancelAdminInfor | d::kAckBit: on_diskless_cancel_admin_ack(link, packet); break;
        case d::kSyncClientAdmin | d::kAckBit: on_diskless_sync_client_admin_ack(packet); break;
        case d::kCancelMountDisk | d::kAckBit: on_diskless_cancel_mount_disk_ack(link, packet); break;
        case d::kImageBaseInfor | d::kAckBit: on_diskless_image_base_ack(link, packet); break;
        case d::kDeleteImageInfor | d::kAckBit:
        case d::kModifyDiskInfor | d::kAckBit:
        case d::kDeleteSnapshotInfor | d::kAckBit:
        case d::kModifySnapshotInfor | d::kAckBit:
        case d::kModifyCurrentSnapshotIDInfor | d::kAckBit: on_diskless_refresh_ack(link, packet); break;
        case d::kCreateConfigInfor | d::kAckBit:
        case d::kCopyConfigNodeInfor | d::kAckBit:
        case d::kModifyConfigNode | d::kAckBit:
        case d::kDeleteConfigNode | d::kAckBit:
        case d::kMergeConfigNodeInfor | d::kAckBit:
        case d::kMergeSnapshotInfor | d::kAckBit: on_diskless_config_node_ack(link, packet); break;
        case d::kQueryHardwareMonitorInfor | d::kAckBit: on_diskless_hardware_monitor_ack(packet); break;
        case d::kQueryCacheInfor | d::kAckBit: on_diskless_cache_ack(packet); break;
        default: break;
    }
}

// Checks the address the server names against the one it connects from before anything is entered.
// Without a local record local_ip stays 0, which rules out the loopback exception and makes the
// server's list a compare list rather than the master.
void DisklessServerManager::on_diskless_server_login(uint32_t link, PacketPtr& packet) {
    auto login = cast<d::Packet<d::DisklessServerLoginInfor, d::kDisklessServerLogin>>(packet);
    if (!login) return;
    USTD_LOG(ustd::log::kInfo, "on_diskless_server_login");
    const uint32_t address = login->value;
    const uint32_t peer = peer_address(link);
    cybs::bs::BarServerInfo local;
    uint32_t local_ip = 0;
    if (servers_.get_local_server_info(local)) {
        local_ip = local.ip;
    } else {
        USTD_LOG(ustd::log::kError, "get local server config info failed.");
    }
    if (!login_address_allowed(peer, address, local_ip)) {
        ORV_LOG_LINK(link, ustd::log::kWarning, "[ID=0x%08x] disk server log-in as %s from %s refused", link,
                     base::format_ipv4(address).c_str(), base::format_ipv4(peer).c_str());
        Net::Framework::close(link);
        return;
    }
    enter_server(link, address, local_ip, true);
}

// The tests run from cheapest to widest and the first match admits. A zero on either side is
// refused up front, because 0 stands for unknown throughout this class.
bool DisklessServerManager::login_address_allowed(uint32_t peer, uint32_t named, uint32_t local_ip) {
    if (peer == 0 || named == 0) return false;
    if (named == peer) return true;
    // One on this machine may use the bar server's address.
    if ((peer >> 24) == 127 && local_ip != 0 && named == local_ip) return true;
    // A server with several cards (or behind address translation) may connect from another of
    // its cards than the one it names, or from an address the operator admitted.
    std::vector<cybs::bs::BarServerInfo> records;
    servers_.for_each(records);
    for (const cybs::bs::BarServerInfo& r : records) {
        bool names_it = r.ip == named;
        bool peer_is_it = r.ip == peer;
        for (const cybs::bs::ServerIpInfo& card : r.server_ip_list) {
            names_it = names_it || card.ip == named;
            peer_is_it = peer_is_it || card.ip == peer;
        }
        if (names_it && peer_is_it) return true;
    }
    return admitted_peer_ && admitted_peer_(peer);
}

// Callers take 0 as no longer logged in, which happens when the link closes while one of its
// packets is being handled.
uint32_t DisklessServerManager::link_address(uint32_t link) { return servers_by_link_.find(link).value_or(0); }

// Enters the server without asking whether the link is open, and without the address check that a
// log-in packet goes through.
void DisklessServerManager::add_logged_in_server(uint32_t link, uint32_t address, uint32_t local_ip) {
    enter_server(link, address, local_ip, false);
}

// The order matters. The link goes in first, because on_packet drops the image list answer of a
// link that is not in the table and the answer handler needs its address. The server entry
// follows, and the ack is sent last, so a server that has its ack is already listed.
void DisklessServerManager::enter_server(uint32_t link, uint32_t address, uint32_t local_ip, bool only_open) {
    // With only_open each entry is made only while the link is open (SessionTable): a close
    // that came first (the server closed the link while the log-in ran) found nothing to take
    // out, so nothing is entered for it afterwards.
    const auto entered = [&](auto&& fn) {
        if (!only_open) {
            servers_by_link_.with_lock(fn);
            return true;
        }
        if (servers_by_link_.enter_with(link, fn)) return true;
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x] disk-server link closed while its log-in ran: not listed", link);
        return false;
    };
    // A failed entry ends the log-in at once: no request and no ack go out on a closed link.
    if (!entered([&](auto& links, ServerTable&) { links[link] = address; })) return;
    Net::mark_logged_in(link);
    // The local server's list becomes the sync master; any other server's list is compared with
    // it.
    send_image_list_request(link, address == local_ip ? kListLocal : kListCompare);
    // A second log-in under the same address takes the entry over. The older link stays in the
    // link table until it closes.
    if (!entered([&](auto&, ServerTable& servers) { servers[address] = Server{address, link}; })) return;
    static_cast<void>(Net::send_packet(link, d::Packet<d::NoBody, d::kDisklessServerLogin | d::kAckBit>()));
}

// Takes the link out of both tables in one step, then cleans up outside the erase callback. The
// local address is read first, so the server list is not consulted while the table is being
// changed.
void DisklessServerManager::on_diskless_server_closed(uint32_t link) {
    const uint32_t local = local_address();
    bool local_left = false;
    bool left = false;
    uint32_t address = 0;
    servers_by_link_.erase(link, [&](ServerTable& servers) {
        for (auto it = servers.begin(); it != servers.end(); ++it) {
            // Matches by link, not by address. If a server logs in on link 7 and again on link 9,
            // the late close of 7 finds no entry, so the server stays listed and keeps its sync
            // jobs.
            if (it->second.link == link) {
                left = true;
                address = it->first;
                local_left = it->first == local;
                servers.erase(it);
                break;
            }
        }
    });
    // Its open sync jobs would block merges until a restart; its next log-in plans them again.
    if (left) sync_.forget_destination(address);
    fail_waits_of_link(link);
    // The consoles see the local server's images: only its leaving changes their list.
    if (local_left) notify_all_disk_infors();
}

// Stores a server's list and hands it on by type. The same const map serves the table, the sync
// planner and the comparison, so nothing may change it after it is built.
void DisklessServerManager::on_diskless_server_get_img_infor_ack(uint32_t link, PacketPtr& packet) {
    auto answer = cast<d::Packet<d::DiskInfors, d::kGetImageInfor | d::kAckBit>>(packet);
    if (!answer) return;
    const uint32_t type = answer->word5;
    USTD_LOG(ustd::log::kInfo, "get image infor ack,type:%u.", type);
    std::vector<DiskNameEntry> names;
    auto map = std::make_shared<const cspublic::DiskMap>(build_disk_map(*answer, names));
    std::vector<uint32_t> ids;
    ids.reserve(names.size());
    for (const DiskNameEntry& n : names) {
        cs::DiskInfoMap entry;
        entry.disk_id = n.disk_id;
        entry.SetDiskName(n.name);
        names_.UpdateDotChartInformation(entry);
        ids.push_back(n.disk_id);
    }
    names_.RemoveOtherDisks(ids);
    // A list is stored under the address its link logged in with, never the one in its body: a
    // disk server cannot replace another one's images.
    const uint32_t address = link_address(link);
    // on_packet has already seen this link logged in, so 0 here means that it closed in the
    // meantime; its list is not stored.
    if (address == 0) return;
    if (answer->value != address) {
        ORV_LOG_LINK(link, ustd::log::kWarning, "[ID=0x%08x] image list naming %s stored for %s, its link's server", link,
                     base::format_ipv4(answer->value).c_str(), base::format_ipv4(address).c_str());
    }
    bool changed = true;
    {
        // Storing and comparing share one lock because notify_all_disk_infors writes
        // pushed_images_ under it.
        std::lock_guard<std::recursive_mutex> lock(image_mutex_);
        image_table_[address] = map;
        changed = !cspublic::same_images(pushed_images_, *map);
    }
    // A new master makes the other servers' lists worth comparing again, so they are asked for;
    // their answers come back as kListCompare and take the next branch. Those do not ask further,
    // so the exchange ends there.
    if (type == kListLocal) {
        sync_.set_master_disk_infor(*map, address, link);
        query_remote_img_infor(address);
    } else if (type == kListCompare) {
        sync_.add_remote_disk_infor(*map, address, link);
    } else {
        uint32_t local = 0;
        uint32_t local_link = 0;
        // Other types, such as the refresh after a finished sync, renew the master when they come
        // from the local server, but do not ask the other servers again.
        if (get_local_diskless_server(local, local_link) && local == address) {
            sync_.set_master_disk_infor(*map, address, link);
        }
    }
    if (clients_ != nullptr) clients_->refresh_client_nodes();
    // The consoles see the local server's images: pushed when they changed.
    if (changed && address == local_address()) notify_all_disk_infors();
}

// The destination is taken from the link, so a server reports progress for itself alone; the
// source is what the report names.
void DisklessServerManager::on_diskless_report_sync_state(uint32_t link, PacketPtr& packet) {
    auto report = cast<d::Packet<d::ReportDsDiskSyncState, d::kReportDsDiskSyncState>>(packet);
    if (!report) return;
    SyncReport r;
    r.source = report->values[0];
    r.destination = link_address(link);
    r.image_id = report->values[1];
    r.node_id = report->values[2];
    r.state = report->values[3];
    // The high half comes first: values of 1 and 5 give 4294967296 + 5 = 4294967301.
    r.progress = (uint64_t{report->values[4]} << 32) | report->values[5];
    // A finished job means that the server now has a node its stored list lacks, so the list is
    // fetched again.
    if (sync_.update_sync_infor(r) == SyncTask::kDone) send_image_list_request(link, kListRefresh);
}

void DisklessServerManager::on_diskless_uploader_commit(uint32_t link) {
    USTD_LOG(ustd::log::kInfo, "commit new disk.");
    // Asking with kListLocal makes the answer the new sync master and starts another round of
    // comparison with the other servers.
    send_image_list_request(link, kListLocal);
}

void DisklessServerManager::on_diskless_client_offline(PacketPtr& packet) {
    auto report = cast<d::Packet<d::UnOnlineInfor, d::kUnOnlineInfor>>(packet);
    if (!report || clients_ == nullptr) return;
    // Passes the first two report values on in wire order; without a client service the report is
    // dropped.
    clients_->notify_client_offline(report->values[0], report->values[1]);
}

void DisklessServerManager::on_diskless_online_clients(PacketPtr& packet) {
    auto report = cast<d::Packet<d::OnlineClientInfor, d::kOnlineClientInfor>>(packet);
    if (!report || clients_ == nullptr) return;
    std::vector<cs::OnlineClient> list;
    list.reserve(report->clients.size());
    // The five u32 of an element: client address, disk id, admin flag, disk server, unused.
    for (const d::ClientRecord& r : report->clients) {
        list.push_back(cs::OnlineClient{r.disk_id, r.client_ip, r.start_time, r.read_kb});
    }
    clients_->notify_client_online(list);
}

// Each pair holds a card address and its speed, and the two tests on it are independent: a slow
// card raises the alarm even if its address is not that of a logged-in server. The notice goes to
// the consoles even with no items in it.
void DisklessServerManager::on_diskless_network_card_change(PacketPtr& packet) {
    auto change = cast<d::Packet<d::NotifyNetworkCardChangeInfor, d::kNotifyNetworkCardChangeInfor>>(packet);
    if (!change) return;
    b::Packet<b::NotifyNetworkCardChange, b::kNotifyNetworkCardChange> notice;
    for (const d::U32Pair& card : change->pairs) {
        if (is_logged_in_address(card.first)) notice.items.push_back(b::NetworkCardItem{std::string(), card.first});
        if (card.second < kSlowCardSpeed) {
            if (auto* cloud = cybs::lsvs::LsvservertcpmgrService::get()) {
                // The time is in whole seconds: 1999 ms becomes 1.
                cloud->report_alarm_info(card.first, kAlarmSlowCard,
                                         static_cast<uint32_t>(ustd::Clock::wall_ms() / 1000));
            }
        }
    }
    send_to_consoles(notice);
}

// The disks pass through unchanged, and nothing is kept here: a console that connects later sees
// them after the next poll.
void DisklessServerManager::on_diskless_hard_disk_infors(PacketPtr& packet) {
    auto answer = cast<d::Packet<d::DisklessHardDiskInfors, d::kQueryHardDiskInfors | d::kAckBit>>(packet);
    if (!answer) return;
    b::Packet<b::DiskInfoAck, b::kDiskInfo | b::kAckBit> relay;
    relay.value = answer->value;
    relay.disks = answer->disks;
    send_to_consoles(relay);
}

void DisklessServerManager::on_diskless_net_card_infor(uint32_t link, PacketPtr& packet) {
    auto answer = cast<d::Packet<d::NetCardInfor, d::kQueryNetCardInfor | d::kAckBit>>(packet);
    if (!answer) return;
    // The card counters steer which server booting PCs are sent to: they count for the link's
    // own server only.
    const uint32_t address = link_address(link);
    // Without an address the counters would have no server to belong to, so neither the server
    // list nor the consoles get them.
    if (address == 0) return;
    b::Packet<b::NetCardInfor, b::kQueryNetCardInfor | b::kAckBit> relay;
    relay.word4 = answer->word4;
    // The consoles get the address of the link's log-in, matching the one the counters are stored
    // under.
    relay.value = address;
    relay.cards = answer->cards;
    std::vector<cybs::bs::ServerIpInfo> counters;
    // The card's first counter is its system-image load (what booting PCs are spread by), the
    // second its game-disk load: the image-disk links and the game-disk links of the report.
    for (const b::NetCardInforItem& card : answer->cards) {
        counters.push_back(cybs::bs::ServerIpInfo{card.ip, card.image_links, card.game_links});
    }
    servers_.set_server_ip_counts(address, counters);
    send_to_consoles(relay);
}

// Relays the answer without naming the server: value is always 0, while word4 and the items are
// copied as they came.
void DisklessServerManager::on_diskless_client_current_infor(PacketPtr& packet) {
    auto answer = cast<d::Packet<d::ClientCurrentInfor, d::kQueryClientCurrentInfor | d::kAckBit>>(packet);
    if (!answer) return;
    b::Packet<b::ClientCurrentInfor, b::kClientCurrentInfor | b::kAckBit> relay;
    relay.word4 = answer->word4;
    relay.value = 0;
    relay.items = answer->items;
    send_to_consoles(relay);
}

// ---- timers ----

void DisklessServerManager::on_admin_check_timer() {
    // Does two separate jobs per tick: asks the local disk server for its client admin state, then
    // closes links that have not logged in within kLoginLimitS. The second runs even when there is
    // no local server.
    uint32_t address = 0;
    uint32_t link = 0;
    // Asked again at the next check when it did not leave.
    if (get_local_diskless_server(address, link)) static_cast<void>(send_request<d::kSyncClientAdmin>(link));
    // A link counts as identified from its entry in the link table, which enter_server makes
    // before it sends the ack, so a log-in still being finished is not cut off.
    net_.close_unidentified_links(kLoginLimitS, [this](uint32_t id) { return is_logged_in_link(id); }, "disk server");
}

void DisklessServerManager::on_state_poll_timer() {
    // Five kinds of request go to each logged-in server, so three servers get 15 per tick. The
    // answers arrive through on_packet like any other packet, and nothing waits for them here.
    poll_all<d::kQueryHardDiskInfors, d::kQueryCacheInfor, d::kQueryNetCardInfor, d::kQueryHardwareMonitorInfor,
             d::kQueryClientCurrentInfor>();
}

}  // namespace businiess::ctr2dls
