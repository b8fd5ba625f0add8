/*
 * Answers the UDP requests a PC sends while it boots and looks for drivers, and a few port queries
 * from tools. register_handlers ties each request id to a handler; a typical one casts the packet,
 * looks the sender up in the client registry, fills an acknowledgement and sends it. Requests that
 * reach the driver store go through a queue per address to a driver worker, which passes slow
 * copies on to a second worker; the others run where the UDP layer calls them. Changes to the
 * device list reach the consoles at a limited rate, with the timer state kept under push_lock_.
 * The workers call back into this object, so the destructor stops them in a fixed order.
 */
#include "cs/commudp/ClientBootRequests.h"

#include <algorithm>
#include <cstring>

#include "base/net_util.h"
#include "codec/field_codec_raw.h"
#include "config/Inicfghelper.h"
#include "kit/Config.h"
#include "services/ClientNoticeService.h"
#include "services/DisklessServerView.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace cs {

namespace {

namespace u = pkt::commudp;
using pkt::codec::packet_cast;

// Ties a request body to its command id. Handlers cast the packet to this type and return without
// an answer when the cast gives null, so no field is read before that test.
template <class Body, uint32_t Id>
using Request = u::Packet<Body, Id>;

// The six bytes of a request's card as the log writes cards.
std::string card_text(const char* mac) {
    return cs::ClientMac::from_bytes(reinterpret_cast<const uint8_t*>(mac)).text();
}

// Turns the sender's text address into the number the registry is searched by. Text that does not
// parse gives 0xFFFFFFFF and not 0, because the discover handlers read 0 as a PC without an
// address and answer it by broadcast.
uint32_t sender_ip(const std::string& address) {
    uint32_t ip = 0xFFFFFFFFu;
    // Set again on failure, so the result does not depend on what parse_ipv4 left in ip.
    if (!base::parse_ipv4(address, &ip)) ip = 0xFFFFFFFFu;
    return ip;
}

// The answer's head: words 0 and 5 of the request, word 3 zero, word 4 the result.
template <class Answer>
void answer_head(Answer& answer, const u::PacketHead& request, uint32_t result) {
    // Words 1 and 2 are not touched here. The head that on_read_file_data builds by hand shows
    // what they carry: the command id with the answer bit, and the size.
    answer.word0 = request.word0;
    answer.word5 = request.word5;
    answer.word3 = 0;
    answer.word4 = result;
}

// Port and port2 are separate on the wire: the control server is sent with the common UDP port in
// both, a disk server with its two configured ports.
u::ServerAddrRecord server_entry(uint32_t ip, uint16_t port, uint16_t port2) {
    u::ServerAddrRecord e;
    e.ip = ip;
    e.port = port;
    e.port2 = port2;
    return e;
}

// Drops blanks only, not tabs, and leaves the case as it is, so a name such as "Boot\Boot .com"
// compares equal to "Boot\Boot.com".
std::string without_spaces(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ') out += c;
    }
    return out;
}

// Taking the array by reference keeps its size N, so the codec can work out the text length from
// the whole field and not from a bare pointer.
template <size_t N>
std::string fixed_text(const char (&field)[N]) {
    return std::string(field, pkt::codec::fixed_text_length(field));
}

// The sum of a server's card loads as the 32-bit signed number it is compared as, added
// without signed overflow.
int32_t load_sum(const cybs::bs::BarServerInfo& server, bool system) {
    // Two cards with first_count 3 and 5 and second_count 10 and 1 give a load of 8 for system
    // images and 11 for the rest, so the same server can rank differently for the two uses.
    uint32_t sum = 0;
    for (const auto& card : server.server_ip_list) sum += system ? card.first_count : card.second_count;
    return static_cast<int32_t>(sum);
}

// Puts the least loaded card first, by the same counter that load_sum adds up. std::sort is not
// stable, so cards with equal counts may come out in any order.
void sort_cards(std::vector<cybs::bs::ServerIpInfo>& cards, bool system) {
    std::sort(cards.begin(), cards.end(), [system](const auto& a, const auto& b) {
        return system ? a.first_count < b.first_count : a.second_count < b.second_count;
    });
}

}  // namespace

// Starts the flusher and two workers. A failed start is logged but does not stop construction,
// because the request path tests running() on each worker and does the work on the calling thread
// instead. Nothing is posted to the workers until register_handlers has tied the requests to this
// object.
ClientBootRequests::ClientBootRequests(ClientManager& registry, pnp::PNPManager& store, BootDataModule boot_data,
                                       cybs::bs::BarServerList& servers, net::commudp::CommonUdpNet& udp)
    : registry_(registry), store_(store), boot_data_(std::move(boot_data)), servers_(servers), udp_(udp) {
    // Its only work is the timer that sends a held-back device list when the interval ends.
    if (!flusher_.begin([](const FlushTask&) {}, "boot-flush")) {
        USTD_LOG(ustd::log::kError, "device list pusher not started: held-back changes wait for the next request");
    }
    // The task carries the member pointer together with its arguments, so the worker calls
    // whatever handler was queued and needs no switch on the command id.
    if (!driver_worker_.begin([this](const DriverTask& t) { (this->*t.handler)(t.link, t.packet, t.address, t.port); },
                              "boot-drivers")) {
        USTD_LOG(ustd::log::kError, "driver worker not started: driver requests are served where they are read");
    }
    if (!copy_worker_.begin([this](const DriverTask& t) { (this->*t.handler)(t.link, t.packet, t.address, t.port); },
                            "boot-copies")) {
        USTD_LOG(ustd::log::kError, "driver copy worker not started: copies are made on the driver worker");
    }
}

ClientBootRequests::~ClientBootRequests() {
    // The driver worker first: it posts to the copy worker.
    driver_worker_.stop();
    copy_worker_.stop();
    // The flusher goes last because a job on either worker can still arm its timer through
    // push_devices_to_consoles.
    flusher_.kill_timer(kFlushTimer);
    flusher_.stop();
}

// Decides where a driver request runs. A registered PC's request waits on the driver worker under
// its own address, with at most kDriverBacklogPerAddress in line, so one busy PC can't fill the
// queue for the others. A request from an unknown address runs at once: the handler turns it down
// after one lookup, so it need not take up a place.
void ClientBootRequests::queue_driver_request(Handler handler, uint32_t link, const PacketPtr& p,
                                              const std::string& address, uint16_t port) {
    const uint32_t ip = sender_ip(address);
    // This record only answers whether the address is known. It isn't handed on, since the handler
    // looks the address up again when its turn comes and so sees a registration that changed in
    // the meantime.
    ClientInfo record;
    if (!driver_worker_.running() || !registry_.find_client_infor_by_ip(ip, record)) {
        (this->*handler)(link, p, address, port);  // refused at once, or no worker to wait for
        return;
    }
    // A request over the limit is dropped with this log line and no answer to the PC.
    if (!driver_worker_.post_within(ip, DriverTask{handler, link, p, address, port}, kDriverBacklogPerAddress)) {
        USTD_LOG_PEER(address.c_str(), ustd::log::kWarning,
                      "driver request 0x%x dropped: %u of this address's requests wait already", p->cmd_id,
                      static_cast<unsigned>(kDriverBacklogPerAddress));
    }
}

