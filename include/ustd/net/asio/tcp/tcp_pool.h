#pragma once
// The process-wide table of TCP links. A link is one non-blocking socket with its id, its
// two addresses and four callbacks; every completion (accept, connect, receive, peer
// close, error) runs as one of those callbacks on a worker of the TCP port.
//
// Guarantees: the callbacks of one link never run at the same time on two workers (apart
// from closed, which runs on whichever thread closed the link); accepted/connected runs
// before the first received; closed runs exactly once per link. At most one writer per
// link: bytes handed to send go out in order, a short write leaves the rest queued until
// the socket is writable again, and a link whose queue would pass the send limit is closed.
//
// Out of descriptors, a listener drops one pending connection with a spare descriptor and
// pauses (growing back-off) instead of spinning; out of memory, the link at hand is closed.
// Near the descriptor limit (within the reserve), a link is accepted only when room is made for
// it, by the rule of who gives way in ustd/fair_shares.h: the claims are the accepted links,
// proven by their log-in (a listener without a log-in deadline: at once), kReserveGraceMs and
// kReserveAllowance its figures, the claims unforgeable (a TCP link). Each link counts under its
// peer's claimant (ustd/claimants.h, Counting::kPcs), followed through ustd::FollowedClaimants:
// a registered PC's address alone, the own subnets' addresses no PC is registered under as ONE
// claimant (one café PC can answer for all of them), any other address alone. Exempt, never
// entered: 127.0.0.1, the privileged peers (ustd::PrivilegedPeers, asked with the shares' lock
// held, as the question allows; one that becomes privileged later is taken out of the claims
// when the rule first names it) and the logged-in links of a listener marked by
// exempt_logged_in_links (the operator's consoles). 127.0.0.1 and the privileged peers are taken
// within the reserve; when nothing gives way to anyone else the newcomer is refused instead (closed
// before it is announced), with one line per period. A limit at or below the reserve keeps a
// quarter of the limit in reserve instead. No link at all, theirs included, is kept within the
// descriptor floor (descriptor_floor).
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ustd/fair_shares.h"
#include "ustd/log_repeats.h"
#include "ustd/followed_claimants.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/recent_peers.h"

namespace ustd::net::asio {

// Default largest number of bytes one link may have queued for sending.
constexpr size_t kDefaultSendQueueLimit = size_t{64} << 20;
// The reserve's figures for the rule of who gives way (ustd/fair_shares.h). The allowance is what
// one PC runs: its agents' sixteen logged-in links, the program's default allowance of logged-in
// links per address.
constexpr uint32_t kReserveAllowance = 16;
// How long a link that has not logged in holds its place against any newcomer: an agent sends its
// log-in as soon as it is connected, one frame on the LAN (well under a millisecond), and the
// server answers it within milliseconds (its worker reads the frame, the log-in handler stores
// the PC's record); 250 ms leaves that a hundredfold under a loaded server.
constexpr int64_t kReserveGraceMs = 250;

struct TcpCallbacks {
    std::function<void(uint32_t id)> closed;
    std::function<void(uint32_t listening_id, uint32_t new_id)> accepted;
    std::function<void(uint32_t id)> connected;
    std::function<void(uint32_t id, const char* data, uint32_t count)> received;
    // Level of the pool's line for a connect that fails (refused, unreachable): a caller that
    // retries and reports its own failures chooses kLogDebug.
    int connect_failure_level = kLogError;
    // Called with the system's error (errno: refused, timed out, no route) when a connect fails,
    // just before the link's closed; on the thread that found the failure. May be empty.
    std::function<void(uint32_t id, int error)> connect_failed;
};

namespace tcp {

class TcpLinker;

class TcpPool {
public:
    // The singleton, created on first use. Any thread.
    static TcpPool& instance();
    // Deletes the singleton (after the TCP port has stopped). Shut-down thread only.
    static void release();

