#include "ustd/net/asio/tcp/tcp_pool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include "descriptor_budget.h"
#include "pool_table.h"
#include "tcp/tcp_linker.h"
#include "ustd/clock.h"
#include "ustd/log_repeats.h"
#include "ustd/net/asio/detail/io_completion_port.h"
#include "ustd/net/asio/tcp/edge_armed.h"

namespace ustd::net::asio::tcp {

namespace {

constexpr size_t kChunk = 65536;         // size of one queued send buffer
constexpr size_t kReceive = 131072;      // bytes taken by one receive
constexpr int kReadsPerEvent = 16;       // receives before a busy link yields its worker
constexpr int kAcceptsPerEvent = 64;     // connections taken per listener event
// A receiving link is armed for its bytes and for its peer's close told apart from them: the
// reader then knows, in the wake-up that brings the last bytes, that the end of the stream
// follows them (see handle_readable).
constexpr uint32_t kReceiveInterest = EPOLLIN | EPOLLRDHUP;
constexpr int kIovPerWrite = 16;
// A body at least this large is queued by reference when its owner is kept; a smaller one is
// cheaper to copy into the current chunk than to hold on its own.
constexpr size_t kReferenceMin = 4096;

constexpr auto kFirstBackoff = std::chrono::milliseconds(50);   // first pause short of descriptors
constexpr auto kLastBackoff = std::chrono::milliseconds(1000);   // longest pause
// Links past their silent limit or log-in deadline are closed together, this often at most
// (the limits are seconds).
constexpr auto kDeadlineSweep = std::chrono::milliseconds(50);

detail::PoolInstance<TcpPool> g_pool;
// The link whose events this worker is handling (null between events).
thread_local const TcpLinker* t_handling = nullptr;
std::atomic<size_t> g_send_queue_limit{kDefaultSendQueueLimit};
std::atomic<uint32_t> g_reserve_allowance{kReserveAllowance};
std::mutex g_stay_armed_lock;  // guards g_stay_armed
// Listeners whose accepted links stay armed (edge_armed.h); a listener leaves at its close.
std::unordered_set<uint32_t> g_stay_armed;
std::mutex g_missing_lock;  // guards the count of calls naming a link gone (TcpPool::log_missing)

// The steady clock in milliseconds, as ustd::log::Repeats takes it.
int64_t steady_ms(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// The local operator's own address (ustd/fair_shares.h): never closed to make room.
using ustd::kLocalOperator;
constexpr size_t kTrimAfter = size_t{1} << 20;  // a queue this large gives its memory back when it ends
std::atomic<int64_t> g_last_trim_ms{0};

// Hands free heap pages back to the system after a large queue is gone (at most every 100 ms):
// a peer that made the server queue megabytes must not leave them pinned afterwards.
void trim_memory() {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = g_last_trim_ms.load();
    if (now - last < 100 || !g_last_trim_ms.compare_exchange_strong(last, now)) return;
    ::malloc_trim(0);
}

const char* kCreate = "ustd::net::asio::tcp::TcpPool::create";
const char* kListen = "ustd::net::asio::tcp::TcpPool::listen";
const char* kConnect = "ustd::net::asio::tcp::TcpPool::async_connect";
const char* kSend = "ustd::net::asio::tcp::TcpPool::send";
const char* kClose = "ustd::net::asio::tcp::TcpPool::close";
const char* kAccept = "ustd::net::asio::tcp::TcpPool::on_accept";
const char* kOnConnect = "ustd::net::asio::tcp::TcpPool::on_connect";
const char* kAddress = "ustd::net::asio::tcp::TcpPool::get_address";
const char* kEvent = "ustd::net::asio::tcp::TcpPool::on_event";

detail::IoCompletionPort* port() { return detail::tcp_port(); }

void to_host(const sockaddr_in& a, uint32_t& ip, uint16_t& port) {
    ip = ntohl(a.sin_addr.s_addr);
    port = ntohs(a.sin_port);
}

void setup_socket(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Appends bytes to the queue, filling the last chunk before starting a new one. A new chunk
// is made just large enough when a reference follows (a frame's head before its body): no
// chunk can grow behind that reference.
void append(TcpLinker& link, const char* data, size_t count, bool reference_follows) {
    while (count > 0) {
        if (link.queue.empty() || link.queue.back().is_ref() || link.queue.back().own.size() >= kChunk) {
            link.queue.emplace_back();
            link.queue.back().own.reserve(reference_follows ? std::min(count, kChunk) : kChunk);
        }
        auto& last = link.queue.back().own;
        size_t take = std::min(count, kChunk - last.size());
        last.insert(last.end(), data, data + take);
        link.queued += take;
        data += take;
        count -= take;
    }
}

// The send failed because the peer reset or left the link (or the network dropped it): an
// event of the link, not a fault of this server.
bool peer_gone(int error) {
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ETIMEDOUT ||
           error == EHOSTUNREACH || error == ENETUNREACH || error == ENETDOWN;
}

}  // namespace

TcpPool& TcpPool::instance() { return g_pool.get(); }

void keep_accepted_links_armed(uint32_t listening_id) {
    std::lock_guard<std::mutex> guard(g_stay_armed_lock);
    g_stay_armed.insert(listening_id);
}

namespace {
bool accepted_links_stay_armed(uint32_t listening_id) {
    std::lock_guard<std::mutex> guard(g_stay_armed_lock);
    return g_stay_armed.count(listening_id) != 0;
}
}  // namespace

void TcpPool::release() { g_pool.release(); }

TcpPool::TcpPool() {
    spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    resume_thread_ = std::thread([this] {
        ustd::name_current_thread("tcp-resume");
        resume_loop();
    });
}

TcpPool::~TcpPool() {
    {
        std::lock_guard<std::mutex> guard(spare_lock_);
        stopping_ = true;
    }
    resume_wake_.notify_all();
    resume_thread_.join();
    for (auto& bucket : buckets_) {
        std::lock_guard<std::mutex> guard(bucket.lock);
        bucket.links.clear();
    }
    if (spare_fd_ >= 0) ::close(spare_fd_);
}

std::shared_ptr<TcpLinker> TcpPool::find(uint32_t id) {
    return detail::find_in(buckets_, &Bucket::links, id);
}

void TcpPool::insert(const std::shared_ptr<TcpLinker>& link) {
    Bucket& bucket = buckets_[link->id % kBuckets];
    std::lock_guard<std::mutex> guard(bucket.lock);
    if (bucket.links.emplace(link->id, link).second) detail::DescriptorBudget::count(1);
}

bool TcpPool::contains(uint32_t id) { return find(id) != nullptr; }

uint32_t TcpPool::fresh_id() {
    for (;;) {
        const uint32_t id = detail::next_link_id();
        if (!contains(id) && !recently_closed_.knows(id)) return id;
    }
}

void TcpPool::set_send_queue_limit(size_t bytes) { g_send_queue_limit.store(bytes); }

size_t TcpPool::send_queue_limit() { return g_send_queue_limit.load(); }

size_t TcpPool::queued_bytes(uint32_t id) {
    auto link = find(id);
    if (!link) return 0;
    std::lock_guard<std::mutex> guard(link->lock);
    return link->queued;
}

bool TcpPool::pause_receive(uint32_t id, bool paused) {
    auto link = find(id);
    if (!link) return false;
    std::lock_guard<std::mutex> guard(link->lock);
    if (link->receive_paused.exchange(paused) == paused) return true;
    if (!paused) {
        link->resumed.store(true);
        // The handler that runs now takes the resume on its next round.
        if (link->in_handler) link->pending |= EPOLLIN;
        link->armed = 0;  // a link that stays armed: the resume must fire however it was armed
    }
    // A paused link is armed for its peer's close and for writes: the handler re-arms it with
    // the new interest when it runs now, otherwise it is re-armed here.
    arm_locked(*link);
    return true;
}

bool TcpPool::receive_paused(uint32_t id) {
    // Asked between the packets that a link's own handler hands on: no look-up for that link.
    if (t_handling != nullptr && t_handling->id == id) return t_handling->receive_paused.load();
    auto link = find(id);
    return link && link->receive_paused.load();
}

bool TcpPool::has_unread_bytes(uint32_t id) {
    auto link = find(id);
    if (!link) return false;
    std::lock_guard<std::mutex> guard(link->lock);
    if (link->state != TcpLinker::State::kConnected || link->closed.load()) return false;
    int unread = 0;
    return ::ioctl(link->fd, FIONREAD, &unread) == 0 && unread > 0;
}

bool TcpPool::set_silent_limit(uint32_t listening_id, uint32_t ms) {
    auto link = find(listening_id);
    if (!link) return false;
    link->silent_limit_ms.store(ms);
    return true;
}

bool TcpPool::set_login_deadline(uint32_t listening_id, uint32_t ms) {
    auto link = find(listening_id);
    if (!link) return false;
    link->login_deadline_ms.store(ms);
    return true;
}

bool TcpPool::mark_logged_in(uint32_t id) {
    auto link = find(id);
    if (!link) return false;
    link->logged_in.store(true);
    // Entered already (the flag is read there otherwise), unless it has left or given way.
    std::lock_guard<std::mutex> guard(shares_lock_);
    if (link->exempt_logged_in.load()) {
        shares_.remove(id);
    } else {
        shares_.prove(id);
    }
    return true;
}

bool TcpPool::exempt_logged_in_links(uint32_t listening_id) {
    auto link = find(listening_id);
    if (!link) return false;
    link->exempt_logged_in.store(true);
    return true;
}

void TcpPool::set_descriptor_reserve(uint32_t count) { detail::DescriptorBudget::set_reserve(count); }

void TcpPool::set_reserve_allowance(uint32_t links) { g_reserve_allowance.store(std::max<uint32_t>(links, 1)); }

void TcpPool::log_missing(const char* function) {
    // A link is gone when its peer closed it while a service still meant to use it: a race a
    // peer can repeat at will and nothing for the operator to mend, so the calls are counted and
    // summarised once a period.
    const int64_t now = steady_ms(std::chrono::steady_clock::now());
    uint64_t missing = 0;
    {
        std::lock_guard<std::mutex> guard(g_missing_lock);
        static ustd::log::Repeats calls{kShortLogRule};
        missing = calls.note(now);
    }
    if (missing == 0) return;
    ASIO_LOG(kLogInfo, function,
             "%s, cannot find the linker: %llu calls since the last report named a link that had closed already "
             "(its peer left while a service still used it; nothing to do)",
             function, static_cast<unsigned long long>(missing));
}

size_t TcpPool::size() { return detail::count_in(buckets_, &Bucket::links); }

std::vector<std::pair<uint32_t, uint16_t>> TcpPool::listening_addresses() {
    std::vector<std::shared_ptr<TcpLinker>> links;
    for (auto& bucket : buckets_) {
        std::lock_guard<std::mutex> guard(bucket.lock);
        for (const auto& [id, link] : bucket.links) links.push_back(link);
    }
    std::vector<std::pair<uint32_t, uint16_t>> out;
    for (const auto& link : links) {
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->state != TcpLinker::State::kListening) continue;
        uint32_t ip = 0;
        uint16_t port_number = 0;
        to_host(link->local, ip, port_number);
        out.emplace_back(ip, port_number);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

uint32_t TcpPool::create(uint32_t ip, uint16_t port, const TcpCallbacks& callbacks) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        ASIO_LOG(kLogError, kCreate, "%s, socket return INVALID_SOCKET (errno %d)", kCreate, errno);
        return 0;
    }
    if (!detail::below_descriptor_floor(fd, kCreate)) return 0;
    setup_socket(fd);
    // Lets a restarted server bind its port while old links linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(ip);
    if (!detail::bind_socket(fd, local, kCreate)) return 0;
    auto link = std::make_shared<TcpLinker>(fresh_id(), fd, callbacks);
    link->local = local;
    insert(link);
    return link->id;
}

bool TcpPool::listen(uint32_t id) {
    auto link = find(id);
    if (!link) {
        log_missing(kListen);
        return false;
    }
    const char* failure = nullptr;
    {
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->state != TcpLinker::State::kCreated || ::listen(link->fd, INT_MAX) != 0) {
            failure = "%s, tcp::listen failed";
        } else {
            link->state = TcpLinker::State::kListening;
            link->attached = port() && port()->attach_to_iocp(link->fd, id, EPOLLIN);
            if (!link->attached) failure = "%s, attach_to_iocp failed";
        }
    }
    if (failure) {
        ASIO_LOG(kLogError, kListen, failure, kListen);
        close_link(link, false);
        return false;
    }
    return true;
}

bool TcpPool::async_connect(uint32_t id, uint32_t ip, uint16_t port_number) {
    auto link = find(id);
    if (!link) return false;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port_number);
    remote.sin_addr.s_addr = htonl(ip);
    bool ok = false;
    int error = 0;
    {
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->state == TcpLinker::State::kCreated) {
            link->remote = remote;
            int rc = ::connect(link->fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
            error = rc == 0 ? 0 : errno;
            if (rc == 0 || error == EINPROGRESS) {
                link->state = TcpLinker::State::kConnecting;
                // Writable means the connect finished, either way.
                link->attached = port() && port()->attach_to_iocp(link->fd, id, EPOLLOUT);
                ok = link->attached;
                if (!ok) error = -1;
            }
        } else {
            error = EISCONN;
        }
    }
    if (!ok) {
        if (error == -1) {
            ASIO_LOG(kLogError, kConnect, "%s, attach_to_iocp failed", kConnect);
        } else {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &remote.sin_addr, text, sizeof text);
            ASIO_LOG(link->callbacks.connect_failure_level, kConnect,
                     "%s, tcp::connect(%s:%d) failed, error=%d", kConnect, text,
                     static_cast<int>(port_number), error);
            if (link->callbacks.connect_failed) link->callbacks.connect_failed(id, error);
        }
        close_link(link, false);
    }
    return ok;
}

