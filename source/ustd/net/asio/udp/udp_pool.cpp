#include "ustd/net/asio/udp/udp_pool.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "descriptor_budget.h"
#include "pool_table.h"
#include "ustd/net/asio/detail/io_completion_port.h"

namespace ustd::net::asio::udp {

namespace {

// Ping-pong sockets open in each shard of the UDP port (a shard's index modulo kShardSlots): a
// worker waits for the next answer on one only while it is the only one of its shard.
constexpr size_t kShardSlots = 64;
std::atomic<uint32_t> g_shard_ping_pong[kShardSlots];
// The longest a worker waits for one answer on a ping-pong socket: its receive time-out, which
// the kernel counts in clock ticks, so a wait ends at the latest at the next tick (within 4 ms at
// 250 Hz); an answer that comes first ends it at once.
constexpr int64_t kLookUs = 1000;

// A peer's host-order address and port as one value, never 0.
uint64_t peer_key(uint32_t ip, uint16_t port) { return uint64_t{1} << 48 | uint64_t{ip} << 16 | port; }

// A host-order IPv4 address and port as the socket calls take them.
sockaddr_in ipv4_address(uint32_t ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ip);
    return address;
}

int64_t mono_us() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

// One UDP socket. Held by std::shared_ptr so that its descriptor is closed only when no
// worker can still be reading from it.
class UdpSocket {
public:
    UdpSocket(uint32_t id_, int fd_, const UdpCallbacks& callbacks_) : id(id_), fd(fd_), callbacks(callbacks_) {
        detail::DescriptorBudget::count(1);
    }
    ~UdpSocket() {
        if (fd >= 0) ::close(fd);
        if (shard_ping_pong != nullptr) shard_ping_pong->fetch_sub(1);
        detail::DescriptorBudget::count(-1);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    const uint32_t id;
    const int fd;
    const UdpCallbacks callbacks;
    sockaddr_in local{};  // set before the socket enters the table, then read only
    std::atomic<bool> closed{false};
    // Events taken since a worker began reading the socket; 0 while none reads (UdpPool::on_event).
    std::atomic<uint32_t> events{0};
    // A ping-pong socket's count in its shard; null for other sockets. Set before the socket
    // enters the table.
    std::atomic<uint32_t>* shard_ping_pong = nullptr;
    // The peer the socket is tied to (UdpPool::tie_to_peer), as peer_key gives it; 0 while untied.
    std::atomic<uint64_t> tied_peer{0};
    // The reading worker's (UdpPool::on_event): rounds left before it looks for an answer again,
    // and how many it lets pass after the next look that finds none.
    uint32_t linger_skip = 0;
    uint32_t linger_backoff = 1;
};

namespace {

// The name of the interface holding the host-order address; empty when none does.
std::string interface_holding(uint32_t ip) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string name;
    for (ifaddrs* a = list; a != nullptr && name.empty(); a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) continue;
        if (ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr) == ip) name = a->ifa_name;
    }
    ::freeifaddrs(list);
    return name;
}

detail::PoolInstance<UdpPool> g_pool;

const char* kCreate = "ustd::net::asio::udp::UdpPool::create";
const char* kClose = "ustd::net::asio::udp::UdpPool::close";
const char* kSendTo = "ustd::net::asio::udp::UdpPool::send_to";
const char* kReceive = "ustd::net::asio::udp::UdpPool::on_receive";
const char* kAddress = "ustd::net::asio::udp::UdpPool::get_local_address";
const char* kTie = "ustd::net::asio::udp::UdpPool::tie_to_peer";

detail::IoCompletionPort* port() { return detail::udp_port(); }

}  // namespace

UdpPool& UdpPool::instance() { return g_pool.get(); }

void UdpPool::release() { g_pool.release(); }

UdpPool::UdpPool() = default;

UdpPool::~UdpPool() {
    for (auto& bucket : buckets_) {
        std::lock_guard<std::mutex> guard(bucket.lock);
        bucket.sockets.clear();
    }
}

