/*
 * Runs a two-step UDP query: an index question repeats on one timer, an answer with a changed
 * index starts the list question on a second timer, and the list answer becomes nodes for the
 * speed test. Each timer is killed by the answer to its own question, so a lost packet is simply
 * asked again. Sending replaces the stored gateway address whenever it is unusable, and receiving
 * compares the sender with that same stored address. state_lock_ is released before resolving,
 * sending and calling the speed test.
 */
#include "ibg/IbgMgr.h"

#include <strings.h>

#include <cerrno>

#include "base/net_util.h"
#include "ibg/ResolvConf.h"
#include "lsvs/LsvsudpMgr.h"
#include "ustd/log.h"

namespace cybs::ibg {

namespace gw = pkt::bsgif;

IbgMgr& IbgMgr::instance() {
    static IbgMgr* mgr = new IbgMgr(lsvs::LsvsudpMgr::instance());  // never freed: UDP workers may deliver
    return *mgr;
}

IbgMgr::IbgMgr(lsvs::LsvsudpMgr& speed_test, Hooks hooks) : speed_test_(speed_test), hooks_(std::move(hooks)) {
    if (!hooks_.resolve) hooks_.resolve = [](const std::string& host) { return base::host_to_ip(host); };
    if (!hooks_.dns_servers) hooks_.dns_servers = [] { return read_dns_servers(); };
    if (hooks_.default_host.empty()) hooks_.default_host = cybs::config::default_ibgs_server_ip();
    // helper_ exists only without a send hook, so a null helper_ later means that no real socket
    // is to be opened.
    if (!hooks_.send) {
        helper_ = std::make_unique<cyhdbs::nethelper::IbgUdpHelper>(
            [this](uint32_t link, PacketPtr& p, const std::string& ip, uint16_t port) { on_packet(link, p, ip, port); });
    }
}

// The task thread stops before the socket closes: a timer query running later would find link_ 0
// and open a new socket in send_packet.
IbgMgr::~IbgMgr() {
    thread_.stop();
    close_socket();
}

// Compares texts, not parsed addresses, so two spellings of one address count as different.
bool IbgMgr::unusable_address(const std::string& address, const std::vector<std::string>& dns_servers) {
    if (address.empty() || address == "0.0.0.0" || address == "8.8.8.8") return true;
    for (const std::string& dns : dns_servers) {
        if (strcasecmp(dns.c_str(), address.c_str()) == 0) return true;
    }
    return false;
}

// Asks the hook for the DNS servers at each call, so by default an edited resolv.conf counts from
// the next query on.
bool IbgMgr::unusable(const std::string& address) { return unusable_address(address, hooks_.dns_servers()); }

std::string IbgMgr::resolve(const std::string& host) { return hooks_.resolve(host); }

bool IbgMgr::start(const cybs::config::XmlConfig& config) {
    const std::string host = config.ibgs_server_ip;
    if (helper_) {
        const uint32_t link = cyhdbs::nethelper::IbgUdpHelper::udp_create("0.0.0.0", 0);
        if (link == 0) return false;
        std::lock_guard<std::mutex> guard(state_lock_);
        link_ = link;
    }
    const std::string address = resolve(host);
    // A failed or unusable lookup is only logged and start goes on, since send_packet resolves
    // again at every query while the stored address is unusable.
    if (address.empty()) {
        USTD_LOG(ustd::log::kError, "IbgMgr:域名解析失败:%u", static_cast<unsigned>(errno));
    } else if (unusable(address)) {
        USTD_LOG(ustd::log::kError, "IbgMgr:域名解析错误:%s:%u", address.c_str(), static_cast<unsigned>(errno));
    }
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        host_ = host;
        address_ = address;
        port_ = config.ibgs_udp_port != 0 ? config.ibgs_udp_port : kDefaultPort;
    }
    // The thread gets an empty task handler because it is needed here only to run the timers.
    if (!thread_.begin([](const Task&) {}, "ibg")) return false;
    add_timer(kIndexTimer);
    return true;
}

// Leaves the socket open; close_socket is a separate step.
void IbgMgr::stop() {
    thread_.kill_timer(kIndexTimer);
    thread_.kill_timer(kListTimer);
    thread_.stop();
}

// Takes the link out under the lock and closes it outside, so a second call finds 0 and does
// nothing, and on_packet, which needs the same lock, is not held up by the close.
void IbgMgr::close_socket() {
    uint32_t link = 0;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        link = link_;
        link_ = 0;
    }
    if (link != 0) cyhdbs::nethelper::IbgUdpHelper::close(link);
}

void IbgMgr::add_timer(uint32_t id) {
    thread_.add_timer(id, kQueryPeriod, [this](unsigned int timer) { on_timer(timer); });
}

// Works on copies of address and host, because a lookup may block and must not hold up the UDP
// workers waiting for state_lock_. An unusable address is replaced by the configured host's, and
// if that is unusable too, by the default host's.
bool IbgMgr::send_packet(const gw::PacketHead& packet) {
    std::string address;
    std::string host;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        address = address_;
        host = host_;
    }
    if (unusable(address)) {
        address = resolve(host);
        if (unusable(address)) address = resolve(hooks_.default_host);
        std::lock_guard<std::mutex> guard(state_lock_);
        // Stored before sending, because on_packet accepts answers from address_ only. A result
        // that is still unusable is stored as well, which makes the next query resolve again.
        address_ = address;
    }
    uint32_t link = 0;
    uint16_t port = 0;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        port = port_;
        // Opens a socket again when none is open, for example after close_socket.
        if (helper_ && link_ == 0) link_ = cyhdbs::nethelper::IbgUdpHelper::udp_create("0.0.0.0", 0);
        link = link_;
    }
    // Checked ahead of the hook, so a send hook is not called with an empty address.
    if (address.empty()) return false;
    if (hooks_.send) return hooks_.send(packet, address, port);
    if (link == 0) return false;
    return cyhdbs::nethelper::IbgUdpHelper::send_packet(link, packet, address, port);
}

