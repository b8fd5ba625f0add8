#pragma once
// The main server's TCP link to the cloud's data server: connects to the node the speed test
// chose, logs in with the bar's account, keeps the link alive and watches it, reconnects after a
// close (and sends the search back to the gateway after five closes in a row), fetches the
// account data and the package source node after log-in, and carries the reports to the cloud.
// The link's state goes to the consoles as IdcStatusInfoAck and LoginIdcAck.
//
// Threads: the connector's events and the dispatcher run on a TCP worker; the timers on the
// manager's task thread; reports and console requests on their callers' threads. The account,
// the stamps and the counters are guarded by state_lock_; no lock is held while sending or
// closing, since a failed send closes the link and runs the close handling on that thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/OutageLog.h"
#include "common/db_data_cache_records.h"
#include "lsvs/BarBaseReportInfo.h"
#include "lsvs/LsvsAccountStore.h"
#include "lsvs/LsvsNode.h"
#include "lsvs/LsvsTransport.h"
#include "net_check/ReportBarAlarmInfo.h"
#include "services/LsvservertcpmgrService.h"
#include "ustd/task_thread_impl.h"

struct CDPInfo;

namespace cybs::lsvs {

class Lsvservertcpmgr : public LsvservertcpmgrService {
public:
    struct Task {};
    using PacketPtr = LsvsTransport::PacketPtr;

    enum TimerId : uint32_t {
        kTimerReconnect = 1,
        kTimerRelogin = 2,
        kTimerKeepAlive = 3,
        kTimerWatchdog = 4,
        kTimerIndexQuery = 5,
        kTimerBarBaseReport = 6,
        kTimerLoginGuard = 7,
        kTimerGameOptionReport = 8,
    };
    static constexpr uint32_t kReconnectPeriod = 5000;
    static constexpr uint32_t kReloginPeriod = 3600000;
    static constexpr uint32_t kKeepAlivePeriod = 15000;
    static constexpr uint32_t kWatchdogPeriod = 30000;
    static constexpr uint32_t kIndexQueryPeriod = 600000;
    static constexpr uint32_t kBarBaseReportPeriod = 600000;
    static constexpr uint32_t kLoginGuardPeriod = 300000;
    static constexpr uint32_t kGameOptionReportPeriod = 300000;
    // Silence after which a watchdog check counts (ms), and the checks that close the link.
    static constexpr int64_t kSilenceLimitMs = 15000;
    static constexpr uint32_t kSilentChecksToClose = 3;
    static constexpr uint32_t kClosesBeforeRequery = 5;

    // What the link uses of its neighbours; each defaults to the process's service.
    struct Hooks {
        std::function<LsvsNodeInfo()> chosen_node;                      // the speed test's choice
        std::function<bool()> requery_gateway;                          // the gateway client's requery
        std::function<void()> report_bar_base;                          // the data reporter's step
        // The block speed manager's (highest upload speed seen, upload limit), bytes/s; empty
        // reports (0, 0).
        std::function<std::pair<uint32_t, uint32_t>()> upload_speed;
        std::function<void(const std::string&, uint16_t)> package_source;  // the package source link
        std::function<void()> notify_secondaries;                       // bar base data to secondaries
        std::function<void(PacketPtr&)> stamp_answer;                   // answers of the change stamps
    };

    // The process's link over a Lsvsconnector and the data cache. Any thread.
    static Lsvservertcpmgr& instance();

    // A link over the given transport and store (tests pass fakes). Hooks left empty do nothing.
    Lsvservertcpmgr(std::unique_ptr<LsvsTransport> transport, std::unique_ptr<LsvsAccountStore> store,
                    Hooks hooks);
    ~Lsvservertcpmgr() override;
    Lsvservertcpmgr(const Lsvservertcpmgr&) = delete;
    Lsvservertcpmgr& operator=(const Lsvservertcpmgr&) = delete;

    // Replaces the hooks; before start. Start-up thread.
    void set_hooks(Hooks hooks);
    // Stores the bind address and the account, starts the task thread and connects when a node
    // is chosen (else starts the hourly re-log-in). Start-up thread, once.
    bool start(const std::string& bind_address);
    // Kills every timer and ends the task thread. Shut-down thread, after close_link.
    void stop();
    // Closes the link at shut-down without a reconnection. Shut-down thread.
    void close_link();

