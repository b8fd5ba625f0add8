/*
 * Answers DHCP clients over one UDP socket with addresses supplied by lookup callbacks. init opens
 * the socket; a datagram then goes through OnUdpRecvData to Answer, which parses it, copies the
 * settings and calls the handler for its message type, and the handler adds finished replies to a
 * list that OnUdpRecvData sends. mutex_ guards the socket id, the running flag, the settings and
 * the table of cards given several copies. It is not held while handlers call the lookups, so
 * these may take locks of their own. DISCOVER, REQUEST and INFORM can produce a reply; other types
 * are at most logged.
 */
#include "clients/dhcp/DHCPServer.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/net_util.h"
#include "clients/client_mac.h"
#include "kit/UdpBoundPort.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/udp/udp_pool.h"

namespace cs {

namespace {

constexpr uint8_t kDiscover = 1, kOffer = 2, kRequest = 3, kDecline = 4, kAck = 5, kNak = 6, kRelease = 7,
                  kInform = 8;
constexpr uint8_t kOptMask = 1, kOptRouter = 3, kOptDns = 6, kOptBootSize = 13, kOptLease = 51,
                  kOptServerId = 54;

// The first IPv4 address of an interface other than loopback (host order); 0 when none.
uint32_t first_interface_address() {
    // The list belongs to the caller and is released below. Entries without an address or of
    // another family are skipped, since their data cannot be read as sockaddr_in; a first byte of
    // 127 marks loopback.
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    uint32_t found = 0;
    for (ifaddrs* a = list; a != nullptr && found == 0; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        if ((ip >> 24) != 127) found = ip;
    }
    ::freeifaddrs(list);
    return found;
}

void copy_text(uint8_t* field, size_t field_size, const char* text, size_t text_max) {
    // Text is cut to the smaller limit and no terminator is written: the field has to be zeroed
    // beforehand, as in a new packet, and a name of the full field size goes out without one.
    const size_t n = strnlen(text, std::min(field_size, text_max));
    std::memcpy(field, text, n);
}

}  // namespace

DHCPServer& DHCPServer::instance() {
    // Created on first use and never deleted, so the pointer captured by the socket callback stays
    // valid up to the end of the process.
    static DHCPServer* server = new DHCPServer();
    return *server;
}

bool DHCPServer::init(const std::string& ip, uint16_t port, uint16_t client_port, const std::string& broadcast_target) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call while running changes nothing, its arguments included; set_identity is the way
    // to alter the settings then.
    if (running_) return true;
    if (socket_id_ == 0) {
        ustd::net::asio::UdpCallbacks callbacks;
        callbacks.received = [this](uint32_t id, const char* data, uint32_t count, const char* sender,
                                    uint16_t sender_port) {
            OnUdpRecvData(id, reinterpret_cast<const uint8_t*>(data), count, sender, sender_port);
        };
        callbacks.closed = [](uint32_t) {};
        socket_id_ = ustd::net::asio::udp_create(
            ip, port, callbacks, ustd::net::asio::udp::kBroadcast | ustd::net::asio::udp::kBindInterface);
    }
    if (socket_id_ == 0) {
        USTD_LOG(ustd::log::kError, "DHCPServer start Failed UdpCreate IP=%s.", ip.c_str());
        return false;
    }
    char host[256] = {};
    // One byte less than the buffer is offered, so the last stays zero even when a long name is
    // cut without a terminator.
    if (::gethostname(host, sizeof host - 1) != 0) {
        USTD_LOG(ustd::log::kError, "DHCPServer:Fail to gethostname error=%d.", errno);
        return false;
    }
    uint32_t server_ip = 0;
    // Bound to any address, the socket has none to name, but replies carry one as siaddr and
    // option 54, so the first interface's is used. Unparsable text gives 0.
    if (ip == "0.0.0.0") {
        server_ip = first_interface_address();
    } else if (!base::parse_ipv4(ip, &server_ip)) {
        server_ip = 0;
    }
    identity_.host_name = host;
    identity_.server_ip = server_ip;
    identity_.client_port = client_port;
    identity_.broadcast_target = broadcast_target;
    running_ = true;
    return true;
}

