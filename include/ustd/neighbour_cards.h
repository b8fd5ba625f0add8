#pragma once
// The cards (MAC addresses) the kernel's neighbour table names for the IPv4 addresses on the
// server's own links: the card an address resolved to is the card a TCP peer of that address
// sent from (its handshake went through that entry). A café PC that answers for the addresses
// of switched-off PCs shows there with its own card under each of them, so the registered set
// (ustd/registered_pcs.h) is judged by it: a registered address whose entry names a card other
// than its record's is not that PC.
//
// Only complete entries count (an address being resolved, or that failed to resolve, names no
// card); an address off-link, or on loopback, has no entry.
//
// The table (of the reading process's network namespace) is read through a netlink dump, or
// /proc/net/arp where netlink cannot be had, at most once every kReadMs, lazily, when asked: a
// question per link costs a pointer copy, never a read of the table. /proc/net/arp costs the kernel
// several times what the dump does (about 18 against 4 ms of system time at 6,000 entries).
// Any thread; while one thread reads the table the others take the last one read.
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace ustd {

class NeighbourCards {
public:
    // Address (IPv4, host order) -> card (the six bytes, big-endian in the low 48 bits). An
    // address two entries name with different cards maps to kMany.
    using Cards = std::unordered_map<uint32_t, uint64_t>;
    static constexpr uint64_t kMany = ~uint64_t{0};
    // How long a read stands: the first links a café PC opens from an address it has just begun
    // to answer for count as today until the next read (within this), and then move.
    static constexpr int64_t kReadMs = 500;

    // The table as read at most kReadMs ago (ustd::Clock's steady time); never null.
    static std::shared_ptr<const Cards> snapshot();
    // The complete entries of a /proc/net/arp text ("IP address  HW type  Flags  HW address  Mask
    // Device" lines after a head line); lines it cannot read are skipped.
    static Cards parse(std::string_view proc_arp);
    // Reads the table now (empty when it cannot be read): the dump, else /proc/net/arp.
    static Cards read();
};

}  // namespace ustd
