#include "natp2p/SessionRegistry.h"

#include <string>
#include <unordered_map>

#include "natp2p/Natp2ptask.h"
#include "ustd/clock.h"

namespace cybs::natp2p {

bool SessionRegistry::add(uint32_t id, std::shared_ptr<Natp2ptask> session) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (sessions_.size() >= cap_) return false;
    return sessions_.emplace(id, Entry{++added_, std::move(session)}).second;
}

std::shared_ptr<Natp2ptask> SessionRegistry::find(uint32_t id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second.session;
}

std::shared_ptr<Natp2ptask> SessionRegistry::remove(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    std::shared_ptr<Natp2ptask> out = std::move(it->second.session);
    sessions_.erase(it);
    return out;
}

std::shared_ptr<Natp2ptask> SessionRegistry::give_way() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (sessions_.size() < cap_) return nullptr;
    // The oldest without a peer address; meanwhile the sessions of each address.
    auto unaddressed = sessions_.end();
    std::unordered_map<std::string, std::vector<std::map<uint32_t, Entry>::iterator>> of_address;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        uint16_t port = 0;
        const std::string ip = it->second.session->peer_address(port);
        if (ip.empty()) {
            if (unaddressed == sessions_.end() || it->second.order < unaddressed->second.order) unaddressed = it;
        } else if (unaddressed == sessions_.end()) {
            of_address[ip].push_back(it);
        }
    }
    auto victim = unaddressed;
    if (victim == sessions_.end()) {
        const std::vector<std::map<uint32_t, Entry>::iterator>* most = nullptr;
        for (const auto& [ip, held] : of_address) {
            if (most == nullptr || held.size() > most->size()) most = &held;
        }
        if (most == nullptr || most->size() < 2) return nullptr;
        const uint32_t now = ustd::Clock::tick_count();
        uint32_t longest = 0;
        for (auto it : *most) {
            const uint32_t idle = now - it->second.session->data_tick();
            if (victim == sessions_.end() || idle > longest) {
                victim = it;
                longest = idle;
            }
        }
    }
    std::shared_ptr<Natp2ptask> out = std::move(victim->second.session);
    sessions_.erase(victim);
    return out;
}

std::vector<std::shared_ptr<Natp2ptask>> SessionRegistry::snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::shared_ptr<Natp2ptask>> out;
    out.reserve(sessions_.size());
    for (const auto& [id, entry] : sessions_) out.push_back(entry.session);
    return out;
}

size_t SessionRegistry::size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sessions_.size();
}

}  // namespace cybs::natp2p
