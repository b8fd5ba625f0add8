#pragma once
// What links that have not logged in yet may take from the process: how many of them one
// source address and all addresses together may hold open, how long a body their frame
// heads may announce, and how many received bytes they may hold in their buffers together.
// A listener whose family has a log-in enrols each accepted link; the service lets it out
// once the peer has logged in (the link then gets its family's full limits).
// Every listening port keeps a pool of its own, so that idle links on one port never lock peers
// of another out; a pool follows the process-wide defaults until limits of its own are set.
// Links from 127.0.0.1 (the local operator) count only against their own address's share, never
// against the total: strangers cannot lock the local operator out. When the total is reached, who
// gives way to a newcomer admitted by id is the rule of ustd/fair_shares.h: the claims are the
// links not logged in that were admitted by id (127.0.0.1's apart), each of its address's claimant
// (ustd/claimants.h) as the gate counts them, a log-in or a leave takes one out; kGraceMs and
// kAllowance are the gate's figures, and the claims are unforgeable (a TCP link). The per-address
// caps, of each address itself, refuse before it. Whom a port serves decides who counts as one
// (ustd::Counting, given when the gate is made): the PCs' services count the PCs' way (kPcs, the
// default); a port whose clients are servers counts as its tables do (the block server's, kServers:
// every address of the own subnets one claimant, registered or not), so that the door of a table
// counts as the table behind it.
// A port whose log-in carries no credential keeps counting its logged-in links per address
// (kCapped: past the cap the address's oldest logged-in link is closed), and the block server
// keeps them in the address's share of the pool (kShared).
//
// Kind kBudget: the byte budget of a port's logged-in links. It is shared per claimant
// (ustd/claimants.h, as the gate counts them, followed through ustd::FollowedClaimants); counted the
// PCs' way: a registered PC's address alone, the own subnets' addresses no PC is registered under
// as ONE claimant (one café PC can answer for all of them), 127.0.0.1, the privileged peers and
// any other address each alone.
// Each claimant holds at most its share of the budget (logged_in_claimant_bytes; 127.0.0.1 apart).
// Past the budget, a claimant within its fair part of it (the budget divided among the claimants
// holding bytes; 127.0.0.1 always is) still takes what it needs from a reserve of a quarter of the
// budget beyond it, so that a few claimants filling the budget never keep a PC's request waiting;
// the others, and every claimant past the reserve, wait. The fair part does not ask the unit of
// ustd/fair_shares.h: it divides bytes among the claimants holding them and gives nothing up (a link
// past it waits); what is given up for a waiting link, the unit names (below). A link over budget
// is not read until there is room again; then the waiting links are resumed oldest first, only as
// many as the room could take a receive each. A link holding no more than a small partial frame is always served and
// counts nothing (the rules below never judge it), and one holding most of its frame is let finish
// it (what it may still take is at most what it holds), so that the links holding the budget never
// all wait. What the budget counts is held by frames it judges.
// The budget judges who holds it, not who waits: while a link waits for room, every link holding an
// unfinished frame is bound to finish it within frame_ms of its first byte, waiting or not, counted
// only while the server reads the link (a pause of the server's own, for room or for its request
// backlog, stops the count), and past it is given up (see overdue). When a link within its
// claimant's share waits for room, which frame gives way to it is the rule of ustd/fair_shares.h:
// the claims are the frames held beyond a small partial one (127.0.0.1's apart), each under its
// link's claimant, entered by note_frame and taken out when done or given up; a logged-in link's
// frame is proven while it is sent or waits, and doubted once the link has sent nothing of it for
// kStalledMs while it was read (no grace); a byte proves it again; unforgeable (a TCP link). Of the
// frames of the claimant the rule names, its stalled one that began first goes, else its frame that
// began first, never the waiting link's own; the waiting link's own claimant gives up for it only a
// stalled frame (its frames being sent make its room: one PC's links wait for each other, never
// close each other). A waiting link is never doubted for time it spent waiting. When every link
// holding a frame waits, the one nearest the end of its frame is resumed to finish it. So one café
// PC on many unregistered addresses holds one share, not one per address, and a registered PC's
// agents are each a claimant of their own: their frames give way only to the rule's other reasons
// (BudgetHoldersE2E).
//
// Threads: every method may be called from any thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ustd/fair_shares.h"
#include "ustd/followed_claimants.h"

