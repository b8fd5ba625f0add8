#include "net/login_gate.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "net/receive_pause.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#include "ustd/timer.h"

namespace cy::net {

namespace {
std::mutex g_default_lock;  // guards g_defaults
LoginLimits g_defaults;
std::atomic<uint64_t> g_default_held{LoginLimits{}.held_bytes};
std::atomic<uint64_t> g_default_budget{LoginLimits{}.logged_in_bytes};

// The local operator's own address: other 127/8 addresses are not taken as this machine's.
bool is_loopback(uint32_t ip) { return ip == ustd::kLocalOperator; }

void erase_id(std::deque<uint32_t>& ids, uint32_t id) {
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it != ids.end()) ids.erase(it);
}

// The budgets whose links have frame deadlines, swept on the shared timer thread. A gate leaves
// at its destruction; the sweep holds g_swept_lock while it asks a gate.
std::mutex g_swept_lock;
std::set<LoginGate*>& swept() {
    static std::set<LoginGate*>* gates = new std::set<LoginGate*>;  // never destroyed, as the gates
    return *gates;
}

// Closes the links past their frame deadline, and those whose frames give way to waiting links by
// the rule of who gives way (one line a second at most, naming the reason of the link it names).
void sweep_deadlines() {
    struct Late {
        LoginGate::GivenUp link;
        uint32_t frame_ms;
    };
    std::vector<Late> late;
    {
        std::lock_guard<std::mutex> guard(g_swept_lock);
        const int64_t now = LoginGate::now_ms();
        for (LoginGate* gate : swept()) {
            const uint32_t frame_ms = gate->limits().logged_in_frame_ms;
            for (const LoginGate::GivenUp& link : gate->overdue(now)) late.push_back(Late{link, frame_ms});
        }
    }
    static std::atomic<int64_t> last_log{0};
    static std::atomic<uint64_t> closed{0};
    for (const auto& [link, frame_ms] : late) {
        closed.fetch_add(1);
        if (LoginGate::log_due(last_log, 1000)) {
            const uint32_t ip = link.ip;
            if (link.why) {
                USTD_LOG(ustd::log::kWarning,
                         "[ID=0x%08x] logged-in link of %u.%u.%u.%u holding an unfinished frame gave way to a link "
                         "waiting for room in the received-bytes budget, by the rule of who gives way "
                         "(ustd/fair_shares.h; a frame of which nothing was sent for %lld ms is unproven): %s: "
                         "closed; %llu closed since the last report",
                         link.id, ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF,
                         static_cast<long long>(LoginGate::kStalledMs), ustd::why_text(*link.why),
                         static_cast<unsigned long long>(closed.exchange(0)));
            } else {
                USTD_LOG(ustd::log::kWarning,
                         "[ID=0x%08x] logged-in link of %u.%u.%u.%u holding an unfinished frame while others wait "
                         "for room in the received-bytes budget did not finish its frame within %u ms of read "
                         "time: closed; %llu closed since the last report",
                         link.id, ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF, frame_ms,
                         static_cast<unsigned long long>(closed.exchange(0)));
            }
        }
        ustd::net::asio::tcp::TcpPool::instance().close(link.id);
    }
}

void enrol_in_sweep(LoginGate* gate) {
    std::lock_guard<std::mutex> guard(g_swept_lock);
    static bool started = false;
    swept().insert(gate);
    if (started) return;
    started = true;
    bs::timer::add_timer([](unsigned int) { sweep_deadlines(); });
}
}  // namespace

LoginGate::~LoginGate() {
    std::lock_guard<std::mutex> guard(g_swept_lock);
    swept().erase(this);
}

void LoginGate::set_default_limits(const LoginLimits& limits) {
    std::lock_guard<std::mutex> guard(g_default_lock);
    g_defaults = limits;
    g_default_held.store(limits.held_bytes);
    g_default_budget.store(limits.logged_in_bytes);
}

LoginGate& LoginGate::instance() {
    static LoginGate* gate = new LoginGate;  // never destroyed: links may close while the process exits
    return *gate;
}

void LoginGate::pin_subnets(ustd::Claimants::Subnets subnets) {
    std::lock_guard<std::mutex> guard(lock_);
    claimants_.pin_subnets(std::move(subnets));
    follow_claimants_locked();
}

