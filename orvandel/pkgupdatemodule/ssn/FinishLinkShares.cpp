#include "ssn/FinishLinkShares.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "ustd/clock.h"
#include "ustd/tick_span.h"

namespace cybs::bs {

FinishLinkShares::Room FinishLinkShares::claim(uint32_t id, bool over_udp, const std::string& ip,
                                               std::shared_ptr<pkgssntask> task, uint32_t max, bool exempt,
                                               GivenWay& given) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto own = links_.find(key(id, over_udp));
    if (own != links_.end()) {
        // A session binding again keeps its place.
        own->second.task = std::move(task);
        return Room::kFree;
    }
    Room room = Room::kFree;
    if (!exempt && counted_ >= max) {
        auto victim = held_.below_fair_part(ip, max) ? to_give_way(held_.count(ip)) : links_.end();
        if (victim == links_.end()) return Room::kFull;
        given.id = static_cast<uint32_t>(victim->first);
        given.over_udp = (victim->first >> 32) != 0;
        given.ip = victim->second.ip;
        given.pkg_id = victim->second.task->pkg_id;
        held_.remove(victim->second.ip);
        --counted_;
        links_.erase(victim);
        room = Room::kGivenWay;
    }
    links_.emplace(key(id, over_udp), Link{ip, std::move(task), exempt});
    if (!exempt) {
        held_.add(ip);
        ++counted_;
    }
    return room;
}

void FinishLinkShares::release(uint32_t id, bool over_udp) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = links_.find(key(id, over_udp));
    if (it == links_.end()) return;
    if (!it->second.exempt) {
        held_.remove(it->second.ip);
        --counted_;
    }
    links_.erase(it);
}

void FinishLinkShares::retask(uint32_t id, bool over_udp, std::shared_ptr<pkgssntask> task) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = links_.find(key(id, over_udp));
    if (it != links_.end()) it->second.task = std::move(task);
}

bool FinishLinkShares::package_to_give_way(const std::string& ip, const std::vector<uint32_t>& open,
                                           uint32_t& pkg_id) const {
    struct Use {
        std::set<std::string> ips;
        size_t links = 0;
        bool sync = false;
    };
    std::map<uint32_t, Use> uses;
    for (uint32_t pkg : open) uses[pkg];
    std::unordered_map<std::string, std::set<uint32_t>> packages;  // open packages of each address
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [id, link] : links_) {
        auto use = uses.find(link.task->pkg_id);
        if (use == uses.end()) continue;
        if (link.exempt) {
            // Not counted in the shares; its package still never gives way.
            use->second.sync = true;
            continue;
        }
        use->second.ips.insert(link.ip);
        ++use->second.links;
        use->second.sync = use->second.sync || link.task->link_kind == 3;
        packages[link.ip].insert(link.task->pkg_id);
    }
    auto own_it = packages.find(ip);
    const size_t own = own_it == packages.end() ? 0 : own_it->second.size();
    // (has links, its users' fewest packages, taken negative, links): the smallest goes.
    bool found = false;
    std::tuple<bool, long, size_t> best{};
    for (const auto& [pkg, use] : uses) {
        if (use.sync) continue;
        size_t fewest = SIZE_MAX;
        for (const std::string& user : use.ips) fewest = std::min(fewest, packages[user].size());
        if (use.links != 0 && fewest < own + 2) continue;
        const std::tuple<bool, long, size_t> rank{use.links != 0, use.links == 0 ? 0 : -static_cast<long>(fewest),
                                                  use.links};
        if (!found || rank < best) {
            found = true;
            best = rank;
            pkg_id = pkg;
        }
    }
    return found;
}

size_t FinishLinkShares::size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return links_.size();
}

size_t FinishLinkShares::held_by(const std::string& ip) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return held_.count(ip);
}

std::map<uint64_t, FinishLinkShares::Link>::iterator FinishLinkShares::to_give_way(size_t held) {
    const std::optional<std::string> most = held_.giving_way(held);
    if (!most) return links_.end();
    const std::string& holder = *most;
    // The holder's links are spread over the table: a walk of it, done only when the table is full.
    const uint32_t now = ustd::Clock::tick_count();
    auto victim = links_.end();
    uint32_t longest = 0;
    for (auto it = links_.begin(); it != links_.end(); ++it) {
        if (it->second.ip != holder || it->second.exempt || it->second.task->link_kind == 3) continue;
        const uint32_t idle = ustd::ms_since(it->second.task->last_active_tick.load(), now);
        if (victim == links_.end() || idle > longest) {
            victim = it;
            longest = idle;
        }
    }
    return victim;
}

}  // namespace cybs::bs