namespace cy::net {

struct LoginLimits {
    uint32_t per_address = 64;                  // open links not logged in, per source address
    uint32_t total = 512;                       // open links not logged in, all addresses
    uint64_t held_bytes = uint64_t{32} << 20;   // received bytes buffered by such links together
    uint32_t silent_ms = 5000;                  // such a link that has sent nothing by then is closed
    uint64_t logged_in_bytes = uint64_t{64} << 20;  // a port's logged-in links buffer together
    uint32_t deadline_ms = 10000;               // such a link not logged in by then is closed, whatever it sent
    uint32_t logged_in_per_address = 16;        // logged-in links of one address (ports without credential)
    uint64_t logged_in_claimant_bytes = uint64_t{16} << 20;  // one claimant's share of logged_in_bytes
    uint32_t logged_in_idle_s = 300;            // a logged-in tool link that receives nothing by then is closed
    uint32_t logged_in_frame_ms = 30000;        // while links wait for room, a logged-in link finishes its frame by then
};

class LoginGate {
public:
    // kBudget: the byte budget of a port's logged-in links (hold_share and release_share only);
    // its total is the limits' logged_in_bytes.
    enum class Kind { kLogin, kBudget };
    // What happens to a link's place when it logs in (see the head of this file).
    enum class AfterLogin { kLeave, kCapped, kShared };
    // counting: who counts as one among the port's clients (see the head of this file).
    explicit LoginGate(Kind kind = Kind::kLogin, ustd::Counting counting = ustd::Counting::kPcs)
        : kind_(kind), claimants_(ustd::FollowedClaimants::kPerRequestReadMs, counting) {}
    ~LoginGate();
    LoginGate(const LoginGate&) = delete;
    LoginGate& operator=(const LoginGate&) = delete;

    static LoginGate& instance();
    // Tests: the own subnets stand as given, the interfaces are no longer read
    // (ustd::FollowedClaimants::pin_subnets), so that a test's addresses count as the PCs it means.
    void pin_subnets(ustd::Claimants::Subnets subnets);

    // The limits of every pool that has none of its own (config.xml's <net>).
    static void set_default_limits(const LoginLimits& limits);
    void set_limits(const LoginLimits& limits);
    LoginLimits limits() const;
    void set_after_login(AfterLogin rule);

    // The gate's figures for the rule of who gives way (ustd/fair_shares.h). A link not logged in
    // holds its place against others for what an agent needs to log in: one frame on the LAN and the
    // server's answer, milliseconds, a hundredfold under a loaded server (as the descriptor reserve's
    // grace). The allowance is what one PC opens at once: its agents' sixteen links.
    static constexpr int64_t kGraceMs = 250;
    static constexpr size_t kAllowance = 16;

    // A partial frame this small is always buffered for a logged-in link; it counts nothing in the
    // budget, whose rules never judge it.
    static constexpr uint64_t kSmallPartial = 4096;

    enum class Admission { kAdmitted, kAddressFull, kTotalFull };
    // Counts one more link from ip (host order) unless a cap is reached.
    Admission admit(uint32_t ip);
    // Forgets one link from ip admitted before.
    void leave(uint32_t ip);
    // As admit for the link `id`; when the total is reached, the link that gives way by the rule of
    // fair shares (ustd/fair_shares.h) is given up for it: `evicted` (else 0) is then to be closed;
    // when none does, kTotalFull.
    Admission admit(uint32_t ip, uint32_t id, uint32_t& evicted);
    // The link admitted by id logged in. False when the gate does not know it. `evicted` (else
    // 0): the address's oldest logged-in link, past the cap, to be closed.
    bool log_in(uint32_t id, uint32_t& evicted);
    // Forgets the link admitted by id, logged in or not; false when the gate does not know it.
    bool leave_link(uint32_t id);
    // Reserves bytes of buffer for a link not logged in; false (nothing reserved) past the cap.
    bool hold(uint64_t bytes);
    void release(uint64_t bytes);

