#pragma once
// The read-only TFTP server for the boot loaders cy0.com to cy3.com: loaded from the boot folder
// and unscrambled when the server starts, served from memory in 512-byte blocks, each when the
// client acknowledges the previous one. Requests come in on the server's port, shared by one
// socket per processor (the kernel keeps each client on one of them). The transfers send from a
// set of kTransferPorts sockets the server opens at its start on ports the kernel picks at random
// (RFC 1350's transfer identifiers): each transfer from the one with the fewest transfers (drawn at
// random among those as few: a port's datagrams are handled one at a time), and a
// transfer is told apart by that port and its client's address and port. Only datagrams that
// reach its port from its client's address and port count for it. A transfer holds no descriptor
// of its own, only memory (a few hundred bytes), so the table is bounded by kMaxTransfers, not by
// descriptors, and nothing a datagram asks for closes a link or takes a descriptor from anyone.
// A PC on the subnet can forge any source, and with few ports may find a transfer's port, so a
// datagram there counts only as its client's could, and may at most slow a transfer: the
// client's own retries always move it on. A request never changes the file or the position of a
// transfer in flight, and one from the address and port of a transfer in flight starts no second
// transfer (a client that follows DATA from any port, as tftp-hpa's does, would take blocks of
// both): it is refused, unless it is that client's request asked again (below) or the transfer is
// spent (kSpentMs: a boot ROM restarted from the same port). An ACK never moves a transfer past the
// furthest block sent; an ERROR ends a transfer no sooner than its client's silence would (the
// server's own time-outs stop sending, the block its client asks for again still comes); an ACK
// at the server's port holds nothing. No option is negotiated and only octet mode is served: a read request in any other
// mode (netascii, mail, or one unknown) gets one ERROR ("mode not supported", from the server's
// port, no transfer made), while write requests and unknown names get no answer. A transfer ends
// at the ACK of its last block (the first one shorter than 512 bytes: an empty one only when the
// file's size is a multiple of 512); after its end only an ACK of an older block gets an answer
// (below), and an ACK at the server's port gets none, since an empty block would tell a client its
// file had ended.
// The ACK of the furthest block sent brings the next one. An ACK of an older block is its client
// saying where it is (a forger's ACKs may have pushed the transfer ahead of it, to its end even):
// the block after it is sent again, unless that block left within kAskedAgainMs, so that a
// duplicate ACK brings nothing and no second stream of blocks ever starts (the Sorcerer's
// Apprentice of RFC 1123 4.2.3.1). A transfer whose last block was acknowledged leaves the table
// but answers such ACKs for kEndedLingerMs after its client's last word (at most kMaxTransfers
// of them, the oldest let go first). A block left unacknowledged is sent again on
// the server's own time-out (kRetransmitMs, doubled each time), at most kMaxRetransmits times;
// block 1 of a transfer nobody acknowledged yet only once (its source may be forged, and a client
// whose first block was lost asks again). That client's request again, from the port of a
// transfer not yet acknowledged and for its file, brings that transfer's block 1 again, not a
// second transfer: the retry of a client whose first block was lost or late is one claim still,
// and keeps the hold of its one request. What transfers nobody acknowledged yet send (block 1 and
// its copies) is bounded for each client address and in all (UnprovenSends), so that forged
// requests never make the server an amplifier; a block 1 withheld so is counted and summarised,
// and the client's retry asks again, served before any new request of its address. Transfers idle for kIdleLimitS are dropped. Every time-out is
// measured on the steady clock: a step of the calendar ends and stalls no transfer.
// The table is capped at kMaxTransfers (max_transfers). When it is full, the transfer that gives
// way to a request is the one ustd::FairShares names (ustd/fair_shares.h states the rule): the
// claims are the transfers, each under its client's claimant (ustd/claimants.h: a registered PC's
// address alone, the server's subnets' other addresses as one) as the client table and the subnets
// stand at the request, followed through ustd::FollowedClaimants and moved when they change;
// the client's first ACK at the transfer's port proves one, and one whose client has been silent
// kStoppedMs is doubted until its client answers again; a transfer its address asked for alone is
// held (TransferShares: the table's retry hold). Its figures: kGraceMs, kAllowance and kHoldMs.
// With nothing to give way the request gets no answer and a line. Every line a flood in
// many names can cause (a refusal in a full table, a request for a file not served, a malformed or
// unsupported datagram at any port) goes through a RefusalTally of its kind: logged at once only as
// its address's first in a period and while the period's named addresses last, the rest counted
// and summarised once a period, so such a flood writes a bounded number of lines.
// A boot file of 65535 or more blocks is refused at load (block numbers would wrap), and so is a
// missing or unreadable one; the others are served. Only when no boot file is left does the start
// fail and the ports go.
// init, uninit: any thread (a console, a role switch); every socket's datagrams are handled on
// the UDP pool's threads, one at a time for each socket and several sockets at once; the
// time-outs on the server's own timer thread (its clock is ustd::Clock). mutex_ guards the
// sockets and the files, table_mutex_ the table, a transfer port's own lock its transfers by
// client, a transfer's own lock its position (a block is never sent for a transfer let go);
// table_mutex_ is taken before a port's lock, and that before a transfer's lock. A transfer holds
// its file, so a stop never pulls the bytes from under a block being sent.
#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clients/tftp/RefusalTally.h"
#include "clients/tftp/TransferShares.h"
#include "clients/tftp/UnprovenSends.h"
#include "ustd/fair_shares.h"
#include "ustd/followed_claimants.h"
#include "ustd/log_repeats.h"
#include "ustd/net/asio/udp/udp_pool.h"
#include "ustd/task_thread_impl.h"

