/*
 * Keeps one table of open play sessions, keyed by client address and package, and hands each
 * session to report_ when it ends. A report with state 1 opens a session or adds to it, state 2
 * ends it, and the timer ends those left idle. The sessions are also entered in shares_, which
 * names the one to end when the table is full. The table and shares_ must change together under
 * table_lock_, which is why removals go through erase_session.
 */
#include "dp/CDPMgr.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/net_util.h"
#include "lsvs/Lsvservertcpmgr.h"
#include "ustd/clock.h"
#include "ustd/log.h"

CDPMgr* CDPMgr::instance() {
    // Never deleted, so threads still posting reports during shut-down find a live object.
    static CDPMgr* mgr = new CDPMgr(
        [](const std::shared_ptr<CDPInfo>& s) { return cybs::lsvs::Lsvservertcpmgr::instance().report_pkg_dp_info(s); });
    return mgr;
}

CDPMgr::CDPMgr(Report report) : report_(std::move(report)) {}

CDPMgr::~CDPMgr() { thread_.stop(); }

bool CDPMgr::start() {
    // The command handler is empty because the thread serves only the expiry timer.
    if (!thread_.begin([](const Command&) {}, "dp")) return false;
    thread_.add_timer(kExpireTimer, kExpirePeriod, [this](unsigned int) { on_expire_timer(); });
    return true;
}

void CDPMgr::stop() {
    thread_.kill_timer(kExpireTimer);
    thread_.stop();
}

uint32_t CDPMgr::idle_ms(uint32_t last_tick, uint32_t now) {
    return now >= last_tick ? now - last_tick : 0xFFFFFFFFu - last_tick + now;
}

// The amounts of a session are summed: state 1 with 5, state 1 with 7 and state 2 with 3 give an
// online_time of 15. Package ids below 10000, a zero in record[3] and other states are refused
// before the lock is taken.
bool CDPMgr::report_online_time(uint32_t client_ip, const std::string& client_text, const std::string& client_mac,
                                const std::array<uint32_t, 5>& record) {
    const uint32_t pkg_id = record[0];
    const uint32_t amount = record[2];
    const uint32_t state = record[4];
    if (pkg_id < kMinPkgId || record[3] == 0 || (state != 1 && state != 2)) return false;
    const uint32_t now = ustd::Clock::tick_count();
    const int64_t now_ms = ustd::Clock::steady_ms();
    std::shared_ptr<CDPInfo> ended;
    {
        std::lock_guard<std::mutex> guard(table_lock_);
        auto it = sessions_.find(key(client_ip, pkg_id));
        if (state == 1) {
            if (it == sessions_.end()) {
                // On success `ended` may now hold the session that gave way, which is then
                // reported below just like one ended by its agent.
                if (!may_open_session(client_ip, pkg_id, now_ms, ended)) return false;
                auto s = std::make_shared<CDPInfo>();
                s->pkg_id = pkg_id;
                s->online_time = amount;
                s->start_time = static_cast<uint32_t>(ustd::Clock::wall_ms() / 1000);
                s->last_tick = now;
                s->client_text = client_text;
                s->client_mac = client_mac;
                sessions_.emplace(key(client_ip, pkg_id), std::move(s));
                // Uses the claimants that may_open_session has just refreshed, so the session is
                // entered by the same view that let it in.
                shares_.open(key(client_ip, pkg_id), client_ip, claimants_.claimants(), now_ms);
            } else {
                shares_.report(it->first, now_ms);
                it->second->last_tick = now;
                it->second->online_time += amount;
            }
        } else {
            // An end without an open session counts as taken, but nothing is reported.
            if (it == sessions_.end()) return true;
            // The pointer is copied before the erase, which drops the table's own reference.
            ended = it->second;
            erase_session(it);
            ended->last_tick = now;
            ended->online_time += amount;
        }
    }
    // Called after the lock is released, so a slow report does not hold up other agents' reports.
    if (ended && report_) report_(ended);
    return true;
}

// The shares go first because their key is read through the iterator, which the erase invalidates.
void CDPMgr::erase_session(std::map<uint64_t, std::shared_ptr<CDPInfo>>::iterator it) {
    shares_.end(it->first);
    sessions_.erase(it);
}

bool CDPMgr::may_open_session(uint32_t client_ip, uint32_t pkg_id, int64_t now_ms,
                              std::shared_ptr<CDPInfo>& given_way) {
    claimants_.refresh(now_ms);
    const size_t of_client = shares_.held(client_ip);
    if (of_client < kMaxSessionsPerClient && sessions_.size() < kMaxSessions) return true;
    // Only the limit in all can be met by ending another session. A client that already holds 32
    // is refused even when the table has room.
    if (of_client < kMaxSessionsPerClient) {
        const auto gives = shares_.giving_way(client_ip, claimants_.claimants(), now_ms);
        const auto victim = gives ? sessions_.find(gives->key) : sessions_.end();
        if (victim != sessions_.end()) {
            given_way = victim->second;
            const std::string newcomer = base::format_ipv4(client_ip);
            USTD_LOG_PEER(newcomer.c_str(), ustd::log::kInfo,
                          "game-play session of %s for package %u ended early for a session of %s, by the rule of "
                          "who gives way (ustd/fair_shares.h): %s",
                          base::format_ipv4(gives->address).c_str(), given_way->pkg_id, newcomer.c_str(),
                          ustd::why_text(gives->why));
            // One session leaves before the caller adds one, so a table of 16384 stays at 16384.
            erase_session(victim);
            return true;
        }
    }
    USTD_LOG_PEER(base::format_ipv4(client_ip).c_str(), ustd::log::kWarning,
                  "game-play report for package %u refused: %zu sessions of this client, %zu in all (limits %zu, %zu)",
                  pkg_id, of_client, sessions_.size(), kMaxSessionsPerClient, kMaxSessions);
    return false;
}

void CDPMgr::on_expire_timer() {
    const uint32_t now = ustd::Clock::tick_count();
    std::lock_guard<std::mutex> guard(table_lock_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (idle_ms(it->second->last_tick, now) > kIdleLimit) {
            if (report_) report_(it->second);
            // The iterator moves on before its old element is erased, so the loop never steps from
            // an erased one.
            erase_session(it++);
        } else {
            ++it;
        }
    }
}

size_t CDPMgr::session_count() {
    std::lock_guard<std::mutex> guard(table_lock_);
    return sessions_.size();
}

std::shared_ptr<CDPInfo> CDPMgr::find(uint32_t client_ip, uint32_t pkg_id) {
    std::lock_guard<std::mutex> guard(table_lock_);
    auto it = sessions_.find(key(client_ip, pkg_id));
    return it == sessions_.end() ? nullptr : it->second;
}
