/*
 * Serves time from one of two sources: the system clocks, or values that the program sets and
 * moves itself. The g_driven flag picks the source at every read, so callers need not know which
 * one is in force. drive switches to the set values, advance and set_wall_ms move them, and
 * use_system switches back. A change is stored first and then announced through notify_waiters, so
 * a wait set that is told of it can already read the new time.
 */
#include "ustd/clock.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "ustd/wait_set.h"

namespace ustd {
namespace {

std::atomic<bool> g_driven{false};
std::atomic<uint32_t> g_driven_tick{0};
std::atomic<int64_t> g_driven_steady_ms{Clock::kSteadyOrigin};
std::atomic<int64_t> g_driven_wall_ms{0};
// Counts switches of the source: drive and use_system raise it, while advance and set_wall_ms
// leave it alone.
std::atomic<uint32_t> g_generation{0};

// The waiters that must hear about a move of the driven clock. Built on first use and never
// destroyed, so threads that outlive main's statics can still unregister.
struct WaiterRegistry {
    std::mutex lock;
    std::vector<detail::WaitSet*> waiters;  // guarded by lock
};

WaiterRegistry& registry() {
    static WaiterRegistry* r = new WaiterRegistry;
    return *r;
}

LocalTime break_down(int64_t wall_ms, bool utc) {
    int64_t seconds = wall_ms / 1000;
    int64_t ms = wall_ms % 1000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1
    // ms, which becomes -1 s and 999 ms.
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    if (utc) {
        gmtime_r(&t, &tm);
    } else {
        localtime_r(&t, &tm);
    }
    LocalTime out;
    out.year = static_cast<uint32_t>(tm.tm_year + 1900);
    out.month = static_cast<uint32_t>(tm.tm_mon + 1);
    out.day = static_cast<uint32_t>(tm.tm_mday);
    out.hour = static_cast<uint32_t>(tm.tm_hour);
    out.minute = static_cast<uint32_t>(tm.tm_min);
    out.second = static_cast<uint32_t>(tm.tm_sec);
    out.milliseconds = static_cast<uint32_t>(ms);
    return out;
}

}  // namespace

// The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days; compare ticks by
// unsigned difference.
uint32_t Clock::tick_count() {
    if (g_driven.load(std::memory_order_acquire)) {
        return g_driven_tick.load(std::memory_order_acquire);
    }
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

int64_t Clock::steady_ms() {
    if (g_driven.load(std::memory_order_acquire)) {
        return g_driven_steady_ms.load(std::memory_order_acquire);
    }
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return kSteadyOrigin + static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t Clock::wall_ms() {
    if (g_driven.load(std::memory_order_acquire)) {
        return g_driven_wall_ms.load(std::memory_order_acquire);
    }
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LocalTime Clock::local_time() {
    return to_local(wall_ms());
}

// A driven clock is broken down as UTC, so its fields do not depend on the machine's time zone.
LocalTime Clock::to_local(int64_t wall_ms) {
    return break_down(wall_ms, driven());
}

void Clock::drive(uint32_t tick, int64_t wall_ms) {
    g_driven_tick.store(tick, std::memory_order_release);
    g_driven_steady_ms.store(kSteadyOrigin + tick, std::memory_order_release);
    g_driven_wall_ms.store(wall_ms, std::memory_order_release);
    // Stored after the values: a reader that sees the flag go up also sees the tick, steady and
    // wall times stored before it.
    g_driven.store(true, std::memory_order_release);
    g_generation.fetch_add(1, std::memory_order_acq_rel);
    notify_waiters();
}

void Clock::advance(uint32_t ms) {
    if (!driven()) {
        return;
    }
    // The tick wraps but the 64-bit steady time does not: from tick 4294967290, advancing by 10
    // gives tick 4 while steady time grows by 10.
    g_driven_tick.fetch_add(ms, std::memory_order_acq_rel);
    g_driven_steady_ms.fetch_add(ms, std::memory_order_acq_rel);
    g_driven_wall_ms.fetch_add(ms, std::memory_order_acq_rel);
    notify_waiters();
}

// Moves the wall time alone; tick and steady time stay. Under the system clock the value is stored
// but not read, and the next drive overwrites it.
void Clock::set_wall_ms(int64_t wall_ms) {
    g_driven_wall_ms.store(wall_ms, std::memory_order_release);
    notify_waiters();
}

void Clock::use_system() {
    if (!g_driven.exchange(false, std::memory_order_acq_rel)) {
        return;
    }
    g_generation.fetch_add(1, std::memory_order_acq_rel);
    notify_waiters();
}

bool Clock::driven() {
    return g_driven.load(std::memory_order_acquire);
}

uint32_t Clock::generation() {
    return g_generation.load(std::memory_order_acquire);
}

// The pointer is not owned and must be removed before its wait set dies. A set added twice is
// called twice and needs two removals.
void Clock::add_waiter(detail::WaitSet* waiter) {
    WaiterRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.waiters.push_back(waiter);
}

void Clock::remove_waiter(detail::WaitSet* waiter) {
    WaiterRegistry& r = registry();
    // notify_waiters holds this lock while it calls the sets, so once this returns, no call made
    // through the removed entry is still running. Calling it from clock_moved would deadlock.
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = std::find(r.waiters.begin(), r.waiters.end(), waiter);
    if (it != r.waiters.end()) {
        *it = r.waiters.back();
        r.waiters.pop_back();
    }
}

void Clock::notify_waiters() {
    // Lock order: registry, then each waiter's own lock. A waiter never takes the registry
    // lock while holding its own.
    WaiterRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (detail::WaitSet* w : r.waiters) {
        w->clock_moved();
    }
}

uint32_t current_thread_id() {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

void name_current_thread(const char* name) {
    // Linux refuses thread names over 15 characters, so longer ones are cut; the zeroed last byte
    // keeps the result terminated.
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    ::pthread_setname_np(::pthread_self(), cut);
}

}  // namespace ustd