bool TcpPool::send(uint32_t id, const char* data, uint32_t count) { return send(id, data, count, nullptr, 0); }

bool TcpPool::send(uint32_t id, const char* head, uint32_t head_count, const char* body, uint32_t body_count) {
    return send_parts(id, head, head_count, body, body_count, nullptr);
}

bool TcpPool::send_shared(uint32_t id, const std::shared_ptr<const std::string>& bytes) {
    if (!bytes || bytes->size() > UINT32_MAX) return false;
    const BodyHandOver hand_over = [&bytes] { return std::shared_ptr<const void>(bytes); };
    return send_parts(id, nullptr, 0, bytes->data(), static_cast<uint32_t>(bytes->size()), &hand_over);
}

bool TcpPool::send_referenced(uint32_t id, const char* head, uint32_t head_count, std::shared_ptr<const void> keep,
                              const char* body, uint32_t body_count) {
    const BodyHandOver hand_over = [&keep] { return keep; };
    return send_parts(id, head, head_count, body, body_count, keep ? &hand_over : nullptr);
}

bool TcpPool::send_handing_over(uint32_t id, const char* head, uint32_t head_count, const char* body,
                                uint32_t body_count, const BodyHandOver& hand_over) {
    return send_parts(id, head, head_count, body, body_count, hand_over ? &hand_over : nullptr);
}

