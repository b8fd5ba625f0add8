#pragma once
// The block server's finish links (TCP links and peer sessions) counted per peer address, so a
// full table is shared: a bind from an address holding less than its fair part (the table
// divided among the addresses holding links, itself counted) takes the place of the longest-idle
// link of the address holding the most, when that address holds at least two more. A local-sync
// link never gives way (a copy of the café's own servers would fail half done); a local sync over
// TCP (exempt) is neither held to the limit nor counted in it or in the shares, so that its
// links never make its address "the address holding the most" while others may give way.
//
// The upload cache's open packages are shared the same way: for a bind whose package finds the
// cache full, a package gives way when every address whose links use it holds at least two more
// packages than the newcomer's address; one no link uses first, then the one whose users hold
// the most, then the one with the fewest links. A package a local sync reads never gives way.
//
// Threads: any; one lock guards the tables.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ssn/pkgssntask.h"
#include "ustd/address_tally.h"

namespace cybs::bs {

class FinishLinkShares {
public:
    enum class Room { kFree, kGivenWay, kFull };
    struct GivenWay {
        uint32_t id = 0;  // a link id, or a session id (over_udp)
        bool over_udp = false;
        std::string ip;
        uint32_t pkg_id = 0;
    };

    // Claims a place for a link of `ip` in a table of `max` links; exempt: not held to the limit
    // and not counted in it or in the shares.
    // kGivenWay: `given` left the table for it (the caller closes it); kFull: nothing changed. A
    // link or session already in the table keeps its place with its new task.
    Room claim(uint32_t id, bool over_udp, const std::string& ip, std::shared_ptr<pkgssntask> task, uint32_t max,
               bool exempt, GivenWay& given);
    // The link left (closed, refused after its claim, its session ended). Unknown ids are ignored.
    void release(uint32_t id, bool over_udp);
    // A link keeps its place with `task` (a session's bind again that was refused later); nothing
    // when it holds none.
    void retask(uint32_t id, bool over_udp, std::shared_ptr<pkgssntask> task);
    // Of the open packages, the one to close for a bind from `ip`; false when none may go.
    bool package_to_give_way(const std::string& ip, const std::vector<uint32_t>& open, uint32_t& pkg_id) const;
    size_t size() const;
    size_t held_by(const std::string& ip) const;

private:
    static uint64_t key(uint32_t id, bool over_udp) { return (uint64_t{over_udp} << 32) | id; }
    struct Link {
        std::string ip;
        std::shared_ptr<pkgssntask> task;
        bool exempt = false;  // not held to the limit, not in held_ nor in counted_
    };
    // The longest-idle link, not a local sync, of the address holding the most, when it holds
    // at least two more than `held`; links_.end() when none. Under mutex_.
    std::map<uint64_t, Link>::iterator to_give_way(size_t held);

    mutable std::mutex mutex_;
    std::map<uint64_t, Link> links_;                     // guarded by mutex_
    size_t counted_ = 0;                                 // links_ not exempt; mutex_
    ustd::AddressTally<std::string> held_;               // links not exempt of each address; mutex_
};

}  // namespace cybs::bs
