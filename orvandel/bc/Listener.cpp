#include "bc/Listener.h"

#include <cerrno>

#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"

namespace cybs::client {

int64_t now_seconds() { return ustd::Clock::wall_ms() / 1000; }

Listener::~Listener() { detach(); }

void Listener::set_callbacks(ClosedCallback closed, PacketCallback packet) {
    std::lock_guard<std::mutex> guard(lock_);
    closed_callback_ = std::move(closed);
    packet_callback_ = std::move(packet);
}

bool Listener::listen(const std::string& address, uint16_t port) {
    const uint32_t id = Base::listen(address, port);
    if (id == 0) return false;
    std::lock_guard<std::mutex> guard(lock_);
    listening_id_ = id;
    return true;
}

uint32_t Listener::listening_id() {
    std::lock_guard<std::mutex> guard(lock_);
    return listening_id_;
}

uint16_t Listener::local_port() {
    const uint32_t id = listening_id();
    std::string ip;
    uint16_t port = 0;
    if (id != 0) ustd::net::asio::tcp_get_local_address(id, ip, port);
    return port;
}

void Listener::close_all() {
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (listening_id_ != 0) ids.push_back(listening_id_);
        for (const auto& [id, when] : last_packet_) ids.push_back(id);
    }
    for (uint32_t id : ids) close(id);
}

void Listener::on_timer_check_keep_alive() {
    const int64_t now = now_seconds();
    std::vector<uint32_t> idle;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [id, when] : last_packet_) {
            if (when < now && now - when > kIdleSeconds) idle.push_back(id);
        }
    }
    for (uint32_t id : idle) {
        USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]close timeout link...", id);
        close(id);
    }
}

size_t Listener::link_count() {
    std::lock_guard<std::mutex> guard(lock_);
    return last_packet_.size();
}

void Listener::on_accepted(uint32_t listening_id, uint32_t new_id) {
    size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        last_packet_[new_id] = now_seconds();
        count = last_packet_.size();
    }
    std::string ip;
    uint16_t port = 0;
    ustd::net::asio::tcp_get_remote_address(new_id, ip, port);
    USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]| accept new link, ID=0x%08x, from %s:%d total_link_number=%lu.",
             listening_id, new_id, ip.c_str(), port, static_cast<unsigned long>(count));
}

void Listener::on_closed(uint32_t id) {
    ClosedCallback callback;
    size_t left = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (id == listening_id_) {
            listening_id_ = 0;
        } else {
            last_packet_.erase(id);
            callback = closed_callback_;
        }
        left = last_packet_.size();
    }
    USTD_LOG(ustd::log::kDebug, "[ID=0x%08x] on_closed, left_link_number=%lu.", id, static_cast<unsigned long>(left));
    if (callback) callback(id);
}

void Listener::on_packet(uint32_t id, PacketPtr& packet) {
    USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]|%s(packet.type=0x%08x, size=%u)", id, __func__, packet->cmd_id,
             packet->total_length);
    PacketCallback callback;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = last_packet_.find(id);
        if (it == last_packet_.end()) {
            USTD_LOG(ustd::log::kWarning, "[ID=0x%08x]|linker not exists", id);
            return;
        }
        it->second = now_seconds();
        callback = packet_callback_;
    }
    if (callback) {
        callback(id, packet);
    } else {
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x]|packet.type=%d invalid", id, static_cast<int>(packet->cmd_id));
    }
}

void Listener::on_unknown_packet(uint32_t id, std::vector<char>& bytes) {
    std::string ip;
    uint16_t port = 0;
    ustd::net::asio::tcp_get_remote_address(id, ip, port);
    USTD_LOG(ustd::log::kWarning, "unknow packet from %s:%u, size=%u, linker=0x%08x.", ip.c_str(), port,
             static_cast<unsigned>(bytes.size()), id);
    close(id);
}

}  // namespace cybs::client
