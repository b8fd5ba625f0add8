#pragma once
// Program log: one process-wide Logger reached through ustd::log::print.
// Any thread may log. The settings are made at start-up, before other threads log.
#include <cstdarg>
#include <cstdint>
#include <string>

#include "ustd/clock.h"

namespace ustd {
enum class Counting;  // who counts as one in a table or budget: ustd/claimants.h
}  // namespace ustd

namespace ustd::log {

// Levels are single bits; a message is written only when its level shares a bit with the mask.
enum Level : uint32_t {
    kStartup = 1,
    kShutdown = 2,
    kInfo = 4,
    kWarning = 8,
    kTrace = 16,
    kError = 32,
    kDebug = 64,
};

// Output bits.
inline constexpr uint32_t kOutputConsole = 1;
inline constexpr uint32_t kOutputFile = 2;
// Prefix bits.
inline constexpr uint32_t kFormatTime = 1;
inline constexpr uint32_t kFormatThreadId = 2;
inline constexpr uint32_t kFormatSource = 4;

// Writes one message at `level` (creates the Logger with its defaults on first use).
void print(uint32_t level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// The same with an argument list.
void vprint(uint32_t level, const char* file, int line, const char* function, const char* format,
            va_list args);
// Writes one message caused by a peer: `peer` is the peer's address as text ("127.0.0.2"). A
// few such lines per second per peer (and a global budget for all peers) are written; the rest
// are counted and summarised once a second ("… N similar lines from 127.0.0.2 suppressed"), so a
// hostile peer cannot flood the log. Use it wherever a peer that has not logged in (or any
// peer's malformed request) causes a line. Any thread.
void print_peer(const char* peer, uint32_t level, const char* file, int line, const char* function,
                const char* format, ...) __attribute__((format(printf, 6, 7)));
// The same, counting the peer in the global budget as `counting` says (ustd/claimants.h): the
// block server's lines count it Counting::kServers (every address of the own subnets is one
// claimant, registered or not), and a transport's lines as its family's frame policy says. Any
// thread.
void print_peer_counted(Counting counting, const char* peer, uint32_t level, const char* file, int line,
                        const char* function, const char* format, ...) __attribute__((format(printf, 7, 8)));
// A scope in which the lines a peer causes are written as one group: at its first line it counts
// once against the peer's budget; when the budget refuses it, every line this thread writes inside
// the scope is dropped; and every line of it counts against the day's cap whatever its level. A
// scope in which nothing is written costs the peer nothing. Any thread; the scope stays on one thread.
struct PeerGroup {
    enum class State { kNone, kUndecided, kAdmitted, kRefused };
    std::string peer;
    State state = State::kNone;
    Counting counting{};  // how the peer counts in the budget (value-initialised: Counting::kPcs)
};
class PeerLines {
public:
    explicit PeerLines(const char* peer);
    // A group whose peer counts as `counting` says (print_peer_counted).
    PeerLines(const char* peer, Counting counting);
    ~PeerLines();
    PeerLines(const PeerLines&) = delete;
    PeerLines& operator=(const PeerLines&) = delete;

private:
    PeerGroup outer_;  // the enclosing group, restored at the end
};
// Writes a hex dump of a buffer at the level "Error"; nothing when the length is not above 0.
void print_hex(const char* file, int line, const char* function, const void* data, int length);

// Settings of the process-wide Logger (each creates it first if needed). Start-up thread.
void set_name(const char* name);
void set_directory(const char* directory);
void set_outputs(uint32_t outputs);
void set_format(uint32_t format);
void set_mask(uint32_t mask);
void set_keep_days(uint32_t keep_days);
// Size cap of a day's log file in bytes (0: none); past it lines below Error, and every line a
// peer caused, are dropped until the next day.
void set_max_day_bytes(uint64_t max_day_bytes);
// Writes every buffered line now. Any thread.
void flush();
// Tests only: forgets the peers' log budgets of the current second (Logger::reset_peer_window).
void reset_peer_window();

// The local time as a log line shows it (read through ustd::Clock).
LocalTime now();

// --- hook of the network library ---
// The network library logs through a callback of this shape: its own level, the source file,
// line, function, a printf format and the arguments.
using AsioLogFunction = void (*)(uint32_t level, const char* file, int line, const char* function,
                                 const char* format, va_list args);
// Maps a network-library level onto ours: 1, 2, 4, 8, 32 and 64 stay; anything else is Trace.
uint32_t map_asio_log_level(uint32_t level);
// The callback given to the network library: maps the level, ANDs it with the hook's mask and
// 127, and writes through the Logger when anything is left. Any thread.
void asio_log_hook(uint32_t level, const char* file, int line, const char* function, const char* format,
                   va_list args);
// The same for a line the peer whose address text is `peer` caused: within its log budget (as
// print_peer).
void asio_peer_log_hook(const char* peer, uint32_t level, const char* file, int line, const char* function,
                        const char* format, va_list args);
void set_asio_hook_mask(uint32_t mask);
uint32_t asio_hook_mask();
// Sets the hook's mask to 127 and hands asio_log_hook to the network library's setter, e.g.
//     ustd::log::install_asio_log_hook(&ustd::net::asio::set_log_callback);
// The setter takes anything callable with the AsioLogFunction signature (a function pointer or
// a std::function of that signature).
template <class Setter>
void install_asio_log_hook(Setter&& set_log_callback) {
    set_asio_hook_mask(127);
    set_log_callback(&asio_log_hook);
}
// The same, and asio_peer_log_hook to the setter of the library's peer-line callback, e.g.
//     ustd::log::install_asio_log_hook(&ustd::net::asio::set_log_callback,
//                                      &ustd::net::asio::set_peer_log_callback);
template <class Setter, class PeerSetter>
void install_asio_log_hook(Setter&& set_log_callback, PeerSetter&& set_peer_log_callback) {
    install_asio_log_hook(set_log_callback);
    set_peer_log_callback(&asio_peer_log_hook);
}

}  // namespace ustd::log

// The usual log site: names the calling source file, line and function.
#define USTD_LOG(level, ...) ::ustd::log::print((level), __FILE__, __LINE__, __func__, __VA_ARGS__)
// A line caused by the peer whose address text is `peer` (rate-limited per peer, see print_peer).
#define USTD_LOG_PEER(peer, level, ...) \
    ::ustd::log::print_peer((peer), (level), __FILE__, __LINE__, __func__, __VA_ARGS__)
// A line the peer `peer` caused in the block server (Counting::kServers; needs ustd/claimants.h).
#define USTD_LOG_SERVER_PEER(peer, level, ...) \
    USTD_LOG_PEER_COUNTED(::ustd::Counting::kServers, peer, level, __VA_ARGS__)
// A line the peer `peer` caused, counted as `counting` says (print_peer_counted).
#define USTD_LOG_PEER_COUNTED(counting, peer, level, ...) \
    ::ustd::log::print_peer_counted((counting), (peer), (level), __FILE__, __LINE__, __func__, __VA_ARGS__)
// A hex dump at the calling site.
#define USTD_LOG_HEX(data, length) ::ustd::log::print_hex(__FILE__, __LINE__, __func__, (data), (length))