// Fills the UDP layer's table from command id to handler. The lambdas hold this, so the object has
// to stay alive for as long as udp_ may call them.
void ClientBootRequests::register_handlers() {
    using namespace std::placeholders;
    auto bind = [this](Handler handler) {
        return [this, handler](uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port) {
            (this->*handler)(link, p, address, port);
        };
    };
    udp_.set_handler(u::kClientDiscover1, bind(&ClientBootRequests::on_client_discover1));
    udp_.set_handler(u::kClientDiscover2, bind(&ClientBootRequests::on_client_discover2));
    udp_.set_handler(u::kUploaderDiscover, bind(&ClientBootRequests::on_uploader_tool_discover));
    udp_.set_handler(u::kDisklessServerDiscover, bind(&ClientBootRequests::on_diskless_server_discover));
    udp_.set_handler(u::kClientAskConfigInfor, bind(&ClientBootRequests::on_ask_config_info));
    udp_.set_handler(u::kFindRegClientInfor, bind(&ClientBootRequests::on_find_reg_client_infor));
    udp_.set_handler(u::kClientRegAddr, bind(&ClientBootRequests::on_client_reg_addr));
    udp_.set_handler(u::kGetMutipleImages, bind(&ClientBootRequests::on_get_multiple_images));
    udp_.set_handler(u::kSetSelectImage, bind(&ClientBootRequests::on_set_select_image));
    // Used for the three requests that can reach the driver store. Those bound with bind run on
    // the thread that delivers the packet, so work added to them holds up that thread.
    auto queued = [this](Handler handler) {
        return [this, handler](uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port) {
            queue_driver_request(handler, link, p, address, port);
        };
    };
    udp_.set_handler(u::kPnpGetDeviceInfor, queued(&ClientBootRequests::on_pnp_get_device_infor));
    udp_.set_handler(u::kPnpGetFileInfor, queued(&ClientBootRequests::on_get_file_infor));
    udp_.set_handler(u::kPnpReadFileData, queued(&ClientBootRequests::on_read_file_data));
    udp_.set_handler(u::kErrorClientInfor, bind(&ClientBootRequests::on_error_client_infor));
    udp_.set_handler(u::kClientVirtualDiscover, bind(&ClientBootRequests::on_client_virtual_discover));
    // Takes the notice and does nothing: no answer and no log line.
    udp_.set_handler(u::kClientNotice, [](uint32_t, const PacketPtr&, const std::string&, uint16_t) {});
    udp_.set_handler(u::kToolDiscover, bind(&ClientBootRequests::on_ds_tool_discover));
}

// A local_server_ip_ other than 0 wins. Otherwise the configured text is asked for and parsed on
// each call and the result isn't kept in the member, so 0 goes on meaning "not set".
uint32_t ClientBootRequests::local_server_ip() {
    if (local_server_ip_ != 0) return local_server_ip_;
    uint32_t ip = 0;
    base::parse_ipv4(cybs::config::Inicfghelper::instance().get_local_server_ip(), &ip);
    return ip;
}

// Picks the disk a PC boots from. The stored startup id counts only if a second disk is set and
// the client type isn't 1; in other cases disk 0 is used whatever was stored. When it counts, 0
// means disk 0 and another value is compared with make_disk_id of each slot, the same id that
// on_get_multiple_images offers for the choice.
DiskSlot ClientBootRequests::get_boot_disk(const ClientInfo& record) {
    if (record.disks[1].image_id != 0 && record.client_type != 1) {
        if (record.client_startup_system_id == 0) return record.disks[0];
        for (const DiskSlot& slot : record.disks) {
            if (make_disk_id(slot) == record.client_startup_system_id) return slot;
        }
        // An id that matches no slot is passed on as an image id of its own, with node 0.
        return DiskSlot{record.client_startup_system_id, 0};
    }
    return record.disks[0];
}

// Gives the cache size in MB from the configured size and the PC's memory. Above 8192 the
// configured size is limited to memory less 4096: 10000 stays 10000 with 16384 MB but becomes 8192
// with 12288 MB. With no configured size the value comes from the steps below, by memory alone.
uint32_t ClientBootRequests::compute_cache_size(uint32_t configured, uint32_t memory) {
    if (configured > 8192) {
        const uint32_t cap = memory - 4096;  // wraps below 4096 MB and leaves the configured size
        return cap < configured ? cap : configured;
    }
    // Up to and including 8192 the limit is half the memory: 4096 configured on a PC with 6000 MB
    // gives 3000.
    if (configured != 0) return std::min(configured, memory / 2);
    if (memory <= 512) return 32;
    if (memory <= 2048) return 128;
    if (memory <= 3072) return 384;
    if (memory <= 4096) return 768;
    // A quarter of the memory, rounded down to a multiple of 32 by the integer divisions: 6000 MB
    // gives 1500, then 46 blocks of 32, so 1472. The order matters, as multiplying first would
    // lose the rounding.
    return memory / 4 / 32 * 32;
}

// Appends card addresses of usable servers to list, least loaded server first. For an image below
// kFirstSystemImageId the first server in state 2 with bit 0x4 ends the search, and its address
// goes to chosen. Otherwise each server in state 2 with bit 0x2 that holds the complete node adds
// its cards, and chosen keeps the value it came with. With no servers at all both outputs stay as
// they were.
void ClientBootRequests::get_diskless_server_load_list(uint32_t image_id, uint32_t node_id, uint32_t& chosen,
                                                       std::vector<uint32_t>& list) {
    const bool system = image_id >= kFirstSystemImageId;
    // A local vector is filled and sorted, so the order of the shared server list doesn't change.
    std::vector<cybs::bs::BarServerInfo> servers;
    servers_.for_each(servers);
    if (servers.empty()) return;
    // Servers with sums 12 and 7 are visited as 7, then 12. Together with the card sort below, the
    // front of list is the least loaded card of the first server that qualifies, which is the
    // address the handlers log or hand out first.
    std::sort(servers.begin(), servers.end(), [system](const auto& a, const auto& b) {
        return load_sum(a, system) < load_sum(b, system);
    });
    for (auto& s : servers) sort_cards(s.server_ip_list, system);
    DisklessServerView* disks = DisklessServerView::get();
    for (const auto& s : servers) {
        if (s.server_state != 2) continue;
        if (!system && (s.enable_server & 0x4u) != 0) {
            for (const auto& card : s.server_ip_list) list.push_back(card.ip);
            chosen = s.ip;
            return;
        }
        // The view is tested for null first; without it no server can show that it holds the node,
        // and this branch adds nothing.
        if (disks != nullptr && disks->has_complete_node(s.ip, image_id, node_id) && (s.enable_server & 0x2u) != 0) {
            for (const auto& card : s.server_ip_list) list.push_back(card.ip);
        }
        // Reached by each server in state 2 that did not end the search, so a line here doesn't
        // mean that its cards were added.
        USTD_LOG(ustd::log::kInfo, "main server ip:%s,client:%d.", base::format_ipv4(s.ip).c_str(),
                 static_cast<int>(s.load));
    }
}

