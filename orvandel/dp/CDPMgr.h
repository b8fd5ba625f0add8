#pragma once
// The game-play report: turns the client agents' play-time reports into sessions, one per
// client PC and package, adds up the reported amounts and reports each finished session to the
// cloud through the data-server link. A session finishes when the agent ends it, or when no
// report has come for it for more than 600000 ms (checked every 600000 ms).
//
// Sessions are bounded per client PC and in all (an agent that sends ever new package ids cannot
// fill the server's memory), and a full table is shared by the rule of who gives way
// (GamePlayShares: its claims, their proof and figures): a PC that holds many addresses (an agent
// logged in from each) cannot keep another PC's play from being counted. The session that gives
// way ends and is reported with the time it has; when none does, the report is refused with a log
// line. A blind forger opens none: reports come only over an agent's logged-in TCP link.
//
// Threads: reports arrive on the client agent service's thread (post_report) and the expiry runs
// on the tracker's own task thread; both take table_lock_.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/CDPInfo.h"
#include "dp/GamePlayShares.h"
#include "services/CDPMgrService.h"
#include "ustd/followed_claimants.h"
#include "ustd/task_thread_impl.h"

class CDPMgr : public CDPMgrService {
public:
    struct Command {};
    static constexpr uint32_t kExpireTimer = 0;
    static constexpr uint32_t kExpirePeriod = 600000;
    static constexpr uint32_t kIdleLimit = 600000;
    static constexpr uint32_t kMinPkgId = 10000;
    // A PC plays a handful of games within an expiry period; a café has at most a few hundred.
    static constexpr size_t kMaxSessionsPerClient = 32;
    static constexpr size_t kMaxSessions = 16384;
    using Report = std::function<bool(const std::shared_ptr<CDPInfo>&)>;

    static CDPMgr* instance();
    // report: where finished sessions go (the process's data-server link for instance()).
    explicit CDPMgr(Report report);
    ~CDPMgr() override;

    // Starts the task thread and the expiry timer. Start-up thread, once.
    bool start();
    // Kills the expiry timer and joins the task thread (an expiry under way has reported).
    // Reports still taken afterwards are only kept. Idempotent; harmless before start.
    // Shut-down thread.
    void stop();
    // One agent report: record = the five numbers of ReportPkgOnlineTimeInfo. Whether it was
    // taken (false also when it would open a session past a bound). Client agent service's
    // thread (any thread).
    bool report_online_time(uint32_t client_ip, const std::string& client_text, const std::string& client_mac,
                            const std::array<uint32_t, 5>& record);
    // CDPMgrService.
    void post_report(uint32_t client_ip, const std::string& client_text, const std::string& mac_text,
                     const std::array<uint32_t, 5>& record) override {
        report_online_time(client_ip, client_text, mac_text, record);
    }
    // The expiry (timer 0). Task thread (tests may call it directly).
    void on_expire_timer();

    size_t session_count();
    std::shared_ptr<CDPInfo> find(uint32_t client_ip, uint32_t pkg_id);
    // Idle time of a session at tick `now`, across the wrap of the tick count.
    static uint32_t idle_ms(uint32_t last_tick, uint32_t now);

private:
    static uint64_t key(uint32_t client_ip, uint32_t pkg_id) { return (uint64_t{client_ip} << 32) | pkg_id; }
    // Whether one more session may open for the client at now_ms; logs when not. In a full table
    // it may take the place of another session, which it moves into `given_way` (to be reported
    // once the lock is let go). Under table_lock_.
    bool may_open_session(uint32_t client_ip, uint32_t pkg_id, int64_t now_ms, std::shared_ptr<CDPInfo>& given_way);
    void erase_session(std::map<uint64_t, std::shared_ptr<CDPInfo>>::iterator it);

    Report report_;
    ustd::detail::TaskThreadImpl<Command> thread_;
    std::mutex table_lock_;
    std::map<uint64_t, std::shared_ptr<CDPInfo>> sessions_;  // guarded by table_lock_
    GamePlayShares shares_;                                   // the sessions as claims; table_lock_
    // Who counts as one PC for shares_; table_lock_.
    ustd::FollowedClaimants claimants_{ustd::FollowedClaimants::kPerRequestReadMs};
};