bool TcpPool::send_parts(uint32_t id, const char* head, uint32_t head_count, const char* body, uint32_t body_count,
                         const BodyHandOver* hand_over) {
    auto link = find(id);
    if (!link) {
        log_missing(kSend);
        return false;
    }
    QueueResult result = QueueResult::kFailed;
    int error = 0;
    try {
        result = queue_send(link, head, head_count, body, body_count, hand_over, error);
    } catch (const std::bad_alloc&) {
        ASIO_LOG(kLogError, kSend, "%s, [ID=0x%08x] out of memory queueing %u bytes, link closed", kSend, id,
                 head_count + body_count);
        close_link(link, false);
        return false;
    }
    switch (result) {
        case QueueResult::kQueued: return true;
        case QueueResult::kOverLimit:
            ASIO_LOG(kLogError, kSend, "%s, [ID=0x%08x] peer does not read: send queue over %zu bytes, link closed",
                     kSend, id, send_queue_limit());
            break;
        case QueueResult::kClosed:
            // Closed by another thread (its peer left, a check) after the look-up: the same race
            // as a link not found.
            log_missing(kSend);
            return false;
        case QueueResult::kPeerGone:
            // The peer reset or left the link before this send: it ends here, as it would at the
            // next receive; a peer that comes back links again.
            log_missing(kSend);
            break;
        case QueueResult::kNotConnected:
            ASIO_LOG(kLogWarning, kSend, "%s, [ID=0x%08x] send on a link that is not connected yet, link closed",
                     kSend, id);
            break;
        default:
            ASIO_LOG(kLogError, kSend, "%s, [ID=0x%08x] send failed (errno %d: %s), link closed", kSend, id, error,
                     std::strerror(error));
            break;
    }
    close_link(link, false);
    return false;
}