// Appends one server's cards, least loaded first. An unknown server leaves list as it was, which
// callers use: they test for an empty list and fall back to the load list.
void ClientBootRequests::get_server_nic_list(uint32_t server, std::vector<uint32_t>& list, bool system) {
    cybs::bs::BarServerInfo record;
    if (!servers_.find(server, record)) return;
    sort_cards(record.server_ip_list, system);
    for (const auto& card : record.server_ip_list) list.push_back(card.ip);
}

// Reads the text in groups of four characters and keeps the first and third of each; the second
// and fourth are skipped. "a-b;c-d" gives the pairs (a, b) and (c, d), as the last group may lack
// its fourth character. A last group of one or two characters is dropped, so "a-b;c-" gives only
// the first pair. Characters are read as signed, so the byte 0xC8 becomes -56.
void ClientBootRequests::parse_game_path(const std::string& text, std::vector<std::pair<int, int>>& pairs) {
    pairs.clear();
    for (size_t i = 0; i < text.size(); i += 4) {
        const int first = static_cast<signed char>(text[i]);
        if (i + 2 >= text.size()) break;
        pairs.emplace_back(first, static_cast<signed char>(text[i + 2]));
    }
}

// Finds the disk servers to offer. A type 1 client gets the local server's cards and nothing else,
// with no fallback. Other clients get the server named in their record if it is in state 2 with
// bit 0x2, and otherwise the list chosen by load for the boot disk. The list must come in empty,
// because only an empty list leads to the fallback.
void ClientBootRequests::discover_servers(const ClientInfo& record, const DiskSlot& boot, std::vector<uint32_t>& list) {
    cybs::bs::BarServerInfo server;
    if (record.client_type == 1) {
        if (servers_.get_local_server_info(server)) {
            for (const auto& card : server.server_ip_list) list.push_back(card.ip);
        }
        return;
    }
    if (record.ds_server_ip != 0 && servers_.find(record.ds_server_ip, server) && server.server_state == 2 &&
        (server.enable_server & 0x2u) != 0) {
        get_server_nic_list(record.ds_server_ip, list, true);
    }
    if (list.empty()) {
        // Needed for the call only: the discover answers carry the whole list, so the single
        // chosen server isn't used here.
        uint32_t chosen = 0;
        get_diskless_server_load_list(boot.image_id, boot.node_id, chosen, list);
    }
}

bool ClientBootRequests::find_discovering_client(const char* mac, uint32_t ip, ClientInfo& record) {
    return registry_.find_client_infor_by_mac(reinterpret_cast<const uint8_t*>(mac), record) ||
           registry_.find_client_infor_by_ip(ip, record);
}

// First step of the boot dialogue: tells a PC its boot disk, the control server and the disk
// servers. A disabled PC, an unknown card and a PC for which no server is found get a log line and
// no answer. on_client_discover2 differs in one of these cases: it does answer an unknown card,
// with result 1.
void ClientBootRequests::on_client_discover1(uint32_t link, const PacketPtr& p, const std::string& address,
                                             uint16_t port) {
    auto req = packet_cast<Request<u::ClientDiscover, u::kClientDiscover1>>(p);
    if (!req) return;
    const char* from = address.c_str();
    USTD_LOG_PEER(from, ustd::log::kDebug, "on_client_discover1,client ip:%s.", from);
    const uint32_t ip = sender_ip(address);
    const bool broadcast = ip == 0;
    ClientInfo record;
    const bool found = find_discovering_client(req->mac, ip, record);
    if (found && record.client_state == 1) {
        // The operator disabled it: nothing to act on.
        USTD_LOG_PEER(from, ustd::log::kWarning, "client is forbidden,ip:%s.", from);
        return;
    }
    if (!found) {
        // A PC's own affair (a card no record holds): the operator registers it.
        USTD_LOG_PEER(from, ustd::log::kWarning,
                      "find client infor failed: discover1 from %s of card %s, which no record of the client table "
                      "holds",
                      from, card_text(req->mac).c_str());
        return;
    }
    const Config& config = Config::instance();
    // The same slot feeds the server search and the ids in the answer, so the servers offered are
    // those picked for the disk that is named.
    const DiskSlot boot = get_boot_disk(record);
    std::vector<uint32_t> servers;
    discover_servers(record, boot, servers);
    if (servers.empty()) {
        // A slot DHCP only lent is no PC of the operator's: no disk server is owed to it.
        USTD_LOG_PEER(from, record.dhcp_assigned == 1 ? ustd::log::kWarning : ustd::log::kError,
                      "discover1 can not alloc server ip: %s (card %s at %s, %s)", from, card_text(req->mac).c_str(),
                      base::format_ipv4(record.client_ip).c_str(),
                      record.dhcp_assigned == 1 ? "a slot DHCP lent it" : "no disk server serves its disk");
        return;
    }
    u::Packet<u::ClientDiscoverAck1, u::kClientDiscover1 | u::kAckBit> ack;
    answer_head(ack, *req, 0);
    // Bit 0x80 is added in this answer only; on_client_discover2 sends the client type without it.
    ack.client_type = record.client_type | 0x80u;
    ack.disk_id = boot.image_id;
    ack.snapshot_id = boot.node_id;
    ack.control_server = server_entry(local_server_ip(), config.common_udp_port, config.common_udp_port);
    // Keeps the order of discover_servers, so for a list chosen by load the least loaded address
    // stands first.
    for (uint32_t s : servers) ack.disk_servers.push_back(server_entry(s, config.disk_server_port, config.disk_server_port2));
    // The result of the send is dropped, so the log line below says which server was chosen and
    // not that the answer arrived.
    static_cast<void>(udp_.send_packet_to(link, ack, port, broadcast, address));
    USTD_LOG_PEER(from, ustd::log::kInfo, "discover1 alloc client ip:%s,server ip:%s", from,
                  base::format_ipv4(servers.front()).c_str());
}