    // New bound link (host-order address; port 0 lets the system choose); 0 on failure. Any thread.
    uint32_t create(uint32_t ip, uint16_t port, const TcpCallbacks& callbacks);
    // Makes the link a listener; on failure the link is closed. Any thread.
    bool listen(uint32_t id);
    // Starts connecting; completion arrives as connected or closed (closed may run inside). Any thread.
    bool async_connect(uint32_t id, uint32_t ip, uint16_t port);
    // Queues a copy of the bytes (two parts sent back to back); false and the link closed
    // when the link is not connected. Any thread.
    [[nodiscard]] bool send(uint32_t id, const char* data, uint32_t count);
    [[nodiscard]] bool send(uint32_t id, const char* head, uint32_t head_count, const char* body, uint32_t body_count);
    // Queues a reference to bytes that nobody changes any more (one encoded answer for many
    // links, no copy); otherwise as send. Any thread.
    [[nodiscard]] bool send_shared(uint32_t id, const std::shared_ptr<const std::string>& bytes);
    // Copies the head and sends the body by reference: the body's bytes must not change while
    // `keep` lives; what the socket does not take at once is queued as a reference. Any thread.
    [[nodiscard]] bool send_referenced(uint32_t id, const char* head, uint32_t head_count, std::shared_ptr<const void> keep,
                         const char* body, uint32_t body_count);
    // Gives the pool the owner of a body's bytes; the bytes must not change while it lives.
    using BodyHandOver = std::function<std::shared_ptr<const void>()>;
    // As send, for a body its sender can hand over instead of having it copied: when the socket
    // does not take it whole and a large rest must wait, hand_over runs once, on the calling
    // thread and under the link's lock, and that rest is queued by reference (a null owner: it
    // is copied after all). When the socket takes everything, hand_over never runs. Any thread.
    [[nodiscard]] bool send_handing_over(uint32_t id, const char* head, uint32_t head_count, const char* body, uint32_t body_count,
                           const BodyHandOver& hand_over);
    // Ends the link; its closed callback runs before close returns (unless already closed). Any thread.
    void close(uint32_t id);
    // True while the link is in the table. Any thread.
    bool contains(uint32_t id);
    // Stored addresses, host order. Any thread.
    bool get_local_address(uint32_t id, uint32_t& ip, uint16_t& port);
    bool get_remote_address(uint32_t id, uint32_t& ip, uint16_t& port);
    // The peer of a link, also of one closed lately (for the lines written about it after its
    // close); false when the link is unknown. Any thread.
    bool get_peer_for_log(uint32_t id, uint32_t& ip, uint16_t& port);
    // Number of links in the table (tests and diagnostics). Any thread.
    size_t size();
    // The local address (host order) of every listening link, sorted, each once. Any thread.
    std::vector<std::pair<uint32_t, uint16_t>> listening_addresses();
    // Bytes a link may have queued for sending; a send past it closes the link. Any thread.
    static void set_send_queue_limit(size_t bytes);
    static size_t send_queue_limit();
    // Bytes queued on the link (0 when unknown). Any thread.
    size_t queued_bytes(uint32_t id);
    // Stops (true) or resumes (false) receiving on a connected link: while paused no received
    // callback runs and the peer's bytes wait in the system's buffers (the peer's sends then
    // block), sending goes on. A pause taken inside the received callback ends that receive
    // round. A peer that closes or resets a paused link ends it at once (closed runs; what it
    // sent and nobody read is dropped). After a resume the received callback runs once with no
    // bytes (count 0), so that an owner that kept back what it had already received hands it on.
    // False when the link is unknown. Any thread.
    bool pause_receive(uint32_t id, bool paused);
    // Whether receiving on the link is paused (false when the link is unknown). Any thread.
    bool receive_paused(uint32_t id);
    // Whether the peer's bytes wait unread in the link's socket (the server paused its receive or
    // has not come to it yet): such a link is not idle, whatever its owner last saw. False when the
    // link is closed or unknown. Any thread.
    [[nodiscard]] bool has_unread_bytes(uint32_t id);
    // Links this listener accepts from now on are closed when they have sent nothing within ms
    // (0: never): an idle link must not hold a place that a peer with something to say needs.
    // False when the listener is unknown. Any thread.
    bool set_silent_limit(uint32_t listening_id, uint32_t ms);
    // Links this listener accepts from now on are closed when their owner has not called
    // mark_logged_in within ms (0: never), whatever they sent. Any thread.
    bool set_login_deadline(uint32_t listening_id, uint32_t ms);
    // The link's peer logged in: its log-in deadline no longer applies, and its claim within the
    // reserve is proven (or, on a listener marked below, taken out). Any thread.
    bool mark_logged_in(uint32_t id);
    // Links this listener accepts from now on are exempt from the reserve's rule once logged in
    // (an operator's console is never closed to make room). False when the listener is unknown.
    // Any thread.
    bool exempt_logged_in_links(uint32_t listening_id);
    // Descriptors kept for 127.0.0.1 and the privileged peers (see above); 0: none. Any thread.
    static void set_descriptor_reserve(uint32_t count);
    // The reserve's allowance (at least 1; default kReserveAllowance). Any thread.
    static void set_reserve_allowance(uint32_t links);
    using AddressSet = std::unordered_set<uint32_t>;
    // Tests: the own subnets stand as given from now on, the interfaces are no longer read
    // (ustd::FollowedClaimants::pin_subnets), so that an in-process test's second loopback
    // addresses count as the PCs it means them for. Any thread.
    static void pin_subnets(ustd::Claimants::Subnets subnets);

