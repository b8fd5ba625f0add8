#pragma once
// One TCP link of the pool. Held by std::shared_ptr: the table owns it while the link is
// open, and a worker handling an event holds it too, so the socket descriptor is closed
// only when nobody can still use it (no descriptor is reused under a running handler).
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ustd/net/asio/tcp/tcp_pool.h"

namespace ustd::net::asio::tcp {

// One queued piece of output: bytes of its own, or a reference to bytes that never change
// while `keep` holds their owner (one encoded answer queued on many links, a block read once
// and sent as it is, the encode buffer of a large frame: no copy).
struct SendChunk {
    std::vector<char> own;
    std::shared_ptr<const void> keep;
    const char* ref = nullptr;
    size_t ref_size = 0;
    bool is_ref() const { return ref != nullptr; }
    const char* data() const { return ref != nullptr ? ref : own.data(); }
    size_t size() const { return ref != nullptr ? ref_size : own.size(); }
};

class TcpLinker {
public:
    enum class State { kCreated, kListening, kConnecting, kConnected, kClosed };

    TcpLinker(uint32_t id_, int fd_, const TcpCallbacks& callbacks_) : id(id_), fd(fd_), callbacks(callbacks_) {}
    ~TcpLinker() {
        if (fd >= 0) ::close(fd);
    }
    TcpLinker(const TcpLinker&) = delete;
    TcpLinker& operator=(const TcpLinker&) = delete;

    const uint32_t id;
    const int fd;
    const TcpCallbacks callbacks;  // never changed after creation: read without the lock
    std::atomic<bool> closed{false};

    std::mutex lock;  // guards every field below
    State state = State::kCreated;
    sockaddr_in local{};
    sockaddr_in remote{};
    bool attached = false;    // registered with the port
    bool in_handler = false;  // a worker is running this link's event handler
    uint32_t pending = 0;     // events that arrived while the handler ran
    bool want_write = false;  // queued bytes wait for the socket to become writable
    bool paused = false;      // a listener waiting out a shortage of descriptors (not armed)
    // Armed edge-triggered and left armed (edge_armed.h): a listener's links accepted from now on,
    // or such an accepted link.
    bool stays_armed = false;
    uint32_t armed = 0;  // a link that stays armed: the interest it is armed with (0: to be armed anew)
    std::atomic<bool> receive_paused{false};  // a connected link whose owner has too much work queued
    std::atomic<bool> resumed{false};  // the pause ended: the owner is called once with no bytes
    std::atomic<bool> heard{false};           // an accepted link received its first bytes
    std::atomic<uint32_t> silent_limit_ms{0};  // a listener: its links must send within this (0: no limit)
    std::atomic<uint32_t> login_deadline_ms{0};  // a listener: its links must log in within this (0: no limit)
    std::atomic<bool> logged_in{false};          // an accepted link whose owner let it in
    std::atomic<bool> awaiting_login{false};     // an accepted link of a listener with a log-in deadline
    // A listener: its links are exempt from the reserve's rule once logged in; an accepted link: the
    // same, from its listener.
    std::atomic<bool> exempt_logged_in{false};
    bool accepted = false;                       // counted under its peer's address by the pool
    size_t queued = 0;        // bytes in queue not yet sent
    // Outgoing bytes not yet taken by the system, in 64 KB chunks or shared pieces;
    // head_offset bytes of the first chunk are already sent.
    std::deque<SendChunk> queue;
    size_t head_offset = 0;
};

}  // namespace ustd::net::asio::tcp