// Second step: repeats the lookup and the server search of on_client_discover1, then sends the
// settings the PC boots with. Nothing is remembered between the two steps, so a record edited in
// between takes effect here, and the servers may come in another order if their loads have moved.
void ClientBootRequests::on_client_discover2(uint32_t link, const PacketPtr& p, const std::string& address,
                                             uint16_t port) {
    auto req = packet_cast<Request<u::ClientDiscover, u::kClientDiscover2>>(p);
    if (!req) return;
    const char* from = address.c_str();
    USTD_LOG_PEER(from, ustd::log::kDebug, "on_client_discover2,client ip:%s.", from);
    const uint32_t ip = sender_ip(address);
    const bool broadcast = ip == 0;
    ClientInfo record;
    const bool found = find_discovering_client(req->mac, ip, record);
    u::Packet<u::ClientDiscoverAck2, u::kClientDiscover2 | u::kAckBit> ack;
    if (found && record.client_state == 1) {
        // The operator disabled it: nothing to act on.
        USTD_LOG_PEER(from, ustd::log::kWarning, "client is forbidden,ip:%s.", from);
        return;
    }
    if (!found) {
        USTD_LOG_PEER(from, ustd::log::kWarning,
                      "find client infor failed: discover2 from %s of card %s, which no record of the client table "
                      "holds",
                      from, card_text(req->mac).c_str());
        // The unknown card is told so: result 1, with the body fields left at their defaults.
        answer_head(ack, *req, 1);
        static_cast<void>(udp_.send_packet_to(link, ack, port, broadcast, address));
        return;
    }
    const Config& config = Config::instance();
    const DiskSlot boot = get_boot_disk(record);
    std::vector<uint32_t> servers;
    discover_servers(record, boot, servers);
    if (servers.empty()) {
        // A slot DHCP only lent is no PC of the operator's: no disk server is owed to it.
        USTD_LOG_PEER(from, record.dhcp_assigned == 1 ? ustd::log::kWarning : ustd::log::kError,
                      "discover2 can not alloc server ip: %s (card %s at %s, %s)", from, card_text(req->mac).c_str(),
                      base::format_ipv4(record.client_ip).c_str(),
                      record.dhcp_assigned == 1 ? "a slot DHCP lent it" : "no disk server serves its disk");
        return;
    }
    answer_head(ack, *req, 0);
    ack.client_type = record.client_type;
    // Adds bit 0x2 when quick shutdown is configured, so type 0 goes out as 2. Type 1 is left out
    // and keeps its plain value.
    if (record.client_type != 1 && config.quick_shut_down == 1) ack.client_type |= 0x2u;
    // Copies as many bytes as the answer's field holds, so the name field in the record must be at
    // least that long.
    std::memcpy(ack.boot.client_name, record.client_name, sizeof ack.boot.client_name);
    const auto card = record.client_mac.bytes();
    std::memcpy(ack.boot.client_mac, card.data(), card.size());
    ack.boot.client_ip = record.client_ip;
    ack.boot.client_mask = record.client_mask;
    ack.boot.client_gate_way = record.client_gate_way;
    ack.boot.client_dns1 = record.client_dns1;
    ack.boot.client_dns2 = record.client_dns2;
    // The memory size is what the PC reports in this request, so one record can give different
    // cache sizes after a change of hardware.
    ack.boot.cache_mb = compute_cache_size(record.client_cache_mb, req->memory_mb);
    ack.boot.client_write_speed = record.client_write_speed;
    // One 32-bit value holds both numbers, the high one in the upper 16 bits: 0x07800438 goes out
    // as 1920 and 1080.
    ack.boot.resolution_high = static_cast<int16_t>(record.client_resolution >> 16);
    ack.boot.resolution_low = static_cast<int16_t>(record.client_resolution & 0xFFFF);
    // Only the lower 16 bits of the stored value fit the field and are sent; the upper half is
    // left out.
    ack.boot.client_rate_color = static_cast<int16_t>(record.client_rate_color & 0xFFFF);
    ack.boot.bits = 32;
    ack.disk_id = boot.image_id;
    ack.snapshot_id = boot.node_id;
    ack.client_more_write = record.client_more_write;
    for (uint32_t s : servers) ack.disk_servers.push_back(server_entry(s, config.disk_server_port, config.disk_server_port2));
    static_cast<void>(udp_.send_packet_to(link, ack, port, broadcast, address));
    USTD_LOG_PEER(from, ustd::log::kInfo, "discover2 alloc client ip:%s,server ip:%s,type:%u.", from,
                  base::format_ipv4(servers.front()).c_str(), ack.client_type);
}

// Offers a registered PC the virtual disks of one server. The PC is found by address alone,
// without the card lookup the other two discover handlers try first. The server has to be in state
// 2 with bit 0x4; if the PC is unknown or disabled, or no such server is found, nothing is sent.
void ClientBootRequests::on_client_virtual_discover(uint32_t link, const PacketPtr& p, const std::string& address,
                                                    uint16_t port) {
    auto req = packet_cast<Request<u::ClientDiscover, u::kClientVirtualDiscover>>(p);
    if (!req) return;
    const char* from = address.c_str();
    USTD_LOG_PEER(from, ustd::log::kDebug, "on_client_virtual_discover...");
    const uint32_t ip = sender_ip(address);
    ClientInfo record;
    if (!registry_.find_client_infor_by_ip(ip, record)) {
        USTD_LOG_PEER(from, ustd::log::kInfo,
                      "virtual discover from %s not answered: no PC is registered at that address", from);
        return;
    }
    if (record.client_state == 1) {
        USTD_LOG_PEER(from, ustd::log::kInfo, "客户机已被禁用，不响应广播包[IP:%s]",
                      base::format_ipv4(record.client_ip).c_str());
        return;
    }
    std::vector<uint32_t> list;
    uint32_t chosen = 0;
    // A server named in the record is tried first. chosen is set even if that server is unknown
    // and adds no card; the search by load then runs and may replace it.
    if (record.gs_server_ip != 0) {
        get_server_nic_list(record.gs_server_ip, list, false);
        chosen = record.gs_server_ip;
    }
    if (list.empty()) get_diskless_server_load_list(0, 0, chosen, list);
    cybs::bs::BarServerInfo server;
    // Checks the chosen server again because get_server_nic_list looks at neither its state nor
    // its bits. The test for an empty list also covers the list.front() calls further down.
    if (list.empty() || !servers_.find(chosen, server) || server.server_state != 2 ||
        (server.enable_server & 0x4u) == 0) {
        USTD_LOG_PEER(from, ustd::log::kError, "virtual discover can not alloc server ip.");
        return;
    }
    u::Packet<u::ClientVritualDiscoverAck, u::kClientVirtualDiscover | u::kAckBit> ack;
    answer_head(ack, *req, 0);
    std::memcpy(ack.mac, req->mac, sizeof ack.mac);
    std::vector<std::pair<int, int>> pairs;
    // The server's game path sets the number of entries: one for each pair. An empty path gives no
    // pairs, and the answer goes out with an empty disk list.
    parse_game_path(server.game_path, pairs);
    for (const auto& [first, second] : pairs) {
        // The pair is stored crosswise: its second number goes to value1, cut to 8 bits, and its
        // first to value2 as 16 bits. A pair (68, 50) is sent as value1 50 and value2 68.
        u::VirtualDiskServerRecord e;
        e.value1 = static_cast<uint8_t>(second);
        e.ip = list.front();  // the codec writes this one address in network byte order
        e.port = Config::instance().disk_server_port;
        e.value2 = static_cast<uint16_t>(first);
        ack.disk_servers.push_back(e);
    }
    static_cast<void>(udp_.send_packet_to(link, ack, port, ip == 0, address));
    USTD_LOG_PEER(from, ustd::log::kInfo, "virtual alloc client ip:%s,server ip:%s", from,
                  base::format_ipv4(list.front()).c_str());
}

