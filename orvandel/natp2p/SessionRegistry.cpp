#include "natp2p/SessionRegistry.h"

namespace cybs::natp2p {

bool SessionRegistry::add(uint32_t id, std::shared_ptr<Natp2ptask> session) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (sessions_.size() >= cap_) return false;
    return sessions_.emplace(id, std::move(session)).second;
}

std::shared_ptr<Natp2ptask> SessionRegistry::find(uint32_t id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<Natp2ptask> SessionRegistry::remove(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    std::shared_ptr<Natp2ptask> out = std::move(it->second);
    sessions_.erase(it);
    return out;
}

std::vector<std::shared_ptr<Natp2ptask>> SessionRegistry::snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::shared_ptr<Natp2ptask>> out;
    out.reserve(sessions_.size());
    for (const auto& [id, session] : sessions_) out.push_back(session);
    return out;
}

size_t SessionRegistry::size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sessions_.size();
}

}  // namespace cybs::natp2p
