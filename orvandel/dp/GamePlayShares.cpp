#include "dp/GamePlayShares.h"

void GamePlayShares::open(uint64_t key, uint32_t address, int64_t now_ms) {
    if (!shares_.add(key, address, shares_.registered_pc(address), now_ms, true)) return;
    last_report_[key] = now_ms;
    proven_by_.emplace(now_ms, key);
}

void GamePlayShares::report(uint64_t key, int64_t now_ms) {
    const auto it = last_report_.find(key);
    if (it == last_report_.end()) return;
    proven_by_.erase({it->second, key});
    it->second = now_ms;
    proven_by_.emplace(now_ms, key);
    shares_.prove(key);
}

void GamePlayShares::end(uint64_t key) {
    const auto it = last_report_.find(key);
    if (it == last_report_.end()) return;
    proven_by_.erase({it->second, key});
    last_report_.erase(it);
    shares_.remove(key);
}

void GamePlayShares::doubt_quiet(int64_t now_ms) {
    while (!proven_by_.empty() && now_ms - proven_by_.begin()->first >= kQuietMs) {
        const auto [last, key] = *proven_by_.begin();
        proven_by_.erase(proven_by_.begin());
        shares_.doubt(key, last);
    }
}

std::optional<GamePlayShares::GivenWay> GamePlayShares::giving_way(uint32_t address, int64_t now_ms) {
    doubt_quiet(now_ms);
    const auto yield = shares_.address_giving_way({address, shares_.registered_pc(address)}, now_ms);
    if (!yield) return std::nullopt;
    // Of its sessions that may go, the one silent longest.
    std::optional<uint64_t> quietest;
    int64_t oldest = 0;
    shares_.for_each_place(*yield, now_ms, [&](uint64_t key, bool) {
        const int64_t last = last_report_.at(key);
        if (!quietest || last < oldest) {
            quietest = key;
            oldest = last;
        }
    });
    if (!quietest) return std::nullopt;
    return GivenWay{*quietest, yield->address, yield->why};
}
