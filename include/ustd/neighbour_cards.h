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
// The table is read through a netlink dump, or /proc/net/arp where netlink cannot be had, by a
// thread of its own (in the network namespace of the thread that first asked: the server's threads
// share one), at most once every kReadMs and only when asked: reading 6,000 entries costs
// milliseconds, and the tables ask under their own locks while log-ins wait for them, so an asker
// never reads nor waits for a read. It takes the table read last (a pointer copy) and, when that
// is kReadMs old, wakes the reader, whose next table the following questions see. /proc/net/arp
// costs the kernel several times what the dump does (about 18 against 4 ms of system time at 6,000
// entries). Any thread.
#include <cstdint>
#include <functional>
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

    using Listener = std::function<void(const std::shared_ptr<const Cards>&)>;

    // Asks the reader for a new table when the last read began kReadMs ago or more (ustd::Clock's
    // steady time), or never was. Never reads, never waits for a read.
    static void ask();
    // The table as read last (empty before the first read; never null).
    static std::shared_ptr<const Cards> last();
    // Called on the reader's thread with each table read, before the next is asked for: the
    // registered set is judged there (ustd/registered_pcs.h), off every table's lock. One listener.
    static void on_read(Listener listener);
    // The complete entries of a /proc/net/arp text ("IP address  HW type  Flags  HW address  Mask
    // Device" lines after a head line); lines it cannot read are skipped.
    static Cards parse(std::string_view proc_arp);
    // Reads the table now (empty when it cannot be read): the dump, else /proc/net/arp.
    static Cards read();

    using Reader = std::function<Cards()>;
    // Stands `reader` in for read() from the next read on (null: read() again) once the read under
    // way (if any) has ended, and forgets the table read so far (tests).
    static void use_reader(Reader reader);
};

}  // namespace ustd
