#pragma once
// The block server: lets other servers fetch the blocks of packages this server holds complete.
// A peer binds a finish link to one version of one package with BindQueryLink (link kind 2, a
// peer bar server; 3, a secondary server's local sync), then asks blocks with QueryBlock; each
// block is read through the upload cache, checked against the index and answered with
// QueryBlockAck. Binds run on four workers, from a bounded backlog per link (the link is not read
// while it is full) and one per session peer address (a bind past it is dropped, logged); a block is served on the thread that hands its
// request in (the speed manager's worker, or a TCP thread where no speed manager sits in
// front), so each link's answers keep the order of its requests; the packet thread runs the
// 60 s check (idle links, unbound links, a lost listener).
//
// Refusals of a bind, in this order: 5 a local-sync bind (link kind 3) from a peer that is not
// one of the café's servers (Hooks::sync_peer), 3 this server downloads the package, 8 it is
// being moved, 2 no record, 7 a version neither local nor issued, 5 too many links or no room.
// A local-sync bind over TCP (only the café's own servers make one) is held to neither the link
// limit nor the upload cache's package limit, nor counted in the link shares; over a session
// every kind counts against the link limit. A bound local-sync link makes the peers' binds and
// blocks wait. The link limit is shared per claimant, counted as servers' (every address of the
// café's own subnets as one), by the rule of who gives way (FinishLinkShares): in
// a full table a bind closes the longest-idle link of the claimant the rule names, with a log line
// saying why; and when its package finds the upload cache full, a package of the
// claimants holding the most packages is closed for it (FinishLinkShares::package_to_give_way).
// A place is given back by the end of what claimed it: a link's close, a session's end (also
// one that came before its bind ran: the bind checks that its session lives), the idle sweep.
//
// A block that cannot be read starts one repair download of the package (read error 5 or 6 of
// a version held complete; at most one per package in kRepairIntervalSeconds), never for a
// block the index does not know.
//
// Threads: the entries and getters any thread; the listener callbacks on TCP completion threads.
// Locks: task lock (tcp_tasks_, accepted_links_), UDP lock (udp_tasks_, session_binds_), port
// lock (listen_port_), repair lock, and the link shares' own lock (innermost: taken under the UDP lock); none is held
// while another service is called.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/db_data_cache_records.h"
#include "config/XmlConfig.h"
#include "down/PeerLinkBacklog.h"
#include "services/BsP2pSSNMgrService.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "ssn/FinishLinkShares.h"
#include "ssn/Listener.h"
#include "ssn/hook_versions.h"
#include "ssn/pkgssntask.h"
#include "ustd/task_multi_thread_impl.h"
#include "ustd/task_thread_impl.h"

namespace cybs::bs {

class BsP2pSSNMgr : public BsP2pSSNMgrService {
public:
    static constexpr uint32_t kTimerCheckLinks = 1;
    static constexpr uint32_t kCheckLinksMs = 60000;
    static constexpr uint32_t kBindSeconds = 60;  // an accepted link must bind within this
    static constexpr uint32_t kDefaultMaxFinishLinks = 256;
    static constexpr uint32_t kRepairIntervalSeconds = 600;
    static constexpr uint32_t kBindWorkers = 4;
    static constexpr uint32_t kPeerTimeoutMs = 300000;  // idle UDP finish link of link kind 2
    static constexpr uint32_t kSyncTimeoutMs = 300000;  // idle UDP finish link of a local sync (kSyncLink)
    enum BindError : uint32_t {
        kBound = 0,
        kNoRecord = 2,
        kDownloading = 3,
        kRefused = 5,
        kBadVersion = 7,
        kMoving = 8,
    };