namespace cs {

struct TFTPFileInformation {
    std::string name;           // as clients request it
    std::vector<uint8_t> data;  // unscrambled

    // Reads and unscrambles a file; false (logged) when it cannot be read or is too large
    // (then *too_large is set).
    bool LoadFileData(const std::string& path, const std::string& served_name, bool* too_large = nullptr);
    // Copies min(512, size - offset) bytes; 0 past the end.
    size_t ReadBlock(size_t offset, uint8_t* destination) const;
};

class TFTPServer {
public:
    static constexpr size_t kBlockSize = 512;
    // The table's cap: memory only (a transfer takes a few hundred bytes, about 20 MB in all).
    static constexpr size_t kMaxTransfers = 32768;
    // The least cap ControlServer.ini's TftpMaxTransfers sets: a forger can hold a place in the
    // name of every registered PC that is switched off (one each never gives way to a newcomer
    // holding none), so a table smaller than a café's registered PCs could be held against a PC.
    static constexpr size_t kMinTransfers = 1024;
    // The sockets transfers send from, each on a port the kernel picks at random.
    static constexpr size_t kTransferPorts = 32;
    static constexpr int64_t kIdleLimitS = 60;
    // A block is sent again when its ACK has not come this long after it left, the wait doubling
    // each time (1, 2, 4, 8, 16 s: within tftp-hpa's and the boot ROMs' own patience).
    static constexpr int64_t kRetransmitMs = 1000;
    static constexpr uint32_t kMaxRetransmits = 5;
    // The table's figures for the rule of who gives way (ustd/fair_shares.h). The grace, counted
    // from block 1 leaving: a real client's first ACK comes within a round trip and its own turn;
    // to its ACK handled by a sanitizer build on a machine loaded four times over, tftp-hpa on
    // loopback took 2 ms (median; 9 ms in 9 of 10, 24 ms at most; 32 at once: 9 ms, 33 ms in 9 of
    // 10) and iPXE in qemu's emulation of a PC 6.5 ms (a boot ROM answers block 1 at once; slow
    // ROMs pause between later blocks, after the first ACK has proven the transfer). Not more than
    // that: a flood faster than places / grace keeps newcomers out that the other rules do not let
    // in, here kMaxTransfers places over 20 ms, some 1.6 million requests a second.
    // The allowance: a boot ROM fetches one file and its loader the next once the first has
    // ended; a PC that reboots mid-fetch holds its old transfer beside the new one until the old
    // is doubted, and a request retried before its answer came holds one more: four at most.
    static constexpr int64_t kGraceMs = 20;
    static constexpr size_t kAllowance = 4;
    // The hold: a client whose first ACK was lost sends it again on its own retry (boot ROMs that
    // wait for the server's port do so 1 s later) or on block 1 sent again at kRetransmitMs; so
    // long and as long again for a loaded server, a transfer its address asked for alone comes
    // after the other unproven ones (a forger asks again and again: its places turn over among
    // themselves).
    static constexpr int64_t kHoldMs = 2 * kRetransmitMs;
    static_assert(kHoldMs >= kGraceMs, "a transfer past its hold is past its grace (TransferShares)");
    // A transfer whose client has been silent this long, past the second copy of its block
    // (1 s, then 2 s more), has stopped acknowledging: its PC rebooted or its boot ROM lost it.
    static constexpr int64_t kStoppedMs = 3 * kRetransmitMs;
    // A block is sent again for an ACK of the block before it (its client asking again) at most
    // once in this time: half the retransmission period, so that a client retrying after a second
    // always finds its block due, and a duplicate ACK on the way never does.
    static constexpr int64_t kAskedAgainMs = kRetransmitMs / 2;
    // A transfer whose last block was acknowledged answers its client's ACKs of older blocks this
    // long after its client's last word: a client pushed behind by forged ACKs asks again within
    // its own time-out (a second for boot ROMs, 5 s for tftp-hpa).
    static constexpr int64_t kEndedLingerMs = 10 * kRetransmitMs;
    // A transfer whose client has been silent this long, past the server's last copy of its
    // block (1 + 2 + 4 + 8 + 16 s) and that copy's wait, is spent: another request from its
    // client's address and port takes its place (kHoldMs for one not acknowledged yet, past its
    // block 1's one copy).
    static constexpr int64_t kSpentMs = kRetransmitMs << kMaxRetransmits;
    // The last sends of a transfer it remembers for kAskedAgainMs.
    static constexpr size_t kRecentSends = 4;
    // The period of the timer that looks for blocks due again and idle transfers; a block due
    // again before its next look is sent at its time by a timer of its own.
    static constexpr uint32_t kTickMs = 200;
    static constexpr size_t kMinSockets = 4;
    static constexpr size_t kMaxSockets = 16;
    // Missing files already reported for a PC: a PC that retries is logged once for each file.
    static constexpr size_t kMaxReportedMisses = 4096;
    static constexpr const char* kBootFiles[4] = {"cy0.com", "cy1.com", "cy2.com", "cy3.com"};