void DHCPServer::uninit() {
    uint32_t socket = 0;
    {
        // The id is taken out under the lock and closed after it, because a receive callback may
        // be waiting for mutex_ meanwhile. Clearing it makes a second uninit a no-op and lets a
        // later init open a new socket.
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        socket = socket_id_;
        socket_id_ = 0;
    }
    if (socket != 0) ustd::net::asio::udp::UdpPool::instance().close(socket);
}

bool DHCPServer::running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

uint16_t DHCPServer::port() {
    uint32_t socket = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        socket = socket_id_;
    }
    return udp_bound_port(socket);
}

void DHCPServer::set_find_ip_info(dhcp::DhcpLookup lookup) {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_.find_ip_info = std::move(lookup);
}

void DHCPServer::set_find_free_ip_info(dhcp::DhcpLookup lookup) {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_.find_free_ip_info = std::move(lookup);
}

void DHCPServer::set_find_request_ip_info(dhcp::DhcpLookup lookup) {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_.find_request_ip_info = std::move(lookup);
}

void DHCPServer::set_boot_file_refused(std::function<std::string(const std::string&)> refused) {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_.boot_file_refused = std::move(refused);
}

void DHCPServer::set_identity(uint32_t server_ip, const std::string& host_name, uint16_t client_port,
                              const std::string& broadcast_target) {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_.server_ip = server_ip;
    identity_.host_name = host_name;
    identity_.client_port = client_port;
    identity_.broadcast_target = broadcast_target;
}

void DHCPServer::OnUdpRecvData(uint32_t link, const uint8_t* data, size_t size, const std::string& address,
                               uint16_t port) {
    // Whatever a datagram makes the server log is its sender's share of the log.
    ustd::log::PeerLines lines(address.c_str());
    for (const Outgoing& o : Answer(data, size, address, port)) {
        if (!ustd::net::asio::udp_send(link, reinterpret_cast<const char*>(o.bytes.data()),
                                       static_cast<uint32_t>(o.bytes.size()), o.host, o.port)) {
            USTD_LOG(ustd::log::kError, o.broadcast ? "fail to Send UdpSendTo UDP_FLAG_BROADCAST."
                                                    : "fail to Send UdpSendTo UDP_FLAG_NONE.");
            return;
        }
    }
}

std::vector<DHCPServer::Outgoing> DHCPServer::Answer(const uint8_t* data, size_t size, const std::string& address,
                                                     uint16_t port) {
    std::vector<Outgoing> out;
    auto request = std::make_unique<DHCPPacket>();
    if (!request->Parse(data, size)) {
        USTD_LOG(ustd::log::kWarning, "fail to Parse. %zu bytes from %s:%u", size, address.c_str(),
                 static_cast<unsigned>(port));
        // From this size on Parse has filled the fixed part and failed at the cookie, so there are
        // fields to show; below it they would still be defaults.
        if (size >= DHCPPacket::kFixedSize) request->ShowTrace();
        return out;
    }
    if (!request->option_fault.empty()) {
        USTD_LOG(ustd::log::kWarning, "DHCP datagram of %zu bytes from %s:%u has a faulty option area (%s); the options "
                 "before it are used", size, address.c_str(), static_cast<unsigned>(port), request->option_fault.c_str());
    }
    Identity id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A copy, so the handlers see one consistent set of settings and run the callbacks
        // unlocked, even while a setter changes them.
        id = identity_;
    }
    const unsigned p = port;
    switch (request->GetMessageType()) {
        case kDiscover: OnDiscover(id, *request, out); break;
        // A PC's RELEASE and DECLINE are part of its normal life; OFFER, ACK and NAK are server
        // messages that have no business arriving here, which another DHCP server may cause.
        case kOffer: USTD_LOG(ustd::log::kWarning, "OnOffer IP:Port=%s:%d.", address.c_str(), p); break;
        case kRequest: OnRequest(id, *request, address, port, out); break;
        case kDecline:
            USTD_LOG(ustd::log::kInfo, "OnDecline IP:Port=%s:%d,indicating IP=%d.", address.c_str(), p,
                     static_cast<int32_t>(request->ciaddr));
            break;
        case kAck: USTD_LOG(ustd::log::kWarning, "OnAck IP:Port=%s:%d.", address.c_str(), p); break;
        case kNak: USTD_LOG(ustd::log::kWarning, "OnNak IP:Port=%s:%d.", address.c_str(), p); break;
        case kRelease: USTD_LOG(ustd::log::kInfo, "OnRelease IP:Port=%s:%d.", address.c_str(), p); break;
        case kInform: OnInform(id, *request, address, port, out); break;
        default: break;
    }
    return out;
}