// Reads the card from the request and leaves the rest to answer_config_page. The two are split so
// that on_client_reg_addr can ask for a page with a zero card.
void ClientBootRequests::on_ask_config_info(uint32_t link, const PacketPtr& p, const std::string& address,
                                            uint16_t port) {
    auto req = packet_cast<Request<u::ClientAskConfigInfor, u::kClientAskConfigInfor>>(p);
    if (!req) return;
    answer_config_page(link, p, address, port, cs::ClientMac::from_bytes(reinterpret_cast<const uint8_t*>(req->mac)));
}

// Sends one page of free slots. The request's kind picks the page, and each registry call fills
// the page with its total, page number, selected value and entries. The packet is cast again here
// because both callers pass it as a plain PacketPtr.
void ClientBootRequests::answer_config_page(uint32_t link, const PacketPtr& p, const std::string& address,
                                            uint16_t port, const cs::ClientMac& card) {
    auto req = packet_cast<Request<u::ClientAskConfigInfor, u::kClientAskConfigInfor>>(p);
    if (!req) return;
    // The registry's Warning when no slot is free is this sender's line too.
    ustd::log::PeerLines lines(address.c_str());
    USTD_LOG_PEER(address.c_str(), ustd::log::kDebug, "on_ask_config_info...");
    u::Packet<u::ClientAskConfigInforAck, u::kClientAskConfigInfor | u::kAckBit> ack;
    answer_head(ack, *req, 0);
    std::memcpy(ack.mac, req->mac, sizeof ack.mac);
    // Held from the page lookup until the send is over. The mutex is recursive, so the thread that
    // holds it may lock it again inside the registry calls.
    std::lock_guard<std::recursive_mutex> guard(registry_.lock());
    ClientManager::FreeSlotPage page;
    bool filled = true;
    switch (req->kind) {
        case 0: registry_.get_current_client_infor(page, card); break;
        case 1: registry_.get_first_page(page, card); break;
        case 2: registry_.get_last_page(page, card); break;
        // Kinds 3 and 5 both go back from from_ip and differ only in the flag, while kind 4 goes
        // forward from find_ip. A request has to fill the address field that belongs to its kind.
        case 3: registry_.get_previous_page(req->from_ip, false, page, card); break;
        case 4: registry_.get_next_page(req->find_ip, page, card); break;
        case 5: registry_.get_previous_page(req->from_ip, true, page, card); break;
        // An unknown kind is still answered, with result 0 and the page fields left at their
        // defaults.
        default: filled = false; break;
    }
    if (filled) {
        ack.total = page.total;
        ack.page = page.page;
        ack.value = page.selected;
        for (const auto& entry : page.entries) {
            u::AddressEntry e;
            e.client_ip = entry.client_ip;
            pkt::codec::set_fixed_text(e.name, entry.client_name.data(), entry.client_name.size());
            ack.entries.push_back(e);
        }
    }
    // Sent by broadcast whatever the sender's address is, unlike the discover answers, which are
    // broadcast only for address 0.
    if (!udp_.send_packet_to(link, ack, port, true, address)) {
        USTD_LOG_PEER(address.c_str(), ustd::log::kError, "send packet failed.");
    }
}

// Tells whether a PC name is taken. The first record with that name decides, and its address is
// returned even if the name counts as free. in_use becomes 1 only for a record that has a card and
// whose slot wasn't lent by DHCP. If no record has the name, the result is still 0, with in_use
// and ip at their defaults.
void ClientBootRequests::on_find_reg_client_infor(uint32_t link, const PacketPtr& p, const std::string& address,
                                                  uint16_t port) {
    auto req = packet_cast<Request<u::FindRegClientInfor, u::kFindRegClientInfor>>(p);
    if (!req) return;
    u::Packet<u::FindRegClientInforAck, u::kFindRegClientInfor | u::kAckBit> ack;
    answer_head(ack, *req, 0);
    std::memcpy(ack.mac, req->mac, sizeof ack.mac);
    std::memcpy(ack.name, req->name, sizeof ack.name);
    const std::string name = fixed_text(req->name);
    {
        // The block ends before the send, so the registry isn't locked during the network call.
        std::lock_guard<std::recursive_mutex> guard(registry_.lock());
        std::vector<ClientInfo> all;
        registry_.get_all_client_infor(all);
        for (const ClientInfo& record : all) {
            if (record.name() != name) continue;
            ack.in_use = record.dhcp_assigned != 1 && !record.client_mac.is_zero() ? 1 : 0;
            ack.ip = record.client_ip;
            break;
        }
    }
    static_cast<void>(udp_.send_packet_to(link, ack, port, true, address));
}

