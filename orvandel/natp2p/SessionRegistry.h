#pragma once
// The open peer sessions by socket id. A session stays alive while anyone holds the pointer a
// look-up gave; the registry drops its own at the close. Any thread; one lock, never held while
// a session runs.
//
// A full registry is shared by the rule of who gives way: NatSessionShares names its claims, what
// proves them, its figures, and which session of the address named goes (the longest idle).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "natp2p/NatSessionShares.h"

namespace cybs::natp2p {

class Natp2ptask;

class SessionRegistry {
public:
    SessionRegistry(size_t cap, uint32_t answer_wait_ms) : cap_(cap), shares_(answer_wait_ms) {}
    // False when the id is taken or the registry is full.
    bool add(uint32_t id, std::shared_ptr<Natp2ptask> session);
    std::shared_ptr<Natp2ptask> find(uint32_t id) const;
    std::shared_ptr<Natp2ptask> remove(uint32_t id);
    // The session was given its peer's address (once).
    void addressed(uint32_t id, const std::string& ip);
    // When full: the session that gives way for a new one, taken out of the registry (the caller
    // closes it), and why (ustd/fair_shares.h); null when none may.
    std::shared_ptr<Natp2ptask> give_way(ustd::GiveWayWhy& why);
    std::vector<std::shared_ptr<Natp2ptask>> snapshot() const;
    size_t size() const;
    bool full() const { return size() >= cap_; }

private:
    struct Entry {
        std::shared_ptr<Natp2ptask> session;
        std::string ip;  // empty until addressed
    };
    // Takes the entry out with its place in the counts. Under mutex_.
    std::shared_ptr<Natp2ptask> erase_locked(std::map<uint32_t, Entry>::iterator it);

    const size_t cap_;
    mutable std::mutex mutex_;
    std::map<uint32_t, Entry> sessions_;  // guarded by mutex_
    NatSessionShares shares_;             // the sessions as claims; mutex_
};

}  // namespace cybs::natp2p