    static TFTPServer& instance();

    // Starts on ip:port serving the boot files of boot_folder; true at once while running.
    bool init(const std::string& ip, uint16_t port, const std::string& boot_folder);
    void uninit();
    bool running();
    // The boot files refused at the start (missing, unreadable or too large); empty when stopped.
    std::vector<std::string> refused_files();
    // The same with why each was refused ("missing", "unreadable", "too large").
    std::vector<std::pair<std::string, std::string>> refused_reasons();
    // The port the sockets are bound to (tests bind port 0); 0 when stopped.
    uint16_t port();
    // Transfers in the table.
    size_t transfer_count();
    // The ports transfers send from (empty when stopped).
    std::vector<uint16_t> transfer_ports();
    // The table's cap, kMaxTransfers unless a test set a smaller one (before init).
    size_t max_transfers() const { return max_transfers_.load(); }
    void set_max_transfers(size_t cap) { max_transfers_ = cap; }
    // Tests: the server's own subnets stand as these from now on (the interfaces are no longer
    // read), e.g. none, so that every test address counts alone.
    void pin_subnets(ustd::Claimants::Subnets subnets);
    // Blocks 1 that transfers not yet proven were not sent for the bound (UnprovenSends).
    uint64_t first_blocks_withheld() const {
        std::lock_guard<std::mutex> lock(withheld_mutex_);
        return withheld_.total();
    }
    // The thread that runs the time-outs (tests wait on it to know a clock step was handled).
    auto& ticker() { return ticker_; }
    // Read requests at the server's port handled to the end: served, refused or ignored, with
    // whatever block they brought already sent (tests wait on it to know a request was judged).
    uint64_t read_requests_handled() const { return read_requests_handled_.load(std::memory_order_acquire); }

    // A datagram at the server's port.
    void ParsePacket(uint32_t link, const uint8_t* data, size_t size, const std::string& address, uint16_t port);

private:
    TFTPServer() = default;
    using File = std::shared_ptr<const TFTPFileInformation>;
    struct TransferPort;
    struct Transfer {
        Transfer(uint64_t id_, File file_, uint32_t ip, uint16_t port, int64_t now)
            : id(id_),
              file(std::move(file_)),
              last_block(static_cast<uint32_t>(file->data.size() / kBlockSize + 1)),
              client_ip(ip),
              client_port(port),
              last_active_ms(now) {}
        const uint64_t id;  // its key in the table and its claim's in the shares, never used again
        const File file;
        const uint32_t last_block;  // the block that ends the file
        const uint32_t client_ip;
        const uint16_t client_port;
        std::atomic<int64_t> last_active_ms;  // steady time of the request or of the client's last ACK
        std::atomic<bool> acknowledged{false};  // the client has acknowledged a block
        std::atomic<bool> doubted{false};       // its client went silent: unproven in shares_ again

