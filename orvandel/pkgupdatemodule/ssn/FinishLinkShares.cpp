#include "ssn/FinishLinkShares.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include <arpa/inet.h>

#include "ustd/clock.h"
#include "ustd/tick_span.h"

namespace cybs::bs {

namespace {

uint32_t host_order(const std::string& ip) {
    in_addr addr{};
    return inet_pton(AF_INET, ip.c_str(), &addr) == 1 ? ntohl(addr.s_addr) : 0;
}

}  // namespace

FinishLinkShares::Room FinishLinkShares::claim(uint32_t id, bool over_udp, const std::string& ip,
                                               std::shared_ptr<pkgssntask> task, uint32_t max, bool exempt,
                                               GivenWay& given) {
    std::lock_guard<std::mutex> guard(mutex_);
    const uint64_t k = key(id, over_udp);
    auto own = links_.find(k);
    if (own != links_.end()) {
        // A session binding again keeps its place.
        own->second.task = std::move(task);
        return Room::kFree;
    }
    const int64_t now_ms = ustd::Clock::steady_ms();
    Room room = Room::kFree;
    if (!exempt && counted_ >= max) {
        refresh_locked(now_ms);
        const ustd::Claimant claimant = claimants_.of(host_order(ip));
        const auto yield = shares_.address_giving_way({claimant.key, claimant.registered}, now_ms);
        if (!yield) return Room::kFull;
        // The unit names the claimant and which of its links may go; of those the longest idle
        // that is not a local sync goes.
        const uint32_t now = ustd::Clock::tick_count();
        auto victim = links_.end();
        uint32_t longest = 0;
        shares_.for_each_place(*yield, now_ms, [&](uint64_t place, bool) {
            const auto it = links_.find(place);
            if (it == links_.end() || it->second.task->link_kind == kSyncLink) return;
            const uint32_t idle = ustd::ms_since(it->second.task->last_active_tick.load(), now);
            if (victim == links_.end() || idle > longest) {
                victim = it;
                longest = idle;
            }
        });
        if (victim == links_.end()) return Room::kFull;
        given.id = static_cast<uint32_t>(victim->first);
        given.over_udp = (victim->first >> 32) != 0;
        given.ip = victim->second.ip;
        given.pkg_id = victim->second.task->pkg_id;
        given.why = std::string(ustd::why_text(yield->why)) + "; " + ip +
                    (claimant.shared() ? " (one claimant with every address of the own subnets)" : "") +
                    " binds";
        shares_.remove(victim->first);
        --counted_;
        links_.erase(victim);
        room = Room::kGivenWay;
    }
    const uint32_t bound_tick = task->last_active_tick.load();
    const auto placed = links_.emplace(k, Link{ip, std::move(task), exempt, bound_tick}).first;
    if (!exempt) {
        enter_locked(k, placed->second, now_ms);
        ++counted_;
    }
    return room;
}

void FinishLinkShares::release(uint32_t id, bool over_udp) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = links_.find(key(id, over_udp));
    if (it == links_.end()) return;
    if (!it->second.exempt) {
        shares_.remove(it->first);
        --counted_;
    }
    links_.erase(it);
}

void FinishLinkShares::enter_locked(uint64_t k, Link& link, int64_t now_ms) {
    // Unproven since its bind.
    const int64_t since = now_ms - ustd::ms_since(link.bound_tick, ustd::Clock::tick_count());
    shares_.add_from(k, host_order(link.ip), claimants_.claimants(), since);
}

void FinishLinkShares::refresh_locked(int64_t now_ms) {
    // Claimants change with the registered set or the subnets: the shares move the claims.
    claimants_.refresh(now_ms);
    shares_.follow(claimants_.claimants());
    // A link that fetched a block is proven; one silent past the grace is unproven again, as
    // from its last fetch (or its bind).
    const uint32_t now = ustd::Clock::tick_count();
    for (const auto& [k, link] : links_) {
        if (link.exempt) continue;
        const uint32_t last = link.task->last_active_tick.load();
        const int64_t idle = ustd::ms_since(last, now);
        if (idle >= kGraceMs) {
            shares_.doubt(k, now_ms - idle);
        } else if (last != link.bound_tick) {
            shares_.prove(k);
        }
    }
}

void FinishLinkShares::retask(uint32_t id, bool over_udp, std::shared_ptr<pkgssntask> task) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = links_.find(key(id, over_udp));
    if (it != links_.end()) it->second.task = std::move(task);
}

bool FinishLinkShares::package_to_give_way(const std::string& ip, const std::vector<uint32_t>& open,
                                           uint32_t& pkg_id, std::string& why) {
    // Users are claimants (ustd/claimants.h): a café PC on many of the subnet's addresses, registered
    // or not, holds all their packages as one.
    struct Use {
        std::set<uint64_t> claimants;
        size_t links = 0;
        bool sync = false;
    };
    std::map<uint32_t, Use> uses;
    for (uint32_t pkg : open) uses[pkg];
    std::unordered_map<uint64_t, std::set<uint32_t>> packages;  // open packages of each claimant
    std::lock_guard<std::mutex> guard(mutex_);
    claimants_.refresh(ustd::Clock::steady_ms());
    for (const auto& [id, link] : links_) {
        auto use = uses.find(link.task->pkg_id);
        if (use == uses.end()) continue;
        if (link.exempt) {
            // Not counted in the shares; its package still never gives way.
            use->second.sync = true;
            continue;
        }
        const uint64_t claimant = claimants_.of(host_order(link.ip)).key;
        use->second.claimants.insert(claimant);
        ++use->second.links;
        use->second.sync = use->second.sync || link.task->link_kind == kSyncLink;
        packages[claimant].insert(link.task->pkg_id);
    }
    const uint64_t newcomer = claimants_.of(host_order(ip)).key;
    auto own_it = packages.find(newcomer);
    const size_t own = own_it == packages.end() ? 0 : own_it->second.size();
    // Beyond what one PC reads, the newcomer's own claimant gives way first: a package only it uses.
    const bool own_first = own > kAllowance;
    // (order, its users' fewest packages, taken negative, links): the smallest goes. Order: no
    // link uses it, then the newcomer's own beyond its allowance, then the others'.
    bool found = false;
    std::tuple<int, long, size_t> best{};
    for (const auto& [pkg, use] : uses) {
        if (use.sync) continue;
        const bool only_own = use.claimants.size() == 1 && *use.claimants.begin() == newcomer;
        size_t fewest = SIZE_MAX;
        for (uint64_t user : use.claimants) fewest = std::min(fewest, packages[user].size());
        if (use.links != 0 && !(own_first && only_own) && !ustd::holds_two_more(fewest, own)) continue;
        const int order = use.links == 0 ? 0 : own_first && only_own ? 1 : 2;
        const std::tuple<int, long, size_t> rank{order, use.links == 0 ? 0 : -static_cast<long>(fewest), use.links};
        if (!found || rank < best) {
            found = true;
            best = rank;
            pkg_id = pkg;
        }
    }
    if (!found) return false;
    switch (std::get<0>(best)) {
        case 0: why = "no link serves it"; break;
        case 1: why = "only the newcomer's own claimant reads it, and it reads more than one peer reads"; break;
        default:
            why = "each claimant serving it (every address of the own subnets counts as one) holds at least two more "
                  "packages than the newcomer";
    }
    return true;
}

size_t FinishLinkShares::size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return links_.size();
}

}  // namespace cybs::bs