void LoginGate::set_limits(const LoginLimits& limits) {
    std::lock_guard<std::mutex> guard(lock_);
    limits_ = limits;
    own_limits_ = true;
    const uint64_t cap = kind_ == Kind::kBudget ? limits.logged_in_bytes : limits.held_bytes;
    held_cap_.store(cap != 0 ? cap : 1);
}

LoginLimits LoginGate::limits() const {
    std::lock_guard<std::mutex> guard(lock_);
    return limits_locked();
}

LoginLimits LoginGate::limits_locked() const {
    if (own_limits_) return limits_;
    std::lock_guard<std::mutex> guard(g_default_lock);
    return g_defaults;
}

void LoginGate::set_after_login(AfterLogin rule) {
    std::lock_guard<std::mutex> guard(lock_);
    after_login_ = rule;
}

uint64_t LoginGate::held_cap() const {
    const uint64_t own = held_cap_.load();
    if (own != 0) return own;
    return kind_ == Kind::kBudget ? g_default_budget.load() : g_default_held.load();
}

LoginGate::Admission LoginGate::admit(uint32_t ip) {
    uint32_t evicted = 0;
    return admit(ip, 0, evicted);
}

void LoginGate::leave(uint32_t ip) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = addresses_.find(ip);
    if (it == addresses_.end() || it->second.waiting <= it->second.waiting_by_id) return;
    --it->second.waiting;
    --all_;
    if (!is_loopback(ip)) --total_;
    if (it->second.waiting == 0 && it->second.logged_in.empty() && it->second.held == 0) addresses_.erase(it);
}

LoginGate::Admission LoginGate::admit(uint32_t ip, uint32_t id, uint32_t& evicted) {
    evicted = 0;
    const LoginLimits now = limits();
    std::lock_guard<std::mutex> guard(lock_);
    const bool local = is_loopback(ip);
    Address& address = addresses_[ip];
    const uint32_t share = address.waiting +
                           (after_login_ == AfterLogin::kShared ? static_cast<uint32_t>(address.logged_in.size()) : 0);
    if (share >= now.per_address) {
        if (share == 0) addresses_.erase(ip);
        return Admission::kAddressFull;
    }
    const int64_t now_ms = ustd::Clock::steady_ms();
    if (!local && total_ >= now.total) {
        // Who gives way: the rule of ustd/fair_shares.h (only a link admitted by id can be given up).
        const ustd::Claimant newcomer = follow_claimants_locked().of(ip);
        const auto verdict =
            id == 0 ? std::nullopt : shares_.giving_way({newcomer.key, newcomer.registered}, now_ms);
        if (!verdict) {
            if (address.waiting == 0 && address.logged_in.empty() && address.held == 0) addresses_.erase(ip);
            return Admission::kTotalFull;
        }
        evicted = verdict->key;
        erase_locked(links_.at(evicted).ip, evicted, true);
    }
    Address& fresh = addresses_[ip];  // the eviction may have rehashed the table
    ++fresh.waiting;
    if (id != 0) {
        ++fresh.waiting_by_id;
        links_[id] = Link{ip, false};
        // Under the claimants as refreshed last (at a full total); a change moves it there.
        if (!local) shares_.add_from(id, ip, claimants_.claimants(), now_ms);
    }
    ++all_;
    if (!local) ++total_;
    return Admission::kAdmitted;
}

void LoginGate::erase_locked(uint32_t ip, uint32_t id, bool was_waiting) {
    links_.erase(id);
    shares_.remove(id);
    auto it = addresses_.find(ip);
    if (it == addresses_.end()) return;
    Address& address = it->second;
    if (was_waiting) {
        if (address.waiting_by_id > 0) --address.waiting_by_id;
        if (address.waiting > 0) --address.waiting;
        --all_;
        if (!is_loopback(ip)) --total_;
    } else {
        erase_id(address.logged_in, id);
        --logged_in_;
    }
    if (address.waiting == 0 && address.logged_in.empty() && address.held == 0) addresses_.erase(it);
}


bool LoginGate::log_in(uint32_t id, uint32_t& evicted) {
    evicted = 0;
    const LoginLimits now = limits();
    std::lock_guard<std::mutex> guard(lock_);
    auto it = links_.find(id);
    if (it == links_.end()) return false;
    if (it->second.logged_in) return true;
    const uint32_t ip = it->second.ip;
    const bool counted = after_login_ == AfterLogin::kShared || (after_login_ == AfterLogin::kCapped && !is_loopback(ip));
    erase_locked(ip, id, true);
    if (!counted) return true;
    links_[id] = Link{ip, true};
    Address& address = addresses_[ip];
    address.logged_in.push_back(id);
    ++logged_in_;
    if (after_login_ == AfterLogin::kCapped && address.logged_in.size() > now.logged_in_per_address) {
        // A PC needs a few: one that opens more gives up its oldest (a stale one after a restart).
        evicted = address.logged_in.front();
        erase_locked(ip, evicted, false);
    }
    return true;
}

