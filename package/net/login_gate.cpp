#include "net/login_gate.h"

#include <chrono>

namespace cy::net {

namespace {
std::mutex g_default_lock;  // guards g_defaults
LoginLimits g_defaults;
std::atomic<uint64_t> g_default_held{LoginLimits{}.held_bytes};
std::atomic<uint64_t> g_default_budget{LoginLimits{}.logged_in_bytes};

// The local operator's own address: other 127/8 addresses are not taken as this machine's.
bool is_loopback(uint32_t ip) { return ip == 0x7F000001u; }
}  // namespace

void LoginGate::set_default_limits(const LoginLimits& limits) {
    std::lock_guard<std::mutex> guard(g_default_lock);
    g_defaults = limits;
    g_default_held.store(limits.held_bytes);
    g_default_budget.store(limits.logged_in_bytes);
}

LoginGate& LoginGate::instance() {
    static LoginGate* gate = new LoginGate;  // never destroyed: links may close while the process exits
    return *gate;
}

void LoginGate::set_limits(const LoginLimits& limits) {
    std::lock_guard<std::mutex> guard(lock_);
    limits_ = limits;
    own_limits_ = true;
    const uint64_t cap = kind_ == Kind::kBudget ? limits.logged_in_bytes : limits.held_bytes;
    held_cap_.store(cap != 0 ? cap : 1);
}

LoginLimits LoginGate::limits() const {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (own_limits_) return limits_;
    }
    std::lock_guard<std::mutex> guard(g_default_lock);
    return g_defaults;
}

uint64_t LoginGate::held_cap() const {
    const uint64_t own = held_cap_.load();
    if (own != 0) return own;
    return kind_ == Kind::kBudget ? g_default_budget.load() : g_default_held.load();
}

LoginGate::Admission LoginGate::admit(uint32_t ip) {
    const LoginLimits now = limits();
    std::lock_guard<std::mutex> guard(lock_);
    const bool local = is_loopback(ip);
    if (!local && total_ >= now.total) return Admission::kTotalFull;
    uint32_t& n = per_address_[ip];
    if (n >= now.per_address) {
        if (n == 0) per_address_.erase(ip);
        return Admission::kAddressFull;
    }
    ++n;
    ++all_;
    if (!local) ++total_;
    return Admission::kAdmitted;
}

void LoginGate::leave(uint32_t ip) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = per_address_.find(ip);
    if (it == per_address_.end()) return;
    if (--it->second == 0) per_address_.erase(it);
    --all_;
    if (!is_loopback(ip)) --total_;
}

bool LoginGate::hold(uint64_t bytes) {
    uint64_t now = held_.load();
    do {
        if (now + bytes > held_cap()) return false;
    } while (!held_.compare_exchange_weak(now, now + bytes));
    return true;
}

void LoginGate::release(uint64_t bytes) { held_.fetch_sub(bytes); }

uint32_t LoginGate::links() const {
    std::lock_guard<std::mutex> guard(lock_);
    return all_;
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
