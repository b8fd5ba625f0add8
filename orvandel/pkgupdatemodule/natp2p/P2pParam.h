#pragma once
// The fixed parameters of the NAT layer and its peer sessions, and the caps this server puts on
// what a peer or a stranger can make it hold. Read-only; any thread.
#include <cstdint>

namespace cybs::natp2p {

struct P2pParam {
    static const P2pParam& instance() {
        static const P2pParam param;
        return param;
    }

    uint32_t send_buffer_limit = 131072;  // bytes queued on a session before send refuses
    uint32_t punching_attempts = 10;      // P2pPunchingTest tries per session
    uint32_t register_repeats = 5;        // RegSession repeats after the first
    uint32_t ack_after = 16;              // accepted fragments before an immediate acknowledgement
    uint32_t fragment_size = 1400;        // largest data part of one Fragment
    uint32_t send_window = 32;            // fragments in flight (one more may be)
    uint32_t keep_alive_ms = 2000;        // timer 10
    uint32_t register_check_ms = 5000;    // timer 8
    uint32_t session_retry_ms = 5000;     // timer 7
    uint32_t punching_ms = 5000;          // timer 9
    uint32_t idle_check_ms = 10000;       // timer 11
    // Timer 12: notified sessions' first repeats due. Often, so that a flood's repeats leave in small
    // bursts: at 250 ms, 10,000 notices a second sent 2,500 at once, and real sessions' datagrams
    // were lost beside them on a loaded machine.
    uint32_t first_repeat_check_ms = 50;
    uint32_t nat_step_ms = 5000;          // timer 6: wait for one NAT test answer
    uint32_t nat_keep_alive_ms = 5000;    // timer 5
    uint32_t idle_close_ms = 600000;      // no data movement for this long closes a session
    uint32_t ack_spacing_ms = 3000;       // 1.5 keep-alive periods between periodic acknowledgements
    uint32_t death_ms = 200000;           // 100 keep-alive periods of silence kill a connected session

    // Caps of this server.
    uint32_t max_sessions = 1024;      // open sessions this server asked for (a socket each)
    // Open sessions the register server's notices made. They share a few sockets and cost memory
    // only (a few KiB each), so that notices forged in its name at 10,000 a second (and up to
    // this cap per answer_wait_ms) turn a place over no sooner than a real notice's session is
    // proven.
    uint32_t max_notified_sessions = 16384;
    uint32_t shared_sockets = 8;       // the sockets the notified sessions share
    // RegSession repeats of notified sessions awaiting their answer, in all, per timer-8 round: a
    // flood's thousands of sessions repeat no more than this. They go to the sessions waiting
    // longest since their last registration (the older of two that waited as long), so each takes
    // its turn and a flood newer than a session cannot keep it from repeating (before, the newest
    // took them all, and a session that lost its first two registrations never repeated). Each
    // notified session's first repeat is its own, answer_wait_ms after its first registration
    // (timer 12): shared out, a flood would take them all and a real session whose registration
    // was lost would never repeat it before it gives way.
    uint32_t register_repeats_per_round = 256;
    uint32_t max_notified_keys = 32768; // session keys remembered against repeated notices
    // At a full table, a session awaiting its session server's answer gives way to a new one only
    // after this long: 2.5 of the slowest cloud round trips (200 ms) that answer takes.
    uint32_t answer_wait_ms = 500;
    uint32_t max_ahead = 256;          // fragments held past the first gap
    uint32_t max_record = 65536;       // largest stream record payload (a framed pkt::down packet)
};

}  // namespace cybs::natp2p