    struct PacketTask {
        uint32_t via_udp = 0;
        uint32_t link_id = 0;
        std::shared_ptr<pkt::down::PacketHead> packet;
        std::string peer_ip;  // over a peer session: the session's peer (a TCP link's is asked)
    };
    // What the block server asks of the rest of the server; each has a default (the data cache,
    // nothing downloading or moving, no repair queue) so it runs on its own in tests.
    struct Hooks {
        std::function<bool(uint32_t pkg_id, cy::dbdatacache::PkgInfo& out)> pkg_info;
        std::function<cy::dbdatacache::LsvsParamInfo()> upload_params;
        std::function<bool(uint32_t pkg_id)> is_downloading;
        std::function<bool(uint32_t pkg_id)> is_moving;
        // A download is rewriting files on the drive (the drive I/O lock is claimed).
        std::function<bool(char drive)> drive_busy;
        // A link that is no finish link closed (a downing link): the download task manager.
        std::function<void(uint32_t link_id)> other_link_closed;
        // Any link of the listener closed (the speed manager drops what it queued); nothing when unset.
        std::function<void(uint32_t link_id)> link_closed;
        // Starts a repair download; update type 2 compares every block, 0 the index.
        std::function<bool(const cy::dbdatacache::PkgInfo& pkg, uint32_t version, uint32_t update_type)>
            repair;
        // Every packet received on the listener's links (the download module's entry).
        std::function<void(uint32_t link_id, std::shared_ptr<pkt::down::PacketHead>& packet)> packet_entry;
        // Answers on a link; the listener's send unless a test watches them.
        std::function<bool(uint32_t link_id, const pkt::down::PacketHead& packet)> send;
        // Answers over a peer session (the download module's UDP transport unless a test watches).
        std::function<bool(uint32_t session_id, const pkt::down::PacketHead& packet)> udp_send;
        // Ends a peer session (the NAT layer); nothing when unset.
        std::function<void(uint32_t session_id)> release_session;
        // Whether the session layer still knows a peer session (the NAT layer); unset: every
        // session the block server has not heard end (the last kEndedSessionsKept ends).
        std::function<bool(uint32_t session_id)> session_open;
        // Whether a peer address may bind link kind 3 (local sync): the café's own servers. Unset:
        // every peer (tests of the block server alone).
        std::function<bool(const std::string& peer_ip)> sync_peer;
    };

    static BsP2pSSNMgr& instance();
    // cache null: the process-wide upload cache.
    explicit BsP2pSSNMgr(CPkgDownCacheMgr* cache = nullptr);
    ~BsP2pSSNMgr() override;
    BsP2pSSNMgr(const BsP2pSSNMgr&) = delete;
    BsP2pSSNMgr& operator=(const BsP2pSSNMgr&) = delete;

    // Before start. Start-up thread.
    void set_hooks(Hooks hooks);
    // Listens on bsp2p_port of the configuration (one the system chooses when 0; get_ssn_port
    // tells it) on 0.0.0.0, or on the address orvandel.ini [Peers] BindAddress pins, and starts
    // the threads.
    bool start(const cybs::config::XmlConfig& cfg);
    void stop();
    bool change_ssn_port(uint16_t port) override;
    uint16_t get_ssn_port() const override;

