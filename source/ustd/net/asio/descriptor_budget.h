#pragma once
// The process's descriptors as the network pools share them. TCP links, UDP sockets and the files
// peers make the program keep open (keep_served_descriptor) count in one tally, so that each
// sees what the others hold: near the soft descriptor limit a pool takes a descriptor only when
// its rules make room for it, and a flood of one kind cannot take the descriptors that the other
// kinds' rules keep.
//
// Within `reserve` descriptors of the limit, a TCP link is taken only for 127.0.0.1, the
// privileged peers, or when room is made for it (tcp_pool.h). The files a peer's requests keep
// open (a cache whose files give way to each other) leave twice the reserve free: the reserve and
// as much again for the links of the café's PCs, so that they never hold the room a PC's new link
// needs. Nothing anyone's datagram asks for takes a descriptor (a boot transfer holds none), so
// no such table counts here. A limit at or below the reserve keeps a quarter of the limit in
// reserve instead (logged once for each such limit). All of it is counted below the descriptor
// floor (descriptor_floor: the top of the table, where no socket lies), so that the reserve is
// whole.
//
// The descriptors in use are the pools' (counted) and the process's others (its files, pipes,
// epoll instances), which are estimated: descriptors are handed out lowest first, so all below a
// new one are in use; when that estimate would refuse what the new descriptor's number alone
// allows, the open descriptors are counted again (at most every 100 ms), so that the estimate
// follows what is open now and falls again after a moment with many files open.
#include <cstdint>

namespace ustd::net::asio::detail {

class DescriptorBudget {
public:
    enum class Kind {
        kLink,    // an accepted TCP link, or another descriptor held to its rule
        kServed,  // a file a peer's request keeps open
    };
    struct Check {
        bool short_of_room = false;  // the descriptor eats into what its kind must leave free
        int64_t in_use = 0;          // descriptors in use with it (estimated)
        uint64_t limit = 0;          // the soft limit
        uint32_t reserve = 0;        // descriptors kept in reserve
    };

    // The reserve the program configured (0: none; default 256). Any thread.
    static void set_reserve(uint32_t count);
    // A pool's socket took (+1) or gave back (-1) its descriptor. Any thread.
    static void count(int delta);
    // For descriptor fd that a pool has just opened and not yet counted: the descriptors in use
    // with it and whether its kind may keep it. `who` names the caller in the line about a low
    // limit. Any thread.
    static Check check(int fd, Kind kind, const char* who);
};

}  // namespace ustd::net::asio::detail