    // Connects to the chosen node; with close_first an existing link is dropped. Any thread.
    bool do_connect_server(bool close_first);
    // Logs in with this account: at once when connected, else after connecting. It joins a log-in
    // the link is about to make or has left unanswered (one Login at a time). Any thread.
    void do_login_server(const std::string& name, const std::string& password) override;
    // Drops the link so that it logs in again with this account; connects without a link. Any thread.
    void relogin_server(const std::string& name, const std::string& password) override;
    // Sends PkgInfoIndex (console RefreshPkgInfo). Any thread.
    void refresh_pkg_info() override;
    // Sends one packet on the link; false (logged) without a link or when sending failed. Any thread.
    [[nodiscard]] bool send_packet(const pkt::lsvsbsibs::PacketHead& packet);
    bool connected() const { return transport_->link_id() != 0; }

    // The index queries of the change stamps, then the upload speed report. Any thread.
    [[nodiscard]] bool do_query_index_info();
    [[nodiscard]] bool do_report_local_game_option_time(uint32_t flag);
    // A game-option notice was handled: records its stamp and reports it with flag 1. Any thread.
    bool on_game_option_notice(uint32_t stamp);

    // Reports to the cloud; each returns whether it was sent. Any thread.
    [[nodiscard]] bool do_report_bar_base_info(const BarBaseReportInfo& record);
    [[nodiscard]] bool report_pkg_down_info(const uint32_t (&record)[6]);
    [[nodiscard]] bool report_pkg_link_info(const std::vector<PkgLinkRecord>& links, uint32_t pkg_id,
                                            uint32_t version, uint32_t prepare_ms, uint32_t download_ms,
                                            uint32_t received_kib);
    [[nodiscard]] bool report_pkg_dp_info(const std::shared_ptr<CDPInfo>& record);
    [[nodiscard]] bool report_alarm_info(const cybs::dbcache::ReportBarAlarmInfo& record);
    // LsvservertcpmgrService: a diskless disk server's alarm, as the record {address, kind, time}.
    void report_alarm_info(uint32_t address, uint32_t kind, uint32_t time) override;
    [[nodiscard]] bool report_bar_valid_info(const uint32_t (&record)[3]);
    [[nodiscard]] bool do_report_upload_speed_info();
    // LsvservertcpmgrService: the client agent's click report. Any thread.
    void send_pkg_click(const PkgClickReport& report) override;

    // Connector events and the dispatcher (public for tests and the fuzz target). TCP worker.
    void on_connected();
    void on_closed();
    void on_packet(PacketPtr& packet);
    // The timer actions. Task thread (tests may call it directly).
    void on_timer(uint32_t id);

    // Test views. Any thread.
    ustd::detail::TaskThreadImpl<Task>& task_thread() { return thread_; }
    uint32_t close_count();
    uint32_t silence_count();
    std::pair<std::string, std::string> account();

private:
    void on_login_ack(uint32_t code);
    void on_user_info_ack(const PacketPtr& packet);
    void on_lsss_node_info_ack(const PacketPtr& packet);
    void save_login_param(const std::string& name, const std::string& password);
    void on_watchdog();
    void set_state_and_broadcast(uint32_t state);
    void broadcast_login_ack(uint32_t code);
    void add_timer(uint32_t id, uint32_t period);
    void kill_session_timers();
    void log_in_on_link();
    bool connect_to(const LsvsNodeInfo& node);

    std::unique_ptr<LsvsTransport> transport_;
    std::unique_ptr<LsvsAccountStore> store_;
    Hooks hooks_;  // set before start, read-only afterwards
    ustd::detail::TaskThreadImpl<Task> thread_;

    orvandel::OutageLog unsent_;  // packets not sent while the link is down
    std::mutex state_lock_;
    std::string bind_address_ = "0.0.0.0";  // guarded by state_lock_
    std::string user_name_;                 // guarded by state_lock_
    std::string password_;                  // guarded by state_lock_
    int64_t last_recv_ms_ = 0;              // steady ms of the last received packet; guarded by state_lock_
    uint32_t close_count_ = 0;              // closes since the last connection; guarded by state_lock_
    uint32_t silence_count_ = 0;            // watchdog checks in a row that found silence; guarded by state_lock_
    uint32_t game_option_stamp_ = 0;        // last game-option stamp received; guarded by state_lock_
    bool stopping_ = false;                 // guarded by state_lock_
    // One log-in at a time on a link: none before on_connected handled the link (it logs in with
    // the account kept by then), none beside an unanswered one (the answer sends the account
    // asked for meanwhile, when it differs from the one sent). All guarded by state_lock_.
    bool link_up_ = false;         // on_connected ran for the current link
    bool login_unanswered_ = false;
    std::string login_sent_name_;  // the account of the unanswered log-in
    std::string login_sent_password_;
};

}  // namespace cybs::lsvs
