#pragma once
// The open peer sessions by socket id. A session stays alive while anyone holds the pointer a
// look-up gave; the registry drops its own at the close. Any thread; one lock, never held while
// a session runs.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace cybs::natp2p {

class Natp2ptask;

class SessionRegistry {
public:
    explicit SessionRegistry(size_t cap) : cap_(cap) {}
    // False when the id is taken or the registry is full.
    bool add(uint32_t id, std::shared_ptr<Natp2ptask> session);
    std::shared_ptr<Natp2ptask> find(uint32_t id) const;
    std::shared_ptr<Natp2ptask> remove(uint32_t id);
    std::vector<std::shared_ptr<Natp2ptask>> snapshot() const;
    size_t size() const;
    bool full() const { return size() >= cap_; }

private:
    const size_t cap_;
    mutable std::mutex mutex_;
    std::map<uint32_t, std::shared_ptr<Natp2ptask>> sessions_;  // guarded by mutex_
};

}  // namespace cybs::natp2p
