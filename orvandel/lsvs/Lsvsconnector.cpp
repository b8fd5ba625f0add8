/*
 * Opens the TCP link to the data server and turns the framework's events into the owner's
 * connected, closed and packet callbacks. During an attempt connecting_ is set and link_id_ is
 * still 0; on_connected then fills link_id_, which send, close and on_packet go by. on_closed
 * reports the end of a link and a failed attempt through the same callback, so the owner can drive
 * its retries from there.
 */
#include "lsvs/Lsvsconnector.h"

#include <cerrno>

#include "ustd/log.h"

namespace cybs::lsvs {

Lsvsconnector::~Lsvsconnector() { detach(); }

void Lsvsconnector::set_callbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

bool Lsvsconnector::connect(const std::string& host, uint16_t port, const std::string& bind_address) {
    {
        std::lock_guard<std::mutex> guard(address_lock_);
        host_ = host;
        port_ = port;
    }
    // Set before the socket exists: a failed attempt has no link_id_ yet, and on_closed recognises
    // its close by this flag alone.
    connecting_.store(true);
    const uint32_t id = LsvsTcpFramework::tcp_create(bind_address, 0);
    if (id == 0) {
        connecting_.store(false);
        USTD_LOG(ustd::log::kError, "create (%s:%u) failed, errno=%d", bind_address.c_str(), 0u, errno);
        return false;
    }
    USTD_LOG(ustd::log::kInfo, "linker=0x%08x, connect %s:%u...", id, host.c_str(), static_cast<unsigned>(port));
    if (!ustd::net::asio::tcp_connect(id, host, port)) {
        USTD_LOG(ustd::log::kError, "connect %s:%u failed, errno=%d", host.c_str(), static_cast<unsigned>(port), errno);
        // The close reports the failed attempt to the manager like any other close.
        if (ustd::net::asio::tcp::TcpPool::instance().contains(id)) LsvsTcpFramework::close(id);
        return false;
    }
    return true;
}

void Lsvsconnector::close() {
    const uint32_t id = link_id_.load();
    if (id != 0) LsvsTcpFramework::close(id);
}

bool Lsvsconnector::send(const pkt::lsvsbsibs::PacketHead& packet) {
    const uint32_t id = link_id_.load();
    if (id == 0) return false;
    return LsvsTcpFramework::send_packet(id, packet);
}

void Lsvsconnector::on_connected(uint32_t id) {
    std::string host;
    uint16_t port = 0;
    {
        std::lock_guard<std::mutex> guard(address_lock_);
        host = host_;
        port = port_;
    }
    // The id is stored before connecting_ is cleared, so there is no moment at which the connector
    // shows neither a link nor an attempt.
    link_id_.store(id);
    connecting_.store(false);
    USTD_LOG(ustd::log::kInfo, "[ID=0x%08x]| connect %s:%d success.", id, host.c_str(), static_cast<int>(port));
    if (callbacks_.connected) callbacks_.connected();
}

void Lsvsconnector::on_closed(uint32_t id) {
    uint32_t expected = id;
    const bool was_link = link_id_.compare_exchange_strong(expected, 0);
    // The exchange lets one close take the flag, so an attempt is reported as ended once.
    const bool was_attempt = !was_link && connecting_.exchange(false);
    if (!was_link && !was_attempt) return;  // a link this connector no longer follows
    USTD_LOG(ustd::log::kInfo, "[TCP连接断开 ID=0x%08x]|", id);
    if (callbacks_.closed) callbacks_.closed();
}

void Lsvsconnector::on_packet(uint32_t id, PacketPtr& packet) {
    if (!packet || id != link_id_.load()) return;
    USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]|(packet.type=0x%08x, size=%u)", id, packet->cmd_id, packet->total_length);
    if (callbacks_.packet) callbacks_.packet(packet);
}

}  // namespace cybs::lsvs
