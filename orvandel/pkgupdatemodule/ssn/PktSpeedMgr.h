#pragma once
// Paces the block traffic of the pkt::down links: block requests of peers (served by the block
// server or, for downing links, the download task manager) and block answers to this server's
// downloads. The packet entry sorts each packet into one of four queues; three workers drain
// them while their budget allows (answers: download limit; peer requests, downing ones first:
// upload limit; requests on links of link kind 3: sync limit). A limit of 0 is no limit. A budget
// (RateBudget) holds its flow to the limit in every second, the first after an idle spell too: it
// lets through at most 50 ms of the limit at once. A request is charged the bytes of the block it
// was answered with (a whole block, 32 KiB, when it was answered with none here). The queues are bounded per link and in bytes: what overflows is dropped and
// counted (a peer asks again after its re-ask time). The peers' request queues are shared per
// claimant, counted as the block server's clients are, servers (ustd::Counting::kServers,
// ustd/claimants.h: every address of the own subnets is one claimant, registered or not; a peer
// outside them alone): the claimants take turns, one request each, and within a claimant its links
// (ClaimantTurns), so the café's backlog over hundreds of addresses delays a peer bar server's
// request by one of its own. A
// request that finds its queue full takes the place of a request of the claimant the rule of who
// gives way names (ustd/fair_shares.h), the oldest of its link holding the most. (The other queues
// take turns per link.) A link's or session's queued items leave with it (on_link_closed).
//
// When a packet reaches a worker's empty queues the worker is woken and drains at once, so an
// unlimited flow, or one under its limit, costs no tick on a round trip. An answer to one of
// this server's downloads goes further: finding its queue empty and the flow under its limit,
// it is passed on to the task at once, on the network thread that read it (passing on is only
// a post to the task's thread), and the worker passes on the queued ones itself; the answers
// keep their order. A block request (QueryBlock) of a peer or of a local sync is served the same
// way, by the network thread that read it, while its flow's queues are empty and under its limit:
// the links are served side by side, with no hand-over to the flow's one worker and its wake-up
// per block (what grows with a busy machine's load), and no turn is kept while nobody waits for
// one. Only what a limit holds back stays queued (and whatever arrives behind it): then
// the worker's 20 ms tick is armed and drains it, and the tick is dropped again once the queues
// are empty, so an idle server's workers never wake.
//
// The cloud's upload-speed report reads get_upload_limit, get_max_upload_speed and
// get_upload_speed (cybs::bs::PktSpeedMgr::instance(), any thread).
//
// Threads: on_block_request on the network threads (appends, or passes an answer on); each
// worker runs its own tick. Setters and getters any thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "down/CSpeedMeter.h"
#include "down/down_packet_io.h"
#include "ssn/ClaimantTurns.h"
#include "ssn/RateBudget.h"
#include "ssn/hook_versions.h"
#include "ustd/fair_shares.h"
#include "ustd/followed_claimants.h"
#include "ustd/task_thread_impl.h"

namespace cybs::bs {

class PktSpeedMgr {
public:
    static constexpr uint32_t kTickMs = 20;
    static constexpr uint32_t kRequestCharge = 32768;
    static constexpr uint32_t kMeterWindowMs = 1024;
    // Bounds of one queue: bytes held (a request counts as a block) and items of one link.
    static constexpr uint64_t kQueueBytes = 64ull << 20;
    static constexpr uint32_t kItemsPerLink = 256;
    // Drops of one kind said in one line (the first, then one every so many).
    static constexpr uint64_t kDropsPerLine = 1000;

    struct QueuedPacket {
        std::shared_ptr<pkt::down::PacketHead> packet;
        uint32_t via_udp = 0;
        uint32_t link_id = 0;
        std::string peer_ip;
        uint16_t peer_port = 0;
        uint32_t command_id = 0;
        uint64_t turn_key = 0;     // whose turn it waits for: the peer's claimant, else its link
        bool registered = false;  // the claimant is a registered PC's address
        uint64_t claim = 0;       // its entry in the queue's shares
    };
    // Where the paced packets go; set once by the download module's start.
    struct Hooks {
        // The link kind of the finish link bound to a TCP link; false when none is bound.
        std::function<bool(uint32_t link_id, uint32_t& link_kind)> tcp_link_kind;
        // The peer address of a TCP link (host order); false when it is unknown.
        std::function<bool(uint32_t link_id, uint32_t& address)> tcp_peer;
        // QueryBlock to the block server (TCP link, or UDP session with the peer's address): in the
        // server BsP2pSSNMgr::serve_query_block. The bytes of the block it answered (0: none).
        std::function<uint32_t(const QueuedPacket&)> serve_query_block;
        // Downing requests and every answer to the download task manager.
        std::function<void(const QueuedPacket&)> to_task_manager;
    };