std::shared_ptr<UdpSocket> UdpPool::find(uint32_t id) {
    return detail::find_in(buckets_, &Bucket::sockets, id);
}

size_t UdpPool::size() { return detail::count_in(buckets_, &Bucket::sockets); }

std::vector<std::pair<uint32_t, uint16_t>> UdpPool::bound_addresses() {
    std::vector<std::pair<uint32_t, uint16_t>> out;
    for (auto& bucket : buckets_) {
        std::lock_guard<std::mutex> guard(bucket.lock);
        for (const auto& [id, socket] : bucket.sockets) {
            out.emplace_back(ntohl(socket->local.sin_addr.s_addr), ntohs(socket->local.sin_port));
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

uint32_t UdpPool::create(uint32_t ip, uint16_t port_number, const UdpCallbacks& callbacks, uint32_t options) {
    uint32_t id = detail::next_link_id();
    const bool ping_pong = (options & kPingPong) != 0;
    const size_t shards = ping_pong && port() ? port()->shard_count() : 0;
    if (shards > 0) {
        // A ping-pong socket goes to a shard that holds none yet where one of the next ids leads
        // there, so that its worker may wait on it alone.
        const auto held = [&] { return g_shard_ping_pong[id % shards % kShardSlots].load() != 0; };
        for (size_t tried = 1; tried < std::min(shards, kShardSlots) && held(); ++tried) {
            id = detail::next_link_id();
        }
    }
    // A ping-pong socket blocks in the look's receive only, for a tick at most; every other call
    // on it says MSG_DONTWAIT.
    int fd = ::socket(AF_INET, SOCK_DGRAM | (ping_pong ? 0 : SOCK_NONBLOCK) | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        ASIO_LOG(kLogError, kCreate, "%s, socket return INVALID_SOCKET (errno %d)", kCreate, errno);
        return 0;
    }
    if (!detail::below_descriptor_floor(fd, kCreate)) {
        errno = EMFILE;  // as a full table would say
        return 0;
    }
    if (ping_pong) {
        const timeval wait{0, static_cast<suseconds_t>(kLookUs)};
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
            ASIO_LOG(kLogError, kCreate, "%s, set receive time-out failed (errno %d)", kCreate, errno);
            ::close(fd);
            return 0;
        }
    }
    int one = 1;
    // Only for a port of its own choice: with SO_REUSEADDR the kernel may hand a socket asking
    // for any free port one that another such socket already holds.
    if (port_number != 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A port of the kernel's choice is taken as a free one, with SO_REUSEPORT set once bound: set
    // before, the kernel may hand out a port that another process's reuse-port socket holds (of the
    // same user), and the two services then share their clients. Set after, the next sockets of the
    // service still join this one on its port.
    const bool reuse_port = (options & kReusePort) != 0;
    const auto set_reuse_port = [&] {
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0) return true;
        ASIO_LOG(kLogError, kCreate, "%s, set reuse port failed", kCreate);
        ::close(fd);
        return false;
    };
    if (reuse_port && port_number != 0 && !set_reuse_port()) return 0;
    sockaddr_in local = ipv4_address(ip, port_number);
    if ((options & kBindInterface) && ip != 0) {
        const std::string device = interface_holding(ip);
        if (!device.empty()) {
            if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size())) != 0) {
                ASIO_LOG(kLogError, kCreate, "%s, bind to device %s failed", kCreate, device.c_str());
                ::close(fd);
                return 0;
            }
            local.sin_addr.s_addr = htonl(INADDR_ANY);
        }
    }
    if (!detail::bind_socket(fd, local, kCreate)) return 0;
    if (reuse_port && port_number == 0 && !set_reuse_port()) return 0;
    if ((options & kBroadcast) && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
        ASIO_LOG(kLogError, kCreate, "%s, set udp broadcast failed", kCreate);
        ::close(fd);
        return 0;
    }
    auto socket = std::make_shared<UdpSocket>(id, fd, callbacks);
    socket->local = local;
    if (shards > 0) {
        socket->shard_ping_pong = &g_shard_ping_pong[id % shards % kShardSlots];
        socket->shard_ping_pong->fetch_add(1);
    }
    {
        Bucket& bucket = buckets_[id % kBuckets];
        std::lock_guard<std::mutex> guard(bucket.lock);
        bucket.sockets[id] = socket;
    }
    if (!port() || !port()->attach_to_iocp(fd, id, EPOLLIN, detail::IoCompletionPort::Arming::kEdge)) {
        ASIO_LOG(kLogError, kCreate, "%s, iocp_attach failed", kCreate);
        Bucket& bucket = buckets_[id % kBuckets];
        std::lock_guard<std::mutex> guard(bucket.lock);
        bucket.sockets.erase(id);
        return 0;
    }
    return id;
}

