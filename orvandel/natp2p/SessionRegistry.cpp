#include "natp2p/SessionRegistry.h"

#include "natp2p/Natp2ptask.h"
#include "ustd/clock.h"
#include "ustd/tick_span.h"

namespace cybs::natp2p {

bool SessionRegistry::add(uint32_t id, std::shared_ptr<Natp2ptask> session) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (sessions_.size() >= cap_) return false;
    const uint64_t order = ++added_;
    if (!sessions_.emplace(id, Entry{order, std::move(session), {}}).second) return false;
    unaddressed_.insert({order, id});
    return true;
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
    return erase_locked(it);
}

void SessionRegistry::addressed(uint32_t id, const std::string& ip) {
    if (ip.empty()) return;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || !it->second.ip.empty()) return;
    unaddressed_.erase({it->second.order, id});
    it->second.ip = ip;
    auto& ids = of_address_[ip];
    if (!ids.empty()) by_count_.erase({ids.size(), ip});
    ids.insert(id);
    by_count_.insert({ids.size(), ip});
}

std::shared_ptr<Natp2ptask> SessionRegistry::erase_locked(std::map<uint32_t, Entry>::iterator it) {
    const uint32_t id = it->first;
    Entry& entry = it->second;
    if (entry.ip.empty()) {
        unaddressed_.erase({entry.order, id});
    } else {
        auto ids = of_address_.find(entry.ip);
        by_count_.erase({ids->second.size(), entry.ip});
        ids->second.erase(id);
        if (ids->second.empty()) {
            of_address_.erase(ids);
        } else {
            by_count_.insert({ids->second.size(), entry.ip});
        }
    }
    std::shared_ptr<Natp2ptask> out = std::move(entry.session);
    sessions_.erase(it);
    return out;
}

std::shared_ptr<Natp2ptask> SessionRegistry::give_way() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (sessions_.size() < cap_) return nullptr;
    if (!unaddressed_.empty()) return erase_locked(sessions_.find(unaddressed_.begin()->second));
    if (by_count_.empty() || by_count_.rbegin()->first < 2) return nullptr;
    // The longest idle of the address holding the most.
    const uint32_t now = ustd::Clock::tick_count();
    auto victim = sessions_.end();
    uint32_t longest = 0;
    for (uint32_t id : of_address_.at(by_count_.rbegin()->second)) {
        auto it = sessions_.find(id);
        const uint32_t idle = ustd::ms_since(it->second.session->data_tick(), now);
        if (victim == sessions_.end() || idle > longest) {
            victim = it;
            longest = idle;
        }
    }
    return erase_locked(victim);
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
