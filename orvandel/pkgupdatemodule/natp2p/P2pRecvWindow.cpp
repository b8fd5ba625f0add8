/*
 * Keeps fragments sorted by number and moves acked_ over each unbroken run, which lets pop_ready
 * hand that run out in order. accept only makes fragments deliverable; they stay held until
 * pop_ready takes them. acked_ is thus the one boundary between deliverable and waiting fragments.
 */
#include "natp2p/P2pRecvWindow.h"

namespace cybs::natp2p {

P2pRecvWindow::Accept P2pRecvWindow::accept(const FragmentPtr& fragment, bool& ack_now) {
    ack_now = false;
    std::lock_guard<std::mutex> guard(mutex_);
    const uint32_t number = fragment->sequence;
    if (number <= acked_) return Accept::kDuplicate;
    // number is above acked_ here, so the subtraction cannot wrap.
    if (number - acked_ > max_ahead_) return Accept::kTooFarAhead;
    held_.emplace(number, fragment);  // a copy already held stays
    // With acked_ at 3 and fragments 5 and 6 held, the arrival of 4 moves acked_ to 6; the arrival
    // of 7 instead would leave it at 3.
    auto it = held_.upper_bound(acked_);
    while (it != held_.end() && it->first == acked_ + 1) {
        ++acked_;
        ++it;
    }
    if (++accepted_ > ack_after_) {
        ack_now = true;
        accepted_ = 0;
    }
    return Accept::kAccepted;
}

FragmentPtr P2pRecvWindow::pop_ready() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (held_.empty() || held_.begin()->first > acked_) return nullptr;
    FragmentPtr first = held_.begin()->second;
    held_.erase(held_.begin());
    return first;
}

uint32_t P2pRecvWindow::acked() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return acked_;
}

size_t P2pRecvWindow::held() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return held_.size();
}

std::vector<uint32_t> P2pRecvWindow::resend_list() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<uint32_t> out;
    if (held_.empty()) return out;
    uint32_t expected = held_.begin()->first + 1;
    for (auto it = std::next(held_.begin()); it != held_.end(); ++it, ++expected) {
        if (it->first != expected) out.push_back(expected);
    }
    return out;
}

// acked_ stays, so numbers it already covers are still refused as duplicates after a clear.
void P2pRecvWindow::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    held_.clear();
}

}  // namespace cybs::natp2p