// Registers the sender's card at the address it asks for. The acknowledgement carries the
// registry's result and message in either case. Only result 0 goes on to the next page of free
// slots and the notice that client data changed, in that order.
void ClientBootRequests::on_client_reg_addr(uint32_t link, const PacketPtr& p, const std::string& address,
                                            uint16_t port) {
    auto req = packet_cast<Request<u::ClientRegAddr, u::kClientRegAddr>>(p);
    if (!req) return;
    // This request's lines, the page that follows it among them, are one of the sender's.
    ustd::log::PeerLines lines(address.c_str());
    USTD_LOG_PEER(address.c_str(), ustd::log::kDebug, "on_client_reg_addr...");
    std::string message;
    ClientManager::RegistrationHolder holder;
    const uint32_t result =
        registry_.register_card_address(reinterpret_cast<const uint8_t*>(req->mac), req->ip, message, &holder);
    const std::string card = cs::ClientMac::from_bytes(reinterpret_cast<const uint8_t*>(req->mac)).text();
    // holder says why a registration was refused: address_card names another card that has the
    // address, card_record the address where this card is registered already. If neither is set,
    // no reason is logged here and the PC has only the result and the message.
    if (!holder.address_card.is_zero()) {
        USTD_LOG_PEER(address.c_str(), ustd::log::kWarning,
                      "registration of card %s at %s from %s refused: card %s holds the address",
                      card.c_str(), base::format_ipv4(req->ip).c_str(), address.c_str(),
                      holder.address_card.text().c_str());
    } else if (holder.card_record != 0) {
        USTD_LOG_PEER(
            address.c_str(), ustd::log::kWarning,
            "registration of card %s at %s from %s refused: the card is registered at %s (a PC moves on "
            "the console)",
            card.c_str(), base::format_ipv4(req->ip).c_str(), address.c_str(),
            base::format_ipv4(holder.card_record).c_str());
    }
    u::Packet<u::ClientRegAddrAck, u::kClientRegAddr | u::kAckBit> ack;
    answer_head(ack, *req, result);
    std::memcpy(ack.mac, req->mac, sizeof ack.mac);
    ack.message = message;
    static_cast<void>(udp_.send_packet_to(link, ack, port, true, address));
    if (result != 0) return;
    // The screen gets the page of the next free slot, as a new card's screen lists it (the card
    // that registered has its record now, the one place its own pages list).
    auto query = std::make_shared<Request<u::ClientAskConfigInfor, u::kClientAskConfigInfor>>();
    // Echoing these two words makes the page look like an answer to the PC's own request, since
    // answer_head copies them from the query.
    query->word0 = req->word0;
    query->word5 = req->word5;
    std::memcpy(query->mac, req->mac, sizeof query->mac);
    answer_config_page(link, query, address, port, cs::ClientMac());
    if (ClientNoticeService* notices = ClientNoticeService::get()) notices->notify_client_infor_changed();
}

// Looks up the boot message for a card. The request's code field holds the card's bytes: it is the
// key of the lookup and is also sent back as mac. The message is fetched before the head is
// filled, because result 0 or 1 depends on whether one was found.
void ClientBootRequests::on_error_client_infor(uint32_t link, const PacketPtr& p, const std::string& address,
                                               uint16_t port) {
    auto req = packet_cast<Request<u::ErrorClientInfor, u::kErrorClientInfor>>(p);
    if (!req) return;
    u::Packet<u::ErrorClientInforAck, u::kErrorClientInfor | u::kAckBit> ack;
    std::memcpy(ack.mac, req->code, sizeof ack.mac);
    const bool known = registry_.get_boot_message(reinterpret_cast<const uint8_t*>(req->code), ack.message);
    answer_head(ack, *req, known ? 0 : 1);
    static_cast<void>(udp_.send_packet(link, ack, address, port));
}

// Lists the images a PC may choose from at start. The request is used only for its head, so there
// is no cast. An unknown PC gets result 1, but the server address, ports and wait time are filled
// in before the lookup and go out with that answer too.
void ClientBootRequests::on_get_multiple_images(uint32_t link, const PacketPtr& p, const std::string& address,
                                                uint16_t port) {
    const Config& config = Config::instance();
    u::Packet<u::GetMutipleImagesAck, u::kGetMutipleImages | u::kAckBit> ack;
    ack.server_ip = local_server_ip();
    ack.port = config.common_udp_port;
    ack.port2 = config.common_udp_port;
    const int32_t wait = cybs::config::Inicfghelper::instance().get_more_os_wait_time();
    // A wait time of 0 counts as not configured and is replaced by the default.
    ack.wait_time = static_cast<uint32_t>(wait != 0 ? wait : config.more_os_wait_time_default);
    ClientInfo record;
    if (!registry_.find_client_infor_by_ip(sender_ip(address), record)) {
        answer_head(ack, *p, 1);
        static_cast<void>(udp_.send_packet(link, ack, address, port));
        return;
    }
    answer_head(ack, *p, 0);
    DisklessServerView* disks = DisklessServerView::get();
    for (const DiskSlot& slot : record.disks) {
        // The first slot without an image ends the list, so slots have to be filled without gaps
        // for later ones to show.
        if (slot.image_id == 0) break;
        u::ImageEntry entry;
        // The PC sends this id back in on_set_select_image, and get_boot_disk compares it with
        // make_disk_id of the slots, so all three have to use the same form of id.
        entry.image_id = make_disk_id(slot);
        std::vector<uint8_t> bitmap;
        // The name goes out as a bitmap. If there is none, the image is still listed, with an
        // empty name.
        if (disks != nullptr && disks->get_disk_name_bitmap(slot.image_id, slot.node_id, bitmap)) {
            entry.name.assign(bitmap.begin(), bitmap.end());
        }
        ack.images.push_back(std::move(entry));
    }
    static_cast<void>(udp_.send_packet(link, ack, address, port));
}

// Stores the image the user picked as the PC's startup id. It has no effect on this answer;
// get_boot_disk reads it at the next discover, where an id of 0 leads back to disk 0. The result
// tells only whether the address is registered.
void ClientBootRequests::on_set_select_image(uint32_t link, const PacketPtr& p, const std::string& address,
                                             uint16_t port) {
    auto req = packet_cast<Request<u::SetSelectImage, u::kSetSelectImage>>(p);
    if (!req) return;
    const uint32_t ip = sender_ip(address);
    ClientInfo record;
    const bool known = registry_.find_client_infor_by_ip(ip, record);
    if (known) registry_.set_startup_system_id(ip, req->image_id);
    u::Packet<u::NoBody, u::kSetSelectImage | u::kAckBit> ack;
    answer_head(ack, *req, known ? 0 : 1);
    static_cast<void>(udp_.send_packet(link, ack, address, port));
}

// First pass for a device request, on the driver worker or, without one, on the calling thread.
// Copying is allowed here only if the copy worker isn't running; otherwise the store reports that
// a copy is needed and the request moves on.
void ClientBootRequests::on_pnp_get_device_infor(uint32_t link, const PacketPtr& p, const std::string& address,
                                                 uint16_t port) {
    answer_device(link, p, address, port, !copy_worker_.running());
}

// Second pass, run on the copy worker with copying allowed. It repeats the whole lookup with the
// original packet and sends the answer the first pass held back.
void ClientBootRequests::on_pnp_copy_device(uint32_t link, const PacketPtr& p, const std::string& address,
                                            uint16_t port) {
    answer_device(link, p, address, port, true);
}

