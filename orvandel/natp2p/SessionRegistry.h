#pragma once
// The open peer sessions by socket id. A session stays alive while anyone holds the pointer a
// look-up gave; the registry drops its own at the close. Any thread; one lock, never held while
// a session runs.
//
// A full registry is shared: a new session takes the place of the oldest session that has no
// peer address yet (what a notice forged in the register server's name makes: the forger never
// sees the session's port, so no session server's answer ever gives it one) once that session
// has waited answer_wait_ms for its answer; while the oldest has waited less, none gives way, so
// that a flood of notices faster than the table turns over in one answer's time is refused rather
// than push out a handshake still in flight. Without sessions awaiting an address, the
// longest-idle session of the peer address holding the most gives way, while that address holds
// two or more.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ustd/address_tally.h"

namespace cybs::natp2p {

class Natp2ptask;

class SessionRegistry {
public:
    SessionRegistry(size_t cap, uint32_t answer_wait_ms) : cap_(cap), answer_wait_ms_(answer_wait_ms) {}
    // False when the id is taken or the registry is full.
    bool add(uint32_t id, std::shared_ptr<Natp2ptask> session);
    std::shared_ptr<Natp2ptask> find(uint32_t id) const;
    std::shared_ptr<Natp2ptask> remove(uint32_t id);
    // The session was given its peer's address (once).
    void addressed(uint32_t id, const std::string& ip);
    // When full: the session that gives way for a new one, taken out of the registry (the caller
    // closes it); null when none may.
    std::shared_ptr<Natp2ptask> give_way();
    std::vector<std::shared_ptr<Natp2ptask>> snapshot() const;
    size_t size() const;
    bool full() const { return size() >= cap_; }

private:
    struct Entry {
        uint64_t order = 0;  // when it was added
        uint32_t added_tick = 0;
        std::shared_ptr<Natp2ptask> session;
        std::string ip;  // empty until addressed
    };
    // Takes the entry out with its place in the counts. Under mutex_.
    std::shared_ptr<Natp2ptask> erase_locked(std::map<uint32_t, Entry>::iterator it);

    const size_t cap_;
    const uint32_t answer_wait_ms_;
    mutable std::mutex mutex_;
    std::map<uint32_t, Entry> sessions_;                                  // guarded by mutex_
    uint64_t added_ = 0;                                                  // guarded by mutex_
    std::set<std::pair<uint64_t, uint32_t>> unaddressed_;                 // (order, id); mutex_
    std::set<std::pair<std::string, uint32_t>> addressed_;                // (ip, id); mutex_
    ustd::AddressTally<std::string> of_address_;                          // sessions of each ip; mutex_
};

}  // namespace cybs::natp2p