    static PktSpeedMgr& instance();
    PktSpeedMgr();
    ~PktSpeedMgr();
    PktSpeedMgr(const PktSpeedMgr&) = delete;
    PktSpeedMgr& operator=(const PktSpeedMgr&) = delete;

    void set_hooks(Hooks hooks);
    // Starts the main thread and the three workers. Start-up thread.
    bool init();
    // Ends the draining: queued items stay unserved, new ones are queued and wait.
    void stop();

    void on_block_request(uint32_t over_udp, uint32_t link_id, std::shared_ptr<pkt::down::PacketHead> packet,
                          const std::string& peer_ip, uint16_t peer_port);
    // A TCP link closed or a session ended: what it queued leaves the queues unserved. Any thread.
    void on_link_closed(uint32_t over_udp, uint32_t link_id);

    // KiB per second, stored in bytes per second.
    void set_down_limit(uint32_t kib);
    void set_upload_limit(uint32_t kib);
    void set_sync_limit(uint32_t kib);
    // The bar parameters (KiB/s): the upload limit is 1 MiB/s unless both speeds are set.
    void set_speed_param(uint32_t down_kib, uint32_t up_kib, uint32_t sync_kib);
    uint32_t get_down_limit() const;
    uint32_t get_upload_limit() const;
    uint32_t get_sync_limit() const;
    // The highest upload speed seen when a request was served (bytes/s; only grows).
    uint32_t get_max_upload_speed() const;
    // The smoothed upload speed now (bytes/s).
    uint32_t get_upload_speed() const { return upload_meter_.get_speed(); }
    // Items dropped because a queue was full.
    uint64_t dropped() const;
    size_t queued() const;

    // The three ticks (their timers call them; tests call them on a driven clock).
    void on_recv_timer(uint32_t timer_id);
    void on_upload_timer(uint32_t timer_id);
    void on_sync_timer(uint32_t timer_id);
    // Ticks run so far, all workers together, and how many workers have their tick armed now
    // (tests and diagnostics). Any thread.
    uint64_t ticks() const;
    size_t ticking() const;

private:
    struct Task {
        uint32_t kind = 0;  // 1: drain your queues
    };
    // One paced flow: its worker, the tick that drains what its limit holds back, and the number
    // of items in its queues, kept under the queues' own locks, so that the push that finds them
    // empty is the one that wakes the worker.
    struct Flow {
        Flow(uint32_t id, const char* thread_name, void (PktSpeedMgr::*drain_queues)())
            : timer_id(id), name(thread_name), drain(drain_queues) {}
        const uint32_t timer_id;
        const char* const name;
        void (PktSpeedMgr::*const drain)();
        ustd::detail::TaskThreadImpl<Task> worker;
        std::atomic<size_t> held{0};
        std::atomic<uint64_t> ticks{0};
        bool armed = false;  // the worker's own (or a test's driving thread's)
    };
    struct Queue {
        mutable std::mutex mutex;
        // In turns; guarded by mutex. A link's items wait under the claimant (and its kind) of its
        // first waiting item, so that they keep their order when the claimants change.
        ClaimantTurns<QueuedPacket> items;
        // Every queued item is a claim of its claimant (all proven: a request on a link or session
        // made by a two-way exchange); guarded by mutex. The shares are asked only when the queue
        // is full, so its items enter them then (`sharing`), and from then on each item as it
        // comes and goes, until the queue is empty again: a queue that never fills pays nothing
        // for them. (All claims proven, whom the rule names depends on what each claimant holds,
        // never on when its claims entered.)
        ustd::FairShares<uint64_t, uint64_t> shares{ustd::ShareRules{.claims = ustd::Claims::kUnforgeable}};
        bool sharing = false;                                           // guarded by mutex
        uint64_t next_claim = 0;                                        // guarded by mutex
        uint64_t bytes = 0;                                             // guarded by mutex
    };
    bool push(Flow& flow, Queue& queue, QueuedPacket item, uint32_t charge);
    // A queued request given up for a newcomer: whose it was, the newcomer's and why (turn keys).
    struct GivenUp {
        uint64_t address;
        uint64_t newcomer;
        ustd::GiveWayWhy why;
    };
    // Counts a dropped item (and logs one line per thousand of each kind): a newcomer that found
    // no room, or (given_up) a queued request that gave way to one.
    void count_drop(uint32_t command_id, uint32_t link_id, const GivenUp* given_up = nullptr);
    // A turn key of a peer's request as a log line names it.
    static std::string claimant_text(uint64_t turn_key);
    // Makes room for `charge` bytes of the newcomer `item` in a full queue: requests of the
    // claimant the shares name give way. False when no room is made. Under queue.mutex.
    bool make_room(Flow& flow, Queue& queue, const QueuedPacket& item, uint32_t charge);
    // An item left the queue (served, given way, or its link closed): its counts go. Under queue.mutex.
    void forget(Flow& flow, Queue& queue, const QueuedPacket& item);
    // The claimant of a peer's request: its address, the own subnets' unregistered addresses as one
    // (a session's without an address: the session); `registered` when a PC is registered under it.
    uint64_t peer_claimant(const QueuedPacket& item, bool& registered);
    // A link's turn key, beside claimants' (addresses below 2^32, the own subnets' 2^32).
    static uint64_t link_turn_key(uint32_t via_udp, uint32_t link_id) {
        return (uint64_t{via_udp + 2u} << 32) | link_id;
    }
    static uint64_t link_turn_key(const QueuedPacket& item) { return link_turn_key(item.via_udp, item.link_id); }
    // An answer passed on as it arrives; false when it must queue (a limit, or answers before it).
    bool pass_answer_on_arrival(const QueuedPacket& item);
    // A block request served as it arrives, by the flow of `queue` (a local sync's, or a peer's
    // upload); false when it must queue (a limit, or requests before it).
    bool serve_on_arrival(const Queue& queue, const QueuedPacket& item);
    void pass_answer(const QueuedPacket& item);
    bool pop(Flow& flow, Queue& queue, QueuedPacket& out);
    // Each drain serves its queues while its limit allows (what stays waits for the tick).
    void drain_answers();
    void drain_requests();
    void drain_sync();
    // A tick or a wake: drains the flow's queues, then keeps its tick.
    void tick(Flow& flow);
    void drain(Flow& flow);
    // Arms the flow's tick while its queues hold items, and drops it once they are empty.
    void keep_tick(Flow& flow);
    std::array<Flow*, 3> flows() { return {&recv_, &upload_, &sync_}; }
    std::array<const Flow*, 3> flows() const { return {&recv_, &upload_, &sync_}; }
    // Each queue with the flow that drains it.
    std::array<std::pair<Flow*, Queue*>, 4> queues() {
        return {{{&upload_, &query_block_queue_}, {&upload_, &downing_queue_}, {&sync_, &sync_queue_},
                 {&recv_, &answer_queue_}}};
    }
    // Serves a request; the bytes its flow is charged for it.
    uint32_t serve_request(const QueuedPacket& item);
    // The hooks in force: a snapshot that set_hooks replaces, cheap to take per packet.
    const Hooks* hooks() const { return hooks_.get(); }
    static uint32_t charge_of(const QueuedPacket& item);

