#include "net/login_gate.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "ustd/net/asio/tcp/tcp_pool.h"

namespace cy::net {

namespace {
std::mutex g_default_lock;  // guards g_defaults
LoginLimits g_defaults;
std::atomic<uint64_t> g_default_held{LoginLimits{}.held_bytes};
std::atomic<uint64_t> g_default_budget{LoginLimits{}.logged_in_bytes};

// The local operator's own address: other 127/8 addresses are not taken as this machine's.
bool is_loopback(uint32_t ip) { return ip == 0x7F000001u; }

void erase_id(std::deque<uint32_t>& ids, uint32_t id) {
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it != ids.end()) ids.erase(it);
}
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

void LoginGate::set_after_login(AfterLogin rule) {
    std::lock_guard<std::mutex> guard(lock_);
    after_login_ = rule;
}

uint64_t LoginGate::held_cap() const {
    const uint64_t own = held_cap_.load();
    if (own != 0) return own;
    return kind_ == Kind::kBudget ? g_default_budget.load() : g_default_held.load();
}

LoginGate::Admission LoginGate::admit(uint32_t ip) {
    uint32_t evicted = 0;
    return admit(ip, 0, evicted);
}

void LoginGate::leave(uint32_t ip) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = addresses_.find(ip);
    if (it == addresses_.end() || it->second.waiting <= it->second.waiting_ids.size()) return;
    --it->second.waiting;
    --all_;
    if (!is_loopback(ip)) --total_;
    if (it->second.waiting == 0 && it->second.logged_in.empty() && it->second.held == 0) addresses_.erase(it);
}

LoginGate::Admission LoginGate::admit(uint32_t ip, uint32_t id, uint32_t& evicted) {
    evicted = 0;
    const LoginLimits now = limits();
    std::lock_guard<std::mutex> guard(lock_);
    const bool local = is_loopback(ip);
    Address& address = addresses_[ip];
    const uint32_t share = address.waiting +
                           (after_login_ == AfterLogin::kShared ? static_cast<uint32_t>(address.logged_in.size()) : 0);
    if (share >= now.per_address) {
        if (share == 0) addresses_.erase(ip);
        return Admission::kAddressFull;
    }
    if (!local && total_ >= now.total) {
        // The newcomer takes the place of the oldest link of the address that holds the most.
        uint32_t top_ip = 0;
        const Address* top = nullptr;
        for (const auto& [other_ip, other] : addresses_) {
            if (is_loopback(other_ip) || other.waiting_ids.empty()) continue;
            if (top == nullptr || other.waiting_ids.size() > top->waiting_ids.size()) {
                top = &other;
                top_ip = other_ip;
            }
        }
        if (id == 0 || top == nullptr) {
            if (address.waiting == 0 && address.logged_in.empty() && address.held == 0) addresses_.erase(ip);
            return Admission::kTotalFull;
        }
        evicted = top->waiting_ids.front();
        erase_locked(top_ip, evicted, true);
    }
    Address& fresh = addresses_[ip];  // the eviction may have rehashed the table
    ++fresh.waiting;
    if (id != 0) {
        fresh.waiting_ids.push_back(id);
        links_[id] = Link{ip, false};
    }
    ++all_;
    if (!local) ++total_;
    return Admission::kAdmitted;
}

void LoginGate::erase_locked(uint32_t ip, uint32_t id, bool was_waiting) {
    links_.erase(id);
    auto it = addresses_.find(ip);
    if (it == addresses_.end()) return;
    Address& address = it->second;
    if (was_waiting) {
        erase_id(address.waiting_ids, id);
        if (address.waiting > 0) --address.waiting;
        --all_;
        if (!is_loopback(ip)) --total_;
    } else {
        erase_id(address.logged_in, id);
        --logged_in_;
    }
    if (address.waiting == 0 && address.logged_in.empty() && address.held == 0) addresses_.erase(it);
}

bool LoginGate::log_in(uint32_t id, uint32_t& evicted) {
    evicted = 0;
    const LoginLimits now = limits();
    std::lock_guard<std::mutex> guard(lock_);
    auto it = links_.find(id);
    if (it == links_.end()) return false;
    if (it->second.logged_in) return true;
    const uint32_t ip = it->second.ip;
    const bool counted = after_login_ == AfterLogin::kShared || (after_login_ == AfterLogin::kCapped && !is_loopback(ip));
    erase_locked(ip, id, true);
    if (!counted) return true;
    links_[id] = Link{ip, true};
    Address& address = addresses_[ip];
    address.logged_in.push_back(id);
    ++logged_in_;
    if (after_login_ == AfterLogin::kCapped && address.logged_in.size() > now.logged_in_per_address) {
        // A PC needs a few: one that opens more gives up its oldest (a stale one after a restart).
        evicted = address.logged_in.front();
        erase_locked(ip, evicted, false);
    }
    return true;
}

bool LoginGate::leave_link(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = links_.find(id);
    if (it == links_.end()) return false;
    const Link link = it->second;
    erase_locked(link.ip, id, !link.logged_in);
    return true;
}

bool LoginGate::hold(uint64_t bytes) {
    uint64_t now = held_.load();
    do {
        if (now + bytes > held_cap()) return false;
    } while (!held_.compare_exchange_weak(now, now + bytes));
    return true;
}

void LoginGate::release(uint64_t bytes) { held_.fetch_sub(bytes); }

bool LoginGate::has_room_locked(uint32_t ip, const LoginLimits& now) const {
    if (held_.load() >= held_cap()) return false;
    if (is_loopback(ip)) return true;
    auto it = addresses_.find(ip);
    return it == addresses_.end() || it->second.held < now.logged_in_address_bytes;
}

bool LoginGate::hold_share(uint32_t ip, uint64_t bytes) {
    const LoginLimits now = limits();
    std::lock_guard<std::mutex> guard(lock_);
    Address& address = addresses_[ip];
    address.held += bytes;
    const uint64_t total = held_.fetch_add(bytes) + bytes;
    return total <= held_cap() && (is_loopback(ip) || address.held <= now.logged_in_address_bytes);
}

void LoginGate::release_share(uint32_t ip, uint64_t bytes) {
    std::vector<uint32_t> resume;
    {
        const LoginLimits now = limits();
        std::lock_guard<std::mutex> guard(lock_);
        held_.fetch_sub(bytes);
        auto it = addresses_.find(ip);
        if (it != addresses_.end()) {
            it->second.held -= std::min(it->second.held, bytes);
            if (it->second.waiting == 0 && it->second.logged_in.empty() && it->second.held == 0) addresses_.erase(it);
        }
        for (auto p = paused_.begin(); p != paused_.end();) {
            if (has_room_locked(p->second, now)) {
                resume.push_back(p->first);
                p = paused_.erase(p);
            } else {
                ++p;
            }
        }
    }
    for (uint32_t id : resume) ustd::net::asio::tcp::TcpPool::instance().pause_receive(id, false);
}

bool LoginGate::wait_for_room(uint32_t id, uint32_t ip) {
    const LoginLimits now = limits();
    std::lock_guard<std::mutex> guard(lock_);
    if (has_room_locked(ip, now)) return false;
    paused_[id] = ip;
    return true;
}

void LoginGate::forget_waiting(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    paused_.erase(id);
}

uint32_t LoginGate::links() const {
    std::lock_guard<std::mutex> guard(lock_);
    return all_;
}

uint32_t LoginGate::logged_in_links() const {
    std::lock_guard<std::mutex> guard(lock_);
    return logged_in_;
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
