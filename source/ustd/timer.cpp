/*
 * Registers callbacks on the thread of one shared Timer, created on first use, under ids from a
 * process-wide counter that later cancel them.
 */
#include "ustd/timer.h"

#include <utility>

#include "ustd/singleton.h"

namespace bs::timer {
namespace {

constinit ustd::SingletonHolder<Timer> g_timer;
constinit std::atomic<uint32_t> g_next_id{0};

}  // namespace

Timer::Timer() {
    thread_.begin([](const EmptyTask&) {}, "timer-2s");
}

Timer* Timer::instance() {
    return g_timer.get([] { return new Timer(); });
}

uint32_t Timer::add_timer(std::function<void(unsigned int)> callback) {
    const uint32_t id = next_timer_id(g_next_id);
    thread_.add_timer(id, kPeriodMs, std::move(callback));
    return id;
}

void Timer::kill_timer(uint32_t id) {
    thread_.kill_timer(id);
}

// Passes over 0 and 0xFFFFFFFF when the counter wraps: from 0xFFFFFFFE two draws are rejected and
// the third returns 1.
uint32_t next_timer_id(std::atomic<uint32_t>& counter) {
    for (;;) {
        // Relaxed order suffices: the atomic increment alone gives concurrent callers different
        // values.
        const uint32_t id = counter.fetch_add(1, std::memory_order_relaxed) + 1;
        if (id != 0 && id != 0xFFFFFFFFu) {
            return id;
        }
    }
}

uint32_t add_timer(std::function<void(unsigned int)> callback) {
    return Timer::instance()->add_timer(std::move(callback));
}

void kill_timer(uint32_t id) {
    Timer::instance()->kill_timer(id);
}

}  // namespace bs::timer
