#include "ustd/net/asio/detail/io_completion_port.h"

#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "ustd/net/asio/asio.h"

namespace ustd::net::asio::detail {

namespace {
// Token of the wake-up descriptor; link ids never reach it (they are 32-bit).
constexpr uint64_t kWakeToken = ~uint64_t{0};
constexpr int kEventsPerWait = 8;

// A futex of the process's own on one word: sleeps while it holds `value`. Plain, without the
// spinning and yielding std::atomic::wait does before it sleeps: a standby's orders come
// milliseconds apart at the soonest, so those turns would only take a processor each time it goes
// back to wait.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit value");
void wait_while(std::atomic<uint32_t>& word, uint32_t value) {
    while (word.load() == value) {
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
    }
}

void wake_one(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
}  // namespace

IoCompletionPort::IoCompletionPort(const char* name, KeyFunction key)
    : begin_name_(std::string(name) + "::begin"), wait_name_(std::string(name) + "::wait_and_do"), key_(key) {}

IoCompletionPort::~IoCompletionPort() { stop(); }

bool IoCompletionPort::begin(uint32_t n, uint32_t per_shard) {
    if (epoll_fd_.load() >= 0) {
        ASIO_LOG(kLogError, begin_name_.c_str(), "完成端口已经创建");
        return true;
    }
    if (n == 0) n = 1;
    if (per_shard == 0) per_shard = 1;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        ASIO_LOG(kLogError, begin_name_.c_str(), "%s, CreateIoCompletionPort return NULL", begin_name_.c_str());
        return false;
    }
    const uint32_t shards = (n + per_shard - 1) / per_shard;
    for (uint32_t i = 0; i < shards; ++i) {
        int ep = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;  // level-triggered: once signalled, every worker sees it
        ev.data.u64 = kWakeToken;
        if (ep < 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) {
            ASIO_LOG(kLogError, begin_name_.c_str(), "%s, CreateIoCompletionPort return NULL", begin_name_.c_str());
            if (ep >= 0) ::close(ep);
            for (int fd : shards_) ::close(fd);
            shards_.clear();
            ::close(wake_fd_);
            wake_fd_ = -1;
            return false;
        }
        shards_.push_back(ep);
    }
    epoll_fd_.store(shards_[0]);
    {
        std::lock_guard<std::mutex> guard(watch_lock_);
        stopping_ = false;
    }
    watched_ = per_shard == 1 ? std::make_unique<Watched[]>(shards) : nullptr;
    try {
        for (uint32_t i = 0; i < n; ++i) {
            int ep = shards_[i / per_shard];
            Watched* watched = watched_ ? &watched_[i] : nullptr;
            multi_thread_.emplace_back([this, ep, watched] {
                // The workers of shards that have a standby (the TCP port's) by their own name.
                ::pthread_setname_np(::pthread_self(), watched != nullptr ? "port-worker" : "port-shared");
                wait_and_do(ep, watched);
            });
        }
        if (watched_) {
            for (size_t i = 0; i < shards; ++i) {
                multi_thread_.emplace_back([this, i] {
                    ::pthread_setname_np(::pthread_self(), "port-standby");
                    standby(i);
                });
            }
            multi_thread_.emplace_back([this] {
                ::pthread_setname_np(::pthread_self(), "port-watch");
                watch();
            });
        }
    } catch (...) {
        ASIO_LOG(kLogError, begin_name_.c_str(), "%s, multi_thread_.begin failed", begin_name_.c_str());
        stop();
        return false;
    }
    worker_count_.store(n);
    return true;
}

void IoCompletionPort::stop() {
    if (epoll_fd_.load() < 0) return;
    uint64_t one = 1;
    if (::write(wake_fd_, &one, sizeof one) != sizeof one) {
        // An eventfd write only fails on counter overflow; the workers are awake then anyway.
    }
    {
        std::lock_guard<std::mutex> guard(watch_lock_);
        stopping_ = true;
    }
    watch_wake_.notify_all();
    if (watched_) {
        for (size_t i = 0; i < shards_.size(); ++i) {
            watched_[i].orders.store(kStop);
            wake_one(watched_[i].orders);
        }
    }
    for (auto& t : multi_thread_) t.join();
    multi_thread_.clear();
    // watched_ stays until the next start: a detach on another thread may still count in it.
    worker_count_.store(0);
    epoll_fd_.store(-1);
    for (int fd : shards_) ::close(fd);
    shards_.clear();
    ::close(wake_fd_);
    wake_fd_ = -1;
}

size_t IoCompletionPort::shard_of(uint64_t token) const {
    const size_t count = shards_.size();  // once: a stop may empty it meanwhile
    return count == 0 ? 0 : token % count;
}

int IoCompletionPort::shard_fd(uint64_t token) const {
    if (epoll_fd_.load() < 0 || shards_.empty()) return -1;
    return shards_[shard_of(token)];
}

namespace {
int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

bool IoCompletionPort::handle(const epoll_event* events, int n) {
    bool exit = false;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kWakeToken) {
            exit = true;
            continue;
        }
        key_(events[i].data.u64, events[i].events);
    }
    if (exit) ASIO_LOG(kLogShutdown, wait_name_.c_str(), "%s, CompletionPort receive the event of exit", wait_name_.c_str());
    return !exit;
}