namespace {

// A worker's receive area: kCount datagrams of the largest size each, taken by one recvmmsg. A
// call that brings fewer found the queue empty, so a socket that got one datagram is left
// without a second, empty receive. Allocated uninitialised: only the slots datagrams filled take
// memory.
struct ReceiveBatch {
    static constexpr int kCount = 4;
    ReceiveBatch() : data(new char[size_t{kCount} * kMaxDatagram]) {}
    // Readies every slot for the next call (the kernel overwrites the lengths).
    void reset() {
        for (int i = 0; i < kCount; ++i) {
            vectors[i] = iovec{data.get() + size_t{kMaxDatagram} * i, kMaxDatagram};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
    }
    std::unique_ptr<char[]> data;
    iovec vectors[kCount];
    sockaddr_in senders[kCount];
    mmsghdr messages[kCount];
};

// The most rounds a ping-pong socket's worker lets pass without looking after a look that found
// no answer.
constexpr uint32_t kMaxLingerBackoff = 64;
// The longest a worker waits for answers on a ping-pong socket in one round: well within the
// time after which a held worker's standby steps in for the other sockets of its shard.
constexpr int64_t kLookRoundUs = 500;

// The socket a worker is reading on this thread, while its callbacks run: a callback's send
// through it needs no look-up.
thread_local UdpSocket* t_reading = nullptr;

// Formats a network-order IPv4 address as inet_ntop does, without its printf.
void format_address(in_addr address, char (&text)[INET_ADDRSTRLEN]) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
    char* out = text;
    for (int i = 0; i < 4; ++i) {
        unsigned v = bytes[i];
        if (v >= 100) *out++ = static_cast<char>('0' + v / 100);
        if (v >= 10) *out++ = static_cast<char>('0' + v / 10 % 10);
        *out++ = static_cast<char>('0' + v % 10);
        *out++ = i < 3 ? '.' : '\0';
    }
}

// Reads the socket until its queue is empty and hands each datagram to its callback; false when
// it stopped at kBurst datagrams with more perhaps waiting.
// With wait_first, the first receive waits for a datagram (the socket's time-out bounds it).
bool read_burst(UdpSocket& socket, int burst, int* got = nullptr, bool wait_first = false) {
    thread_local ReceiveBatch batch;
    struct Reading {
        explicit Reading(UdpSocket* s) { t_reading = s; }
        ~Reading() { t_reading = nullptr; }  // also when a callback throws past this function
    } reading(&socket);
    bool emptied = false;
    int taken = 0;
    while (!emptied && taken < burst && !socket.closed.load()) {
        batch.reset();
        const int n = ::recvmmsg(socket.fd, batch.messages, ReceiveBatch::kCount,
                                 wait_first ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
        wait_first = false;
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) break;
            ++taken;
            // A port-unreachable report of an earlier send costs nothing; anything else is logged.
            if (error != ECONNREFUSED) ASIO_LOG(kLogError, kReceive, "%s, error=%u", kReceive, static_cast<unsigned>(error));
            continue;
        }
        taken += n;
        emptied = n < ReceiveBatch::kCount;  // the queue was empty after these
        for (int i = 0; i < n && !socket.closed.load(); ++i) {
            const uint32_t count = batch.messages[i].msg_len;
            // A zero-length datagram costs nothing.
            if (count == 0 || !socket.callbacks.received) continue;
            const char* data = static_cast<const char*>(batch.vectors[i].iov_base);
            char text[INET_ADDRSTRLEN];
            format_address(batch.senders[i].sin_addr, text);
            try {
                socket.callbacks.received(socket.id, data, count, text, ntohs(batch.senders[i].sin_port));
            } catch (const std::exception& e) {
                // Out of memory while handling one datagram: drop it; the socket serves on.
                ASIO_LOG(kLogError, kReceive, "%s, datagram of %u bytes from %s dropped: %s", kReceive, count, text,
                         e.what());
            }
        }
    }
    if (got != nullptr) *got = taken;
    return emptied || taken < burst;
}