    // Entries: a BindQueryLink goes to the bind workers, a QueryBlock is served at once on the
    // calling thread (between start and stop). A link's requests come from one thread at a time.
    // Nothing is owed to the caller: a bind the workers will not take after a stop gives its
    // place in the link's backlog back here. Callers: the download module's packet entry
    // (Pkgupdatemodulehelper::on_recv_tcp_packet, on_recv_udp_packet) with binds. The speed
    // manager's QueryBlocks, on arrival or from its queue, reach serve_query_block below through its
    // hook PktSpeedMgr::Hooks::serve_query_block, which Pkgupdatemodulehelper::connect_services
    // sets (the speed manager's tests stand in their own).
    void post_bind_finish_link(uint32_t link_id, const std::shared_ptr<pkt::down::PacketHead>& packet);
    bool get_tcp_task(uint32_t link_id, std::shared_ptr<pkgssntask>& out) const;
    // The entry of peer sessions: as post_bind_finish_link, for a session id. Any thread.
    void post_udp_bind_finish_link(uint32_t session_id, std::shared_ptr<pkt::down::PacketHead> packet,
                                   const std::string& peer_ip, uint16_t peer_port);
    bool get_udp_task(uint32_t session_id, std::shared_ptr<pkgssntask>& out) const;
    // Serves a QueryBlock the speed manager lets through, of a TCP link or (over_udp) a peer
    // session, on the calling thread (between start and stop); the bytes of the block answered
    // (0: none), which the upload limit counts. Any thread.
    uint32_t serve_query_block(uint32_t id, bool over_udp, const std::shared_ptr<pkt::down::PacketHead>& packet);
    // A peer session ended (the download task manager reports it): its place is given back, also
    // to a bind of it that is running. Any thread.
    void remove_udp_task(uint32_t session_id);
    uint32_t get_udp_task_count() const;
    // A download task took the link as a downing link: it is no longer timed as unbound. Any thread.
    void adopt_downing_link(uint32_t link_id);
    // BsP2pSSNMgrService: closes every finish link serving the package.
    void stop_upload_pkg(uint32_t pkg_id, uint32_t second = 0) override;
    bool has_sync_link() const;
    uint32_t get_tcp_task_count() const;
    uint32_t get_finish_link_count() const { return get_tcp_task_count() + get_udp_task_count(); }
    uint32_t get_accepted_count() const;
    uint32_t get_max_finish_links() const;
    // Binds waiting for the bind workers (tests and diagnostics). Any thread.
    size_t waiting_binds() { return bind_pool_.waiting(); }
    // Sends a packet on a link of the listener (finish and downing links).
    [[nodiscard]] static bool send_packet(uint32_t link_id, const pkt::down::PacketHead& packet);
    // How this server answers: send_packet, or the test's hook.
    [[nodiscard]] bool answer(uint32_t link_id, const pkt::down::PacketHead& packet) const;
    // A served block: the listener sends the shared bytes by reference; a test's hook and a
    // peer session get a packet that holds a copy.
    [[nodiscard]] bool answer_block(
        uint32_t link_id, bool over_udp,
        pkt::down::Packet<pkt::down::QueryBlockAck, pkt::down::kQueryBlock | pkt::down::kAckBit>& ack,
        const std::shared_ptr<const std::vector<char>>& bytes) const;
    // The 60 s check; the timer runs it (tests: any thread).
    void on_timer_check_links(uint32_t timer_id);
    cybs::bsssn::Listener& listener() { return listener_; }

    // The listener's callbacks (TCP completion threads) and the job handler of the bind workers
    // and the packet thread; public so that a fuzz target drives them without sockets.
    void on_accepted(uint32_t listen_id, uint32_t link_id);
    void on_closed(uint32_t link_id);
    void on_packet_task(const PacketTask& task);

private:
    void on_packet_request_bind_finish_link(uint32_t link_id,
                                            const std::shared_ptr<pkt::down::PacketHead>& packet);
    // Serves one QueryBlock of a TCP link or (over_udp) a peer session; the bytes of the block
    // answered (0: none).
    uint32_t on_packet_query_finish_block(uint32_t link_id, const std::shared_ptr<pkgssntask>& task,
                                      const std::shared_ptr<pkt::down::PacketHead>& packet, bool over_udp);
    void on_udp_packet_request_bind_finish_link(uint32_t session_id,
                                                const std::shared_ptr<pkt::down::PacketHead>& packet,
                                                const std::string& peer_ip);
    // A bind to the bind workers, anything else served here.
    void post(PacketTask task);
    // post for a TCP link's packet: a block is served with no task made for it.
    void on_tcp_packet(uint32_t link_id, const std::shared_ptr<pkt::down::PacketHead>& packet);
    // A TCP link's request other than a bind: a QueryBlock of a bound link is served.
    void serve_tcp_request(uint32_t link_id, const std::shared_ptr<pkt::down::PacketHead>& packet);
    // A bind into the backlog of its link, or of its session's peer address.
    void post_bind(PacketTask task);
    // The bind workers' job: a link's bind taken from its backlog, or its close task.
    void on_bind_task(const PacketTask& task);
    // The binds and close tasks the stopped workers will never run: each bind of a link gives back
    // its place in the link's backlog, each close task forgets its link. Any thread, once the
    // workers are told to stop; posts that race the stop call it again.
    void give_back_unrun_binds();
    static std::shared_ptr<pkgssntask> make_task(uint32_t pkg_id, uint32_t version, uint32_t link_kind,
                                                 const cy::dbdatacache::PkgInfo& info, bool predown);
    // The refusals a bind meets before the upload cache (kBound when none).
    uint32_t bind_refusal(const Hooks& h, uint32_t pkg_id, uint32_t version, uint32_t link_kind, bool over_udp,
                          const std::string& peer_ip, cy::dbdatacache::PkgInfo& info) const;
    // A place in the link limit for a bound task (refusal 5 when none); a link that gives way for
    // it is closed here.
    [[nodiscard]] bool claim_place(uint32_t id, bool over_udp, const std::string& peer_ip,
                                   const std::shared_ptr<pkgssntask>& task);
    // The upload cache's place for a bind from peer_ip, by the link shares (logged); it refers to
    // peer_ip, so it serves within the caller's call only.
    CPkgDownCacheMgr::GiveWay package_share(const std::string& peer_ip);
    [[nodiscard]] bool answer_udp(uint32_t session_id, const pkt::down::PacketHead& packet) const;
    // A session's bind begins its claim: false when the session has ended already (its end
    // reported, or the session layer no longer knows it). Each true is followed by one
    // end_session_bind, under the UDP lock, which tells whether the session still lives: an end
    // reported between the two is seen there, so the claim is given back.
    bool begin_session_bind(uint32_t session_id);
    bool end_session_bind(uint32_t session_id);  // under udp_mutex_
    // Forgets a session's bound task and its place. Under udp_mutex_.
    void forget_session(uint32_t session_id);
    void start_repair(const pkgssntask& task, uint32_t error);
    // Listens again on listen_port_ when the listener is gone (logged with the caller's name).
    void relisten_if_lost(const char* caller);
    // The hooks in force: a version that set_hooks replaces, cheap to take per packet.
    const Hooks* hooks() const { return hook_versions_.get(); }

