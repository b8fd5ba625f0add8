#pragma once
// The console's UDP end for one packet family: framed datagrams (mark 0xF0F0) on a socket
// that may broadcast, the link id it holds, and packet and closed callbacks. The personal-disk
// discovery is its one user.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/udp_framework.h"

namespace cy::udphelper {

struct FramedBroadcastPolicy {
    static constexpr bool kFramed = true;
    static constexpr uint32_t kCreateOptions = ustd::net::asio::udp::kBroadcast;
};

template <class Head, class Io, int N>
class UdpHelper : public cy::net::BasicUdpFramework<Head, Io, N, FramedBroadcastPolicy> {
public:
    using Base = cy::net::BasicUdpFramework<Head, Io, N, FramedBroadcastPolicy>;
    using PacketPtr = std::shared_ptr<Head>;
    using PacketCallback =
        std::function<void(unsigned link, const PacketPtr& packet, const std::string& address, unsigned short port)>;
    using ClosedCallback = std::function<void(unsigned link)>;

    ~UdpHelper() override {
        this->detach();
        std::lock_guard<std::mutex> guard(lock_);
        on_packet_ = nullptr;
        on_closed_ = nullptr;
    }

    // Set before the link is created. Start-up thread.
    void set_callbacks(PacketCallback packet, ClosedCallback closed) {
        std::lock_guard<std::mutex> guard(lock_);
        on_packet_ = std::move(packet);
        on_closed_ = std::move(closed);
    }

    // Creates the bound socket when there is none; the link id or 0. Any thread.
    uint32_t ensure_link(const std::string& local_address, uint16_t local_port) {
        std::lock_guard<std::mutex> guard(create_lock_);
        if (link_id_.load() != 0) return link_id_.load();
        const uint32_t id = Base::udp_create(local_address, local_port);
        link_id_.store(id);
        return id;
    }
    uint32_t link_id() const { return link_id_.load(); }

    // Closes the socket, if any. Any thread but a callback's.
    void close_link() {
        const uint32_t id = link_id_.exchange(0);
        if (id != 0) Base::close(id);
    }

    // UDP workers.
    void on_closed(uint32_t id) override {
        uint32_t expected = id;
        link_id_.compare_exchange_strong(expected, 0);
        ClosedCallback closed;
        {
            std::lock_guard<std::mutex> guard(lock_);
            closed = on_closed_;
        }
        if (closed) closed(id);
    }
    void on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) override {
        PacketCallback call;
        {
            std::lock_guard<std::mutex> guard(lock_);
            call = on_packet_;
        }
        if (call) call(id, packet, ip != nullptr ? std::string(ip) : std::string(), port);
    }

private:
    std::mutex lock_;
    PacketCallback on_packet_;  // guarded by lock_
    ClosedCallback on_closed_;  // guarded by lock_
    std::mutex create_lock_;
    std::atomic<uint32_t> link_id_{0};
};

}  // namespace cy::udphelper