TcpPool::QueueResult TcpPool::queue_send(const std::shared_ptr<TcpLinker>& link, const char* head,
                                         uint32_t head_count, const char* body, uint32_t body_count,
                                         const BodyHandOver* hand_over, int& error) {
    std::lock_guard<std::mutex> guard(link->lock);
    if (link->state == TcpLinker::State::kClosed) return QueueResult::kClosed;
    if (link->state != TcpLinker::State::kConnected) return QueueResult::kNotConnected;
    const size_t limit = send_queue_limit();
    iovec iov[2];
    int parts = 0;
    if (head_count) iov[parts++] = {const_cast<char*>(head), head_count};
    if (body_count) iov[parts++] = {const_cast<char*>(body), body_count};
    size_t left = size_t{head_count} + body_count;
    if (link->queue.empty()) {
        // Idle link: hand the bytes to the system at once and queue only what it did not take.
        while (left > 0) {
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = parts;
            ssize_t n = ::sendmsg(link->fd, &msg, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                error = errno;
                return peer_gone(error) ? QueueResult::kPeerGone : QueueResult::kFailed;
            }
            left -= static_cast<size_t>(n);
            // Drop what was sent from the front of the iovec list.
            size_t skip = static_cast<size_t>(n);
            int first = 0;
            while (first < parts && skip >= iov[first].iov_len) skip -= iov[first++].iov_len;
            for (int i = first; i < parts; ++i) iov[i - first] = iov[i];
            parts -= first;
            if (parts > 0) {
                iov[0].iov_base = static_cast<char*>(iov[0].iov_base) + skip;
                iov[0].iov_len -= skip;
            }
        }
    }
    if (left > 0) {
        if (link->queued + left > limit) return QueueResult::kOverLimit;
        // Only the last part can be (the rest of) the body.
        const char* last = static_cast<const char*>(iov[parts - 1].iov_base);
        const size_t last_count = iov[parts - 1].iov_len;
        std::shared_ptr<const void> owner;
        if (hand_over != nullptr && last_count >= kReferenceMin && last >= body && last < body + body_count) {
            owner = (*hand_over)();
        }
        for (int i = 0; i < parts; ++i) {
            const char* bytes = static_cast<const char*>(iov[i].iov_base);
            const size_t count = iov[i].iov_len;
            if (owner && i == parts - 1) {
                SendChunk chunk;
                chunk.keep = std::move(owner);
                chunk.ref = bytes;
                chunk.ref_size = count;
                link->queue.push_back(std::move(chunk));
                link->queued += count;
            } else {
                append(*link, bytes, count, owner != nullptr);
            }
        }
    }
    if (!link->queue.empty() && !link->want_write) {
        link->want_write = true;
        arm_locked(*link);
    }
    return QueueResult::kQueued;
}

bool TcpPool::flush_locked(TcpLinker& link) {
    while (!link.queue.empty()) {
        iovec iov[kIovPerWrite];
        int parts = 0;
        for (auto it = link.queue.begin(); it != link.queue.end() && parts < kIovPerWrite; ++it, ++parts) {
            size_t skip = parts == 0 ? link.head_offset : 0;
            iov[parts] = {const_cast<char*>(it->data()) + skip, it->size() - skip};
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = parts;
        ssize_t n = ::sendmsg(link.fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            return false;
        }
        size_t done = static_cast<size_t>(n);
        link.queued -= done;
        while (done > 0) {
            size_t left = link.queue.front().size() - link.head_offset;
            if (done >= left) {
                done -= left;
                link.queue.pop_front();
                link.head_offset = 0;
            } else {
                link.head_offset += done;
                done = 0;
            }
        }
    }
    link.want_write = false;
    return true;
}

void TcpPool::arm_locked(TcpLinker& link) {
    if (!link.attached || link.in_handler || !port()) return;
    uint32_t events = 0;
    switch (link.state) {
        case TcpLinker::State::kListening:
            if (link.paused) return;  // resume_loop re-arms it
            events = EPOLLIN;
            break;
        case TcpLinker::State::kConnecting: events = EPOLLOUT; break;
        case TcpLinker::State::kConnected:
            // Paused: only the peer's close is wanted (it ends the link, so it fires once). A
            // resume is made to fire at once through the (almost always ready) write side.
            events = (link.receive_paused.load() ? uint32_t{EPOLLRDHUP} : kReceiveInterest) |
                     (link.want_write || link.resumed.load() ? uint32_t{EPOLLOUT} : 0u);
            break;
        default: return;
    }
    if (link.stays_armed) {
        // Left armed: the system is asked only when the interest changes, or for another round.
        if (events == link.armed) return;
        link.armed = port()->rearm(link.fd, link.id, events, detail::IoCompletionPort::Arming::kEdge) ? events : 0;
        return;
    }
    port()->rearm(link.fd, link.id, events);
}

void TcpPool::close(uint32_t id) {
    ASIO_LOG(kLogTrace, kClose, "%s", kClose);
    auto link = find(id);
    // Closed already (often by its peer first): what the caller wants holds.
    if (!link) return;
    close_link(link, true);
}

bool TcpPool::close_link(const std::shared_ptr<TcpLinker>& link, bool graceful) {
    {
        Bucket& bucket = buckets_[link->id % kBuckets];
        std::lock_guard<std::mutex> guard(bucket.lock);
        auto it = bucket.links.find(link->id);
        if (it == bucket.links.end() || it->second != link) return false;  // already closed
        bucket.links.erase(it);
        detail::DescriptorBudget::count(-1);
    }
    bool large = false;
    {
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->remote.sin_family == AF_INET) {
            uint32_t ip = 0;
            uint16_t port_number = 0;
            to_host(link->remote, ip, port_number);
            recently_closed_.remember(link->id, ip, port_number);
        }
        if (link->state == TcpLinker::State::kListening) {
            std::lock_guard<std::mutex> armed_guard(g_stay_armed_lock);
            g_stay_armed.erase(link->id);
        }
        link->state = TcpLinker::State::kClosed;
        link->closed.store(true);
        large = link->queued >= kTrimAfter;
        link->queue.clear();
        link->queued = 0;
        link->head_offset = 0;
        link->want_write = false;
        if (link->attached && port()) port()->detach(link->fd, link->id);
        link->attached = false;
    }
    leave_address(*link);
    if (large) trim_memory();
    // The descriptor itself is closed with the last reference (see TcpLinker).
    ::shutdown(link->fd, graceful ? SHUT_WR : SHUT_RDWR);
    if (link->callbacks.closed) link->callbacks.closed(link->id);
    return true;
}