        std::mutex lock;        // guards what follows
        std::shared_ptr<TransferPort> port;  // the port it sends from; set once entered
        bool over = false;      // let go: no block is sent any more
        bool ended = false;     // its last block acknowledged: out of the table, answering older ACKs
        bool quiet = false;     // an ERROR came from its client's address and port: no time-out sends
        bool held_back = false;  // its block 1 was withheld (UnprovenSends): its request asked again goes first
        uint32_t furthest = 0;  // the furthest block sent
        uint32_t sent = 0;      // the block sent last, which the time-outs send again
        int64_t sent_ms = 0;    // steady time block `sent` last left
        uint32_t resent = 0;    // times block `sent` was sent again
        struct Sent {
            uint32_t block = 0;
            int64_t ms = 0;
        };
        Sent recent[kRecentSends];  // the last sends, the oldest overwritten
        size_t recent_next = 0;
    };
    using TransferPtr = std::shared_ptr<Transfer>;
    // One of the sockets transfers send from, and its transfers by client address and port.
    struct TransferPort {
        uint32_t socket = 0;
        uint16_t port = 0;
        std::mutex lock;  // guards transfers; taken after table_mutex_, before a transfer's lock
        std::unordered_map<uint64_t, TransferPtr> transfers;
    };
    using PortPtr = std::shared_ptr<TransferPort>;

