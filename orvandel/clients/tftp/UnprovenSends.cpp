/*
 * Meters unproven blocks with two levels of token bucket, one per client address and one shared,
 * and lets a block leave only when both can pay. take() brings both buckets up to date before
 * testing them, and give_back() returns one token to each, capped at its burst size. One mutex
 * covers the map and the shared bucket, while the local operator's address returns before the lock
 * is taken.
 */
#include "clients/tftp/UnprovenSends.h"

#include <algorithm>
#include <iterator>

#include "ustd/claimants.h"

namespace cs {

bool UnprovenSends::Bucket::refill(uint32_t rate, int64_t now_ms) {
    const double most = 2.0 * rate;
    if (now_ms < at_ms) at_ms = now_ms;  // another clock (tests): nothing is owed
    // At a rate of 64, 500 ms add 32 tokens, up to 128 in all; a negative balance climbs back the
    // same way.
    if (now_ms > at_ms) tokens = std::min(most, tokens + static_cast<double>(now_ms - at_ms) * rate / 1000.0);
    at_ms = now_ms;
    return tokens >= 1.0;
}

bool UnprovenSends::take(uint32_t ip, int64_t now_ms, bool held_back) {
    if (ip == ustd::kLocalOperator) return true;
    std::lock_guard<std::mutex> guard(lock_);
    if (by_address_.size() >= kMaxAddresses) {
        // Those whose budget is whole again hold nothing worth keeping.
        for (auto it = by_address_.begin(); it != by_address_.end();) {
            it = it->second.refill(kPerAddress, now_ms) && it->second.tokens >= 2.0 * kPerAddress ? by_address_.erase(it)
                                                                                                  : std::next(it);
        }
        if (by_address_.size() >= kMaxAddresses) return false;
    }
    const auto [it, fresh] = by_address_.try_emplace(ip, Bucket{2.0 * kPerAddress, now_ms});
    Bucket& own = it->second;
    own.refill(kPerAddress, now_ms);
    all_.refill(kInAll, now_ms);
    // Both budgets are tested before either is charged, so a refusal costs neither of them a
    // token.
    if (!own.may_take(kPerAddress, held_back) || !all_.may_take(kInAll, held_back)) return false;
    own.tokens -= 1.0;
    all_.tokens -= 1.0;
    return true;
}

void UnprovenSends::give_back(uint32_t ip) {
    if (ip == ustd::kLocalOperator) return;
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = by_address_.find(ip);
    if (it != by_address_.end()) it->second.tokens = std::min(2.0 * kPerAddress, it->second.tokens + 1.0);
    all_.tokens = std::min(2.0 * kInAll, all_.tokens + 1.0);
}

void UnprovenSends::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    by_address_.clear();
    all_ = Bucket{2.0 * kInAll, 0};
}

}  // namespace cs
