#pragma once
// The console service: listens for the administration consoles, lets them log in, keeps one
// session per logged-in link, runs every other request of a logged-in console on its own task
// thread (one at a time), and offers the broadcasts with which the rest of the server pushes
// changed data to every logged-in console.
//
// Threads: log-ins are answered on the completion thread that decoded them; every other
// request and every link close go to the task thread, each link's in arrival order, the links
// taking turns (one request each), so one console's pipelined requests delay another's by one
// request at most. A link's close drops its requests still waiting. The client-list request
// (its answer goes to every console) is merged into the one already waiting, and the list is
// built at most once per client_list_interval_ms. The broadcasts may be called from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "bv/Listener.h"
#include "common/login_throttle.h"
#include "config/XmlConfig.h"
#include "kit/session_table.h"
#include "kit/shared_frame.h"
#include "dbcache/db_data_cache.h"
#include "net/link_backlog.h"
#include "services/BvClientMgrService.h"
#include "ustd/task_thread_impl.h"

namespace cybs::bv {

class BvClient;

// One line of a package update log, as the update queue hands it over: the code (0-7, or
// DbDataCache::kPkgLogNote), the bytes still to fetch (codes 1 and 5), the reason of a failure
// (codes 3 and 7) or the note, and for a note the package's name, which a console that no longer
// lists the package (it was deleted) shows.
struct PkgUpdateLog {
    uint32_t pkg_id = 0;
    uint32_t code = 0;
    uint64_t bytes = 0;
    std::string text;
    std::string pkg_name;
};

class BvClientMgr {
public:
    struct Task {
        uint32_t type = 0;  // kTaskPacket or kTaskClosed
        uint32_t link = 0;
        std::shared_ptr<pkt::bsbv::PacketHead> packet;  // empty for kTaskClosed
    };
    enum : uint32_t { kTaskPacket = 1, kTaskClosed = 2, kTaskClientList = 3 };

    // Limits of links that have not logged in.
    struct Limits {
        uint32_t login_timeout_s = 60;   // a link without a session is closed after this
        uint32_t max_failed_logins = 3;  // this many refused log-ins close the link
        uint32_t check_period_ms = 5000;
        // Refused log-ins one source address may make per second, over all its links; further
        // attempts in that second are refused without a look at the password.
        uint32_t failed_logins_per_second = 3;
        // Client-list requests of all consoles are answered by one build per this period at most.
        uint32_t client_list_interval_ms = 1000;
    };

    // The process-wide service, created on first use. Any thread.
    static BvClientMgr& instance();

    // A service of its own (tests); at most one exists at a time in a process.
    BvClientMgr();
    ~BvClientMgr();
    BvClientMgr(const BvClientMgr&) = delete;
    BvClientMgr& operator=(const BvClientMgr&) = delete;

    // Before start: the data cache to serve from (default: the process-wide one), the limits,
    // and the folder that holds the restart script (default: the program's folder).
    void set_data_cache(cy::dbdatacache::DbDataCache* cache) { cache_ = cache; }
    void set_limits(const Limits& limits) { limits_ = limits; }
    void set_program_dir(const std::string& dir) { program_dir_ = dir; }
    // Replaces the process exit used when a restart is impossible (tests). Before start.
    void set_exit_function(std::function<void(int)> fn) { exit_fn_ = std::move(fn); }

    // Starts the task thread, then listens on 0.0.0.0 at barview_listen_port. Start-up thread.
    bool start(const cybs::config::XmlConfig& config);
    // The same on a chosen address and port (0: a free port).
    bool start(const std::string& host, uint16_t port);
    // Closes every console link and ends the task thread. Owner's thread.
    void stop();
    uint16_t listen_port() const { return listener_.local_port(); }
    // Accepted console links, logged in or not. Any thread.
    size_t link_count() { return listener_.link_count(); }

    cy::dbdatacache::DbDataCache& cache();
    const std::string& program_dir() const { return program_dir_; }
    void exit_process(int code);