    bool LoadTFTPFile(const std::string& boot_folder);
    void OnRRQ(const std::string& name, const std::string& address, uint16_t port);
    // A read request in a mode other than octet: a TFTP ERROR "mode not supported" to the sender.
    void RefuseMode(uint32_t link, const std::string& name, const std::string& address, uint16_t port);
    // A datagram at one of the transfers' ports: for the transfer of its sender there, if any.
    void OnPortPacket(const PortPtr& port, const uint8_t* data, size_t size, const std::string& address,
                      uint16_t sender_port);
    // A datagram from a transfer's client at the transfer's port.
    void OnTransferPacket(const TransferPtr& transfer, const uint8_t* data, size_t size, const std::string& address,
                          uint16_t port);
    // Sends block `block` of the transfer through its port at `now`; its lock held, not over.
    static void SendData(Transfer& transfer, uint32_t block, int64_t now);
    // Whether block `block` of the transfer left within kAskedAgainMs; its lock held.
    static bool sent_lately(const Transfer& transfer, uint32_t block, int64_t now);
    // Whether block 1 of a transfer not yet acknowledged may leave now (UnprovenSends); its
    // request asked again (`asked_again`) after a block 1 held back goes first. Counts what is
    // withheld and marks the transfer held back. Its lock held.
    bool may_send_unproven(Transfer& transfer, int64_t now, bool asked_again = false);
    // Sends a block again when its ACK is overdue; its lock not held. The steady time the
    // transfer's block is due again next, 0 when it is not sent again.
    int64_t retransmit_if_due(Transfer& transfer, int64_t now);
    // Whether the client's miss of this file is new (then it is logged as a Warning).
    bool first_miss(uint32_t ip, const std::string& name);
    // While the table is full, takes out the transfer that gives way to a request of `newcomer`
    // into `dropped`; false when the table is still full. table_mutex_ held.
    // A transfer given up for a newcomer's request, and why (ustd/fair_shares.h).
    struct GivenWay {
        TransferPtr transfer;
        ustd::GiveWayWhy why;
    };
    bool make_room_locked(const ustd::Claimant& newcomer, int64_t now, std::vector<GivenWay>& dropped);
    // What the table decided for a read request, handed from the part under table_mutex_ to the
    // part that sends and logs outside it.
    struct RequestOutcome {
        enum class Kind {
            kServed,     // entered: its block 1 leaves (within UnprovenSends)
            kRepeated,   // its client asking again before its first ACK: that transfer's block 1 again
            kInFlight,   // another request of a client whose transfer is under way: refused
            kNoPort,     // its client holds a transfer at every port: refused
            kTableFull,  // nothing gives way in a full table: refused
        };
        Kind kind = Kind::kTableFull;
        TransferPtr transfer;             // kServed: the new one; kRepeated, kInFlight: its client's
        std::vector<TransferPtr> let_go;  // taken out of the table for it (given way, or spent)
        std::optional<GivenWay> given_way_line;  // the last given way, when a line about them is due
        uint64_t given_way_count = 0;     // with it: those given up since the last such line
        bool registered = false;          // its address is a registered PC's
        bool report_refused = false;      // kTableFull: its address's first refusal in the period
        bool report_full = false;         // the table is full, not said since it was last half empty
    };
    // Decides a read request for `transfer` (made for it, entered only when served). table_mutex_
    // held.
    RequestOutcome decide_request_locked(const TransferPtr& transfer, int64_t now);
    // The transfer of the table that gives way to a request of `newcomer`, and why; none when none
    // does. table_mutex_ held.
    std::optional<GivenWay> giving_way_locked(const ustd::Claimant& newcomer, int64_t now);
    // The line about transfers given up for a request from `newcomer`; outside table_mutex_.
    static void report_given_way(const GivenWay& given, uint32_t newcomer, uint64_t count);
    // The transfer not yet acknowledged that a request from ip:port for `file` repeats; null when
    // none. table_mutex_ held.
    TransferPtr repeated_locked(uint32_t ip, uint16_t port, const File& file) const;
    // Sends block 1 again for a request that repeats a transfer not yet acknowledged; table_mutex_
    // not held.
    void resend_first_block(Transfer& transfer);
    // Enters the transfer at the port with the fewest transfers where its client has none (drawn
    // at random among those as few); false when its client has a transfer at every port.
    // table_mutex_ held.
    bool place_locked(const TransferPtr& transfer);
    // The transfer in flight for ip:port that a request of a new transfer from there is refused
    // for; null when none. One that is spent (the server sends it nothing more on its own and its
    // client stayed silent: a boot ROM that restarted from the same port) is taken out of the
    // table into `spent` instead, to be let go. table_mutex_ held.
    TransferPtr in_flight_locked(uint32_t ip, uint16_t port, int64_t now, TransferPtr& spent);
    // Takes the transfer out of in_flight_; table_mutex_ held.
    void forget_in_flight_locked(const Transfer& transfer);
    // Enters a transfer into the table and its shares; table_mutex_ held.
    void insert_locked(const TransferPtr& transfer, int64_t now);
    // A transfer whose client has been silent kStoppedMs no longer counts as proven; table_mutex_
    // held.
    void doubt_if_stopped_locked(Transfer& transfer, int64_t now);
    // Its client answered again: a doubted transfer is proven again, unless the activity stored
    // for that answer is itself kStoppedMs old by now.
    void proven_again(const TransferPtr& transfer);
    // Takes a transfer out of the table and its port (false when it was not there); table_mutex_
    // held. It stops sending with finish().
    bool remove_locked(const TransferPtr& transfer);
    // Takes a transfer out of its port; table_mutex_ held.
    void unplace_locked(const TransferPtr& transfer);
    // Its last block acknowledged: out of the table and its shares, kept at its port (ended_).
    void end(const TransferPtr& transfer);
    // Lets go of the ended transfers past kEndedLingerMs (or past kMaxTransfers of them) into
    // `gone`; table_mutex_ held.
    void let_go_ended_locked(int64_t now, std::vector<TransferPtr>& gone);
    // Marks a transfer let go: no block is sent after.
    static void finish(const TransferPtr& transfer);
    // Takes a transfer out of the table and lets it go.
    void drop(const TransferPtr& transfer);
    // Whether a line about a request of `ip` that `tally` counts is due now (the address's first
    // in the period; then a Warning, else a Debug line the period's summary counts). Keeps the
    // time-outs running to write the summary. table_mutex_ not held.
    bool first_refusal(RefusalTally& tally, uint32_t ip);
    // Who a request from `ip` counts as now (claimants_ refreshed and the shares moved after any
    // change); table_mutex_ held.
    ustd::Claimant claimant_locked(uint32_t ip, int64_t now);
    // A block due again before the next tick, at steady time `at`.
    struct Due {
        int64_t at;
        std::weak_ptr<Transfer> transfer;
    };
    // Drops the transfers idle past kIdleLimitS, sends overdue blocks again and arms the resend
    // timer for those due before the next tick; armed while any transfer is left.
    void tick();
    // Sends the blocks of due_soon_ whose time has come, then arms the timer for the next one.
    void resend_due();
    void arm_resend(int64_t now);  // the timer's thread
    // `cause`: why they were not served ("transfer table full of transfers in progress").
    static void report_refusals(const std::vector<RefusalTally::Summary>& refusals, const char* cause, int64_t now);
    // The summaries of every tally due at now (`all`: the tallies emptied: a stop); table_mutex_ held.
    struct DueSummaries {
        const char* cause;
        std::vector<RefusalTally::Summary> refusals;
    };
    std::vector<DueSummaries> take_refusals_locked(int64_t now, bool all);
    bool tallies_empty_locked() const;
    void arm_tick_locked();  // table_mutex_ held
    bool open_transfer_ports();  // under mutex_
    void clear_transfers();
    void close_sockets();  // under mutex_