std::unique_ptr<DHCPPacket> DHCPServer::NewReply(const DHCPPacket& request) {
    auto reply = std::make_unique<DHCPPacket>();
    // op 2 marks a reply, and type 1 with length 6 an Ethernet card. The transaction id and card
    // are echoed so the client can match the reply; the six-byte copy leaves the other ten bytes
    // of chaddr zero.
    reply->op = 2;
    reply->htype = 1;
    reply->hlen = 6;
    std::memcpy(reply->xid, request.xid, 4);
    std::memcpy(reply->chaddr, request.chaddr, 6);
    return reply;
}

void DHCPServer::FillNetwork(DHCPPacket& reply, const DHCPGetDiscoverInfo& info) {
    reply.set_option_u32(kOptMask, info.subnet_mask);
    // A router or DNS server of 0.0.0.0 is none: sent, it makes clients route or resolve
    // through an address that does not exist.
    if (info.gateway != 0) reply.set_option_u32(kOptRouter, info.gateway);
    // Room for two addresses. Zero entries are left out without a gap: if the first is 0 and the
    // second set, the second takes bytes 0 to 3 and the option is 4 bytes long.
    uint8_t dns[8];
    size_t length = 0;
    for (const uint32_t v : info.dns) {
        if (v == 0) continue;
        dns[length++] = static_cast<uint8_t>(v >> 24);
        dns[length++] = static_cast<uint8_t>(v >> 16);
        dns[length++] = static_cast<uint8_t>(v >> 8);
        dns[length++] = static_cast<uint8_t>(v);
    }
    if (length != 0) reply.set_option(kOptDns, dns, static_cast<uint8_t>(length));
}

void DHCPServer::FillOffer(const Identity& id, const DHCPPacket& request, DHCPGetDiscoverInfo& info,
                           DHCPPacket& reply) {
    // Shared by the OFFER and the ACK, so both describe address, network and boot file in the same
    // way; what differs between the two is added by the callers.
    reply.ciaddr = request.ciaddr;
    reply.yiaddr = info.client_ip;
    reply.siaddr = id.server_ip;
    copy_text(reply.sname, sizeof reply.sname, id.host_name.c_str(), 64);
    // The lookup's text may fill the whole array, and it is read as a C string here and in
    // ReportRefusedBootFile, so the terminator has to come first. This write is why info is not
    // const.
    info.boot_file[sizeof info.boot_file - 1] = 0;
    copy_text(reply.file, sizeof reply.file, info.boot_file, 128);
    FillNetwork(reply, info);
    ReportRefusedBootFile(id, request, info);
}

