/*
 * Keeps the sessions in step with the fair-share rule and picks the one that ends when the table
 * is full. Alongside shares_ it holds each session's last report, a count per address and a set
 * ordered by last report. open() fills them all, end() clears them all, and giving_way() only
 * chooses.
 */
#include "dp/GamePlayShares.h"

void GamePlayShares::open(uint64_t key, uint32_t address, const ustd::Claimants& claimants, int64_t now_ms) {
    shares_.follow(claimants);
    // A refused claim enters nothing, so held() counts only sessions that shares_ also holds.
    if (!shares_.add_from(key, address, claimants, now_ms, true)) return;
    sessions_[key] = Session{now_ms, address};
    ++of_address_[address];
    proven_by_.emplace(now_ms, key);
}

void GamePlayShares::report(uint64_t key, int64_t now_ms) {
    const auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    // The set is keyed by the old time, so this entry must go before last_report changes. For a
    // doubted session there is nothing to erase, and the insert below puts it back.
    proven_by_.erase({it->second.last_report, key});
    it->second.last_report = now_ms;
    proven_by_.emplace(now_ms, key);
    shares_.prove(key);
}

void GamePlayShares::end(uint64_t key) {
    const auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    proven_by_.erase({it->second.last_report, key});
    const auto count = of_address_.find(it->second.address);
    // Addresses with no session left are dropped, so the map does not grow with every address ever
    // seen.
    if (count != of_address_.end() && --count->second == 0) of_address_.erase(count);
    sessions_.erase(it);
    shares_.remove(key);
}

size_t GamePlayShares::held(uint32_t address) const {
    const auto it = of_address_.find(address);
    return it == of_address_.end() ? 0 : it->second;
}

void GamePlayShares::doubt_quiet(int64_t now_ms) {
    // The set starts with the oldest report, so the loop can stop at the first recent one. At
    // 400000, a session last heard at 100000 is doubted and one heard at 250000 stays.
    while (!proven_by_.empty() && now_ms - proven_by_.begin()->first >= kQuietMs) {
        const auto [last, key] = *proven_by_.begin();
        proven_by_.erase(proven_by_.begin());
        shares_.doubt(key, last);
    }
}

std::optional<GamePlayShares::GivenWay> GamePlayShares::giving_way(uint32_t address,
                                                                   const ustd::Claimants& claimants,
                                                                   int64_t now_ms) {
    shares_.follow(claimants);
    // Doubts are brought up to date only here, before the choice that depends on them.
    doubt_quiet(now_ms);
    const ustd::Claimant newcomer = claimants.of(address);
    const auto yield = shares_.address_giving_way({newcomer.key, newcomer.registered}, now_ms);
    if (!yield) return std::nullopt;
    // Of its sessions that may go, the one silent longest.
    std::optional<uint64_t> quietest;
    int64_t oldest = 0;
    shares_.for_each_place(*yield, now_ms, [&](uint64_t key, bool) {
        const int64_t last = sessions_.at(key).last_report;
        // With equal times the session visited first is kept.
        if (!quietest || last < oldest) {
            quietest = key;
            oldest = last;
        }
    });
    if (!quietest) return std::nullopt;
    return GivenWay{*quietest, sessions_.at(*quietest).address, yield->why};
}
