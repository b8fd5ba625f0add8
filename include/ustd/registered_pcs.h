#pragma once
// The addresses under which the café's PCs are registered (the client table's records that hold
// a card), for the shares of what PCs of the subnet can fill: one café PC can answer for hundreds
// of addresses, so a table that is full lets what unregistered addresses hold give way to a
// registered PC's newcomer before anything a registered PC holds. The client registry publishes
// the set whenever a record's card or address comes or goes (once per batch of records), never for
// a save that changes neither; the tables read it only when they are full.
//
// The set the tables count by is judged(): the addresses as published, less those the kernel's
// neighbour table (ustd/neighbour_cards.h) names another card for than their record's. A café PC
// answering for a switched-off PC's address is not that PC, and its links from there count with
// the subnet's unregistered addresses; an address with no complete entry (off-link, loopback, not
// resolved yet) is judged by the client table alone. Only addresses published with their cards
// are checked (the client table always publishes them; a record with no card is never in the set).
// Any thread: a reader takes the published set as it stands, never a half-written one.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ustd {

class RegisteredPcs {
public:
    using Set = std::unordered_set<uint32_t>;
    // Address -> the card of its record (the six bytes, big-endian in the low 48 bits).
    using Cards = std::unordered_map<uint32_t, uint64_t>;

    // Replaces the registered addresses (IPv4, host order), their cards not known: none is checked.
    static void publish(const std::vector<uint32_t>& addresses);
    // The same from a set the caller keeps up to date: no set is built from a list. Every publish
    // is a new snapshot, so a table that kept the last one sees by its pointer that the set changed.
    static void publish_set(Set addresses);
    // The client table: each registered address with its record's card (a copy of what the
    // registry keeps up to date, one change at a time).
    static void publish_cards(Cards cards);
    // Whether a PC is registered under `ip` (host order), by the client table alone.
    static bool contains(uint32_t ip);
    // The set as published last (empty before the first publish); kept alive by the caller, so a
    // table that asks about many addresses at once takes the lock once.
    static std::shared_ptr<const Set> snapshot();
    // The set the tables count by (see the head of this file): the published one itself while the
    // neighbour table names no registered address with another card; a new snapshot only when
    // the addresses judged otherwise change. A pointer copy: the set is judged when published
    // (by the table read last) and by the neighbour table's reader on its own thread for each
    // table it reads (ustd/neighbour_cards.h), which this asks for at most every
    // NeighbourCards::kReadMs, and never while no published address has a card.
    static std::shared_ptr<const Set> judged();
    // Registered addresses.
    static size_t count();

    // The addresses of `registered` the neighbour table `neighbours` (NeighbourCards::Cards) names
    // another card for than their record's, sorted (pure).
    static std::vector<uint32_t> doubted(const Cards& registered, const Cards& neighbours);
};

}  // namespace ustd
