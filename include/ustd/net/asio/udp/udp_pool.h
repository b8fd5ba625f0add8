#pragma once
// The process-wide table of UDP sockets. Each socket is bound, armed on the UDP port and
// reports every datagram with its sender through the received callback, on UDP workers, one
// worker at a time for each socket. Datagrams are sent one system call each, without queueing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ustd/net/asio/asio.h"

namespace ustd::net::asio {

struct UdpCallbacks {
    std::function<void(uint32_t id)> closed;
    std::function<void(uint32_t id, const char* data, uint32_t count, const char* sender_ip,
                       uint16_t sender_port)>
        received;
};

namespace udp {

class UdpSocket;

// Option bit asking for broadcast permission.
constexpr uint32_t kBroadcast = 0x20;
// Option bit: bind the wildcard address tied to the interface holding the given address, so
// that broadcasts to 255.255.255.255 arrive and leave there (a socket bound to the address
// itself misses them on Linux).
constexpr uint32_t kBindInterface = 0x40;
// Option bit: SO_REUSEPORT, so that several sockets of one service share a port and the kernel
// spreads its peers over them (one peer address and port always reaches the same socket).
constexpr uint32_t kReusePort = 0x80;
// Option bit: a ping-pong socket (a TFTP transfers' socket), whose peer answers each datagram sent at
// once: it goes to a shard of the port that holds no other while one is free, and while it is
// the only one of its shard the worker that read it waits for the answer in a receive on it a
// short while before it goes back to epoll (see UdpPool::on_event).
constexpr uint32_t kPingPong = 0x200;
// Largest datagram the pool sends.
constexpr uint32_t kMaxDatagram = 65536;

class UdpPool {
public:
    static UdpPool& instance();
    static void release();

    // New bound socket (host-order address); 0 on failure. Datagrams may be reported
    // before create returns. Any thread.
    uint32_t create(uint32_t ip, uint16_t port, const UdpCallbacks& callbacks, uint32_t options);
    // Drops the socket; its closed callback runs. Any thread.
    void close(uint32_t id);
    // One datagram to the host-order address. Any thread.
    [[nodiscard]] bool send_to(uint32_t id, const char* data, uint32_t count, uint32_t ip, uint16_t port);
    // Ties the socket to one peer (host order): from then on only that peer's datagrams reach it,
    // and a send to it takes the route found here instead of looking it up each time. For a
    // socket whose peer has shown it is there (a TFTP transfer's client once it acknowledged):
    // a tied socket hears port-unreachable reports, which a forged source would bring. False
    // when it could not be tied (it serves on untied). Any thread.
    bool tie_to_peer(uint32_t id, uint32_t ip, uint16_t port);
    bool get_local_address(uint32_t id, uint32_t& ip, uint16_t& port);
    size_t size();
    // The local address (host order) of every socket, sorted, each once. Any thread.
    std::vector<std::pair<uint32_t, uint16_t>> bound_addresses();
    // Times a socket was armed again on the port after a worker read it (tests and diagnostics).
    uint64_t rearms() const { return rearms_.load(); }

    // Worker only: one readiness event of a socket.
    void on_event(uint32_t id, uint32_t events);

    UdpPool();
    ~UdpPool();

private:
    static constexpr size_t kBuckets = 31;
    // Datagrams one worker takes from a socket before it arms the socket again.
    static constexpr int kBurst = 64;
    // A cache line each, as the TCP pool's.
    struct alignas(64) Bucket {
        std::mutex lock;  // guards sockets
        std::unordered_map<uint32_t, std::shared_ptr<UdpSocket>> sockets;
    };
    std::shared_ptr<UdpSocket> find(uint32_t id);
    // The socket of id: the one the calling worker is reading, else looked up (held in found).
    UdpSocket* socket_for(uint32_t id, std::shared_ptr<UdpSocket>& found);
    void drop(uint32_t id);

    Bucket buckets_[kBuckets];
    std::atomic<uint64_t> rearms_{0};
};

}  // namespace udp
}  // namespace ustd::net::asio