    // One packet to one console link; false when it could not be queued. Any thread.
    [[nodiscard]] bool send_packet(uint32_t link, const pkt::bsbv::PacketHead& packet);
    // One packet to every logged-in console, in link order: encoded once, sent after the session
    // lock is released; broadcasts reach every console in one order. Any thread.
    void send_packet_to_all(const pkt::bsbv::PacketHead& packet);
    // An encoded frame to one console or to every logged-in console, by reference. Any thread.
    [[nodiscard]] bool send_frame(uint32_t link, const cs::SharedFrame& frame);
    void send_frame_to_all(const cs::SharedFrame& frame);

    // The package, menu and menu-association lists as frames, encoded once per change of the
    // data cache's list and shared by every console that asks. Any thread.
    cs::SharedFrame pkg_info_frame();
    cs::SharedFrame menu_info_frame();
    cs::SharedFrame menu_assoc_frame();

    // The broadcasts of changed data. Any thread.
    // The client list to every console and every secondary server.
    void push_client_list();
    void notify_all_pkg_info();
    void notify_all_menu_info();
    void notify_all_menu_assoc_pkg_info();
    void notify_all_pkg_info_item(const cy::dbdatacache::PkgInfo& pkg);
    void notify_all_user_info(const cy::dbdatacache::BarBaseInfo& info);
    void notify_all_idc_status(uint32_t data_server_state, uint32_t package_source_state);
    void notify_all_pkg_update_log(PkgUpdateLog record);
    // The update log's line as consoles read it.
    static pkt::bsbv::Packet<pkt::bsbv::NotifyPkgUpdateLogInfo, pkt::bsbv::kNotifyPkgUpdateLogInfo>
    pkg_update_log_notice(PkgUpdateLog record);

    // Session map. Any thread.
    bool find_session(uint32_t link, std::shared_ptr<BvClient>& out);
    size_t session_count();
    size_t failed_login_links();  // links with refused log-ins counted

    // The task handler; public for the fuzz target, which feeds packets of a logged-in session.
    void on_task(const Task& task);
    // Adds a session for a link without a log-in exchange (fuzz target and benches).
    void add_session_for_test(uint32_t link);
    // The listener's packet handler (TCP workers); public for tests, which hand it a log-in as
    // a worker would.
    void on_packet(uint32_t link, std::shared_ptr<pkt::bsbv::PacketHead>& packet);

private:
    void on_link_closed(uint32_t link);
    void post_task(Task task);
    void on_task_recv_pkt(uint32_t link, const std::shared_ptr<pkt::bsbv::PacketHead>& packet);
    void on_packet_login_bs(uint32_t link, const std::shared_ptr<pkt::bsbv::PacketHead>& packet);
    void on_packet_login_bs_ex(uint32_t link, const std::shared_ptr<pkt::bsbv::PacketHead>& packet);
    void on_timer_check_login(uint32_t timer_id);
    // A client-list request, merged with those that came while it waited: the list is built now,
    // or when the interval since the last build has passed. Task thread.
    void on_client_list_requested();
    void build_client_list();

    // Whether the link's peer is this machine; false when the peer cannot be read.
    bool is_local_link(uint32_t link, std::string& peer_ip);
    // The password rule of both log-ins; logs a refusal without the password.
    bool check_password(bool is_local, const std::string& password, uint32_t link, const std::string& peer_ip);
    // Counts a refused log-in; closes the link when it has used up its attempts.
    void login_refused(uint32_t link);
    // The per-address throttle of refused log-ins: whether this address may try now, and the
    // count of one more refusal. Completion threads.
    bool login_allowed(const std::string& peer_ip, uint32_t link);
    void count_failed_login(const std::string& peer_ip);
    // Warns at start when remote log-in is on without a console password. Start-up thread.
    void warn_remote_login_setting();
    // Enters the session of a log-in; false (nothing entered) when its link has closed meanwhile.
    bool add_session(uint32_t link, std::shared_ptr<BvClient> session);
    void remove_session(uint32_t link);

