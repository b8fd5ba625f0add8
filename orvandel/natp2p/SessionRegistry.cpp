/*
 * Keeps the sessions in one table by id, with two indexes beside it: those without an address in
 * order of arrival, and the addressed ones grouped by address, with a count per address. add
 * enters a session in the first index, addressed moves it once to the second, and erase_locked
 * takes it out of the one that holds it, so table and indexes agree whenever mutex_ is free. On a
 * full table give_way reads the indexes to pick the session that leaves.
 */
#include "natp2p/SessionRegistry.h"

#include <optional>

#include "natp2p/Natp2ptask.h"
#include "ustd/clock.h"
#include "ustd/tick_span.h"

namespace cybs::natp2p {

bool SessionRegistry::add(uint32_t id, std::shared_ptr<Natp2ptask> session) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (sessions_.size() >= cap_) return false;
    // The counter keeps the order of arrival even within one tick; a number spent on a taken id
    // only leaves a gap.
    const uint64_t order = ++added_;
    if (!sessions_.emplace(id, Entry{order, ustd::Clock::tick_count(), std::move(session), {}}).second) return false;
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
    addressed_.insert({ip, id});
    of_address_.add(ip);
}

std::shared_ptr<Natp2ptask> SessionRegistry::erase_locked(std::map<uint32_t, Entry>::iterator it) {
    const uint32_t id = it->first;
    Entry& entry = it->second;
    if (entry.ip.empty()) {
        unaddressed_.erase({entry.order, id});
    } else {
        addressed_.erase({entry.ip, id});
        of_address_.remove(entry.ip);
    }
    // Moved out first, so that erasing the entry cannot destroy the session while mutex_ is held.
    std::shared_ptr<Natp2ptask> out = std::move(entry.session);
    sessions_.erase(it);
    return out;
}

std::shared_ptr<Natp2ptask> SessionRegistry::give_way() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (sessions_.size() < cap_) return nullptr;
    const uint32_t now = ustd::Clock::tick_count();
    if (!unaddressed_.empty()) {
        // Added in tick order, so the oldest has waited the longest.
        auto oldest = sessions_.find(unaddressed_.begin()->second);
        // Unsigned subtraction stays right when the tick count wraps: added at 0xFFFFFFF0 and now
        // 0x10 gives 32. While the oldest is within its wait nothing gives way, not even an
        // addressed session.
        if (now - oldest->second.added_tick < answer_wait_ms_) return nullptr;
        return erase_locked(oldest);
    }
    // A new session holds nothing yet: the address holding the most gives way while it holds two.
    const std::optional<std::string> most = of_address_.giving_way(0);
    if (!most) return nullptr;
    // The longest idle of the address holding the most (its sessions are one range of addressed_).
    auto victim = sessions_.end();
    uint32_t longest = 0;
    for (auto of = addressed_.lower_bound({*most, 0}); of != addressed_.end() && of->first == *most; ++of) {
        auto it = sessions_.find(of->second);
        const uint32_t idle = ustd::ms_since(it->second.session->data_tick(), now);
        // The end check lets a session with no idle time be taken; on a tie the lowest id stays
        // chosen.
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