bool TcpPool::get_peer_for_log(uint32_t id, uint32_t& ip, uint16_t& port_number) {
    if (auto link = find(id)) {
        std::lock_guard<std::mutex> guard(link->lock);
        to_host(link->remote, ip, port_number);
        return true;
    }
    return recently_closed_.find(id, ip, port_number);
}

bool TcpPool::get_local_address(uint32_t id, uint32_t& ip, uint16_t& port_number) {
    auto link = find(id);
    if (!link) {
        log_missing(kAddress);
        return false;
    }
    std::lock_guard<std::mutex> guard(link->lock);
    to_host(link->local, ip, port_number);
    return true;
}

bool TcpPool::get_remote_address(uint32_t id, uint32_t& ip, uint16_t& port_number) {
    auto link = find(id);
    if (!link) {
        log_missing(kAddress);
        return false;
    }
    std::lock_guard<std::mutex> guard(link->lock);
    to_host(link->remote, ip, port_number);
    return true;
}

void TcpPool::on_event(uint32_t id, uint32_t events) {
    auto link = find(id);
    if (!link) return;  // closed meanwhile
    TcpLinker::State state;
    {
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->state == TcpLinker::State::kClosed) return;
        if (link->in_handler) {
            // Another worker runs this link: it picks these events up before it re-arms.
            link->pending |= events;
            return;
        }
        link->in_handler = true;
        state = link->state;
    }
    // Marks the link as this worker's own while its callbacks run (restored on the way out).
    struct Handling {
        const TcpLinker* outer = t_handling;
        explicit Handling(const TcpLinker* link) { t_handling = link; }
        ~Handling() { t_handling = outer; }
    } handling(link.get());
    for (;;) {
        try {
            handle_state(link, static_cast<int>(state), events);
        } catch (const std::exception& e) {
            // Out of memory (or a throwing callback): this link ends, the process goes on.
            ASIO_LOG(kLogError, kEvent, "%s, [ID=0x%08x] %s, link closed", kEvent, link->id, e.what());
            close_link(link, false);
        }
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->state == TcpLinker::State::kClosed) {
            link->in_handler = false;
            return;
        }
        if (link->pending) {
            events = link->pending;
            link->pending = 0;
            state = link->state;
            continue;
        }
        link->in_handler = false;
        arm_locked(*link);
        return;
    }
}

void TcpPool::handle_state(const std::shared_ptr<TcpLinker>& link, int state_value, uint32_t events) {
    switch (static_cast<TcpLinker::State>(state_value)) {
        case TcpLinker::State::kListening:
            handle_listener(link);
            break;
        case TcpLinker::State::kConnecting:
            handle_connecting(link, events);
            break;
        case TcpLinker::State::kConnected: {
            bool keep = true;
            bool paused = link->receive_paused.load();
            if (events & EPOLLOUT) {
                std::lock_guard<std::mutex> guard(link->lock);
                keep = link->state != TcpLinker::State::kConnected || flush_locked(*link);
            }
            // A peer that closed or reset a paused link has gone: what it sent is not read.
            if (paused && (events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP))) keep = false;
            if (keep && !paused && link->resumed.exchange(false) && link->callbacks.received) {
                link->callbacks.received(link->id, nullptr, 0);
                if (link->closed.load()) break;
                paused = link->receive_paused.load();
            }
            if (keep && !paused && (events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP))) {
                keep = handle_readable(link, events);
            }
            if (!keep) close_link(link, false);
            break;
        }
        default:
            break;
    }
}