bool LoginGate::leave_link(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = links_.find(id);
    if (it == links_.end()) return false;
    const Link link = it->second;
    erase_locked(link.ip, id, !link.logged_in);
    return true;
}

bool LoginGate::hold(uint64_t bytes) {
    uint64_t now = held_.load();
    do {
        if (now + bytes > held_cap()) return false;
    } while (!held_.compare_exchange_weak(now, now + bytes));
    return true;
}

void LoginGate::release(uint64_t bytes) { held_.fetch_sub(bytes); }

bool LoginGate::within_locked(uint32_t ip, uint64_t own, uint64_t total, const LoginLimits& now, bool room) const {
    const auto below = [room](uint64_t value, uint64_t bound) { return room ? value < bound : value <= bound; };
    const bool local = is_loopback(ip);
    if (!local && !below(own, now.logged_in_claimant_bytes)) return false;
    const uint64_t cap = held_cap();
    if (below(total, cap)) return true;
    // Past the budget: its reserve serves the addresses within their fair part of it.
    if (!below(total, cap + cap / 4)) return false;
    return local || below(own, cap / std::max<size_t>(claimant_held_.size(), 1));
}

int64_t LoginGate::read_ms(uint32_t id, int64_t since_ms, int64_t paused_then, int64_t now_ms) {
    return now_ms - since_ms - (ReceivePause::paused_ms(id) - paused_then);
}

const ustd::Claimants& LoginGate::follow_claimants_locked() {
    claimants_.refresh(ustd::Clock::steady_ms());
    const ustd::Claimants& claimants = claimants_.claimants();
    shares_.follow(claimants);
    frame_shares_.follow(claimants);
    if (claimants.version() != held_version_) {
        // An address's claimant changed: its bytes count under the new one.
        held_version_ = claimants.version();
        claimant_held_.clear();
        for (const auto& [ip, address] : addresses_) {
            if (address.held != 0) claimant_held_[claimants.of(ip).key] += address.held;
        }
    }
    return claimants;
}

uint64_t LoginGate::claimant_held_locked(uint64_t claimant) const {
    const auto it = claimant_held_.find(claimant);
    return it == claimant_held_.end() ? 0 : it->second;
}

uint64_t LoginGate::count_held_locked(uint32_t ip, uint64_t added, uint64_t taken) {
    const uint64_t claimant = claimants_.of(ip).key;
    auto it = claimant_held_.find(claimant);
    if (it == claimant_held_.end()) {
        if (added == 0) return 0;
        it = claimant_held_.emplace(claimant, 0).first;
    }
    it->second += added;
    it->second -= std::min(it->second, taken);
    const uint64_t held = it->second;
    if (held == 0) claimant_held_.erase(it);  // holds nothing: no part of the budget's division
    return held;
}

int64_t LoginGate::now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool LoginGate::hold_share(uint32_t ip, uint64_t bytes, bool finishing) {
    const LoginLimits now = limits();
    std::lock_guard<std::mutex> guard(lock_);
    follow_claimants_locked();
    addresses_[ip].held += bytes;
    const uint64_t own = count_held_locked(ip, bytes, 0);
    const uint64_t total = held_.fetch_add(bytes) + bytes;
    return finishing || within_locked(ip, own, total, now, false);
}

void LoginGate::release_share(uint32_t ip, uint64_t bytes) {
    std::vector<uint32_t> ids;
    {
        const LoginLimits now = limits();
        std::lock_guard<std::mutex> guard(lock_);
        held_.fetch_sub(bytes);
        auto it = addresses_.find(ip);
        if (it != addresses_.end()) {
            Address& address = it->second;
            const uint64_t taken = std::min(address.held, bytes);
            address.held -= taken;
            count_held_locked(ip, 0, taken);
            if (address.waiting == 0 && address.logged_in.empty() && address.held == 0) addresses_.erase(it);
        }
        resumable_locked(now, ids);
    }
    resume(ids);
}