    // Worker only: one readiness event of a link.
    void on_event(uint32_t id, uint32_t events);

    TcpPool();
    ~TcpPool();

private:
    static constexpr size_t kBuckets = 61;
    // The pool's own lines about what repeats (pauses, closes, the reserve's turns, calls naming a
    // link gone): one a period, with the count since the last.
    static constexpr ustd::log::RepeatsRule kShortLogRule{.period_ms = 10000};
    // A cache line each: workers serving links of neighbouring buckets do not pass lines back
    // and forth.
    struct alignas(64) Bucket {
        std::mutex lock;  // guards links
        std::unordered_map<uint32_t, std::shared_ptr<TcpLinker>> links;
    };

    std::shared_ptr<TcpLinker> find(uint32_t id);
    void insert(const std::shared_ptr<TcpLinker>& link);
    // The next id from the shared counter that no live link holds and no link closed lately held:
    // once the counter comes round, a line about a closed link still counts for its own peer.
    uint32_t fresh_id();
    // Removes the link from the table, stops its I/O and runs its closed callback once.
    // True when this call closed it (false: closed already, perhaps by another thread).
    bool close_link(const std::shared_ptr<TcpLinker>& link, bool graceful);
    void handle_listener(const std::shared_ptr<TcpLinker>& link);
    void handle_state(const std::shared_ptr<TcpLinker>& link, int state, uint32_t events);
    void handle_connecting(const std::shared_ptr<TcpLinker>& link, uint32_t events);
    // Reads what the wake-up's events announce; false when the link must be closed.
    bool handle_readable(const std::shared_ptr<TcpLinker>& link, uint32_t events);
    bool flush_locked(TcpLinker& link);
    [[nodiscard]] bool send_parts(uint32_t id, const char* head, uint32_t head_count, const char* body,
                                  uint32_t body_count, const BodyHandOver* hand_over);
    // kClosed: closed by another thread meanwhile; kPeerGone: the peer reset or left the link;
    // kFailed: another error of the system, in `error`.
    enum class QueueResult { kQueued, kNotConnected, kClosed, kPeerGone, kFailed, kOverLimit };
    // hand_over, when given, yields the owner of the body's bytes: a large rest of the body is
    // then queued by reference, not copied.
    QueueResult queue_send(const std::shared_ptr<TcpLinker>& link, const char* head, uint32_t head_count,
                           const char* body, uint32_t body_count, const BodyHandOver* hand_over, int& error);
    void arm_locked(TcpLinker& link);
    // Descriptors ran out while accepting: drop one pending connection, pause the listener.
    void on_descriptors_short(const std::shared_ptr<TcpLinker>& listener, int error);
    // Re-opens the spare descriptor when it was lost; spare_lock_ held.
    void reacquire_spare_locked();
    // Re-arms paused listeners and closes links silent past their limit when their time comes
    // (own thread).
    void resume_loop();
    // Closes the link when it has received nothing yet (silent) or has not logged in (login);
    // spare_lock_ not held.
    void close_if_due(uint32_t id, bool login);
    using Shares = ustd::FairShares<uint32_t, uint64_t>;  // link ids by their peers' claimants
    static ustd::ShareRules reserve_rules(size_t allowance) {
        return ustd::ShareRules{
            .grace_ms = kReserveGraceMs, .allowance = allowance, .claims = ustd::Claims::kUnforgeable};
    }
    // Whether make_room took the newcomer, and whether it is exempt from the reserve's rule.
    enum class Room { kRefused, kTaken, kExempt };
    // Near the descriptor limit, makes room for a link just accepted on fd from ip (host order) by
    // the rule of who gives way: closes the link that gives way, if any.
    Room make_room(uint32_t ip, int fd);
    // One line per period at most about the room made or refused, with the counts since the last;
    // victim_ip: the peer of the link that gave way (verdict).
    void log_reserve(uint32_t ip, const ustd::Claimant& newcomer, size_t mine, const Shares::Verdict* verdict,
                     uint32_t victim_ip, bool refused, int64_t in_use, uint64_t limit, uint32_t reserve);
    // The claimants as they stand now at now_ms, followed by the shares; shares_lock_ held.
    const ustd::Claimants& follow_claimants_locked(int64_t now_ms);
    // Enters an accepted link as a claim under its peer's claimant (exempt: not entered).
    void enter_address(const std::shared_ptr<TcpLinker>& link, uint32_t ip, bool exempt);
    // One line per period at most for calls naming a link that is gone (closed meanwhile, often
    // by its peer), with the count since the last.
    static void log_missing(const char* function);
    void leave_address(const TcpLinker& link);