    // Offers send_packet_to_all to the services that reach consoles through the service slot.
    class Broadcaster : public BvClientMgrService {
    public:
        explicit Broadcaster(BvClientMgr& mgr) : mgr_(mgr) {}
        void send_packet_to_all(const pkt::bsbv::PacketHead& packet) override { mgr_.send_packet_to_all(packet); }
        [[nodiscard]] bool send_packet(uint32_t link, const pkt::bsbv::PacketHead& packet) override {
            return mgr_.send_packet(link, packet);
        }
        void notify_all_user_info(const cy::dbdatacache::BarBaseInfo& info) override { mgr_.notify_all_user_info(info); }
        void notify_all_menu_info() override { mgr_.notify_all_menu_info(); }
        void notify_all_menu_assoc_pkg_info() override { mgr_.notify_all_menu_assoc_pkg_info(); }
        void notify_all_pkg_info() override { mgr_.notify_all_pkg_info(); }
        void notify_all_pkg_info_item(const cy::dbdatacache::PkgInfo& pkg) override {
            mgr_.notify_all_pkg_info_item(pkg);
        }

    private:
        BvClientMgr& mgr_;
    };

    Listener listener_;
    Broadcaster broadcaster_{*this};
    std::mutex broadcast_lock_;  // held by one broadcast's sends, after the sessions' lock is released
    // Logged-in link -> its session; beside it, link -> refused log-ins of a link without one.
    using FailedLogins = std::map<uint32_t, uint32_t>;
    cs::SessionTable<std::shared_ptr<BvClient>, FailedLogins> sessions_;
    orvandel::LoginThrottle throttle_;  // refused log-ins per address, across links
    cy::net::LinkBacklog backlog_;      // requests of each console waiting on thread_
    std::atomic<bool> client_list_waiting_{false};  // a client-list task is queued or its build is due
    bool client_list_built_ = false;                // task thread: a list was built, at
    uint32_t client_list_built_at_ = 0;             // this tick
    ustd::detail::TaskThreadImpl<Task> thread_;
    cy::dbdatacache::DbDataCache* cache_ = nullptr;
    Limits limits_;
    std::string program_dir_;
    std::function<void(int)> exit_fn_;
    cs::CachedFrame pkg_answer_;
    cs::CachedFrame menu_answer_;
    cs::CachedFrame menu_assoc_answer_;
};

// The package item that consoles see: packages marked deleted at the cloud show local
// version 0xFFFFFFFF.
pkt::bsbv::PkgInfoItem to_pkg_item(const cy::dbdatacache::PkgInfo& pkg);
pkt::bsbv::MenuInfoItem to_menu_item(const cy::dbdatacache::MenuInfo& menu);
// Package list, menu list and menu-package pairs as the consoles receive them.
void build_pkg_info_ack(cy::dbdatacache::DbDataCache& cache, pkt::bsbv::PkgInfoAck& out);
void build_menu_info_ack(cy::dbdatacache::DbDataCache& cache, pkt::bsbv::MenuInfoAck& out);
void build_menu_assoc_ack(cy::dbdatacache::DbDataCache& cache, pkt::bsbv::MenuAssocPkgIdInfoAck& out);
// The stored bar parameters (user_password as its plain bytes) and desktop shortcuts.
void build_bar_param_ack(cy::dbdatacache::DbDataCache& cache, pkt::bsbv::BarParamInfoAck& out);
void build_shortcut_ack(cy::dbdatacache::DbDataCache& cache, pkt::bsbv::QueryDeskTopShortCutInfoAck& out);
// One client's hardware entries as consoles receive them, in the cache's order.
std::vector<pkt::bsbv::HardwareItem> to_hardware_items(const cy::dbdatacache::ClientHardwareInfo& client);
// The same from the data cache's read-only lists.
void fill_pkg_info_ack(const std::vector<cy::dbdatacache::PkgInfo>& list, pkt::bsbv::PkgInfoAck& out);
void fill_menu_info_ack(const std::vector<cy::dbdatacache::MenuInfo>& list, pkt::bsbv::MenuInfoAck& out);
void fill_menu_assoc_ack(const std::vector<cy::dbdatacache::MenuInfo>& menus,
                         const cy::dbdatacache::DbDataCache::MenuAssocMap& assoc,
                         pkt::bsbv::MenuAssocPkgIdInfoAck& out);

}  // namespace cybs::bv