bool TcpPool::handle_readable(const std::shared_ptr<TcpLinker>& link, uint32_t events) {
    thread_local std::vector<char> buffer(kReceive);
    // The peer's close came by the time of this wake-up (often in the segment of its last bytes):
    // the stream is read to its end now. A link that stays armed gets no later edge for it, and
    // would stay open, counted in its address's share, until a deadline closed it.
    const bool ending = (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    for (int i = 0; i < kReadsPerEvent; ++i) {
        ssize_t n = ::recv(link->fd, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            link->heard.store(true);
            if (link->callbacks.received) link->callbacks.received(link->id, buffer.data(), static_cast<uint32_t>(n));
            if (link->closed.load() || link->receive_paused.load()) return true;
            // A short read took all there was: a request-and-answer link would only meet an
            // empty socket now, and whatever comes meanwhile raises a new event (the peer's close
            // too). A full buffer means a steady stream: read on, which saves a round through the
            // port; so does a close that came with the bytes: the next receive meets its end.
            if (static_cast<size_t>(n) < buffer.size() && !ending) return true;
            continue;
        }
        if (n == 0) return false;  // the peer closed its side
        if (errno == EINTR) {
            --i;
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    // Bytes may be left for the next round: a link that stays armed gets no new edge for them, so
    // it is armed anew when this round ends (the port then reports it readable at once).
    std::lock_guard<std::mutex> guard(link->lock);
    link->armed = 0;
    return true;
}

void TcpPool::handle_connecting(const std::shared_ptr<TcpLinker>& link, uint32_t events) {
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(link->fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error == 0 && (events & EPOLLERR)) error = ECONNREFUSED;
    if (error != 0) {
        ASIO_LOG(link->callbacks.connect_failure_level, kOnConnect, "%s, error=%u", kOnConnect,
                 static_cast<unsigned>(error));
        if (link->callbacks.connect_failed) link->callbacks.connect_failed(link->id, error);
        close_link(link, false);
        return;
    }
    if (!(events & EPOLLOUT)) return;  // not finished yet: re-armed for writable
    {
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->state != TcpLinker::State::kConnecting) return;
        link->state = TcpLinker::State::kConnected;
        socklen_t alen = sizeof link->local;
        ::getsockname(link->fd, reinterpret_cast<sockaddr*>(&link->local), &alen);
    }
    if (link->callbacks.connected) link->callbacks.connected(link->id);
}

void TcpPool::handle_listener(const std::shared_ptr<TcpLinker>& listener) {
    {
        std::lock_guard<std::mutex> guard(spare_lock_);
        reacquire_spare_locked();
    }
    const bool stay_armed = accepted_links_stay_armed(listener->id);
    for (int i = 0; i < kAcceptsPerEvent && !listener->closed.load(); ++i) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listener->fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                on_descriptors_short(listener, error);
                return;
            }
            ASIO_LOG(kLogError, kAccept, "%s, accept failed, error=%u", kAccept, static_cast<unsigned>(error));
            return;
        }
        {
            std::lock_guard<std::mutex> guard(spare_lock_);
            backoff_ = std::chrono::milliseconds(0);
        }
        if (!detail::below_descriptor_floor(fd, kAccept)) continue;
        const uint32_t peer_ip = ntohl(peer.sin_addr.s_addr);
        const Room room = make_room(peer_ip, fd);
        if (room == Room::kRefused) {
            ::close(fd);
            continue;
        }
        setup_socket(fd);
        std::shared_ptr<TcpLinker> link;
        try {
            link = std::make_shared<TcpLinker>(fresh_id(), fd, listener->callbacks);
        } catch (const std::bad_alloc&) {
            ::close(fd);
            ASIO_LOG(kLogError, kAccept, "%s, out of memory, connection dropped", kAccept);
            return;
        }
        {
            std::lock_guard<std::mutex> guard(link->lock);
            socklen_t alen = sizeof link->local;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&link->local), &alen);
            link->remote = peer;
            link->state = TcpLinker::State::kConnected;
            link->accepted = true;
        }
        link->awaiting_login.store(listener->login_deadline_ms.load() != 0);
        link->exempt_logged_in.store(listener->exempt_logged_in.load());
        insert(link);
        enter_address(link, peer_ip, room == Room::kExempt);
        if (link->callbacks.accepted) link->callbacks.accepted(listener->id, link->id);
        bool failed = false;
        {
            std::lock_guard<std::mutex> guard(link->lock);
            if (link->state == TcpLinker::State::kConnected) {
                uint32_t interest = kReceiveInterest | (link->want_write ? uint32_t{EPOLLOUT} : 0u);
                link->stays_armed = stay_armed;
                link->attached =
                    port() && port()->attach_to_iocp(fd, link->id, interest,
                                                     stay_armed ? detail::IoCompletionPort::Arming::kEdge
                                                                : detail::IoCompletionPort::Arming::kOneShot);
                link->armed = link->attached && stay_armed ? interest : 0;
                failed = !link->attached;
            }
        }
        if (failed) {
            ASIO_LOG(kLogError, kAccept, "%s, attach_to_iocp failed", kAccept);
            close_link(link, false);
            continue;
        }
        const uint32_t silent = listener->silent_limit_ms.load();
        const uint32_t login = listener->login_deadline_ms.load();
        if (silent != 0 || login != 0) {
            const auto now = std::chrono::steady_clock::now();
            bool sooner = false;
            {
                std::lock_guard<std::mutex> guard(spare_lock_);
                const auto first = silent_.empty() ? std::chrono::steady_clock::time_point::max() : silent_.begin()->first;
                if (silent != 0) silent_.emplace(now + std::chrono::milliseconds(silent), Deadline{link->id, false});
                if (login != 0) silent_.emplace(now + std::chrono::milliseconds(login), Deadline{link->id, true});
                sooner = silent_.begin()->first < first;
            }
            // The resume thread sleeps until the first deadline: only one that comes sooner wakes it
            // (a link's deadlines mostly fall after those of the links accepted before it).
            if (sooner) resume_wake_.notify_all();
        }
    }
}

