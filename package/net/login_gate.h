#pragma once
// What links that have not logged in yet may take from the process: how many of them one
// source address and all addresses together may hold open, how long a body their frame
// heads may announce, and how many received bytes they may hold in their buffers together.
// A listener whose family has a log-in enrols each accepted link; the service lets it out
// once the peer has logged in (the link then gets its family's full limits).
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
};

class LoginGate {
public:
    static LoginGate& instance();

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

    uint32_t links() const;
    uint64_t held() const { return held_.load(); }
    // True at most once per period_ms (monotonic ms): keeps refusal log lines few under a flood.
    static bool log_due(std::atomic<int64_t>& last_ms, int64_t period_ms);

private:
    mutable std::mutex lock_;  // guards the fields below
    LoginLimits limits_;
    std::unordered_map<uint32_t, uint32_t> per_address_;
    uint32_t total_ = 0;
    std::atomic<uint64_t> held_{0};
    std::atomic<uint64_t> held_cap_{LoginLimits{}.held_bytes};
};

}  // namespace cy::net