void LoginGate::resumable_locked(const LoginLimits& now, std::vector<uint32_t>& out) {
    if (waiters_.empty()) return;
    const size_t before = out.size();
    // Each link resumed is taken to read kResumeRoom more: resuming every waiting link at once
    // would let each take a receive past the budget before it waits again.
    uint64_t total = held_.load();
    std::unordered_map<uint64_t, uint64_t> taken;  // by claimant
    const uint64_t ceiling = held_cap() + held_cap() / 4;
    for (auto it = waiters_.begin(); it != waiters_.end() && total < ceiling;) {
        const Waiter waiter = it->second;
        const uint64_t claimant = claimants_.of(waiter.ip).key;
        uint64_t& more = taken[claimant];
        const uint64_t own = claimant_held_locked(claimant) + more;
        if (!within_locked(waiter.ip, own, total, now, true)) {
            ++it;
            continue;
        }
        out.push_back(waiter.id);
        paused_.erase(waiter.id);
        it = waiters_.erase(it);
        total += kResumeRoom;
        more += kResumeRoom;
    }
    if (out.size() != before || waiters_.empty()) return;
    // No room, and no frame is being read that could end and make some: the waiting link nearest
    // the end of its frame is let finish it, so that the budget never stands still.
    uint64_t best_left = UINT64_MAX;
    uint32_t best = 0;
    for (const auto& [id, frame] : frames_) {
        const bool waits = paused_.count(id) != 0;
        if (!waits && ReceivePause::owners(id) == 0) return;  // read now
        if (!waits || frame.length == 0) continue;
        const uint64_t left = frame.length > frame.buffered ? frame.length - frame.buffered : 0;
        if (left < best_left) {
            best_left = left;
            best = id;
        }
    }
    if (best == 0) return;
    waiters_.erase(paused_[best]);
    paused_.erase(best);
    finishing_.insert(best);
    out.push_back(best);
}

void LoginGate::resume(const std::vector<uint32_t>& ids) {
    for (uint32_t id : ids) ReceivePause::release(id, ReceivePause::kBudget);
}

void LoginGate::note_frame(uint32_t id, uint32_t ip, uint64_t buffered, uint64_t length, int64_t started_ms) {
    const int64_t now = now_ms();
    std::lock_guard<std::mutex> guard(lock_);
    auto [it, fresh] = frames_.try_emplace(id);
    Frame& frame = it->second;
    if (fresh) {
        frame.ip = ip;
        frame.started_ms = started_ms;
        // Pauses before the frame began are no part of its time.
        frame.paused_ms = ReceivePause::paused_ms(id);
    }
    frame.last_ms = now;
    frame.last_paused_ms = ReceivePause::paused_ms(id);
    frame.buffered = buffered;
    frame.length = length;
    // A logged-in link's frame is a proven claim, and a byte of it proves it again.
    if (fresh && !is_loopback(ip)) {
        // Under its claimant as the claimants were refreshed last; give_way_locked follows them.
        frame_shares_.add_from(id, ip, claimants_.claimants(), now, true);
    } else {
        frame_shares_.prove(id);
    }
}

void LoginGate::frame_done(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    frames_.erase(id);
    finishing_.erase(id);
    frame_shares_.remove(id);
}

bool LoginGate::give_way_locked(uint32_t for_id, uint32_t for_ip, int64_t now_ms, std::vector<GivenUp>& given_up) {
    const LoginLimits now = limits_locked();
    const ustd::Claimant newcomer = follow_claimants_locked().of(for_ip);
    const uint64_t own = claimant_held_locked(newcomer.key);
    if (!is_loopback(for_ip) && own >= now.logged_in_claimant_bytes) return false;
    // A frame is doubted while it stalls: the link sent nothing of it for kStalledMs while it was
    // read (a link the server does not read, waiting or paused, sends nothing for that reason).
    for (const auto& [id, frame] : frames_) {
        const bool stalled = paused_.count(id) == 0 && ReceivePause::owners(id) == 0 &&
                             read_ms(id, frame.last_ms, frame.last_paused_ms, now_ms) >= kStalledMs;
        if (stalled) {
            frame_shares_.doubt(id, now_ms);
        } else {
            frame_shares_.prove(id);
        }
    }
    const auto yield = frame_shares_.address_giving_way({newcomer.key, newcomer.registered}, now_ms);
    if (!yield) return false;
    // Its own claimant's frames that are being sent are not given up for it: they make its room.
    if (yield->address == newcomer.key && yield->why != ustd::GiveWayWhy::kUnprovenPastGrace) return false;
    // Of its frames the rule lets go, the stalled one that began first, else the one that began first.
    uint32_t victim = 0;
    bool victim_proven = true;
    int64_t victim_started = 0;
    frame_shares_.for_each_place(*yield, now_ms, [&](uint32_t id, bool proven) {
        if (id == for_id) return;
        const int64_t started = frames_.at(id).started_ms;
        const bool better = victim == 0 || (victim_proven && !proven) ||
                            (victim_proven == proven && started < victim_started);
        if (!better) return;
        victim = id;
        victim_proven = proven;
        victim_started = started;
    });
    if (victim == 0) return false;
    const uint32_t victim_ip = frames_.at(victim).ip;
    drop_frame_locked(victim);
    given_up.push_back(GivenUp{victim, victim_ip, yield->why});
    return true;
}

