/*
 * Keeps a map of sessions with a count and a share table for each kind, and changes them under one
 * lock so that they agree. Sessions enter through add, may gain an address through addressed, and
 * leave through remove or give_way, which both end in erase_locked. A session taken out is handed
 * to the caller, so its last reference is not dropped while the lock is held.
 */
#include "natp2p/SessionRegistry.h"

#include <optional>

#include "natp2p/Natp2ptask.h"
#include "ustd/clock.h"
#include "ustd/tick_span.h"

namespace cybs::natp2p {

bool SessionRegistry::add(uint32_t id, std::shared_ptr<Natp2ptask> session, Kind kind) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (counts_[kind] >= caps_[kind]) return false;
    // A taken id leaves counts_ and shares_ untouched, since both change only after the insert
    // succeeded.
    if (!sessions_.emplace(id, Entry{std::move(session), kind, {}}).second) return false;
    ++counts_[kind];
    shares_[kind].open(id, ustd::Clock::steady_ms());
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
    it->second.ip = ip;
    shares_[it->second.kind].addressed(id, ip, ustd::Clock::steady_ms());
}

std::shared_ptr<Natp2ptask> SessionRegistry::erase_locked(std::map<uint32_t, Entry>::iterator it) {
    Entry& entry = it->second;
    shares_[entry.kind].close(it->first);
    --counts_[entry.kind];
    std::shared_ptr<Natp2ptask> out = std::move(entry.session);
    sessions_.erase(it);
    return out;
}

std::shared_ptr<Natp2ptask> SessionRegistry::give_way(Kind kind, ustd::GiveWayWhy& why) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Room may have opened since the caller last looked, and then no session has to go.
    if (counts_[kind] < caps_[kind]) return nullptr;
    const uint32_t now = ustd::Clock::tick_count();
    // The at() call relies on shares_ naming only ids still in sessions_; an id left behind by an
    // erase would make it throw.
    const std::optional<uint32_t> id = shares_[kind].giving_way(ustd::Clock::steady_ms(), [&](uint32_t session) {
        return static_cast<int64_t>(ustd::ms_since(sessions_.at(session).session->data_tick(), now));
    }, &why);
    if (!id) return nullptr;
    return erase_locked(sessions_.find(*id));
}

// The copied pointers let a caller run sessions without mutex_; a session in the list may have
// left the registry meanwhile.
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

size_t SessionRegistry::size(Kind kind) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return counts_[kind];
}

}  // namespace cybs::natp2p
