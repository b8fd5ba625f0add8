#include "net/login_gate.h"

#include <chrono>

namespace cy::net {

LoginGate& LoginGate::instance() {
    static LoginGate* gate = new LoginGate;  // never destroyed: links may close while the process exits
    return *gate;
}

void LoginGate::set_limits(const LoginLimits& limits) {
    std::lock_guard<std::mutex> guard(lock_);
    limits_ = limits;
    held_cap_.store(limits.held_bytes);
}

LoginLimits LoginGate::limits() const {
    std::lock_guard<std::mutex> guard(lock_);
    return limits_;
}

LoginGate::Admission LoginGate::admit(uint32_t ip) {
    std::lock_guard<std::mutex> guard(lock_);
    if (total_ >= limits_.total) return Admission::kTotalFull;
    uint32_t& n = per_address_[ip];
    if (n >= limits_.per_address) {
        if (n == 0) per_address_.erase(ip);
        return Admission::kAddressFull;
    }
    ++n;
    ++total_;
    return Admission::kAdmitted;
}

void LoginGate::leave(uint32_t ip) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = per_address_.find(ip);
    if (it == per_address_.end()) return;
    if (--it->second == 0) per_address_.erase(it);
    --total_;
}

bool LoginGate::hold(uint64_t bytes) {
    uint64_t now = held_.load();
    do {
        if (now + bytes > held_cap_.load()) return false;
    } while (!held_.compare_exchange_weak(now, now + bytes));
    return true;
}

void LoginGate::release(uint64_t bytes) { held_.fetch_sub(bytes); }

uint32_t LoginGate::links() const {
    std::lock_guard<std::mutex> guard(lock_);
    return total_;
}

bool LoginGate::log_due(std::atomic<int64_t>& last_ms, int64_t period_ms) {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count() +
                        period_ms;  // so that the very first call is due
    int64_t last = last_ms.load();
    if (now - last < period_ms) return false;
    return last_ms.compare_exchange_strong(last, now);
}

}  // namespace cy::net