void LoginGate::drop_frame_locked(uint32_t id) {
    frames_.erase(id);
    finishing_.erase(id);
    frame_shares_.remove(id);
    auto place = paused_.find(id);
    if (place != paused_.end()) {
        waiters_.erase(place->second);
        paused_.erase(place);
    }
}

bool LoginGate::wait_for_room(uint32_t id, uint32_t ip, std::vector<GivenUp>& given_up) {
    const LoginLimits now = limits();
    bool enrol = false;
    std::vector<uint32_t> resumed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const uint64_t own = claimant_held_locked(follow_claimants_locked().of(ip).key);
        if (finishing_.count(id) != 0 || within_locked(ip, own, held_.load(), now, true)) return false;
        if (paused_.count(id) == 0) {
            const uint64_t place = ++next_wait_;
            waiters_[place] = Waiter{id, ip};
            paused_[id] = place;
            // A frame gives way to it where the rule of who gives way names one.
            give_way_locked(id, ip, now_ms(), given_up);
        }
        // When it was the last link holding a frame that was read, the one nearest the end of its
        // frame goes on.
        resumable_locked(now, resumed);
        enrol = !swept_;
        swept_ = true;
    }
    if (enrol) enrol_in_sweep(this);
    const auto self = std::find(resumed.begin(), resumed.end(), id);
    const bool waits = self == resumed.end();
    if (!waits) resumed.erase(self);
    resume(resumed);
    return waits;
}

void LoginGate::forget_waiting(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    drop_frame_locked(id);
}

std::vector<LoginGate::GivenUp> LoginGate::overdue(int64_t now_ms) {
    std::vector<GivenUp> late;
    std::vector<uint32_t> ids;
    {
        const LoginLimits now = limits();
        std::lock_guard<std::mutex> guard(lock_);
        if (!waiters_.empty()) {
            // Links wait for room: every frame held is bound to its deadline, counted while it was read.
            for (const auto& [id, frame] : frames_) {
                if (read_ms(id, frame.started_ms, frame.paused_ms, now_ms) >= static_cast<int64_t>(now.logged_in_frame_ms))
                    late.push_back(GivenUp{id, frame.ip, std::nullopt});
            }
            for (const GivenUp& link : late) drop_frame_locked(link.id);
        }
        // Room that came without a release (a resumed link that then sent nothing) is not left idle.
        resumable_locked(now, ids);
        // Links still waiting: a frame gives way to each where the rule names one.
        std::vector<Waiter> waiting;
        for (const auto& [place, waiter] : waiters_) waiting.push_back(waiter);
        for (const Waiter& waiter : waiting) {
            if (paused_.count(waiter.id) != 0) give_way_locked(waiter.id, waiter.ip, now_ms, late);
        }
    }
    resume(ids);
    return late;
}

size_t LoginGate::waiting_links() const {
    std::lock_guard<std::mutex> guard(lock_);
    return waiters_.size();
}

uint32_t LoginGate::links() const {
    std::lock_guard<std::mutex> guard(lock_);
    return all_;
}

uint32_t LoginGate::logged_in_links() const {
    std::lock_guard<std::mutex> guard(lock_);
    return logged_in_;
}

bool LoginGate::log_due(std::atomic<int64_t>& last_ms, int64_t period_ms) {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count() +
                        period_ms;  // so that the very first call is due
    int64_t last = last_ms.load();
    if (now - last < period_ms) return false;
    return last_ms.compare_exchange_strong(last, now);
}

}  // namespace cy::net