void TcpPool::reacquire_spare_locked() {
    if (spare_fd_ < 0) spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void TcpPool::on_descriptors_short(const std::shared_ptr<TcpLinker>& listener, int error) {
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> guard(spare_lock_);
    // Take one pending connection with the spare descriptor and drop it, so its peer learns at
    // once instead of waiting in the backlog; the spare comes back now or on a later event.
    reacquire_spare_locked();
    if (spare_fd_ >= 0) {
        ::close(spare_fd_);
        spare_fd_ = -1;
        int dropped = ::accept(listener->fd, nullptr, nullptr);
        if (dropped >= 0) {
            ::close(dropped);
            ++dropped_;
        }
        reacquire_spare_locked();
    }
    // Pause the listener instead of spinning on a backlog it cannot take; longer each time.
    backoff_ = backoff_.count() == 0 ? kFirstBackoff : std::min(backoff_ * 2, std::chrono::milliseconds(kLastBackoff));
    {
        std::lock_guard<std::mutex> link_guard(listener->lock);
        listener->paused = true;
    }
    paused_.emplace(now + backoff_, listener->id);
    const bool log = short_pauses_.note(steady_ms(now)) != 0;
    const uint64_t dropped = dropped_;
    const long long pause_ms = static_cast<long long>(backoff_.count());
    if (log) dropped_ = 0;
    guard.unlock();
    resume_wake_.notify_all();
    if (log) {
        ASIO_LOG(kLogError, kAccept,
                 "%s, [ID=0x%08x] out of descriptors (error=%d): accepting paused for %lld ms, %llu connections "
                 "dropped since the last report",
                 kAccept, listener->id, error, pause_ms, static_cast<unsigned long long>(dropped));
    }
}

void TcpPool::resume_loop() {
    std::unique_lock<std::mutex> guard(spare_lock_);
    // Deadlines are looked at once per kDeadlineSweep at most: links that come and go each leave
    // two deadlines behind, and one wake-up per deadline made every such link wake this thread
    // twice, seconds later, to find it gone.
    auto next_sweep = std::chrono::steady_clock::time_point{};
    std::vector<Deadline> due;
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        if (!silent_.empty() && silent_.begin()->first <= now && now >= next_sweep) {
            for (auto it = silent_.begin(); it != silent_.end() && it->first <= now; it = silent_.erase(it)) {
                due.push_back(it->second);
            }
            guard.unlock();
            for (const Deadline& deadline : due) close_if_due(deadline.id, deadline.login);
            due.clear();
            guard.lock();
            next_sweep = now + kDeadlineSweep;
            continue;
        }
        // The first deadline's time, not before the next sweep.
        const auto sweep_at = silent_.empty() ? std::chrono::steady_clock::time_point::max()
                                              : std::max(silent_.begin()->first, next_sweep);
        if (paused_.empty()) {
            if (silent_.empty()) {
                resume_wake_.wait(guard);
            } else {
                resume_wake_.wait_until(guard, sweep_at);
            }
            continue;
        }
        auto first = paused_.begin();
        if (now < first->first) {
            resume_wake_.wait_until(guard, std::min(first->first, sweep_at));
            continue;
        }
        const uint32_t id = first->second;
        paused_.erase(first);
        reacquire_spare_locked();
        guard.unlock();
        if (auto link = find(id)) {
            std::lock_guard<std::mutex> link_guard(link->lock);
            link->paused = false;
            arm_locked(*link);
        }
        guard.lock();
    }
}

void TcpPool::close_if_due(uint32_t id, bool login) {
    auto link = find(id);
    if (!link || (login ? link->logged_in.load() : link->heard.load())) return;
    {
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->state != TcpLinker::State::kConnected) return;
    }
    close_link(link, false);
    // One line per period at most, with the count: a flood of idle links must not flood the log.
    uint64_t closed = 0;
    {
        std::lock_guard<std::mutex> guard(spare_lock_);
        closed = (login ? late_closed_ : silent_closed_).note(steady_ms(std::chrono::steady_clock::now()));
    }
    if (closed == 0) return;
    // The line is the last link's peer's: within its log budget and its share of the day's cap.
    char peer[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &link->remote.sin_addr, peer, sizeof peer);
    ASIO_LOG_PEER(
        peer, kLogWarning, kClose, "%s, %llu links closed that %s in time (the last [ID=0x%08x] from %s)",
        kClose, static_cast<unsigned long long>(closed), login ? "did not log in" : "sent nothing", id, peer);
}

TcpPool::Room TcpPool::make_room(uint32_t ip, int fd) {
    const detail::DescriptorBudget::Check budget =
        detail::DescriptorBudget::check(fd, detail::DescriptorBudget::Kind::kLink, kAccept);
    if (!budget.short_of_room) return Room::kTaken;
    const bool local = ip == kLocalOperator;
    bool privileged_newcomer = local;
    ustd::Claimant newcomer{ip, false};
    std::optional<Shares::Verdict> victim;
    uint32_t victim_ip = 0;
    size_t mine = 0;  // links of the newcomer's claimant before it
    // The local operator never closes another's link.
    constexpr int kAttempts = 64;
    for (int attempt = 0; !local && !victim && attempt < kAttempts; ++attempt) {
        std::optional<Shares::Verdict> named;
        bool spared = false;
        {
            std::lock_guard<std::mutex> guard(shares_lock_);
            const int64_t now = ustd::Clock::steady_ms();
            if (attempt == 0) {
                const ustd::Claimants& claimants = follow_claimants_locked(now);
                const size_t allowance = g_reserve_allowance.load();
                if (shares_.rules().allowance != allowance) {
                    shares_.set_rules(reserve_rules(allowance));
                }
                privileged_newcomer = claimants.privileged(ip);
                newcomer = claimants.of(ip);
                mine = shares_.held(newcomer.key);
            }
            named = shares_.giving_way({newcomer.key, newcomer.registered}, now);
            if (!named) break;
            // Out of the claims at once, so that two newcomers never count one link's room.
            shares_.remove(named->key);
            // A privileged peer's link stays open, out of the claims from now on (it became one
            // after it was entered); a privileged peer counts alone, under its own address.
            spared = named->address < ustd::Claimant::kOwnSubnets &&
                     claimants_.claimants().privileged(static_cast<uint32_t>(named->address));
        }
        if (spared) continue;
        // Closed meanwhile, by its peer or for another newcomer: that room is not this one's.
        auto link = find(named->key);
        uint32_t peer = 0;
        uint16_t port = 0;
        if (link && get_remote_address(named->key, peer, port) && close_link(link, false)) {
            victim = named;
            victim_ip = peer;
        }
    }
    // The local operator and the privileged peers are taken within the reserve.
    const bool refused = !victim && !privileged_newcomer;
    if (victim || refused) {
        log_reserve(ip, newcomer, mine, victim ? &*victim : nullptr, victim_ip, refused, budget.in_use,
                    budget.limit, budget.reserve);
    }
    if (refused) return Room::kRefused;
    return privileged_newcomer ? Room::kExempt : Room::kTaken;
}