// Waits for the answer to what the callbacks just sent through a ping-pong socket in a blocking
// receive on that socket: the answer's arrival wakes the worker from the socket's own wait queue,
// and the receive that slept takes it, without epoll's ready list, epoll_wait and a look-up (a
// block costs a send and a receive, against epoll_wait, a receive and a send). Only while the
// socket is the only ping-pong socket of its shard (another one's answer would wait behind this
// one's), and only until round_end, kLookRoundUs after the round's first look, however often the
// round goes on (the shard's other sockets wait meanwhile, and a standby sent in would otherwise
// keep the round going by counting every answer). A wait ends at the socket's time-out (kLookUs):
// one that ends without an answer makes the socket's worker let the next rounds pass without
// looking, twice as many each time, up to kMaxLingerBackoff. False when a burst was cut short
// (more may wait).
bool linger(UdpSocket& socket, int burst, int64_t& round_end) {
    if (socket.shard_ping_pong == nullptr || socket.shard_ping_pong->load(std::memory_order_relaxed) > 1) {
        return true;
    }
    if (socket.linger_skip > 0) {
        --socket.linger_skip;
        return true;
    }
    int64_t now = mono_us();
    if (round_end == 0) round_end = now + kLookRoundUs;
    bool emptied = true;
    bool answered = true;
    while (!socket.closed.load() && now < round_end) {
        int got = 0;
        emptied = read_burst(socket, burst, &got, true);
        if (!emptied) break;
        if (got == 0) {
            answered = false;
            break;
        }
        now = mono_us();
    }
    if (answered) {
        socket.linger_backoff = 1;
    } else {
        socket.linger_skip = socket.linger_backoff;
        socket.linger_backoff = std::min(socket.linger_backoff * 2, kMaxLingerBackoff);
    }
    return emptied;
}

}  // namespace

