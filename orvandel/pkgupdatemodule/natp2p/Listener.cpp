/*
 * Hands each socket's events to the callback registered for it. One mutex guards the routes and
 * the shared callbacks; every event copies its callback under that lock and runs it after the
 * release, so a callback may create or close sockets itself.
 */
#include "natp2p/Listener.h"

#include "ustd/net/asio/asio.h"

namespace net_p2p_client {

Listener& Listener::instance() {
    static std::mutex creating;
    static Listener* listener = nullptr;
    std::lock_guard<std::mutex> guard(creating);
    if (!listener) listener = new Listener;  // lives until the process ends, like the sockets
    return *listener;
}

// Detaching here, in the derived destructor, happens while the routes and callbacks still exist.
Listener::~Listener() { detach(); }

void Listener::set_closed_callback(ClosedFn fn) {
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = std::move(fn);
}

void Listener::set_packet_callback(PacketFn fn) {
    std::lock_guard<std::mutex> guard(mutex_);
    packet_ = std::move(fn);
}

void Listener::set_raw_callback(RawFn fn) {
    std::lock_guard<std::mutex> guard(mutex_);
    raw_ = std::move(fn);
}

uint32_t Listener::create(const std::string& bind_address, uint16_t port, PacketFn on_packet) {
    // Registered before the socket exists is impossible (no id yet): hold the lock over the
    // creation so a datagram that arrives at once waits for its route.
    std::lock_guard<std::mutex> guard(mutex_);
    const uint32_t socket = udp_create(bind_address, port);
    if (socket != 0 && on_packet) routes_[socket] = std::move(on_packet);
    return socket;
}

// The route goes first, so a packet that arrives before the close reaches the default callback,
// not the former owner. The lock is released before close because on_closed may run on this same
// thread and takes it again.
void Listener::close_socket(uint32_t socket) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        routes_.erase(socket);
    }
    close(socket);
}

void Listener::on_closed(uint32_t socket) {
    ClosedFn fn;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        routes_.erase(socket);
        fn = closed_;
    }
    if (fn) fn(socket);
}

void Listener::on_packet(uint32_t socket, PacketPtr& packet, const char* ip, uint16_t port) {
    PacketFn fn;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = routes_.find(socket);
        // The copy may still run after close_socket has erased the route, so an owner must
        // tolerate a late packet.
        fn = it != routes_.end() ? it->second : packet_;
    }
    if (fn) fn(socket, packet, ip, port);
}

void Listener::on_raw_datagram(uint32_t socket, const char* data, uint32_t n, const char* ip, uint16_t port) {
    RawFn fn;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        fn = raw_;
    }
    if (fn) fn(socket, data, n, ip, port);
}

}  // namespace net_p2p_client