void TcpPool::log_reserve(uint32_t ip, const ustd::Claimant& newcomer, size_t mine,
                          const Shares::Verdict* verdict, uint32_t victim_ip, bool refused,
                          int64_t in_use_now, uint64_t soft_limit, uint32_t reserve) {
    uint64_t closed = 0;
    uint64_t refusals = 0;
    {
        std::lock_guard<std::mutex> guard(spare_lock_);
        if (refused) ++reserve_refused_;
        const uint64_t turns = reserve_turns_.note(steady_ms(std::chrono::steady_clock::now()));
        if (turns == 0) return;
        refusals = reserve_refused_;
        closed = turns - refusals;
        reserve_refused_ = 0;
    }
    const auto dotted = [](uint32_t a, char* out, size_t size) {
        std::snprintf(out, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
        return out;
    };
    const long long in_use = static_cast<long long>(in_use_now);
    const unsigned long long limit = soft_limit;
    const unsigned long long closed_count = closed;
    const unsigned long long refused_count = refusals;
    // A claimant of the own subnets' unregistered addresses is one PC for all of them.
    constexpr const char* kShared =
        ", counted as one PC with the own subnets' addresses no PC is registered under";
    const char* pc = newcomer.registered ? " (a registered PC's)" : newcomer.shared() ? kShared : "";
    char from[48] = {};
    dotted(ip, from, sizeof from);
    if (verdict != nullptr) {
        const char* why = ustd::why_text(verdict->why);
        char text[48] = {};
        dotted(victim_ip, text, sizeof text);
        const char* victim_pc = verdict->address == ustd::Claimant::kOwnSubnets ? kShared : "";
        ASIO_LOG(
            kLogWarning, kAccept,
            "%s, descriptors near the limit (%lld of %llu, %u kept in reserve): a link%s of %s%s (%s, "
            "which held %zu) closed ([ID=0x%08x]) for a link from %s%s, which held %zu, by the rule of who "
            "gives way (ustd/fair_shares.h); since the last report %llu closed to make room, %llu newcomers "
            "refused",
            kAccept, in_use, limit, reserve, verdict->proven ? "" : " not logged in", text, victim_pc, why,
            verdict->held, verdict->key, from, pc, mine, closed_count, refused_count);
    } else {
        ASIO_LOG(kLogWarning, kAccept,
                 "%s, descriptors near the limit (%lld of %llu, %u kept in reserve) and by the rule of who gives way "
                 "(ustd/fair_shares.h) no link gives way to %s%s, which held %zu: a link from it refused; since the "
                 "last report %llu closed to make room, %llu newcomers refused",
                 kAccept, in_use, limit, reserve, from, pc, mine, closed_count, refused_count);
    }
}

const ustd::Claimants& TcpPool::follow_claimants_locked(int64_t now_ms) {
    claimants_.refresh(now_ms);
    shares_.follow(claimants_.claimants());
    return claimants_.claimants();
}

void TcpPool::pin_subnets(ustd::Claimants::Subnets subnets) {
    TcpPool& pool = instance();
    std::lock_guard<std::mutex> guard(pool.shares_lock_);
    pool.claimants_.pin_subnets(std::move(subnets));
    pool.shares_.follow(pool.claimants_.claimants());
}

void TcpPool::enter_address(const std::shared_ptr<TcpLinker>& link, uint32_t ip, bool exempt) {
    if (exempt || ip == kLocalOperator) return;
    const int64_t now = ustd::Clock::steady_ms();
    std::lock_guard<std::mutex> guard(shares_lock_);
    const bool logged_in = link->logged_in.load();
    if (logged_in && link->exempt_logged_in.load()) return;
    const ustd::Claimants& claimants = follow_claimants_locked(now);
    if (claimants.privileged(ip)) return;
    // A link of a listener without a log-in has nothing to prove.
    const bool proven = logged_in || !link->awaiting_login.load();
    shares_.add_from(link->id, ip, claimants, now, proven);
    if (link->closed.load()) shares_.remove(link->id);  // closed meanwhile, perhaps before it was entered
}

void TcpPool::leave_address(const TcpLinker& link) {
    if (!link.accepted) return;
    std::lock_guard<std::mutex> guard(shares_lock_);
    shares_.remove(link.id);
}

}  // namespace ustd::net::asio::tcp
