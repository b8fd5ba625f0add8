#pragma once
// A cloud link's TCP endpoint: one outgoing link at a time to a cloud server, speaking one packet
// family. The link manager owns it and receives its connected, closed and packet events through
// callbacks, on the TCP worker that delivers them. A failed connection is reported as a close,
// so the manager's reconnection follows it like any other close. The manager retries on its
// own, so an outage (the first link lost or attempt refused since the last link came up) is one
// Warning naming the cloud server and what to check; the attempts after it are Debug.
//
// One link at a time: from a connect until the close of its attempt or link, a further connect
// starts nothing, so two callers that both found no link (a timer and a console request) never
// make two. The close is let go before the closed callback runs, so that the manager's close
// handling (or a timer it arms) may start the next attempt at once.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "lsvs/CloudTransport.h"
#include "net/tcp_framework.h"
#include "ustd/log.h"

namespace cybs::cloud {

template <class Head, class Io>
class CloudConnector : public CloudTransport<Head>, public cy::net::TcpFramework<Head, Io, 0> {
    using Framework = cy::net::TcpFramework<Head, Io, 0>;

public:
    using typename CloudTransport<Head>::Callbacks;
    using PacketPtr = typename CloudTransport<Head>::PacketPtr;

    // close_name: the name the shut-down close logs with; peer_name: the cloud server the
    // outage line names.
    CloudConnector(const char* close_name, const char* peer_name) : close_name_(close_name), peer_name_(peer_name) {}
    ~CloudConnector() override { this->detach(); }

    void set_callbacks(Callbacks callbacks) override { callbacks_ = std::move(callbacks); }
    void release_callbacks() override {
        this->detach();
        callbacks_ = {};
    }

    // False when no attempt could be started; true when one was started, or when an attempt or
    // a link is already followed (nothing is started then).
    bool connect(const std::string& host, uint16_t port, const std::string& bind_address) override {
        {
            std::lock_guard<std::mutex> guard(state_lock_);
            if (busy_) return true;
            busy_ = true;
            host_ = host;
            port_ = port;
        }
        const uint32_t id = Framework::tcp_create(bind_address, 0, ustd::net::asio::kLogDebug);
        if (id == 0) {
            release();
            USTD_LOG(ustd::log::kError, "create (%s:%u) failed, errno=%d", bind_address.c_str(), 0u, errno);
            return false;
        }
        {
            std::lock_guard<std::mutex> guard(state_lock_);
            attempt_ = id;  // before the connect, whose report may come on a worker at once
        }
        USTD_LOG(ustd::log::kTrace, "linker=0x%08x, connect %s:%u...", id, host.c_str(), static_cast<unsigned>(port));
        if (!ustd::net::asio::tcp_connect(id, host, port)) {
            USTD_LOG(ustd::log::kDebug, "connect %s:%u failed, errno=%d", host.c_str(), static_cast<unsigned>(port),
                     errno);
            // The close reports the failed attempt (and an outage's first) like any other close.
            if (ustd::net::asio::tcp::TcpPool::instance().contains(id)) Framework::close(id);
            {
                // Closed before it was followed: no report came, so the attempt is given up here.
                std::lock_guard<std::mutex> guard(state_lock_);
                if (attempt_ == id) {
                    attempt_ = 0;
                    busy_ = false;
                }
            }
            return false;
        }
        return true;
    }

    uint32_t link_id() const override { return link_id_.load(); }
    bool connecting() const override {
        std::lock_guard<std::mutex> guard(state_lock_);
        return busy_ && link_id_.load() == 0;
    }

    void close() override {
        const uint32_t id = link_id_.load();
        if (id == 0) return;
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x]|%s", id, close_name_);
        planned_close_.store(true);  // closed on purpose: no outage
        Framework::close(id);
    }

    [[nodiscard]] bool send(const Head& packet) override {
        const uint32_t id = link_id_.load();
        if (id == 0) return false;
        USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]|(packet.type=0x%08x, size=%u)", id, packet.cmd_id,
                 packet.total_length);
        return Framework::send_packet(id, packet);
    }

protected:
    void on_connected(uint32_t id) override {
        bool ours = false;
        {
            std::lock_guard<std::mutex> guard(state_lock_);
            ours = id != 0 && attempt_ == id;
            if (ours) {
                attempt_ = 0;
                link_id_.store(id);
            }
        }
        if (!ours) {
            Framework::close(id);  // not the attempt this connector follows: it must not stay open unwatched
            return;
        }
        const auto [host, port] = endpoint();
        in_outage_.store(false);
        planned_close_.store(false);
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x]| connect %s:%d success.", id, host.c_str(), static_cast<int>(port));
        if (callbacks_.connected) callbacks_.connected();
    }

    void on_closed(uint32_t id) override {
        bool was_link = false;
        {
            std::lock_guard<std::mutex> guard(state_lock_);
            if (id == 0) return;
            if (link_id_.load() == id) {
                was_link = true;
                link_id_.store(0);
            } else if (attempt_ == id) {
                attempt_ = 0;
            } else {
                return;  // a link this connector no longer follows
            }
            busy_ = false;
        }
        // A refused attempt is no news by itself; a link that was up is.
        USTD_LOG(was_link ? ustd::log::kInfo : ustd::log::kDebug, "[TCP连接断开 ID=0x%08x]|", id);
        const bool planned = was_link && planned_close_.exchange(false);
        if (!planned && !in_outage_.exchange(true)) report_outage();
        if (callbacks_.closed) callbacks_.closed();
    }

    void on_packet(uint32_t id, PacketPtr& packet) override {
        if (!packet || id != link_id_.load()) return;
        USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]|(packet.type=0x%08x, size=%u)", id, packet->cmd_id,
                 packet->total_length);
        if (callbacks_.packet) callbacks_.packet(packet);
    }
    // A refused frame is logged and the link closed by the template.

private:
    std::pair<std::string, uint16_t> endpoint() {
        std::lock_guard<std::mutex> guard(state_lock_);
        return {host_, port_};
    }
    void release() {
        std::lock_guard<std::mutex> guard(state_lock_);
        busy_ = false;
    }

    void report_outage() {
        const auto [host, port] = endpoint();
        USTD_LOG(ustd::log::kWarning,
                 "link to the cloud's %s at %s:%u lost or refused; linking again by itself (check the café's "
                 "internet link and the configured cloud address)",
                 peer_name_, host.c_str(), static_cast<unsigned>(port));
    }

    const char* const close_name_;
    const char* const peer_name_;
    Callbacks callbacks_;  // set before the first connect, read-only afterwards
    std::atomic<uint32_t> link_id_{0};        // the link that is up; written under state_lock_
    std::atomic<bool> planned_close_{false};  // close() ran on the current link
    std::atomic<bool> in_outage_{false};      // reported; cleared when a link comes up
    mutable std::mutex state_lock_;
    uint32_t attempt_ = 0;  // the attempt under way; guarded by state_lock_
    bool busy_ = false;     // an attempt or a link is followed; guarded by state_lock_
    std::string host_;      // guarded by state_lock_
    uint16_t port_ = 0;     // guarded by state_lock_
};

}  // namespace cybs::cloud