// Looks up the driver for one device and answers with its card name, registry files and file
// groups. There are three outcomes: result 0 with the driver, result 1 for an unknown PC or
// device, or no answer yet because the request was handed to the copy worker.
void ClientBootRequests::answer_device(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port,
                                       bool may_copy) {
    auto req = packet_cast<Request<u::PNPGetDeviceInfor, u::kPnpGetDeviceInfor>>(p);
    if (!req) return;
    u::Packet<u::PNPGetDeviceInforAck, u::kPnpGetDeviceInfor | u::kAckBit> ack;
    const uint32_t ip = sender_ip(address);
    ClientInfo record;
    if (!registry_.find_client_infor_by_ip(ip, record)) {
        // Only the café's PCs are answered: a forged source gets nothing sent anywhere.
        USTD_LOG_PEER(address.c_str(), ustd::log::kWarning, "driver request from an address without a client record");
        answer_head(ack, *req, 1);
        static_cast<void>(udp_.send_packet(link, ack, address, port));
        return;
    }
    pnp::PNPDevRequest dev;
    dev.client = ip;
    dev.unread0 = req->value;
    // Joins two 16-bit halves into one id: 0x1234 and 0x5678 give 0x12345678. The cast comes
    // before the shift so that a high half of 0x8000 or more isn't shifted into the sign bit of an
    // int.
    dev.VenDevID = (static_cast<uint32_t>(req->ven_dev_high) << 16) | req->ven_dev_low;
    dev.SubVenDevID = (static_cast<uint32_t>(req->sub_ven_dev_high) << 16) | req->sub_ven_dev_low;
    dev.RevisionID = req->revision;
    dev.unread1 = req->extra[0];
    dev.unread2 = req->extra[1];
    dev.unread3 = req->extra[2];
    dev.major = static_cast<uint16_t>(req->sys);
    dev.minor = static_cast<uint16_t>(req->sub);
    dev.bits = static_cast<uint16_t>(req->bits);
    bool changed = false;
    const int found = store_.GetPnpDevInfo(dev, changed, may_copy);
    // Called even if nothing changed, as a change held back earlier may be due by now. It also
    // comes before the branches below, so a change is passed on whether or not a driver was found.
    push_devices_to_consoles(changed);
    // The copy worker has its own backlog with the same limit per address. Handing the copy over
    // leaves the driver worker free for other PCs. If the limit is reached the request is dropped
    // without an answer.
    if (found == pnp::PNPManager::kCopyNeeded) {
        if (!copy_worker_.post_within(ip, DriverTask{&ClientBootRequests::on_pnp_copy_device, link, p, address, port},
                                      kDriverBacklogPerAddress)) {
            USTD_LOG_PEER(address.c_str(), ustd::log::kWarning,
                          "driver request 0x%x dropped: %u of this address's copies wait already", p->cmd_id,
                          static_cast<unsigned>(kDriverBacklogPerAddress));
        }
        return;
    }
    if (found != 1) {
        answer_head(ack, *req, 1);
        static_cast<void>(udp_.send_packet(link, ack, address, port));
        return;
    }
    answer_head(ack, *req, 0);
    ack.card_name = dev.card_name;
    ack.registry_files = dev.reg_files;
    for (const auto& group : dev.file_groups) {
        u::DriverEntry e;
        e.text1 = group.server_name;
        e.text2 = group.group_name;
        e.texts = group.files;
        ack.drivers.push_back(std::move(e));
    }
    static_cast<void>(udp_.send_packet(link, ack, address, port));
}

// Sends the device list to the consoles at most once per kConsolePushMs and merges the changes in
// between. With an interval of 1000 ms, a change at tick 5000 is sent at once, one at 5300 arms a
// timer for the remaining 700 ms, and further ones before 6000 only leave push_pending_ set. It is
// called from the workers, from the timer and, without a driver worker, from the thread that
// delivers requests.
void ClientBootRequests::push_devices_to_consoles(bool changed) {
    if (!console_push_) return;
    {
        std::lock_guard<std::mutex> guard(push_lock_);
        push_pending_ = push_pending_ || changed;
        const uint32_t now = ustd::Clock::tick_count();
        if (!push_pending_) return;
        // The unsigned difference stays right when the tick counter wraps: 0x100 less 0xFFFFFF00
        // is 512. pushed_once_ lets the first list out at once, since last_push_tick_ means
        // nothing before that.
        if (pushed_once_ && now - last_push_tick_ < kConsolePushMs) {
            // Held back: sent when the interval ends, whether another driver request comes or not.
            if (!flush_armed_) {
                // Only one timer may be pending. Later changes find this flag set and rely on the
                // timer that is already running.
                flush_armed_ = true;
                flusher_.add_timer(kFlushTimer, kConsolePushMs - (now - last_push_tick_), [this](unsigned int) {
                    // The timer is removed before flush_armed_ is cleared. Once the flag is false
                    // another thread may arm the timer again, and a removal after that would take
                    // away the new one.
                    flusher_.kill_timer(kFlushTimer);
                    {
                        // Held only while the flag is cleared: the call that follows takes
                        // push_lock_ itself, and a std::mutex can't be locked twice by one thread.
                        std::lock_guard<std::mutex> held(push_lock_);
                        flush_armed_ = false;
                    }
                    push_devices_to_consoles(false);
                });
            }
            return;
        }
        // Cleared before the list is collected. A change reported during the collection sets the
        // flag again and gets a push of its own instead of being lost.
        push_pending_ = false;
        pushed_once_ = true;
        last_push_tick_ = now;
    }
    // Collected and sent outside the lock, so requests on other threads don't wait for the store
    // or the consoles.
    std::vector<pkt::bsbv::ClientPnpItem> devices;
    store_.CollectLocalDevices(devices);
    console_push_(devices);
}

