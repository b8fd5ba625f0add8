#pragma once
// The open peer sessions by socket id. A session stays alive while anyone holds the pointer a
// look-up gave; the registry drops its own at the close. Any thread; one lock, never held while
// a session runs.
//
// Two kinds of session are capped apart: those this server asked for (a socket each, so few) and
// those the register server's notices made (on shared sockets, memory only, so many: notices can
// be forged). A full kind is shared by the rule of who gives way: NatSessionShares names its
// claims, what proves them, its figures, and which session of the address named goes.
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
    enum Kind : size_t { kAsked = 0, kNotified = 1 };
    SessionRegistry(size_t asked_cap, size_t notified_cap, uint32_t answer_wait_ms)
        : caps_{asked_cap, notified_cap}, shares_{NatSessionShares(answer_wait_ms), NatSessionShares(answer_wait_ms)} {}
    // False when the id is taken or the kind is full.
    bool add(uint32_t id, std::shared_ptr<Natp2ptask> session, Kind kind);
    std::shared_ptr<Natp2ptask> find(uint32_t id) const;
    std::shared_ptr<Natp2ptask> remove(uint32_t id);
    // The session was given its peer's address (once).
    void addressed(uint32_t id, const std::string& ip);
    // When the kind is full: the session of that kind that gives way for a new one, taken out of
    // the registry (the caller closes it), and why (ustd/fair_shares.h); null when none may.
    std::shared_ptr<Natp2ptask> give_way(Kind kind, ustd::GiveWayWhy& why);
    std::vector<std::shared_ptr<Natp2ptask>> snapshot() const;
    size_t size() const;
    size_t size(Kind kind) const;
    bool full(Kind kind) const { return size(kind) >= caps_[kind]; }

private:
    struct Entry {
        std::shared_ptr<Natp2ptask> session;
        Kind kind = kAsked;
        std::string ip;  // empty until addressed
    };
    // Takes the entry out with its place in the counts. Under mutex_.
    std::shared_ptr<Natp2ptask> erase_locked(std::map<uint32_t, Entry>::iterator it);

    const size_t caps_[2];
    mutable std::mutex mutex_;
    std::map<uint32_t, Entry> sessions_;  // guarded by mutex_
    size_t counts_[2] = {0, 0};           // sessions of each kind; mutex_
    NatSessionShares shares_[2];          // each kind's sessions as claims; mutex_
};

}  // namespace cybs::natp2p