void IoCompletionPort::wait_and_do(int ep, Watched* watched) {
    epoll_event events[kEventsPerWait];
    for (;;) {
        int n = ::epoll_wait(ep, events, kEventsPerWait, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            ASIO_LOG(kLogError, wait_name_.c_str(), "%s, epoll_wait failed, errno=%d", wait_name_.c_str(), errno);
            return;
        }
        if (watched) {
            // Sequentially consistent with the watcher's going to sleep: either it sees this
            // round, or this worker sees it asleep and wakes it.
            watched->rounds.store(watched->rounds.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            watched->busy_since_us.store(now_us());
            if (watcher_asleep_.load()) wake_watcher();
        }
        const bool go_on = handle(events, n);
        if (watched) watched->busy_since_us.store(0, std::memory_order_relaxed);
        if (!go_on) return;
    }
}

void IoCompletionPort::standby(size_t shard) {
    Watched& watched = watched_[shard];
    const int ep = shards_[shard];
    epoll_event events[kEventsPerWait];
    for (;;) {
        wait_while(watched.orders, kIdle);
        const uint32_t orders = watched.orders.load();
        if (orders == kStop) return;
        if (orders != kStepIn) continue;
        // In for the held worker until it is free again; the time-out lets it look.
        for (;;) {
            int n = ::epoll_wait(ep, events, kEventsPerWait, kWatchMs);
            if (n < 0 && errno != EINTR) {
                ASIO_LOG(kLogError, wait_name_.c_str(), "%s, epoll_wait failed, errno=%d", wait_name_.c_str(), errno);
                return;
            }
            if (n > 0 && !handle(events, n)) return;
            const int64_t since = watched.busy_since_us.load(std::memory_order_relaxed);
            if (since == 0 || now_us() - since < int64_t{kStepInMs} * 1000) break;
        }
        uint32_t expected = kStepIn;  // stop may have come meanwhile: it stays
        watched.orders.compare_exchange_strong(expected, kIdle);
    }
}

void IoCompletionPort::wake_watcher() {
    {
        std::lock_guard<std::mutex> guard(watch_lock_);
        watcher_asleep_.store(false);
    }
    watch_wake_.notify_one();
}

void IoCompletionPort::watch() {
    const size_t shards = shards_.size();
    const auto any_busy = [&] {
        for (size_t i = 0; i < shards; ++i) {
            if (watched_[i].busy_since_us.load() != 0) return true;
        }
        return false;
    };
    const auto rounds = [&] {
        uint64_t sum = 0;
        for (size_t i = 0; i < shards; ++i) sum += watched_[i].rounds.load(std::memory_order_relaxed);
        return sum;
    };
    std::unique_lock<std::mutex> guard(watch_lock_);
    int quiet = kQuietLooks;  // looks in a row that found nothing going on
    uint64_t seen = rounds();
    int period_ms = kWatchMs;
    while (!stopping_) {
        if (quiet >= kQuietLooks && !any_busy()) {
            // Asleep until a worker enters a round; looked at again after announcing it, so that
            // a round that began meanwhile is not missed.
            watcher_asleep_.store(true);
            const int64_t slept_at = now_us();
            if (!any_busy()) {
                watch_wake_.wait(guard, [this] { return stopping_ || !watcher_asleep_.load(); });
                watcher_wakes_.fetch_add(1, std::memory_order_relaxed);
            }
            watcher_asleep_.store(false);
            // A round now and then that was over by the time this thread ran is let be; one
            // in progress, or rounds coming within kWatchMs of each other, are watched.
            seen = rounds();
            if (!any_busy() && now_us() - slept_at >= int64_t{kWatchMs} * 1000) continue;
            quiet = 0;
            period_ms = kWatchMs;
            continue;
        }
        if (watch_wake_.wait_for(guard, std::chrono::milliseconds(period_ms), [this] { return stopping_; })) break;
        watcher_wakes_.fetch_add(1, std::memory_order_relaxed);
        const int64_t now = now_us();
        // A round in progress for half the step-in time or more while something its standby could
        // read waits in its shard: looked at again soon.
        bool long_round = false;
        for (size_t i = 0; i < shards; ++i) {
            const int64_t since = watched_[i].busy_since_us.load(std::memory_order_relaxed);
            if (since == 0 || now - since < int64_t{kStepInMs} * 500) continue;
            // Only where something else waits in the shard: a worker held while its shard has
            // nothing else to do (one lingering for its own peer's answer, or one whose processor
            // others took) needs no help, and a standby sent in would only take a processor too.
            // A shard of one descriptor never needs it: one worker at a time reads each.
            if (watched_[i].attached.load(std::memory_order_relaxed) <= 1) continue;
            pollfd ready{shards_[i], POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0) continue;
            long_round = true;
            uint32_t idle = kIdle;
            if (now - since >= int64_t{kStepInMs} * 1000 && watched_[i].orders.compare_exchange_strong(idle, kStepIn)) {
                wake_one(watched_[i].orders);
                step_ins_.fetch_add(1, std::memory_order_relaxed);
            }
        }
        const uint64_t now_rounds = rounds();
        quiet = now_rounds == seen && !any_busy() ? quiet + 1 : 0;
        seen = now_rounds;
        // Short rounds only (a datagram each), or long ones with nothing else waiting: the next
        // look comes later, each time twice as late.
        period_ms = long_round ? kWatchMs : std::min(period_ms * 2, kMaxWatchMs);
    }
}

bool IoCompletionPort::attach_to_iocp(int fd, uint64_t token, uint32_t events, Arming arming) {
    if (!control(EPOLL_CTL_ADD, fd, token, events, arming)) return false;
    if (Watched* watched = watched_.get()) watched[shard_of(token)].attached.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool IoCompletionPort::rearm(int fd, uint64_t token, uint32_t events, Arming arming) {
    return control(EPOLL_CTL_MOD, fd, token, events, arming);
}

bool IoCompletionPort::control(int operation, int fd, uint64_t token, uint32_t events, Arming arming) {
    int ep = shard_fd(token);
    if (ep < 0 || fd < 0) return false;
    epoll_event ev{};
    ev.events = events | (arming == Arming::kEdge ? EPOLLET : EPOLLONESHOT);
    ev.data.u64 = token;
    return ::epoll_ctl(ep, operation, fd, &ev) == 0;
}

void IoCompletionPort::detach(int fd, uint64_t token) {
    int ep = shard_fd(token);
    if (ep < 0 || fd < 0) return;
    epoll_event ev{};
    // Counted only when it was there: a descriptor closed without a detach stays counted, which
    // at worst sends a standby in for nothing.
    Watched* watched = watched_.get();
    if (::epoll_ctl(ep, EPOLL_CTL_DEL, fd, &ev) == 0 && watched != nullptr) {
        watched[shard_of(token)].attached.fetch_sub(1, std::memory_order_relaxed);
    }
}

}  // namespace ustd::net::asio::detail
