#pragma once
// Refused log-ins counted per peer address within one second of the steady clock, across all of its
// links: past the limit an address's further log-ins that second are refused before their
// password is compared, so opening new links does not buy more guesses. Any thread.
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "ustd/clock.h"

namespace orvandel {

class LoginThrottle {
public:
    // Addresses kept before those of past seconds are dropped.
    static constexpr size_t kMaxAddresses = 4096;

    // False when `address` has had `per_second` refusals this second (0: no limit); `first` is
    // set for the first log-in so held back in that second (the caller logs it once).
    bool allowed(const std::string& address, uint32_t per_second, bool& first) {
        first = false;
        if (per_second == 0) return true;
        const int64_t second = now_second();
        std::lock_guard<std::mutex> guard(lock_);
        auto it = refused_.find(address);
        if (it == refused_.end() || it->second.second != second || it->second.count < per_second) return true;
        first = !it->second.logged;
        it->second.logged = true;
        return false;
    }

    // Counts one refused log-in of `address`; call it before the refusal is answered, so that
    // the peer's next try sees it.
    void count_refused(const std::string& address) {
        const int64_t second = now_second();
        std::lock_guard<std::mutex> guard(lock_);
        if (refused_.size() > kMaxAddresses) {
            // Addresses of past seconds carry no weight any more.
            for (auto it = refused_.begin(); it != refused_.end();) {
                it = it->second.second != second ? refused_.erase(it) : std::next(it);
            }
        }
        Window& entry = refused_[address];
        if (entry.second != second) entry = Window{second, 0, false};
        ++entry.count;
    }

private:
    struct Window {
        int64_t second = 0;   // steady-clock second of the window
        uint32_t count = 0;   // refusals in that second
        bool logged = false;  // the held-back line of this window is written
    };
    static int64_t now_second() { return ustd::Clock::steady_seconds(); }

    std::mutex lock_;
    std::map<std::string, Window> refused_;  // guarded by lock_
};

}  // namespace orvandel
