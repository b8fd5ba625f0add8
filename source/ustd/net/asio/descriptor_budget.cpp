#include "descriptor_budget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "ustd/log_repeats.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/detail/io_completion_port.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace ustd::net::asio::detail {

namespace {

std::atomic<uint32_t> g_reserve{256};
std::atomic<int64_t> g_held{0};  // descriptors of the pools' sockets
// Other descriptors of the process: the last count, raised by what a newer descriptor shows.
std::atomic<int64_t> g_others{0};
constexpr auto kRecountPeriod = std::chrono::milliseconds(100);  // one count of the open descriptors at most
std::atomic<int64_t> g_counted_ns{INT64_MIN};                   // steady time of the last count
std::mutex g_low_lock;             // guards g_low_logged
rlim_t g_low_logged = 0;           // the last limit at or below the reserve that was logged

constexpr int64_t kServedLogPeriodMs = 10000;  // one line about served descriptors per period
std::mutex g_served_lock;                       // guards g_served_refused
ustd::log::Repeats g_served_refused{{.period_ms = kServedLogPeriodMs}};

// One more descriptor a peer's request could not have; the count to report when a line is due
// (0: none due).
uint64_t served_refused() {
    const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    std::lock_guard<std::mutex> guard(g_served_lock);
    return g_served_refused.note(now_ms);
}

// The descriptors the process holds open now (the count's own directory not included); -1 when
// they cannot be counted (no descriptor is left to read the directory).
int64_t open_descriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int64_t open = 0;
    while (const dirent* entry = ::readdir(dir)) open += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(dir);
    return open - 1;
}

// Whether a count of the open descriptors is due (the last one at least a period ago); claims it.
bool recount_due() {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = g_counted_ns.load();
    return (last == INT64_MIN || now - last >= std::chrono::nanoseconds(kRecountPeriod).count()) &&
           g_counted_ns.compare_exchange_strong(last, now);
}

}  // namespace

void DescriptorBudget::set_reserve(uint32_t count) { g_reserve.store(count); }

void DescriptorBudget::count(int delta) { g_held.fetch_add(delta); }

DescriptorBudget::Check DescriptorBudget::check(int fd, Kind kind, const char* who) {
    Check c;
    const uint32_t configured = g_reserve.load();
    rlimit limit{};
    if (configured == 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return c;
    // Descriptors are allocated lowest first: all below fd are in use, of which the pools' sockets
    // (and this newcomer) are known; the others are at least those the rest below fd shows.
    const int64_t held = g_held.load() + 1;
    const int64_t shown = fd + 1 - held;
    int64_t others = g_others.load();
    while (shown > others && !g_others.compare_exchange_weak(others, shown)) {
    }
    others = std::max(others, shown);
    c.limit = limit.rlim_cur;
    // A limit at or below the reserve would make every descriptor a shortage: a quarter is kept.
    const bool low = limit.rlim_cur <= configured;
    c.reserve = low ? static_cast<uint32_t>(limit.rlim_cur / 4) : configured;
    if (low) {
        bool first = false;
        {
            std::lock_guard<std::mutex> guard(g_low_lock);
            first = g_low_logged != limit.rlim_cur;
            g_low_logged = limit.rlim_cur;
        }
        if (first) {
            ASIO_LOG(kLogWarning, who,
                     "%s, the descriptor limit %llu is at or below the reserve of %u: %u kept in reserve instead", who,
                     static_cast<unsigned long long>(limit.rlim_cur), configured, c.reserve);
        }
    }
    // No socket lies in the top of the table (descriptor_floor, kept for the program's own files):
    // the reserve is counted below it, so that it is whole.
    const int64_t cap = static_cast<int64_t>(limit.rlim_cur) - descriptor_floor(limit.rlim_cur);
    // Whether the newcomer is short of room with `other` descriptors beside the pools'.
    const auto judge = [&](int64_t other) {
        c.in_use = held + other;
        c.short_of_room = kind == Kind::kServed ? c.in_use + int64_t{2} * c.reserve >= cap : c.in_use + c.reserve >= cap;
        return c.short_of_room;
    };
    // The estimate refuses what the newcomer's number allows: files closed since the last count
    // may have made room, so the open descriptors are counted again.
    if (judge(others) && !judge(shown) && recount_due()) {
        const int64_t open = open_descriptors();
        if (open >= 0) {
            others = std::max(shown, open - held);
            g_others.store(others);
        }
    }
    judge(others);
    return c;
}

}  // namespace ustd::net::asio::detail

namespace ustd::net::asio {

bool keep_served_descriptor(int fd) {
    using detail::DescriptorBudget;
    if (fd < 0 || DescriptorBudget::check(fd, DescriptorBudget::Kind::kServed, "served descriptor").short_of_room) {
        return false;
    }
    DescriptorBudget::count(1);
    return true;
}

void refuse_served_descriptor(const char* who) {
    const uint64_t refused = detail::served_refused();
    if (refused == 0) return;
    rlimit limit{};
    const bool known = ::getrlimit(RLIMIT_NOFILE, &limit) == 0;
    ASIO_LOG(kLogWarning, who,
             "%s, descriptors near the limit (about %lld in use of %llu): a file a peer asked for not opened, %llu "
             "so since the last report",
             who, static_cast<long long>(detail::g_held.load() + detail::g_others.load()),
             known ? static_cast<unsigned long long>(limit.rlim_cur) : 0ULL, static_cast<unsigned long long>(refused));
}

void release_served_descriptor() { detail::DescriptorBudget::count(-1); }

}  // namespace ustd::net::asio