    Bucket buckets_[kBuckets];
    RecentPeers recently_closed_;  // peers of the links closed last
    std::mutex spare_lock_;  // guards the fields below
    int spare_fd_ = -1;      // given up to accept and drop a connection when descriptors run out
    std::chrono::milliseconds backoff_{0};  // current pause of a listener short of descriptors
    uint64_t dropped_ = 0;                  // connections dropped since the last log line
    ustd::log::Repeats short_pauses_{kShortLogRule};  // pauses for want of descriptors
    std::multimap<std::chrono::steady_clock::time_point, uint32_t> paused_;  // listener resumes
    struct Deadline {
        uint32_t id;
        bool login;  // false: the first bytes are due, true: the log-in
    };
    std::multimap<std::chrono::steady_clock::time_point, Deadline> silent_;  // deadlines of accepted links
    ustd::log::Repeats silent_closed_{kShortLogRule};  // links closed that sent nothing in time
    ustd::log::Repeats late_closed_{kShortLogRule};    // links closed that did not log in in time
    // Near the descriptor limit: links closed to make room and newcomers refused, said together;
    // reserve_refused_ counts the refusals among the occurrences owed.
    ustd::log::Repeats reserve_turns_{kShortLogRule};
    uint64_t reserve_refused_ = 0;
    std::mutex shares_lock_;  // guards shares_ and claimants_
    // The accepted links as claims within the reserve, kept as they come, log in and close.
    Shares shares_{reserve_rules(kReserveAllowance)};
    // Who counts as one PC in shares_ (ustd/claimants.h): refreshed at each accept.
    ustd::FollowedClaimants claimants_{ustd::FollowedClaimants::kPerRequestReadMs};
    bool stopping_ = false;
    std::condition_variable resume_wake_;
    std::thread resume_thread_;
};

}  // namespace tcp
}  // namespace ustd::net::asio
