// Start and stop of the two ports, and the host-name level functions over the pools.
#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/detail/io_completion_port.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#include "ustd/net/asio/udp/udp_pool.h"

namespace ustd::net::asio {

namespace detail {
namespace {
// One mutex serves both ports and is held across begin() and stop(), so a start and a stop never
// overlap, even between TCP and UDP.
std::mutex g_port_lock;  // guards creation and deletion of the two ports
// Atomic because tcp_port() and udp_port() read the slots without the lock; null means no port
// exists.
std::atomic<IoCompletionPort*> g_tcp_port{nullptr};
std::atomic<IoCompletionPort*> g_udp_port{nullptr};

// Only the low 32 bits of the token reach the pool: 0x100000005 arrives as 5.
void tcp_key(uint64_t token, uint32_t events) { tcp::TcpPool::instance().on_event(static_cast<uint32_t>(token), events); }
void udp_key(uint64_t token, uint32_t events) { udp::UdpPool::instance().on_event(static_cast<uint32_t>(token), events); }

// Reuses the port already in the slot, if there is one, and calls begin() on it again. A port
// whose begin() returns false stays in the slot until stop_port() removes it.
bool start_port(std::atomic<IoCompletionPort*>& slot, const char* name, KeyFunction key, uint32_t workers, bool tcp) {
    std::lock_guard<std::mutex> guard(g_port_lock);
    IoCompletionPort* port = slot.load();
    if (!port) {
        port = new IoCompletionPort(name, key);
        // Published before begin(), so code that begin() sets running can already find the port
        // through the accessors.
        slot.store(port);
    }
    // A nonzero count wins: 4 stays 4 for either protocol, while 0 becomes worker_count() for TCP
    // and udp_worker_count() for UDP.
    return port->begin(workers != 0 ? workers : tcp ? worker_count() : udp_worker_count(), workers_per_shard(tcp));
}

void stop_port(std::atomic<IoCompletionPort*>& slot) {
    std::lock_guard<std::mutex> guard(g_port_lock);
    IoCompletionPort* port = slot.load();
    if (!port) return;
    // The slot still holds the port while it stops, and is cleared before the delete so that later
    // readers get null instead of a dangling pointer.
    port->stop();
    slot.store(nullptr);
    delete port;
}
}  // namespace

// The pointer is borrowed: stop_port() deletes the object, so don't keep it across a release.
IoCompletionPort* tcp_port() { return g_tcp_port.load(); }
IoCompletionPort* udp_port() { return g_udp_port.load(); }
}  // namespace detail

bool tcp_init() { return tcp_init(0); }

bool tcp_init(uint32_t workers) {
    // Obtains the pool before the port starts, so that an event arriving through tcp_key is not
    // the first to ask for it.
    tcp::TcpPool::instance();
    if (!detail::start_port(detail::g_tcp_port, "ustd::net::asio::detail::IoCompletionPort", detail::tcp_key,
                            workers, true)) {
        ASIO_LOG(kLogStartup, "ustd::net::asio::tcp_init", "%s failed", "ustd::net::asio::tcp_init");
        return false;
    }
    return true;
}

void tcp_release() {
    // The port goes first because its events call into the pool; the reverse order could let
    // tcp_key reach a pool already released.
    detail::stop_port(detail::g_tcp_port);
    tcp::TcpPool::release();
}

bool udp_init() { return udp_init(0); }

bool udp_init(uint32_t workers) {
    udp::UdpPool::instance();
    if (!detail::start_port(detail::g_udp_port, "ustd::net::asio::detail::IoCompletionPortUdp", detail::udp_key,
                            workers, false)) {
        ASIO_LOG(kLogStartup, "ustd::net::asio::udp_init", "%s failed", "ustd::net::asio::udp_init");
        return false;
    }
    return true;
}

void udp_release() {
    detail::stop_port(detail::g_udp_port);
    udp::UdpPool::release();
}

bool resolve_host(const std::string& host, uint32_t& ip) {
    if (host.empty()) return false;
    in_addr addr{};
    // A dotted address is parsed here without a lookup; other names go on to getaddrinfo(), which
    // can block the caller.
    if (::inet_pton(AF_INET, host.c_str(), &addr) == 1) {
        ip = ntohl(addr.s_addr);
        return true;
    }
    addrinfo hints{};
    // Restricting results to IPv4 is what makes the sockaddr_in cast below valid. Only the first
    // result is used.
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
    ip = ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(result);
    return true;
}

namespace {
std::string dotted(uint32_t ip) {
    in_addr addr{};
    addr.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}
}  // namespace

// Returns 0 when the host does not resolve. Unlike tcp_connect(), it lets port 0 through to the
// pool.
uint32_t tcp_create(const std::string& host, uint16_t port, const TcpCallbacks& callbacks) {
    uint32_t ip = 0;
    if (!resolve_host(host, ip)) {
        ASIO_LOG(kLogError, "ustd::net::asio::tcp_create", "%s(%s:%u) failed, invalid parameter",
                 "ustd::net::asio::tcp_create", host.c_str(), static_cast<unsigned>(port));
        return 0;
    }
    return tcp::TcpPool::instance().create(ip, port, callbacks);
}

bool tcp_connect(uint32_t id, const std::string& host, uint16_t port) {
    uint32_t ip = 0;
    // Port 0 is tested first, which spares a lookup for a call that must fail anyway.
    if (port == 0 || !resolve_host(host, ip)) {
        ASIO_LOG(kLogError, "ustd::net::asio::tcp_connect", "%s(%s:%u) failed, invalid parameter",
                 "ustd::net::asio::tcp_connect", host.c_str(), static_cast<unsigned>(port));
        return false;
    }
    return tcp::TcpPool::instance().async_connect(id, ip, port);
}

// ip is written only on success, but port is handed straight to the pool, so rely on neither after
// a false return.
bool tcp_get_local_address(uint32_t id, std::string& ip, uint16_t& port) {
    uint32_t value = 0;
    if (!tcp::TcpPool::instance().get_local_address(id, value, port)) return false;
    ip = dotted(value);
    return true;
}

bool tcp_get_remote_address(uint32_t id, std::string& ip, uint16_t& port) {
    uint32_t value = 0;
    if (!tcp::TcpPool::instance().get_remote_address(id, value, port)) return false;
    ip = dotted(value);
    return true;
}

uint32_t udp_create(const std::string& host, uint16_t port, const UdpCallbacks& callbacks, uint32_t options) {
    uint32_t ip = 0;
    if (!resolve_host(host, ip)) {
        ASIO_LOG(kLogError, "ustd::net::asio::udp_create", "%s(%s:%u) failed, invalid parameter",
                 "ustd::net::asio::udp_create", host.c_str(), static_cast<unsigned>(port));
        return 0;
    }
    return udp::UdpPool::instance().create(ip, port, callbacks, options);
}

// The host is resolved on every call, so a name can cost a blocking lookup per send; a dotted
// address avoids that.
bool udp_send(uint32_t id, const char* data, uint32_t count, const std::string& host, uint16_t port) {
    uint32_t ip = 0;
    if (port == 0 || !resolve_host(host, ip)) {
        ASIO_LOG(kLogError, "ustd::net::asio::udp_send", "%s(%s:%u) failed, invalid parameter",
                 "ustd::net::asio::udp_send", host.c_str(), static_cast<unsigned>(port));
        return false;
    }
    return udp::UdpPool::instance().send_to(id, data, count, ip, port);
}

bool udp_get_local_address(uint32_t id, std::string& ip, uint16_t& port) {
    uint32_t value = 0;
    if (!udp::UdpPool::instance().get_local_address(id, value, port)) return false;
    ip = dotted(value);
    return true;
}

}  // namespace ustd::net::asio