    Queue query_block_queue_, downing_queue_, sync_queue_, answer_queue_;
    std::mutex claimants_mutex_;  // taken before a queue's mutex, never after
    // Guarded by claimants_mutex_; refreshed per request, the interfaces read once a minute.
    ustd::FollowedClaimants claimants_{ustd::FollowedClaimants::kPerRequestReadMs, ustd::Counting::kServers};
    // Held while an answer is passed on, on arrival or by the worker: one at a time, in order.
    std::mutex answer_passing_;
    // Shared by the requests of a flow served on arrival (side by side), held alone by the flow's
    // worker while it serves a queued one: an arrival never overtakes what waits in the queue.
    std::shared_mutex sync_passing_, upload_passing_;
    // What holds each flow to its limit; the upload meter only reports the speed.
    RateBudget recv_budget_, upload_budget_, sync_budget_;
    CSpeedMeter upload_meter_{kMeterWindowMs};
    // Read per packet by several network threads: no lock.
    std::atomic<uint32_t> down_limit_{0}, upload_limit_{0}, sync_limit_{0};
    std::atomic<uint32_t> max_upload_speed_{0};  // only grows
    // Raises max_upload_speed_ to `speed`.
    void note_upload_speed(uint32_t speed);
    HookVersions<Hooks> hooks_;  // the last set in force
    // Items dropped: newcomers that found no room, and queued requests given up for another's.
    std::atomic<uint64_t> refused_{0};
    std::atomic<uint64_t> given_up_{0};
    std::atomic<bool> stopped_{false};
    // Workers 1, 2 and 3 with their timer ids.
    Flow recv_{1, "speed-recv", &PktSpeedMgr::drain_answers};
    Flow upload_{2, "speed-upload", &PktSpeedMgr::drain_requests};
    Flow sync_{3, "speed-sync", &PktSpeedMgr::drain_sync};
};

}  // namespace cybs::bs