    // Budget: counts bytes of a logged-in link from ip; false when its address or the port is
    // now over budget (the bytes are counted all the same: they were received already). finishing:
    // the link holds most of its frame and is let finish it (true).
    bool hold_share(uint32_t ip, uint64_t bytes, bool finishing = false);
    // Gives bytes back and resumes the waiting links that have room again (ReceivePause's budget
    // pause is released for them).
    void release_share(uint32_t ip, uint64_t bytes);
    // The link `id` from ip holds an unfinished frame of `length` bytes (0: not known yet), of which
    // `buffered` have arrived, the first at started_ms (now_ms's clock); called at every receive
    // while it holds more than kSmallPartial of it.
    void note_frame(uint32_t id, uint32_t ip, uint64_t buffered, uint64_t length, int64_t started_ms);
    // The link finished its frame (or holds a small partial one again): no deadline runs for it.
    void frame_done(uint32_t id);
    // A link whose frame the budget gave up, to be closed: past its frame deadline (why: none), or
    // its frame gave way to a waiting link by the rule of who gives way (why: the rule's reason,
    // ustd::why_text; a stalled frame is the rule's unproven one).
    struct GivenUp {
        uint32_t id = 0;
        uint32_t ip = 0;  // the frame's address
        std::optional<ustd::GiveWayWhy> why;
        bool operator==(const GivenUp&) const = default;
    };
    // The link `id` from ip, whose receive pause the caller holds for the budget, waits for room:
    // false (nothing waits) when there is room already, the caller then releases the pause. Only a
    // link holding a frame noted by note_frame may wait: the rules judge no other.
    // Forgotten by forget_waiting or when resumed. given_up: frames of other links that give way
    // to it, to be closed by the caller.
    bool wait_for_room(uint32_t id, uint32_t ip, std::vector<GivenUp>& given_up);
    // The link is going away: it no longer waits and holds no frame.
    void forget_waiting(uint32_t id);
    // While links wait: the links past their frame deadline at now_ms (now_ms's clock) and those
    // whose frames give way to the links still waiting, forgotten here, to be closed by the caller.
    // Links still waiting that have room meanwhile are resumed.
    std::vector<GivenUp> overdue(int64_t now_ms);
    // Links waiting for room now (tests and diagnostics).
    size_t waiting_links() const;
    // A waiting link is resumed only while the room left could take this much more of each.
    static constexpr uint64_t kResumeRoom = 256 * 1024;
    // A frame that got no byte for this long while it was read has stalled.
    static constexpr int64_t kStalledMs = 2000;
    // The clock of frame times (steady, ms).
    static int64_t now_ms();

    // Links admitted and not left nor logged in, loopback ones included.
    uint32_t links() const;
    // Logged-in links this gate still counts (kCapped, kShared).
    uint32_t logged_in_links() const;
    uint64_t held() const { return held_.load(); }
    // True at most once per period_ms (monotonic ms): keeps refusal log lines few under a flood.
    static bool log_due(std::atomic<int64_t>& last_ms, int64_t period_ms);

private:
    struct Address {
        uint32_t waiting = 0;               // links not logged in, anonymous ones included
        uint32_t waiting_by_id = 0;         // those admitted by id
        std::deque<uint32_t> logged_in;     // logged-in links still counted, oldest first
        uint64_t held = 0;                  // budget: bytes of this address's links (its claimant's part)
    };
    uint64_t held_cap() const;
    // Whether a link of ip, whose address holds `own` bytes of a port that holds `total`, stays
    // within the budget (room: whether it may take more, strictly below every bound). lock_ held.
    bool within_locked(uint32_t ip, uint64_t own, uint64_t total, const LoginLimits& now, bool room) const;
    // Takes the waiting links that may be resumed now, oldest first, as many as the room could
    // take kResumeRoom each; when every link holding a frame waits and none may be, the one
    // nearest the end of its frame. lock_ held.
    void resumable_locked(const LoginLimits& now, std::vector<uint32_t>& out);
    // The link for_id of for_ip waits: moves the frame that gives way to it by the rule of fair
    // shares into given_up, when one does. A link whose address is past its share (127.0.0.1 apart)
    // waits for its own address's links: others' room would not let it read. False when none is
    // given up. lock_ held.
    bool give_way_locked(uint32_t for_id, uint32_t for_ip, int64_t now_ms, std::vector<GivenUp>& given_up);
    // The limits in force; lock_ held.
    LoginLimits limits_locked() const;
    // Milliseconds from since_ms to now_ms during which the server read the link (paused_then: its
    // ReceivePause::paused_ms at since_ms).
    static int64_t read_ms(uint32_t id, int64_t since_ms, int64_t paused_then, int64_t now_ms);
    // Forgets the link's frame and its wait. lock_ held.
    void drop_frame_locked(uint32_t id);
    // Releases the budget's pause of each link.
    static void resume(const std::vector<uint32_t>& ids);
    // The claimants as they stand now, followed by both tables of claims and the budget's bytes by
    // claimant; lock_ held.
    const ustd::Claimants& follow_claimants_locked();
    // Budget: the bytes the links of a claimant hold (ustd::Claimant::key); lock_ held.
    uint64_t claimant_held_locked(uint64_t claimant) const;
    // Budget: counts bytes added to and taken from the claimant of ip; what it holds now. lock_ held.
    uint64_t count_held_locked(uint32_t ip, uint64_t added, uint64_t taken);
    // Drops the link from the address's tables; lock_ held.
    void erase_locked(uint32_t ip, uint32_t id, bool was_waiting);