void DHCPServer::ReportRefusedBootFile(const Identity& id, const DHCPPacket& request,
                                       const DHCPGetDiscoverInfo& info) {
    // An empty answer from the callback means there is nothing to report. The outcome only feeds
    // the log; the reply is built and sent either way.
    if (!id.boot_file_refused || info.boot_file[0] == 0) return;
    const std::string reason = id.boot_file_refused(info.boot_file);
    if (reason.empty()) return;
    // A boot ROM repeats its requests: the line goes through the card's log budget.
    const std::string card = ClientMac::from_bytes(request.chaddr).text();
    USTD_LOG_PEER(card.c_str(), ustd::log::kError,
                  "DHCP offers PC %s (%s) the boot file %s, which the TFTP server does not serve (%s): the PC "
                  "cannot boot",
                  card.c_str(), base::format_ipv4(info.client_ip).c_str(), info.boot_file, reason.c_str());
}

void DHCPServer::OnDiscover(const Identity& id, const DHCPPacket& request, std::vector<Outgoing>& out) {
    USTD_LOG(ustd::log::kDebug, "OnDiscover...");
    DHCPGetDiscoverInfo info{};
    int found = 0;
    if (id.find_ip_info) {
        // 2 tells the server to stay silent and 1 that info can be offered; any other result leads
        // to the search for a free address.
        found = id.find_ip_info(request.chaddr, info);
        if (found == 2) return;
    }
    if (found != 1) {
        // The first lookup may have written to info before failing, and none of that may reach the
        // offer of a free slot.
        info = DHCPGetDiscoverInfo{};
        if (!id.find_free_ip_info || id.find_free_ip_info(request.chaddr, info) != 1) return;
    }
    auto reply = NewReply(request);
    // 0x8000 is DHCP's broadcast flag: the client has no address yet that a reply could be sent
    // to.
    reply->flags = 0x8000;
    FillOffer(id, request, info, *reply);
    const uint8_t boot_size[2] = {0, 0};  // boot ROMs in the field take this form
    reply->set_option(kOptBootSize, boot_size, 2);
    reply->set_option_u32(kOptServerId, id.server_ip);
    Outgoing o;
    reply->Serialize(o.bytes);
    o.host = id.broadcast_target;
    o.port = id.client_port;
    o.broadcast = true;
    const int copies = copies_due(request.chaddr) ? kDiscoverCopies : 1;
    for (int i = 0; i < copies; ++i) out.push_back(o);
}

bool DHCPServer::copies_due(const uint8_t* chaddr) {
    uint64_t card = 0;
    for (int i = 0; i < 6; ++i) card = card << 8 | chaddr[i];
    const uint32_t now = ustd::Clock::tick_count();
    std::lock_guard<std::mutex> lock(mutex_);
    if (copies_sent_.size() >= 4096) {
        // Cards of past periods carry no weight any more.
        for (auto it = copies_sent_.begin(); it != copies_sent_.end();)
            it = now - it->second >= kCopiesPeriodMs ? copies_sent_.erase(it) : std::next(it);
        if (copies_sent_.size() >= 4096) return false;  // a flood of cards: one OFFER each
    }
    auto [it, fresh] = copies_sent_.try_emplace(card, now);
    if (fresh) return true;
    // Unsigned subtraction holds across a wrap of the counter: stored 0xFFFFFF00 and now 0x100
    // give 0x200, which is 512 ticks. The stored time is not moved here, so a card that keeps
    // asking still gets its copies again once the period is over.
    if (now - it->second < kCopiesPeriodMs) return false;
    it->second = now;
    return true;
}

void DHCPServer::Destination(const Identity& id, DHCPPacket& reply, const std::string& address, uint16_t port,
                             std::vector<Outgoing>& out) {
    // Unparsable text must not count as 0, which stands for a client without an address, so it
    // becomes all ones and the reply goes to the sender as given.
    uint32_t sender = 0xFFFFFFFFu;
    if (!base::parse_ipv4(address, &sender)) sender = 0xFFFFFFFFu;
    Outgoing o;
    if (sender == 0) {
        reply.flags = 0x8000;
        o.host = id.broadcast_target;
        o.port = id.client_port;
        o.broadcast = true;
    } else {
        reply.flags = 0;
        reply.ShowTrace();
        o.host = address;
        o.port = port;
    }
    reply.Serialize(o.bytes);
    out.push_back(std::move(o));
}