// Tells a PC the size of a file. The boot data is asked first, and a size of 0 there means that
// the driver store is asked next; if neither has the file, or the PC isn't registered, the result
// is 1. The file name goes back byte for byte as it was sent.
void ClientBootRequests::on_get_file_infor(uint32_t link, const PacketPtr& p, const std::string& address,
                                           uint16_t port) {
    auto req = packet_cast<Request<u::PNPGetFileInfor, u::kPnpGetFileInfor>>(p);
    if (!req) return;
    // The boot folder's and the driver store's lines about the name count as one of this PC's.
    ustd::log::PeerLines lines(address.c_str());
    const std::string name = fixed_text(req->file_name);
    u::Packet<u::PNPGetFileInforAck, u::kPnpGetFileInfor | u::kAckBit> ack;
    std::memcpy(ack.file_name, req->file_name, sizeof ack.file_name);
    const uint32_t ip = sender_ip(address);
    ClientInfo record;
    uint32_t result = 0;
    if (!registry_.find_client_infor_by_ip(ip, record)) {
        USTD_LOG_PEER(address.c_str(), ustd::log::kWarning, "file request from an address without a client record");
        result = 1;
    } else if ((ack.size = boot_data_.file_size(name)) != 0) {
        USTD_LOG_PEER(address.c_str(), ustd::log::kDebug, "get file infor from dll,file :%s,size:%d.",
                      name.c_str(), static_cast<int>(ack.size));
    } else {
        // The last member is the size, which the store fills in; 0 is only its starting value.
        pnp::PNPFileRequest file{ip, name, 0};
        if (store_.GetPnpFileInfor(file)) {
            ack.size = file.size;
        } else {
            result = 1;
        }
    }
    answer_head(ack, *req, result);
    static_cast<void>(udp_.send_packet(link, ack, address, port));
    USTD_LOG_PEER(address.c_str(), ustd::log::kDebug, "pnp get file infor:%s.", name.c_str());
}

// Sends a range of a file as a series of packets. The range is read from the boot data or, if that
// returns 0, from the driver store, and then cut into pieces of at most kPieceBytes. An
// unregistered PC or a failed read gets a single packet with result 1.
void ClientBootRequests::on_read_file_data(uint32_t link, const PacketPtr& p, const std::string& address,
                                           uint16_t port) {
    auto req = packet_cast<Request<u::PNPReadFileData, u::kPnpReadFileData>>(p);
    if (!req) return;
    ustd::log::PeerLines lines(address.c_str());
    const std::string name = fixed_text(req->file_name);
    const uint32_t ip = sender_ip(address);
    auto refuse = [&] {
        // One head with result 1 and no body.
        char head[u::PacketHead::kSize];
        // The words are in wire order: the echoed word 0, the answer's command id, the size, 0,
        // result 1 and the echoed word 5. This has to stay in line with answer_head. The head
        // alone is the whole packet, so the size is that of the head.
        uint32_t words[6] = {req->word0, u::kPnpReadFileData | u::kAckBit, u::PacketHead::kSize, 0, 1, req->word5};
        for (int i = 0; i < 6; ++i) {
            // Writes each word with its lowest byte first, whatever the byte order of the machine:
            // 0x12345678 becomes 78 56 34 12. Six words take 24 bytes, which PacketHead::kSize has
            // to cover.
            for (int b = 0; b < 4; ++b) head[i * 4 + b] = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
        }
        // Goes straight to the socket function, since a PNPReadFileDataAck sent through udp_ would
        // bring its body along.
        static_cast<void>(ustd::net::asio::udp_send(link, head, sizeof head, address, port));
    };
    ClientInfo record;
    if (!registry_.find_client_infor_by_ip(ip, record)) {
        USTD_LOG_PEER(address.c_str(), ustd::log::kWarning, "file read from an address without a client record");
        refuse();
        return;
    }
    std::vector<uint8_t> data;
    if (boot_data_.read_range(name, req->offset, req->length, data) == 0) {
        // Only the read from the driver store uses the replaced name. The pieces below still carry
        // the name the PC asked for, so it can match them to its request.
        pnp::PNPReadRequest read{ip, without_spaces(name) == "Boot\\Boot.com" ? "Boot\\cy0.com" : name, req->offset,
                                 req->length, {}};
        if (!store_.GetPnpFileData(read)) {
            refuse();
            return;
        }
        data = std::move(read.data);
    }
    // With pieces of 1000 bytes, say, 2500 bytes read at offset 4000 go out as 1000 at 4000, 1000
    // at 5000 and 500 at 6000. Each piece has its own offset and length, so the receiver can place
    // it without relying on the order of arrival.
    for (size_t done = 0; done < data.size(); done += kPieceBytes) {
        const size_t n = std::min<size_t>(kPieceBytes, data.size() - done);
        u::Packet<u::PNPReadFileDataAck, u::kPnpReadFileData | u::kAckBit> piece;
        answer_head(piece, *req, 0);
        std::memcpy(piece.file_name, req->file_name, sizeof piece.file_name);
        piece.offset = req->offset + static_cast<uint32_t>(done);
        piece.length = static_cast<uint32_t>(n);
        piece.data.assign(data.begin() + static_cast<std::ptrdiff_t>(done),
                          data.begin() + static_cast<std::ptrdiff_t>(done + n));
        static_cast<void>(udp_.send_packet(link, piece, address, port));
    }
}

// Answers any sender with the configured uploader port and asks the registry nothing, so a tool on
// an unregistered machine gets an answer too. The request isn't read, so none of its head words
// are copied to the answer.
void ClientBootRequests::on_uploader_tool_discover(uint32_t link, const PacketPtr&, const std::string& address,
                                                   uint16_t port) {
    u::Packet<u::DiscoverAck, u::kUploaderDiscover | u::kAckBit> ack;
    ack.port = Config::instance().uploader_port;
    USTD_LOG_PEER(address.c_str(), ustd::log::kDebug, "on_uploader_tool_discover...port:%u.", ack.port);
    if (!udp_.send_packet(link, ack, address, port)) {
        USTD_LOG_PEER(address.c_str(), ustd::log::kError, "send packet failed,type:%x.", u::kUploaderDiscover | u::kAckBit);
    }
}

// Works as on_uploader_tool_discover does, with the diskless port.
void ClientBootRequests::on_diskless_server_discover(uint32_t link, const PacketPtr&, const std::string& address,
                                                     uint16_t port) {
    u::Packet<u::DiscoverAck, u::kDisklessServerDiscover | u::kAckBit> ack;
    ack.port = Config::instance().diskless_port;
    if (!udp_.send_packet(link, ack, address, port)) {
        USTD_LOG_PEER(address.c_str(), ustd::log::kError, "send diskless server discover failed.");
    }
}

// Answers with the tool port only if the local server's record exists and has the main type.
// Another server stays silent, so a tool doesn't get this port from it.
void ClientBootRequests::on_ds_tool_discover(uint32_t link, const PacketPtr&, const std::string& address,
                                             uint16_t port) {
    USTD_LOG_PEER(address.c_str(), ustd::log::kDebug, "ds tool discover...");
    cybs::bs::BarServerInfo local;
    if (!servers_.get_local_server_info(local) || local.type != cybs::bs::BarServerInfo::kTypeMain) return;
    u::Packet<u::DiscoverAck, u::kToolDiscover | u::kAckBit> ack;
    ack.port = Config::instance().tool_port;
    if (!udp_.send_packet(link, ack, address, port)) {
        USTD_LOG_PEER(address.c_str(), ustd::log::kError, "send diskless tool discover failed.");
    }
}

}  // namespace cs