    const Kind kind_;
    mutable std::mutex lock_;  // guards the fields below
    LoginLimits limits_;
    bool own_limits_ = false;  // false: the process-wide defaults apply
    AfterLogin after_login_ = AfterLogin::kLeave;
    std::unordered_map<uint32_t, Address> addresses_;
    struct Link {
        uint32_t ip = 0;
        bool logged_in = false;
    };
    std::unordered_map<uint32_t, Link> links_;        // links admitted by id
    // Who counts as one in shares_, frame_shares_ and claimant_held_ (ustd/claimants.h), by the
    // gate's counting.
    ustd::FollowedClaimants claimants_;
    // The links not logged in admitted by id, 127.0.0.1's apart, as claims of their claimants: who
    // gives way at the total.
    ustd::FairShares<uint32_t, uint64_t> shares_{ustd::ShareRules{
        .grace_ms = kGraceMs, .allowance = kAllowance, .claims = ustd::Claims::kUnforgeable}};
    struct Waiter {
        uint32_t id = 0;
        uint32_t ip = 0;
    };
    std::map<uint64_t, Waiter> waiters_;                // budget: links waiting for room, oldest first
    std::unordered_map<uint32_t, uint64_t> paused_;     // budget: their places in waiters_ by link
    struct Frame {
        uint32_t ip = 0;
        int64_t started_ms = 0;  // its first byte
        int64_t paused_ms = 0;   // ReceivePause::paused_ms of the link at its first byte
        int64_t last_ms = 0;     // its last receive
        int64_t last_paused_ms = 0;  // ReceivePause::paused_ms of the link then
        uint64_t buffered = 0;
        uint64_t length = 0;     // 0: not known yet
    };
    std::unordered_map<uint32_t, Frame> frames_;  // budget: links holding more than a small partial frame
    // Budget: the frames of frames_, 127.0.0.1's apart, as claims of their claimants: which gives way
    // to a waiting link.
    ustd::FairShares<uint32_t, uint64_t> frame_shares_{
        ustd::ShareRules{.grace_ms = 0, .allowance = kAllowance, .claims = ustd::Claims::kUnforgeable}};
    std::unordered_set<uint32_t> finishing_;      // budget: waiting links resumed to finish their frame
    uint64_t next_wait_ = 0;
    // Budget: the bytes of each claimant holding any (the addresses' held, summed under the
    // claimants of held_version_); its size divides the budget into fair parts.
    std::unordered_map<uint64_t, uint64_t> claimant_held_;
    uint64_t held_version_ = 0;
    bool swept_ = false;       // budget: enrolled in the deadline sweep
    uint32_t total_ = 0;       // links not logged in of other addresses than 127.0.0.1
    uint32_t all_ = 0;         // every link not logged in
    uint32_t logged_in_ = 0;   // logged-in links counted
    std::atomic<uint64_t> held_{0};
    std::atomic<uint64_t> held_cap_{0};  // 0: the default's
};

}  // namespace cy::net
