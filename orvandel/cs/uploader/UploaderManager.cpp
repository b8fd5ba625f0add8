/*
 * Serves uploader links: log-ins are checked here, queries are answered from the client registry
 * and the local images, and admin-mode changes and commits are handed to the disk-server manager.
 * A packet enters at on_packet, which looks up the address that on_login stored for the link; that
 * address, not anything in the packet, picks the PC the request is about. Refusals and queries are
 * answered at once, while an accepted admin or commit request is answered later through
 * send_result, called back by the manager. The session table ties it together: on_login fills it,
 * on_closed empties it and the timer check reads it.
 */
#include "cs/uploader/UploaderManager.h"

#include <cstring>

#include "base/net_util.h"
#include "bs/PeerAllowList.h"
#include "common/peer_log.h"
#include "clients/client_manager.h"
#include "kit/Config.h"
#include "cs/ds/DisklessServerManager.h"
#include "kit/TaskThreadPool.h"
#include "dbcache/db_data_cache.h"
#include "ustd/log.h"

namespace net::ctr2upd {

// Built once and never deleted. The peer check is installed inside the initialiser, so no caller
// can get the listener without it.
ControlUploaderNet& ControlUploaderNet::instance() {
    static ControlUploaderNet* net = [] {
        auto* n = new ControlUploaderNet();
        // Uploaders run on the café's diskless PCs: their subnets, and the privileged peers.
        auto peers = cybs::bs::PeerAllowList::server_peers();
        n->set_peer_check([peers](const std::string& ip) { return peers->on_cafe_lan(ip); }, "uploader");
        return n;
    }();
    return *net;
}

}  // namespace net::ctr2upd

