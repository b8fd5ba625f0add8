#pragma once
// What links that have not logged in yet may take from the process: how many of them one
// source address and all addresses together may hold open, how long a body their frame
// heads may announce, and how many received bytes they may hold in their buffers together.
// A listener whose family has a log-in enrols each accepted link; the service lets it out
// once the peer has logged in (the link then gets its family's full limits).
// Every listening port keeps a pool of its own, so that idle links on one port never lock peers
// of another out; a pool follows the process-wide defaults until limits of its own are set.
// Links from 127.0.0.1 (the local operator) count only against their own address's share, never
// against the total: strangers cannot lock the local operator out.
//
// Threads: every method may be called from any thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace cy::net {

struct LoginLimits {
    uint32_t per_address = 64;                  // open links not logged in, per source address
    uint32_t total = 512;                       // open links not logged in, all addresses
    uint64_t held_bytes = uint64_t{32} << 20;   // received bytes buffered by such links together
    uint32_t silent_ms = 5000;                  // such a link that has sent nothing by then is closed
    uint64_t logged_in_bytes = uint64_t{64} << 20;  // a port's logged-in links buffer together
};

class LoginGate {
public:
    // kBudget: the byte budget of a port's logged-in links (hold and release only); its total
    // is the limits' logged_in_bytes.
    enum class Kind { kLogin, kBudget };
    explicit LoginGate(Kind kind = Kind::kLogin) : kind_(kind) {}

    static LoginGate& instance();

    // The limits of every pool that has none of its own (config.xml's <net>).
    static void set_default_limits(const LoginLimits& limits);
    void set_limits(const LoginLimits& limits);
    LoginLimits limits() const;

    enum class Admission { kAdmitted, kAddressFull, kTotalFull };
    // Counts one more link from ip (host order) unless a cap is reached.
    Admission admit(uint32_t ip);
    // Forgets one link from ip admitted before.
    void leave(uint32_t ip);
    // Reserves bytes of buffer for a link not logged in; false (nothing reserved) past the cap.
    bool hold(uint64_t bytes);
    void release(uint64_t bytes);

    // Links admitted and not left, loopback ones included.
    uint32_t links() const;
    uint64_t held() const { return held_.load(); }
    // True at most once per period_ms (monotonic ms): keeps refusal log lines few under a flood.
    static bool log_due(std::atomic<int64_t>& last_ms, int64_t period_ms);

private:
    uint64_t held_cap() const;

    const Kind kind_;
    mutable std::mutex lock_;  // guards the fields below
    LoginLimits limits_;
    bool own_limits_ = false;  // false: the process-wide defaults apply
    std::unordered_map<uint32_t, uint32_t> per_address_;
    uint32_t total_ = 0;       // links of other addresses than 127.0.0.1
    uint32_t all_ = 0;         // every link admitted
    std::atomic<uint64_t> held_{0};
    std::atomic<uint64_t> held_cap_{0};  // 0: the default's
};

}  // namespace cy::net
