#pragma once
// The main-server client's one outgoing pkt::bs2bs link. Bytes that do not decode are dropped
// and the link stays (the main server is trusted to speak the family). Framework callbacks on
// TCP workers; connect, send and close from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bs2bs/bs2bs_packet_io.h"
#include "net/tcp_framework.h"
#include "ustd/log.h"

namespace cybs::bs {

class Bsconnector : public cy::net::TcpFramework<pkt::bs2bs::PacketHead, pkt::bs2bs::PacketIo, 0> {
public:
    using Base = cy::net::TcpFramework<pkt::bs2bs::PacketHead, pkt::bs2bs::PacketIo, 0>;
    // The main server's answers carry the whole catalogue, menus with their images and icons.
    static constexpr uint32_t kMaxBody = 64u * 1024u * 1024u;

    Bsconnector() : Base(kMaxBody) {}
    ~Bsconnector() override { detach(); }

    std::function<void()> on_connected_callback;
    std::function<void()> on_closed_callback;
    std::function<void(const PacketPtr&)> on_packet_callback;

    // Starts a connect from local_ip to ip:port; false when it cannot start or failed at once.
    // The caller retries and reports an outage once, so a refused or failed attempt is logged at
    // Debug only.
    bool connect(const std::string& ip, uint16_t port, const std::string& local_ip) {
        const uint32_t id = Base::connect(ip, port, local_ip, 0, ustd::net::asio::kLogDebug);
        if (id == 0) {
            USTD_LOG(ustd::log::kDebug, "connect %s:%u failed (from %s)", ip.c_str(), static_cast<unsigned>(port),
                     local_ip.c_str());
            return false;
        }
        // The outcome may have come back on a worker already: a link that connected has stored
        // itself; one that closed before it was stored is reported here as a failure, unless
        // on_closed took it first (and reported it through on_closed_callback).
        uint32_t expected = 0;
        link_.compare_exchange_strong(expected, id);
        if (closed_.load() == id) {
            expected = id;
            return !link_.compare_exchange_strong(expected, 0);
        }
        USTD_LOG(ustd::log::kTrace, "linker=0x%08x, connect %s:%u...", id, ip.c_str(), static_cast<unsigned>(port));
        return true;
    }
    [[nodiscard]] bool send(const pkt::bs2bs::PacketHead& packet) {
        const uint32_t id = link_.load();
        USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]|(packet.type=0x%08x, size=%u)", id, packet.cmd_id, packet.total_length);
        return id != 0 && send_packet(id, packet);
    }
    // Closes the current link; its close is not reported through on_closed_callback.
    void close_link() {
        const uint32_t id = link_.exchange(0);
        connected_.store(false);
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x]|%s", id, "cybs::bs::Bsconnector::close");
        if (id != 0) Base::close(id);
    }
    uint32_t link() const { return link_.load(); }
    // Stops callbacks reaching this object (waits for running ones). Never from a callback.
    void shutdown() { detach(); }
    bool connected() const { return connected_.load(); }

    void on_connected(uint32_t id) override {
        uint32_t expected = 0;
        link_.compare_exchange_strong(expected, id);
        if (id != link_.load()) return;
        connected_.store(true);
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x]| connect success.", id);
        if (on_connected_callback) on_connected_callback();
    }
    void on_closed(uint32_t id) override {
        closed_.store(id);
        // Only the close of the current link is reported: close_link's caller handles its own,
        // and connect reports a link that closed before it was stored.
        uint32_t expected = id;
        const bool current = link_.compare_exchange_strong(expected, 0);
        const bool was_connected = current && connected_.exchange(false);
        // A refused attempt is no news (the caller reports the outage); a link that was up is.
        USTD_LOG(was_connected ? ustd::log::kInfo : ustd::log::kDebug, "[TCP连接断开 ID=0x%08x]|", id);
        if (current && on_closed_callback) on_closed_callback();
    }
    void on_packet(uint32_t id, PacketPtr& packet) override {
        USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]|(packet.type=0x%08x, size=%u)", id, packet->cmd_id,
                 packet->total_length);
        if (on_packet_callback) on_packet_callback(packet);
    }
    void on_unknown_packet(uint32_t id, std::vector<char>& bytes) override {
        USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] %u bytes from the main server that are no packet, dropped", id,
                 static_cast<unsigned>(bytes.size()));
    }

private:
    std::atomic<uint32_t> link_{0};
    std::atomic<bool> connected_{false};
    std::atomic<uint32_t> closed_{0};  // the last link that closed
};

}  // namespace cybs::bs