namespace businiess::ctr2upd {

namespace u = pkt::ctr2upd;
using Net = net::ctr2upd::ControlUploaderNet;
using Ops = cs::DisklessConsoleOperations;

namespace {

// Copies a GBK text into a fixed field, leaving room for the terminating zero and never cutting
// a double-byte character in two.
template <size_t N>
void copy_gbk(char (&field)[N], const std::string& text) {
    // Counts whole characters that fit in N - 1 bytes. With N = 8 and six ASCII letters followed
    // by a double-byte character, n stops at 6, because 6 + 2 is more than 7. A lead byte that
    // ends the text has no partner and counts as one byte.
    size_t n = 0;
    while (n < text.size()) {
        const size_t step = static_cast<unsigned char>(text[n]) >= 0x81 && n + 1 < text.size() ? 2 : 1;
        if (n + step > N - 1) break;
        n += step;
    }
    // Clears the whole field first: this gives the terminating zero and keeps leftover memory out
    // of the record that is sent.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), n);
}

// Gives 0 when the link has no remote address any more or when that address is not IPv4.
uint32_t peer_address(uint32_t link) {
    std::string ip;
    uint16_t port = 0;
    uint32_t address = 0;
    if (!ustd::net::asio::tcp_get_remote_address(link, ip, port) || !base::parse_ipv4(ip, &address)) return 0;
    return address;
}

}  // namespace

// Never deleted, so no destructor runs at exit while callbacks may still come in. The password is
// passed as a function, so a changed one counts from the next log-in without a restart.
UploaderManager& UploaderManager::instance() {
    static UploaderManager* manager = new UploaderManager(
        TaskThreadPool::instance(), Net::instance(), ctr2dls::DisklessServerManager::instance(),
        *ClientManager::instance(),
        [] { return cy::dbdatacache::DbDataCache::instance().get_bar_param_info().ds_admin_pwd; },
        cs::Config::instance().disk_server_port);
    return *manager;
}

// Keeps references only: pool, listener, disk manager and registry must outlive this object.
UploaderManager::UploaderManager(TaskThreadPool& pool, Net& net, ctr2dls::DisklessServerManager& disks,
                                 ClientManager& registry, std::function<std::string()> password,
                                 uint16_t disk_server_port)
    : pool_(pool),
      net_(net),
      disks_(disks),
      registry_(registry),
      password_(std::move(password)),
      disk_server_port_(disk_server_port) {}

// The timer callback uses this object, so it has to be stopped before the members go.
UploaderManager::~UploaderManager() { stop(); }

bool UploaderManager::init() {
    net_.set_packet_handler([this](uint32_t link, PacketPtr& packet) { on_packet(link, packet); });
    net_.set_closed_handler([this](uint32_t link) { on_closed(link); });
    // The manager reports the disk server's result by link and command; send_result turns that
    // into the packet the uploader waits for.
    disks_.set_uploader_answer([this](uint32_t link, uint32_t cmd, uint32_t result) { send_result(link, cmd, result); });
    timer_id_ = pool_.add_timer(kCheckPeriodMs, [this](unsigned int) {
        // With a check every 10 s and a limit of 60 s, a link that stays silent can last about 70
        // s. The callback spares links that have logged in; the address it fetches is not needed.
        net_.close_unidentified_links(kLoginLimitS, [this](uint32_t link) {
            uint32_t address = 0;
            return logged_in(link, address);
        }, "uploader");
    });
    return true;
}

void UploaderManager::stop() {
    // An id of 0 means no timer, so a second stop, such as the destructor's after an explicit one,
    // does nothing.
    if (timer_id_ != 0) pool_.kill_timer(timer_id_);
    timer_id_ = 0;
}

size_t UploaderManager::links_held() {
    // Both sizes are read under one lock, so a link moving from refused to logged in meanwhile is
    // neither missed nor counted twice.
    return uploaders_.with_lock([](const auto& uploaders, const Refused& refused) {
        return uploaders.size() + refused.size();
    });
}

// Copies the address out, so the caller works without the table's lock. On false, address is left
// as it was.
bool UploaderManager::logged_in(uint32_t link, uint32_t& address) {
    const auto found = uploaders_.find(link);
    if (!found) return false;
    address = *found;
    return true;
}

void UploaderManager::on_closed(uint32_t link) {
    // The refused count goes with the entry; otherwise each link closed after a wrong password
    // would leave its count in the map.
    uploaders_.erase(link, [link](Refused& refused) { refused.erase(link); });
}

// The command is a template argument of the packet type, so each answer needs a case of its own
// and a new one must be added here. The result travels in word4; a command without a case sends
// nothing.
void UploaderManager::send_result(uint32_t link, uint32_t cmd_id, uint32_t result) {
    switch (cmd_id) {
        case u::kSetAdmin | u::kAckBit: {
            u::Packet<u::NoBody, u::kSetAdmin | u::kAckBit> answer;
            answer.word4 = result;
            static_cast<void>(Net::send_packet(link, answer));
            break;
        }
        case u::kCancelAdmin | u::kAckBit: {
            u::Packet<u::NoBody, u::kCancelAdmin | u::kAckBit> answer;
            answer.word4 = result;
            static_cast<void>(Net::send_packet(link, answer));
            break;
        }
        case u::kImageInfor | u::kAckBit: {
            u::Packet<u::NoBody, u::kImageInfor | u::kAckBit> answer;
            answer.word4 = result;
            static_cast<void>(Net::send_packet(link, answer));
            break;
        }
        default: break;
    }
}

void UploaderManager::on_packet(uint32_t link, PacketPtr& packet) {
    if (!packet) return;
    // Log-in comes first because it is the one request that needs no stored address.
    if (packet->cmd_id == u::kLogin) {
        on_login(link, packet);
        return;
    }
    uint32_t address = 0;
    const bool known = logged_in(link, address);
    // The link is not closed here: the request goes on with known false and each case below turns
    // it into a result of 1. The timer check ends the link if no log-in follows.
    if (!known) {
        ORV_LOG_LINK(link, ustd::log::kWarning, "[ID=0x%08x] uploader request 0x%08x before log-in from %s", link,
                     packet->cmd_id, orvandel::peer_key(link).c_str());
    }
    switch (packet->cmd_id) {
        case u::kQueryDiskInfor: on_query_disk_infor(link); break;
        case u::kSetAdmin: {
            auto req = pkt::codec::packet_cast<u::Packet<u::UploaderSetAdminInfor, u::kSetAdmin>>(packet);
            // The order of the tests matters: req is checked before it is read, and the manager is
            // not asked for a link that has not logged in. Only a refusal is answered here;
            // answering an accepted request too would give the uploader two results.
            if (!req || !known || !disks_.set_client_admin(address, req->value, link, Ops::kUploader)) {
                send_result(link, u::kSetAdmin | u::kAckBit, 1);
            }
            break;
        }
        case u::kCancelAdmin: {
            auto req = pkt::codec::packet_cast<u::Packet<u::UploaderCancelAdmin, u::kCancelAdmin>>(packet);
            // Any nonzero flag is passed on as 1. The text may fill its field without a
            // terminating zero, so strnlen bounds the read.
            if (!req || !known ||
                !disks_.cancel_client_admin(address, req->flag1 != 0 ? 1 : 0, req->flag2 != 0 ? 1 : 0,
                                            std::string(req->text, strnlen(req->text, sizeof(req->text))), link,
                                            Ops::kUploader)) {
                send_result(link, u::kCancelAdmin | u::kAckBit, 1);
            }
            break;
        }
        case u::kSelectImg: {
            u::Packet<u::UploaderSelectImgAck, u::kSelectImg | u::kAckBit> answer;
            // Answered at once from the log-in state alone; no disk server is asked.
            answer.word4 = known ? 0 : 1;
            static_cast<void>(Net::send_packet(link, answer));
            break;
        }
        case u::kQueryImgInfors: on_query_img_infors(link); break;
        case u::kImageInfor: {
            auto req = pkt::codec::packet_cast<u::Packet<u::ImageInfor, u::kImageInfor>>(packet);
            // A commit names at least one image.
            if (!req || !known || req->images.empty() ||
                !disks_.get_image_base_infor(
                    req->images[0].value2,
                    std::string(req->images[0].text, strnlen(req->images[0].text, sizeof(req->images[0].text))),
                    link, Ops::kUploader)) {
                send_result(link, u::kImageInfor | u::kAckBit, 1);
            }
            break;
        }
        default: break;
    }
}

void UploaderManager::on_login(uint32_t link, PacketPtr& packet) {
    auto req = pkt::codec::packet_cast<u::Packet<u::UploaderLogin, u::kLogin>>(packet);
    if (!req) return;
    USTD_LOG(ustd::log::kInfo, "uploader login begin.");
    // The peer is kept in two forms: the number is stored for the link and looks up the client,
    // the text is the key under which refusals are counted across links.
    const uint32_t address = peer_address(link);
    const std::string peer = orvandel::peer_key(link);
    // Turns true only for a matching password. A throttled try, a server without a password and a
    // wrong password all leave it false and are counted alike below.
    bool right = false;
    bool first_held = false;
    // Fetched once, so the test for empty and the comparison see the same password even if it is
    // changed in between.
    const std::string password = password_();
    // Asked before the comparison: an address that has used up its refusals for this second is
    // turned down even with the right password. first_held limits the warning to one line instead
    // of one for each held try.
    if (!throttle_.allowed(peer, kRefusedLoginsPerSecond, first_held)) {
        if (first_held) {
            ORV_LOG_LINK(link, ustd::log::kWarning,
                         "[ID=0x%08x] uploader log-ins from %s refused for this second: too many failed", link,
                         peer.c_str());
        }
    } else if (password.empty()) {
        // A fresh install has no diskless administrator password: nobody may log in as an uploader.
        ORV_LOG_LINK(link, ustd::log::kWarning,
                     "[ID=0x%08x] uploader log-in from %s refused: no diskless administrator password is set", link,
                     peer.c_str());
    } else {
        right = req->password_text() == password;
        if (!right) {
            ORV_LOG_LINK(link, ustd::log::kWarning, "[ID=0x%08x] uploader log-in refused: wrong password", link);
        }
    }
    if (!right) throttle_.count_refused(peer);  // before the answer: the peer's next try must see it
    u::Packet<u::UploaderLoginAck, u::kLogin | u::kAckBit> answer;
    answer.word4 = right ? 0 : kWrongPassword;
    cs::ClientInfo client;
    // An address the registry does not know is reported as type 0 and does not make the log-in
    // fail.
    answer.client_type = registry_.find_client_infor_by_ip(address, client) ? client.client_type : 0;
    const cs::Config& config = cs::Config::instance();
    // Two settings packed as bits: flag1 is bit 0 and flag2 is bit 1, so both set give 3.
    answer.flags = (config.uploader_flag2 != 0 ? 0x2u : 0u) | (config.uploader_flag1 != 0 ? 0x1u : 0u);
    answer.ip = address;
    bool close = false;
    // A close that overtook the log-in has taken back the link's entries already: nothing is
    // entered for it, and it counts as refused.
    const bool open = uploaders_.enter_with(link, [&](auto& uploaders, Refused& refused) {
        // Runs under the table's lock, so it only changes entries; sending and closing wait until
        // the lock is free. A right log-in also wipes the link's earlier refusals.
        if (right) {
            uploaders[link] = address;
            refused.erase(link);
        } else {
            // A new count starts at 0, so the first two refusals give 1 and 2 and the third gives
            // 3, which sets close.
            close = ++refused[link] >= kMaxRefusedLogins;
        }
    });
    if (!open) right = false;
    // Must come before the answer: until it is marked the link may announce bodies of 64 bytes at
    // most, and an uploader that has its answer may send a larger commit straight away.
    if (right) Net::mark_logged_in(link);
    if (!Net::send_packet(link, answer)) USTD_LOG(ustd::log::kError, "send packet login ack failed.");
    // Closed only after the send, since a closed link could not be told the result.
    if (close) Net::Framework::close(link);
    USTD_LOG(ustd::log::kInfo, "uploader login end.");
}

// Describes the image in the client's first disk slot. The result starts as 1, so a failure at any
// step sends an answer with nothing filled in.
void UploaderManager::on_query_disk_infor(uint32_t link) {
    u::Packet<u::DiskInfor, u::kQueryDiskInfor | u::kAckBit> answer;
    answer.word4 = 1;
    uint32_t address = 0;
    cs::ClientInfo client;
    cspublic::DiskInfor image;
    // Each step supplies the input of the next: the link gives the address, the address the
    // client, and its first slot the image id. They cannot be reordered.
    if (logged_in(link, address) && registry_.find_client_infor_by_ip(address, client) &&
        disks_.get_local_disk_infor(client.disks[0].image_id, image)) {
        const uint32_t node_id = client.disks[0].node_id;
        answer.word4 = 0;
        answer.value1 = image.image_id;
        answer.value2 = node_id;
        answer.text1 = image.name;
        answer.value3 = image.flag;
        answer.value4 = image.number;
        answer.text2 = image.path;
        for (const auto& [key, group] : image.groups) {
            // Only groups attached to the node this PC uses are listed. With node_id 7 and groups
            // whose head.value4 is 7 and 9, just the first group's nodes are sent. If no group
            // matches, the answer is still a success, with an empty disk list.
            if (group.head.value4 != node_id) continue;
            for (const auto& [id, node] : group.nodes) {
                u::UploaderDiskEntry e;
                e.values1[0] = node.value5;
                e.values1[1] = node.hidden;
                e.values1[2] = node.value2;
                e.values1[3] = node.value3;
                for (size_t i = 0; i < 6; ++i) e.values2[i] = node.create_time[i];
                e.values3[0] = node.value1;
                e.values3[1] = node.node_id;
                e.text = node.name;
                e.value = node.state;
                answer.disks.push_back(std::move(e));
            }
        }
    }
    static_cast<void>(Net::send_packet(link, answer));
}

// Lists the local server's images with the address and port that go with them. As in the disk
// query, the result is 1 until the lookups succeed; an empty image list that was read successfully
// gives 0.
void UploaderManager::on_query_img_infors(uint32_t link) {
    u::Packet<u::UploaderQueryImgInforsAck, u::kQueryImgInfors | u::kAckBit> answer;
    answer.word4 = 1;
    uint32_t uploader = 0;
    std::vector<cspublic::DiskInfor> images;
    uint32_t server = 0;
    if (logged_in(link, uploader) && disks_.get_local_disk_list(images, server)) {
        answer.word4 = 0;
        answer.ip = server;
        answer.port = disk_server_port_;
        for (const cspublic::DiskInfor& image : images) {
            u::ImageRecord r;
            r.value1 = image.image_id;
            // A longer name is cut at a character boundary, so the uploader may see a shortened
            // one.
            copy_gbk(r.text, image.name);
            r.value2 = image.number;
            answer.images.push_back(r);
        }
    }
    static_cast<void>(Net::send_packet(link, answer));
}

}  // namespace businiess::ctr2upd
