#include "bv/Listener.h"

#include <cerrno>

#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace cybs::bv {

int64_t now_seconds() { return ustd::Clock::wall_ms() / 1000; }

Listener::Listener() : Base(kMaxConsoleBody) {}

Listener::~Listener() { detach(); }

bool Listener::listen(const std::string& host, uint16_t port) {
    uint16_t bound = 0;
    const uint32_t id = Base::listen(host, port, &bound);
    if (id == 0) return false;
    std::lock_guard<std::mutex> g(lock_);
    listen_id_ = id;
    listen_port_ = bound;
    return true;
}

uint16_t Listener::local_port() const {
    std::lock_guard<std::mutex> g(lock_);
    return listen_port_;
}

uint32_t Listener::listen_id() const {
    std::lock_guard<std::mutex> g(lock_);
    return listen_id_;
}

std::vector<uint32_t> Listener::links_accepted_before(int64_t before) {
    std::vector<uint32_t> out;
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [id, t] : links_) {
        if (t.accepted <= before) out.push_back(id);
    }
    return out;
}

size_t Listener::link_count() {
    std::lock_guard<std::mutex> g(lock_);
    return links_.size();
}

void Listener::shutdown() {
    detach();
    uint32_t lid = 0;
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> g(lock_);
        lid = listen_id_;
        listen_id_ = 0;
        listen_port_ = 0;
        for (const auto& [id, t] : links_) ids.push_back(id);
        links_.clear();
    }
    if (lid != 0) close(lid);
    for (uint32_t id : ids) close(id);
}

void Listener::on_accepted(uint32_t listening_id, uint32_t new_id) {
    size_t total = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        const int64_t now = now_seconds();
        links_[new_id] = LinkTimes{now, now};
        total = links_.size();
    }
    std::string ip;
    uint16_t port = 0;
    ustd::net::asio::tcp_get_remote_address(new_id, ip, port);
    USTD_LOG(ustd::log::kTrace, "[ID=0x%08x]| accept new link, ID=0x%08x, from %s:%d total_link_number=%lu.",
             listening_id, new_id, ip.c_str(), static_cast<int>(port), static_cast<unsigned long>(total));
}

void Listener::on_closed(uint32_t id) {
    size_t left = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (id == listen_id_) {
            listen_id_ = 0;
            return;
        }
        if (links_.erase(id) == 0) return;  // never accepted here, or already gone
        left = links_.size();
    }
    USTD_LOG(ustd::log::kTrace, "[ID=0x%08x] on_closed, left_link_number=%lu.", id, static_cast<unsigned long>(left));
    if (close_cb_) close_cb_(id);
}

void Listener::on_packet(uint32_t id, PacketPtr& packet) {
    USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]|%s(packet.type=0x%08x, size=%u)", id, "cybs::bv::Listener::on_packet",
             packet->cmd_id, packet->total_length);
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = links_.find(id);
        if (it == links_.end()) {
            USTD_LOG(ustd::log::kWarning, "[ID=0x%08x]|linker not exists", id);
            return;
        }
        it->second.last = now_seconds();
    }
    if (packet_cb_) {
        packet_cb_(id, packet);
    } else {
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x]|packet.type=%d invalid", id, static_cast<int>(packet->cmd_id));
    }
}

void Listener::on_unknown_packet(uint32_t id, std::vector<char>& bytes) {
    std::string ip;
    uint16_t port = 0;
    ustd::net::asio::tcp_get_remote_address(id, ip, port);
    USTD_LOG(ustd::log::kWarning, "unknow packet from %s:%u, size=%u, linker=0x%08x.", ip.c_str(),
             static_cast<unsigned>(port), static_cast<unsigned>(bytes.size()), id);
    close(id);
}

}  // namespace cybs::bv
