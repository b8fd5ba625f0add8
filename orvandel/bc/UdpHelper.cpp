/*
 * Connects the framed UDP transport to two replaceable callbacks and remembers the socket that
 * answers leave from. One mutex guards the address, the socket id and both callbacks, and is held
 * only while they are copied or stored, not across a transport call or a callback. The address is
 * read when create() runs, so a later set_address() does not move an existing socket.
 */
#include "bc/UdpHelper.h"

#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/singleton.h"

namespace cyqnbs::nethelper {

namespace {
constinit ustd::SingletonHolder<UdpHelper> g_udp_helper;
}

UdpHelper& UdpHelper::instance() {
    return *g_udp_helper.get([] { return new UdpHelper(); });
}

// Runs before the members are destroyed, so the mutex and both callbacks still exist during
// detach().
UdpHelper::~UdpHelper() { detach(); }

void UdpHelper::set_packet_callback(PacketCallback callback) {
    std::lock_guard<std::mutex> guard(lock_);
    packet_callback_ = std::move(callback);
}

void UdpHelper::set_closed_callback(ClosedCallback callback) {
    std::lock_guard<std::mutex> guard(lock_);
    closed_callback_ = std::move(callback);
}

void UdpHelper::set_address(const std::string& address, uint16_t port) {
    std::lock_guard<std::mutex> guard(lock_);
    address_ = address;
    port_ = port;
}

uint32_t UdpHelper::create() {
    std::string address;
    uint16_t port = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        address = address_;
        port = port_;
    }
    const uint32_t id = udp_create(address, port);
    std::lock_guard<std::mutex> guard(lock_);
    socket_id_ = id;
    return id;
}

uint32_t UdpHelper::socket_id() {
    std::lock_guard<std::mutex> guard(lock_);
    return socket_id_;
}

uint16_t UdpHelper::local_port() {
    const uint32_t id = socket_id();
    std::string ip;
    uint16_t port = 0;
    if (id != 0) ustd::net::asio::udp_get_local_address(id, ip, port);
    return port;
}

bool UdpHelper::send(const pkt::bcbs::PacketHead& packet, const std::string& host, uint16_t port) {
    const uint32_t id = socket_id();
    return id != 0 && send_packet(id, packet, host, port);
}

void UdpHelper::on_closed(uint32_t id) {
    USTD_LOG(ustd::log::kInfo, "[UDP断开 ID=0x%08x]|", id);
    ClosedCallback callback;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A close for another id leaves the stored one alone: with 7 stored, a close of 5 changes
        // nothing.
        if (socket_id_ == id) socket_id_ = 0;
        callback = closed_callback_;
    }
    if (callback) callback(id);
}

void UdpHelper::on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) {
    PacketCallback callback;
    {
        std::lock_guard<std::mutex> guard(lock_);
        callback = packet_callback_;
    }
    // Called without the lock, because a callback that answers through send() takes lock_ again in
    // socket_id(). A null ip becomes an empty string, as std::string must not be built from null.
    if (callback) callback(id, packet, ip != nullptr ? std::string(ip) : std::string(), port);
}

}  // namespace cyqnbs::nethelper