void DHCPServer::OnRequest(const Identity& id, const DHCPPacket& request, const std::string& address, uint16_t port,
                           std::vector<Outgoing>& out) {
    const DHCPPacket::Option* server_id = request.option(kOptServerId);
    uint32_t requested_server = 0;
    if (server_id != nullptr && server_id->length == 4) {
        requested_server = (uint32_t{server_id->data[0]} << 24) | (uint32_t{server_id->data[1]} << 16) |
                           (uint32_t{server_id->data[2]} << 8) | server_id->data[3];
    }
    if (server_id == nullptr) {
        // A client renewing or rebinding its lease names no server; such a REQUEST is not answered,
        // and it is no fault of anyone's.
        USTD_LOG_PEER(address.c_str(), ustd::log::kInfo,
                      "DHCP REQUEST without a server identifier (a lease renewal) from IP:%s Port:%u, not answered",
                      address.c_str(), static_cast<unsigned>(port));
        return;
    }
    if (requested_server != id.server_ip) {
        // The client took another server's offer: its own affair, though another DHCP server on the
        // café's network is worth a Warning.
        USTD_LOG_PEER(address.c_str(), ustd::log::kWarning, "Packet is error , IP:%s Port:%u", address.c_str(),
                      static_cast<unsigned>(port));
        return;
    }
    DHCPGetDiscoverInfo info{};
    // A card the registry says not to answer gets no ACK either.
    const dhcp::DhcpLookup& lookup = id.find_request_ip_info ? id.find_request_ip_info : id.find_ip_info;
    // Results other than 2 are not told apart, the address decides. No lookup or no address found
    // leaves client_ip 0 and leads to a NAK that carries just its type and the server id.
    if (lookup && lookup(request.chaddr, info) == 2) return;
    auto reply = NewReply(request);
    if (info.client_ip == 0) {
        const uint8_t nak = kNak;
        reply->set_option(DHCPPacket::kMessageType, &nak, 1);
    } else {
        FillOffer(id, request, info, *reply);
        reply->set_option_u32(kOptLease, kLeaseSeconds);
        const uint8_t ack = kAck;
        reply->set_option(DHCPPacket::kMessageType, &ack, 1);
    }
    reply->set_option_u32(kOptServerId, id.server_ip);
    Destination(id, *reply, address, port, out);
}

void DHCPServer::OnInform(const Identity& id, const DHCPPacket& request, const std::string& address, uint16_t port,
                          std::vector<Outgoing>& out) {
    DHCPGetDiscoverInfo info{};
    int found = 0;
    if (id.find_ip_info) found = id.find_ip_info(request.chaddr, info);
    // The client already uses an address, so it is told the network settings only if the one it
    // states in ciaddr equals the recorded one.
    if (found == 2 || info.client_ip == 0 || request.ciaddr != info.client_ip) {
        // A PC's mistake, or a datagram anyone on the subnet can send: not the operator's to act on.
        USTD_LOG(ustd::log::kWarning, "DHCP INFORM from %s:%u (card %s, address %s) not answered: no record of the card at "
                 "that address", address.c_str(), static_cast<unsigned>(port), ClientMac::from_bytes(request.chaddr).text().c_str(),
                 base::format_ipv4(request.ciaddr).c_str());
        return;
    }
    auto reply = NewReply(request);
    // yiaddr, the lease time and the boot file stay unset: the client keeps the address it has and
    // asked for settings only.
    reply->ciaddr = request.ciaddr;
    FillNetwork(*reply, info);
    const uint8_t ack = kAck;
    reply->set_option(DHCPPacket::kMessageType, &ack, 1);
    reply->set_option_u32(kOptServerId, id.server_ip);
    Destination(id, *reply, address, port, out);
}

}  // namespace cs