    cybs::bsssn::Listener listener_;
    CPkgDownCacheMgr* const cache_;
    mutable std::mutex hook_mutex_;
    Hooks hooks_;                        // guarded by hook_mutex_
    // Copies of hooks_, the last in force; read without a lock (every block reads it).
    HookVersions<Hooks> hook_versions_;
    std::string listen_ip_ = "0.0.0.0";  // set before the threads start

    mutable std::mutex task_mutex_;
    std::map<uint32_t, std::shared_ptr<pkgssntask>> tcp_tasks_;  // guarded by task_mutex_
    // Bound TCP links of kind 3 in tcp_tasks_, changed with it: every block asks, so no walk.
    std::atomic<uint32_t> sync_links_{0};
    std::map<uint32_t, uint32_t> accepted_links_;  // link -> accept steady second; task_mutex_

    FinishLinkShares shares_;  // the bound links of both tables per address

    mutable std::mutex udp_mutex_;
    std::map<uint32_t, std::shared_ptr<pkgssntask>> udp_tasks_;  // session -> bound task; udp_mutex_
    // Sessions whose binds are between their check that the session lives and the end of their
    // claim, with whether the session's end came meanwhile; udp_mutex_. At most one entry per
    // running bind worker.
    struct SessionBinds {
        uint32_t running = 0;
        bool ended = false;
    };
    std::map<uint32_t, SessionBinds> session_binds_;
    // Sessions heard to end, oldest first (UDP lock): a bind that began after the end refuses.
    static constexpr size_t kEndedSessionsKept = 4096;
    std::set<uint32_t> ended_sessions_;
    std::deque<uint32_t> ended_order_;

    std::mutex relisten_mutex_;  // one listen at a time; held across a whole port move
    mutable std::mutex port_mutex_;
    uint16_t listen_port_ = 0;  // guarded by port_mutex_

    std::mutex repair_mutex_;
    std::map<uint32_t, uint32_t> last_repair_;  // package -> steady second of its last repair; repair_mutex_

    std::atomic<bool> serving_{false};  // between start and stop
    ustd::detail::TaskThreadImpl<PacketTask> packet_thread_;
    // Keyed by link id, or by a session's peer address above 2^32 (1: the address, 2: the session
    // where the address cannot be read).
    ustd::detail::TaskMultiThreadImpl<PacketTask, uint64_t> bind_pool_;
    // The links' binds waiting for the workers, with their other requests of the module.
    cy::net::LinkBacklog& backlog_ = down::peer_link_backlog();
};

}  // namespace cybs::bs