// Marks the question open before sending: the answer may reach a UDP worker before send_packet
// returns and would be dropped as unasked.
bool IbgMgr::do_query_lsvs_list_index() {
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        index_open_ = true;
    }
    gw::Packet<gw::Index, gw::kIndex> query;
    const bool ok = send_packet(query);
    // Every 5 s while the gateway is asked: only a failure is worth the operator's log.
    USTD_LOG(ok ? ustd::log::kDebug : ustd::log::kWarning, "do query lsvsindex[%s]: %s", gateway_address().c_str(),
             ok ? "success" : "failed");
    return ok;
}

bool IbgMgr::do_query_lsvs_list_info() {
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        list_open_ = true;
    }
    gw::Packet<gw::LsvsList, gw::kLsvsList> query;
    const bool ok = send_packet(query);
    USTD_LOG(ustd::log::kInfo, "do query lsvslist: %s", ok ? "success" : "failed");
    return ok;
}

// Resets last_index_ so that an unchanged index fetches the list again: with 7 stored, an answer
// of 7 would end in on_index_ack, but after the reset 7 differs from 0.
bool IbgMgr::do_requery_lsvs_list_index() {
    std::string host;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        last_index_ = 0;
        host = host_;
    }
    // The speed test is emptied before the new query goes out, so these calls cannot wipe the
    // nodes which that query brings in.
    speed_test_.clear_node_list();
    speed_test_.clear_chosen_node();
    speed_test_.start_fallback();
    std::string address = resolve(host);
    if (unusable(address)) address = resolve(hooks_.default_host);
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        address_ = address;
        index_open_ = true;
    }
    // The index answer normally removed this timer, so it has to be added again; killing it first
    // covers a requery made while it still runs.
    thread_.kill_timer(kIndexTimer);
    add_timer(kIndexTimer);
    gw::Packet<gw::Index, gw::kIndex> query;
    const bool ok = send_packet(query);
    USTD_LOG(ustd::log::kInfo, "do requery lsvsindex[%s]: %s", address.c_str(), ok ? "success" : "failed");
    return ok;
}

// Closes the question with the first matching answer, so a duplicate is dropped. An answer that
// then fails to decode does not kill its timer, and the next tick asks and opens the question
// again.
void IbgMgr::on_packet(uint32_t link, PacketPtr& packet, const std::string& from_ip, uint16_t from_port) {
    (void)link;
    if (!packet) return;
    const uint32_t id = packet->cmd_id;
    if (id != gw::kIndexAck && id != gw::kLsvsListInfoAck) return;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        const bool open = id == gw::kIndexAck ? index_open_ : list_open_;
        if (from_ip != address_ || from_port != port_ || !open) {
            USTD_LOG(ustd::log::kWarning, "ibg: unasked answer 0x%08x from %s:%u dropped", id, from_ip.c_str(),
                     static_cast<unsigned>(from_port));
            return;
        }
        (id == gw::kIndexAck ? index_open_ : list_open_) = false;
    }
    if (id == gw::kIndexAck) {
        if (auto ack = pkt::codec::packet_cast<gw::Packet<gw::IndexAck, gw::kIndexAck>>(packet)) on_index_ack(ack->list_stamp);
    } else {
        on_list_ack(packet);
    }
}

// Ends the index polling even when the index is unchanged; only a new index leads to a list query.
void IbgMgr::on_index_ack(uint32_t index) {
    thread_.kill_timer(kIndexTimer);
    USTD_LOG(ustd::log::kInfo, "recv packet lsvsindex: %u", index);
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        if (index == last_index_) return;
        last_index_ = index;
    }
    // The timer's first tick comes a full period later, so the list is also asked for at once; the
    // timer covers a lost packet.
    add_timer(kListTimer);
    static_cast<void>(do_query_lsvs_list_info());
}

// Decodes before killing the timer, so an unreadable list is asked for again.
void IbgMgr::on_list_ack(const PacketPtr& packet) {
    auto ack = pkt::codec::packet_cast<gw::Packet<gw::LsvsListInfoAck, gw::kLsvsListInfoAck>>(packet);
    if (!ack) return;
    thread_.kill_timer(kListTimer);
    USTD_LOG(ustd::log::kInfo, "recv packet lsvslist: %u", static_cast<unsigned>(ack->servers.size()));
    std::vector<lsvs::LsvsNode> nodes;
    nodes.reserve(ack->servers.size());
    for (const gw::SvrNodeInfo& item : ack->servers) {
        lsvs::LsvsNode node;
        node.info.port = item.port;
        node.info.load = item.value2;
        node.info.group = item.value3;
        node.info.name = item.text1;
        node.info.address = item.address;
        nodes.push_back(std::move(node));
    }
    speed_test_.set_node_list(std::move(nodes));
    speed_test_.start_test();
}

void IbgMgr::on_timer(uint32_t id) {
    if (id == kIndexTimer) static_cast<void>(do_query_lsvs_list_index());
    if (id == kListTimer) static_cast<void>(do_query_lsvs_list_info());
}

std::string IbgMgr::gateway_address() {
    std::lock_guard<std::mutex> guard(state_lock_);
    return address_;
}

uint32_t IbgMgr::last_index() {
    std::lock_guard<std::mutex> guard(state_lock_);
    return last_index_;
}

}  // namespace cybs::ibg
