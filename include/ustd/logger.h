#pragma once
// The process-wide Logger behind ustd::log::print: filters by level, prefixes each line with
// the time, thread, level name and source place, and writes it to the console and to a log file
// that changes every day; at each change of day the files older than the keep period are
// deleted. On Linux each line is converted from GBK to UTF-8 as it is written, so an operator
// can read it.
//
// Lines are buffered and written by a background thread kFlushIntervalMs after the first of
// them (it sleeps while nothing waits, so an idle program's log costs no wake-ups); a Warning,
// Error or Shutdown line is written at once together with everything before it, and so is the
// buffer at exit and in the crash handler, so the lines that explain a failure are never lost.
// Control bytes in a message (CR, LF, ESC, ...) are shown escaped, so a value from a peer cannot
// forge a line. Lines a peer causes go through write_peer, which lets a few per second per peer
// through (and a global budget for all peers, shared per claimant, below) and summarises the rest
// once a second. The global budget is shared per PC, not per address (ustd/fair_shares.h), by the
// claimant each address counts as (ustd/claimants.h: the own subnets' addresses no PC is registered
// under are one; 127.0.0.1 and the privileged peers count alone; a line of the block server, whose
// clients are servers, counts its peer as the block server's tables do, every address of the own
// subnets as that one claimant, registered or not). Past the budget, what
// unregistered addresses wrote in the second gives way to a registered PC's line (one of theirs for
// each, so a peer second writes at most twice the budget and its reserve), and a claimant holding
// two lines fewer than the one holding the most writes one line per address from a reserve. These
// steps do not ask the unit of fair_shares.h: they count the lines of one second, not places held
// (a line written is never taken back), so there is no claim for it to name; the reserve takes its
// margin (ustd::holds_two_more). A day's file can be capped: past the cap one line says so and lines below Error wait for the next
// day; lines peers cause (their summaries included) fill at most three quarters of the cap, so the
// server's own lines keep the rest.
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ustd/followed_claimants.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace ustd::log {

class Logger {
public:
    // A line holds at most this many bytes before its line break.
    static constexpr size_t kMaxLine = 2047;
    static constexpr size_t kLineBuffer = 2048;
    // Bytes of the day's file held before they are written.
    static constexpr size_t kFileBuffer = 64 * 1024;
    // Real time a buffered line (or a peer second's summary) waits for the background flush.
    static constexpr int kFlushIntervalMs = 200;
    // Lines one peer may cause per second, and all peers together, before lines are counted
    // instead of written.
    static constexpr uint32_t kPeerLinesPerSecond = 5;
    static constexpr uint32_t kPeerLinesGlobalPerSecond = 100;
    // Lines past the global budget, one each for addresses that have written none while their
    // claimant holds two fewer than the claimant holding the most.
    static constexpr uint32_t kPeerLinesReservePerSecond = kPeerLinesGlobalPerSecond / 4;
    // Peers whose suppressed lines are summarised one by one each second; the rest share one line.
    static constexpr size_t kMaxPeerSummaries = 16;
    // Peers tracked within one second; further peers are counted together.
    static constexpr size_t kMaxTrackedPeers = 4096;

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // The process-wide Logger, created with its defaults on first call and never destroyed
    // (its buffer is written at exit).
    static Logger& instance();

    // Writes one message. Any thread.
    void write(uint32_t level, const char* file, int line, const char* function, const char* format,
               va_list args);
    void write_fmt(uint32_t level, const char* file, int line, const char* function, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    // Writes one message caused by the peer `peer` (its address as text), within the peer
    // budgets; `counting`: who counts as one where the line comes from (Counting::kServers: the
    // block server's lines). Any thread.
    void write_peer(const char* peer, uint32_t level, const char* file, int line, const char* function,
                    const char* format, va_list args, Counting counting = Counting::kPcs);
    // A group of lines one peer causes (a refused frame and its dump, the handling of one
    // datagram): it counts once in the peer budgets, when its first line is written, and all its
    // lines are written or dropped together. Until end_peer_lines, every line this thread writes
    // counts against the day's cap whatever its level. Any thread, paired on one thread.
    // returns the enclosing group, for end_peer_lines; `counting` as write_peer's
    PeerGroup begin_peer_lines(const char* peer, Counting counting = Counting::kPcs);
    void end_peer_lines(PeerGroup outer);
    // Writes a hex dump at the level "Error". Any thread.
    void write_hex(const char* file, int line, const char* function, const void* data, int length);

    // Writes the summary lines of a finished second and, when `flush_now`, the buffer. The
    // background thread calls it; tests call it after moving the driven clock. Any thread.
    void tick(bool flush_now = true);
    // Writes everything buffered to the console and the file. Any thread.
    void flush();
    // Tests only: forgets the peers' budgets of the current second, its summaries unwritten, and
    // the registered set and privileged peers followed, so that a test starts from a fresh second
    // whatever its neighbours logged. Any thread.
    void reset_peer_window();
    // For the crash handler only: writes what the process-wide Logger holds without taking its
    // lock, with async-signal-safe calls. The signal handler's thread.
    static void flush_after_crash();

    // Settings (start-up thread). The directory is used as a plain prefix; set_directory
    // appends '/' when the text does not end in one and creates that folder (one level, mode 0700).
    void set_directory(const char* directory);
    void set_name(const char* name);
    void set_outputs(uint32_t v) { outputs_.store(v, std::memory_order_relaxed); }
    void set_format(uint32_t v) { format_.store(v, std::memory_order_relaxed); }
    void set_mask(uint32_t v) { mask_.store(v, std::memory_order_relaxed); }
    void set_keep_days(uint32_t v) { keep_days_.store(v, std::memory_order_relaxed); }
    void set_path_depth(uint32_t v) { path_depth_.store(v, std::memory_order_relaxed); }
    // Bytes a day's file may reach before lines below Error are dropped until the next day
    // (0: no cap). Any thread.
    void set_max_day_bytes(uint64_t v) { max_day_bytes_.store(v, std::memory_order_relaxed); }
    // Where console output goes (standard output unless a test redirects it).
    void set_console(FILE* stream);
    // The server's own subnets for the peer budget, (address, mask) in host order; until it is
    // called they are those of the up IPv4 interfaces, read as each peer second opens. Any thread.
    void set_own_subnets(std::vector<std::pair<uint32_t, uint32_t>> subnets);

    uint32_t outputs() const { return outputs_.load(std::memory_order_relaxed); }
    uint32_t format() const { return format_.load(std::memory_order_relaxed); }
    uint32_t mask() const { return mask_.load(std::memory_order_relaxed); }
    uint32_t keep_days() const { return keep_days_.load(std::memory_order_relaxed); }
    uint64_t max_day_bytes() const { return max_day_bytes_.load(std::memory_order_relaxed); }
    std::string directory() const;
    std::string name() const;

    // The level's name in a line ("Unknown" for anything but a single known bit).
    static const char* level_name(uint32_t level);
    // The tail of a source path after the (depth + 1)-th separator from the end ('\\' or '/');
    // a path with fewer separators is returned whole.
    static const char* short_file_name(const char* path, uint32_t depth);
    // The path of the log file for a date: directory + name + "%04u%02u%02u.log".
    std::string file_path(const LocalTime& day) const;

    // Builds the prefix into buf (capacity kLineBuffer); returns its length.
    size_t format_prefix(char* buf, const LocalTime& time, uint32_t level, const char* file, int line,
                         const char* function) const;
    // Copies text into out (capacity out_size, always terminated) with every control byte but
    // TAB shown escaped ("\r", "\n", "\x1b"); a trailing line break is dropped. Stops before an
    // escape that does not fit. Returns the length written. Any thread.
    static size_t escape_controls(const char* text, size_t length, char* out, size_t out_size);

private:
    struct PeerCount {
        uint32_t written = 0;
        uint32_t suppressed = 0;
        uint32_t suppressed_level = 0;  // the most severe level among them; 0: none
        bool registered = false;        // a PC is registered under the address
        bool shared = false;            // unregistered, of the own subnets: one claimant with its like
    };
    // The more severe of two levels (0: no level).
    static uint32_t more_severe(uint32_t a, uint32_t b);

    void emit(uint32_t level, const char* line, size_t length, const LocalTime& time, int64_t wall_ms);
    // True when this thread is in a group of a peer's lines that the budget refuses (asked now
    // when the group has not asked yet).
    bool group_refuses_line(uint32_t level);
    void append_line_locked(uint32_t level, const char* text, size_t length, const LocalTime& time,
                            int64_t wall_ms);
    void open_day_locked(const LocalTime& time, int64_t wall_ms);
    void flush_locked();
    void delete_old_files_locked(int64_t wall_ms);
    void forget_open_file_locked();
    std::string file_path_locked(const LocalTime& day) const;
    // Whether a peer's line may be written now; counts it either way. peer_lock_ not held.
    bool admit_peer_line(const char* peer, uint32_t level, Counting counting = Counting::kPcs);
    // Whether a PC is registered under the address text, and whether it is one of the own
    // subnets' unregistered addresses (not IPv4: neither). peer_lock_ held.
    void classify_peer_locked(const std::string& key, Counting counting, PeerCount& count) const;
    // Ends the peer second when it is over and writes its summaries. peer_lock_ not held.
    void roll_peer_window();
    // Forgets the current second's peer counts. Under peer_lock_.
    void clear_peer_window_locked();
    void start_flusher_locked();
    // Tells the flush thread that something waits for it. Any thread.
    void arm_flusher();
    void flusher_main();

    mutable std::mutex lock_;
    std::atomic<uint32_t> outputs_{15};
    std::atomic<uint32_t> format_{15};
    std::atomic<uint32_t> mask_{127};
    std::atomic<uint32_t> keep_days_{30};
    std::atomic<uint32_t> path_depth_{1};
    std::atomic<uint64_t> max_day_bytes_{0};
    std::string directory_ = "./log";  // guarded by lock_
    std::string name_ = "N_A";         // guarded by lock_
    char current_day_[16] = {};        // guarded by lock_
    char next_day_[16] = {};           // guarded by lock_
    std::atomic<int> file_fd_{-1};     // written under lock_; read without it only after a crash
    uint64_t day_bytes_ = 0;           // guarded by lock_: bytes of the day's file, buffer included
    bool day_capped_ = false;          // guarded by lock_: the cap line of the day is written
    bool day_peers_capped_ = false;    // guarded by lock_: the line that the peers' part is full is written
    char pending_[kFileBuffer];        // guarded by lock_: file bytes not written yet
    std::atomic<size_t> pending_length_{0};  // written under lock_
    bool console_dirty_ = false;       // guarded by lock_: console bytes not flushed yet
    std::atomic<FILE*> console_{nullptr};

    // The flush thread (started with the first buffered line).
    std::thread flusher_;          // started under lock_
    std::mutex flusher_lock_;
    std::condition_variable flusher_wake_;
    bool flusher_stop_ = false;    // guarded by flusher_lock_
    // A line is buffered or a peer second is open; the flush thread sleeps while this is false.
    std::atomic<bool> flusher_due_{false};

    // Peer budgets of the current second (all guarded by peer_lock_).
    std::mutex peer_lock_;
    uint32_t peer_window_tick_ = 0;
    bool peer_window_open_ = false;
    uint32_t peer_global_written_ = 0;
    uint32_t peer_reserve_written_ = 0;
    uint32_t peer_most_written_ = 0;  // by one address
    uint32_t peer_unregistered_written_ = 0;  // by addresses no PC is registered under
    uint32_t peer_shared_written_ = 0;        // by the own subnets' unregistered addresses together
    // By address text and the counting its lines came under (an address is classed once for each).
    std::map<std::pair<std::string, Counting>, PeerCount> peers_;
    // The claimants as the second opened: read with each second (at most once a second, only
    // while peers' lines come), so none is read per line.
    FollowedClaimants peer_claimants_{0};
    FollowedClaimants peer_server_claimants_{0, Counting::kServers};  // for the block server's lines
    uint64_t untracked_suppressed_ = 0;  // lines of peers past kMaxTrackedPeers
    uint32_t untracked_level_ = 0;       // the most severe of them
};

// Converts GBK bytes to UTF-8 into out (capacity out_size, always terminated); a byte that is
// not valid GBK becomes '?'. Returns the length written. Any thread.
size_t gbk_to_utf8(const char* in, size_t length, char* out, size_t out_size);
// Whether this build's narrow literals are GBK (g++ with -fexec-charset=GBK), in which case
// log lines are converted to UTF-8 on output.
bool literals_are_gbk();

}  // namespace ustd::log