    std::mutex mutex_;
    std::vector<uint32_t> sockets_;          // guarded by mutex_; all bound to one port
    std::vector<PortPtr> transfer_ports_;    // guarded by mutex_ and table_mutex_ (either to read)
    bool running_ = false;                   // guarded by mutex_
    uint32_t local_ip_ = 0;                  // the sockets' address (host order); guarded by mutex_
    std::vector<File> files_;                 // guarded by mutex_
    std::vector<std::pair<std::string, std::string>> refused_;  // guarded by mutex_; name, reason
    std::set<std::pair<uint32_t, std::string>> reported_misses_;  // guarded by mutex_

    std::mutex table_mutex_;
    std::atomic<uint64_t> next_transfer_id_{1};
    std::unordered_map<uint64_t, TransferPtr> transfers_;  // guarded by table_mutex_; by id
    // The transfers of transfers_ by their client's address and port: one at most for each.
    std::unordered_map<uint64_t, TransferPtr> in_flight_;  // guarded by table_mutex_
    // Who counts as one in the table (ustd/claimants.h), by the client table and the server's
    // subnets as they stand.
    ustd::FollowedClaimants claimants_{ustd::FollowedClaimants::kPerRequestReadMs};  // table_mutex_
    // Who gives way in a full table: one claim for each transfer of transfers_, under its
    // client's claimant, with the retry hold (TransferShares).
    TransferShares shares_{ustd::ShareRules{.grace_ms = kGraceMs, .allowance = kAllowance}, kHoldMs};  // table_mutex_
    bool full_reported_ = false;                            // guarded by table_mutex_
    // Transfers given up for newcomers: a line once a period with how many since the last.
    ustd::log::Repeats given_way_{{.period_ms = RefusalTally::kPeriodMs}};  // guarded by table_mutex_
    bool tick_armed_ = false;                               // guarded by table_mutex_
    // Transfers whose last block was acknowledged, still at their ports, and since when each
    // lingers; in that order.
    struct Ended {
        int64_t since_ms;
        TransferPtr transfer;
    };
    std::deque<Ended> ended_;                                // guarded by table_mutex_
    // The lines a flood in many names can cause, each bounded a period (RefusalTally): requests
    // refused in a full table, requests for a file not served, malformed or unsupported datagrams.
    RefusalTally full_refusals_;      // guarded by table_mutex_
    RefusalTally misses_;             // guarded by table_mutex_
    RefusalTally malformed_;          // guarded by table_mutex_
    std::atomic<size_t> max_transfers_{kMaxTransfers};
    std::mt19937 port_draw_{std::random_device{}()};  // guarded by table_mutex_
    UnprovenSends unproven_sends_;    // its own lock
    // Blocks 1 withheld: a line once a period with how many since the last.
    mutable std::mutex withheld_mutex_;
    ustd::log::Repeats withheld_{{.period_ms = RefusalTally::kPeriodMs}};  // guarded by withheld_mutex_
    std::vector<Due> due_soon_;       // the timer's thread only; by time
    size_t due_next_ = 0;             // the timer's thread only; the first of due_soon_ not sent yet
    std::atomic<uint64_t> read_requests_handled_{0};
    struct Tick {};
    ustd::detail::TaskThreadImpl<Tick> ticker_;  // started by the first init, never stopped
};

}  // namespace cs
