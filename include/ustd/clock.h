#pragma once
// The one place where both programs read time: the steady clock (the millisecond tick count,
// wrapping at 2^32 like the system's tick since boot, and its 64-bit form) and the calendar.
//
// Durations (time-outs, idle limits, retries, rate windows) are measured on the steady clock
// only: a time service stepping the calendar must end or stall nothing. The calendar
// (`wall_ms`, `local_time`) is read only for a time that is stored, sent as a time, or shown.
//
// It exists so that tests can drive time: `Clock::drive` switches the whole process to a
// driven clock that only moves when `Clock::advance` is called, and every wait that is
// measured on this clock (task threads, timers, the log's day change) follows it without
// sleeping for real. All functions may be called from any thread.
#include <cstdint>

namespace ustd {

// Local time broken down as the log and the file names use it.
struct LocalTime {
    uint32_t year = 0;
    uint32_t month = 0;  // 1..12
    uint32_t day = 0;    // 1..31
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
    uint32_t milliseconds = 0;
};

namespace detail {
class WaitSet;
}

class Clock {
public:
    // Milliseconds since an arbitrary start (boot on the system clock), wrapping at 2^32.
    static uint32_t tick_count();
    // Milliseconds on the steady clock, never wrapping, never stepped by the calendar. Starts at
    // kSteadyOrigin (not at 0), so a stamp of 0 always reads as "long ago" and the value in
    // seconds fits 32 bits for a century.
    static int64_t steady_ms();
    static int64_t steady_seconds() { return steady_ms() / 1000; }
    static constexpr int64_t kSteadyOrigin = 10'000'000'000;  // ms, about 115 days
    // Milliseconds since 1970-01-01 00:00:00 UTC (the calendar: for times stored, sent or shown).
    static int64_t wall_ms();
    // The local time now.
    static LocalTime local_time();
    // Breaks a wall time down into local time. On the driven clock this uses UTC, so that
    // tests do not depend on the machine's time zone.
    static LocalTime to_local(int64_t wall_ms);

    // --- driving the clock (tests) ---
    // Switches the process to the driven clock, standing at the given tick and wall time (the
    // steady clock at kSteadyOrigin + tick). Every waiter re-reads the clock.
    static void drive(uint32_t tick, int64_t wall_ms);
    // Moves the driven clock forward (tick, steady and wall time together) and wakes every waiter so
    // it can see whether its wait is over. Does nothing on the system clock.
    static void advance(uint32_t ms);
    // Sets the driven wall time alone (a step of the calendar without moving the steady clock).
    static void set_wall_ms(int64_t wall_ms);
    // Returns to the system clock.
    static void use_system();
    static bool driven();
    // Changes whenever the process switches between system and driven clock; waits that
    // started under another generation end early so they can re-read the clock.
    static uint32_t generation();

private:
    friend class detail::WaitSet;
    static void add_waiter(detail::WaitSet* waiter);
    static void remove_waiter(detail::WaitSet* waiter);
    static void notify_waiters();
};

// Id of the calling thread as the system numbers it (as shown in log lines).
uint32_t current_thread_id();
// Names the calling thread as tools (top, /proc) list it; cut to the system's 15 bytes.
void name_current_thread(const char* name);

}  // namespace ustd
