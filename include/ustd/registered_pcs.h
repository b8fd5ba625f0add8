#pragma once
// The addresses under which the café's PCs are registered (the client table's records that hold
// a card), for the shares of what PCs of the subnet can fill: one café PC can answer for hundreds
// of addresses, so a table that is full lets what unregistered addresses hold give way to a
// registered PC's newcomer before anything a registered PC holds. The client registry publishes
// the set whenever a record's card or address comes or goes (once per batch of records), never for
// a save that changes neither; the tables read it only when they are full.
// Any thread: a reader takes the published set as it stands, never a half-written one.
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace ustd {

class RegisteredPcs {
public:
    using Set = std::unordered_set<uint32_t>;

    // Replaces the registered addresses (IPv4, host order).
    static void publish(const std::vector<uint32_t>& addresses);
    // The same from a set the caller keeps up to date (the client registry, one change at a time):
    // no set is built from a list. Every publish is a new snapshot, so a table that kept the last
    // one sees by its pointer that the set changed.
    static void publish_set(Set addresses);
    // Whether a PC is registered under `ip` (host order).
    static bool contains(uint32_t ip);
    // The set as published last (empty before the first publish); kept alive by the caller, so a
    // table that asks about many addresses at once takes the lock once.
    static std::shared_ptr<const Set> snapshot();
    // Registered addresses.
    static size_t count();
};

}  // namespace ustd