void UdpPool::on_event(uint32_t id, uint32_t events) {
    (void)events;
    auto socket = find(id);
    if (!socket) return;
    // Armed edge-triggered, the socket raises an event for every datagram that arrives, also
    // while a worker reads it (a held worker's standby may take that one). One worker reads it
    // at a time, so that a peer's datagrams are handled in the order they came: an event that
    // finds another worker reading is only counted, and the reader reads again until no event
    // came meanwhile. A socket that gets a datagram at a time costs no system call to arm it.
    // The reader of a ping-pong socket waits for the next datagram a short while (linger).
    if (socket->events.fetch_add(1, std::memory_order_acq_rel) != 0) return;
    int64_t round_end = 0;
    for (uint32_t seen = 1;;) {
        if (!read_burst(*socket, kBurst) || !linger(*socket, kBurst, round_end)) {
            // A burst is capped so that a flooded socket cannot hold a worker for ever: armed
            // again, it raises an event at once for what is left, which its shard's worker takes
            // in turn with the others.
            socket->events.store(0, std::memory_order_release);
            if (!socket->closed.load() && port()) {
                rearms_.fetch_add(1, std::memory_order_relaxed);
                port()->rearm(socket->fd, id, EPOLLIN, detail::IoCompletionPort::Arming::kEdge);
            }
            return;
        }
        uint32_t expected = seen;
        if (socket->events.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
        seen = expected;
    }
}

void UdpPool::close(uint32_t id) {
    ASIO_LOG(kLogTrace, kClose, "%s(0x%08x)", kClose, id);
    std::shared_ptr<UdpSocket> socket;
    {
        Bucket& bucket = buckets_[id % kBuckets];
        std::lock_guard<std::mutex> guard(bucket.lock);
        auto it = bucket.sockets.find(id);
        if (it != bucket.sockets.end()) {
            socket = it->second;
            bucket.sockets.erase(it);
        }
    }
    if (!socket) {
        ASIO_LOG(kLogDebug, kClose, "%s, cannot find the linker", kClose);
        return;
    }
    socket->closed.store(true);
    if (port()) port()->detach(socket->fd, id);
    if (socket->callbacks.closed) socket->callbacks.closed(id);
}

UdpSocket* UdpPool::socket_for(uint32_t id, std::shared_ptr<UdpSocket>& found) {
    // Called from the callback of the socket it concerns (a TFTP block's send), it needs no
    // look-up: the reading worker holds the socket.
    UdpSocket* socket = t_reading;
    if (socket == nullptr || socket->id != id || socket->closed.load()) {
        found = find(id);
        socket = found.get();
    }
    return socket;
}

bool UdpPool::send_to(uint32_t id, const char* data, uint32_t count, uint32_t ip, uint16_t port_number) {
    std::shared_ptr<UdpSocket> found;
    UdpSocket* socket = socket_for(id, found);
    if (!socket) {
        ASIO_LOG(kLogError, kSendTo, "%s, cannot find the linker", kSendTo);
        return false;
    }
    if (count > kMaxDatagram) {
        ASIO_LOG(kLogError, kSendTo, "%s, size(%d) is to big, can't more than %d", kSendTo, static_cast<int>(count),
                 static_cast<int>(kMaxDatagram));
        return false;
    }
    const sockaddr_in to = ipv4_address(ip, port_number);
    // To the peer a socket is tied to, without an address: the kernel takes the route it keeps
    // for the tie instead of looking one up (and numbers the datagram from the socket's own count).
    const bool tied = socket->tied_peer.load(std::memory_order_relaxed) == peer_key(ip, port_number);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ssize_t n = tied ? ::send(socket->fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT)
                         : ::sendto(socket->fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT,
                                    reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n == static_cast<ssize_t>(count)) return true;
        if (n < 0 && errno == EINTR) {
            --attempt;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && attempt == 0) {
            // The socket's send buffer is full: give it a moment to drain, once.
            pollfd p{socket->fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
            continue;
        }
        return false;
    }
    return false;
}

bool UdpPool::tie_to_peer(uint32_t id, uint32_t ip, uint16_t port_number) {
    std::shared_ptr<UdpSocket> found;
    UdpSocket* socket = socket_for(id, found);
    if (socket == nullptr || socket->closed.load()) return false;
    const sockaddr_in to = ipv4_address(ip, port_number);
    if (::connect(socket->fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ASIO_LOG(kLogWarning, kTie, "%s(0x%08x), connect failed (errno %d)", kTie, id, errno);
        return false;
    }
    socket->tied_peer.store(peer_key(ip, port_number), std::memory_order_relaxed);
    return true;
}

bool UdpPool::get_local_address(uint32_t id, uint32_t& ip, uint16_t& port_number) {
    auto socket = find(id);
    if (!socket) {
        ASIO_LOG(kLogError, kAddress, "%s, cannot find the linker", kAddress);
        return false;
    }
    ip = ntohl(socket->local.sin_addr.s_addr);
    port_number = ntohs(socket->local.sin_port);
    return true;
}

}  // namespace ustd::net::asio::udp
