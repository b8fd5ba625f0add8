#pragma once
// Completion-port network library on epoll: start functions, the log outlet and the
// host-name level helpers over the TCP link pool and the UDP socket pool.
//
// The library never writes a log itself: every message goes to the one callback the
// program installs with set_log_callback (nothing is produced while none is installed), a line
// a peer caused to the peer-line callback of set_peer_log_callback when one is installed.
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

namespace ustd::net::asio {

// (level, source file, line, function, printf format, arguments)
using LogCallback = std::function<void(int, const char*, int, const char*, const char*, va_list)>;

// Replaces the library's log callback. Any thread; normally once at start-up.
void set_log_callback(LogCallback callback);
// Hands one message to the log callback; does nothing when none is installed. Any thread.
void forward_error(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// (peer's address as text, then as LogCallback): a line a peer caused, which the program keeps
// within that peer's log budget.
using PeerLogCallback =
    std::function<void(const char*, int, const char*, int, const char*, const char*, va_list)>;
// Replaces the callback of lines peers cause. Any thread; normally once at start-up.
void set_peer_log_callback(PeerLogCallback callback);
// Hands one message that `peer` caused to the peer-line callback, or to the log callback when
// none is installed. Any thread.
void forward_peer_line(const char* peer, int level, const char* file, int line, const char* function,
                       const char* format, ...) __attribute__((format(printf, 6, 7)));

// Library log levels (the program's bit values).
enum : int { kLogStartup = 1, kLogShutdown = 2, kLogInfo = 4, kLogWarning = 8, kLogTrace = 16, kLogError = 32, kLogDebug = 64 };

// TCP port's worker threads when none is chosen: one per processor, at least 4 (UDP: udp_worker_count).
uint32_t worker_count();
// Workers sharing one epoll instance unless chosen: 1 on both ports, each with a standby for a
// slow callback.
uint32_t workers_per_shard(bool tcp);
// Chooses the layout of ports started afterwards (0: the default). Start-up thread, before init.
void set_port_layout(uint32_t workers, uint32_t per_shard);

// Descriptors at the top of the process's table (below the soft limit `limit`) that no socket of
// the pools keeps: a sixteenth of the limit, 8 to 64. However many sockets peers make the program
// take, these stay free for its own files, database journals and pipes; a socket or link the
// kernel hands out there is closed at once (logged at most once per 10 s, with the count).
uint32_t descriptor_floor(uint64_t limit);

// A descriptor a peer's request makes the program keep open beside the pools' sockets (a file it
// serves blocks from): counted with them and kept only while twice the descriptor reserve stays
// free, so that it never takes the descriptors kept in reserve for the local console and the
// café's own servers, nor the room the PCs' new links need.
// False when it may not be kept (nothing counted; the caller closes it, may make room and try
// again). Any thread.
[[nodiscard]] bool keep_served_descriptor(int fd);
// The caller gives up a descriptor keep_served_descriptor refused, or an open that failed with
// EMFILE or ENFILE: a line naming `who`, at most once per 10 s with the count. Any thread.
void refuse_served_descriptor(const char* who);
// A descriptor keep_served_descriptor kept is closed. Any thread.
void release_served_descriptor();

// Create the TCP link pool and start the TCP port (start-up thread only). A second call
// while the port runs logs and returns true.
bool tcp_init();
// The same with a chosen worker count (tests run one scenario with one worker and with the full port).
bool tcp_init(uint32_t workers);
// Stops the TCP port (joins its workers), releases it and deletes the TCP link pool;
// links still open are dropped without callbacks. Shut-down thread only.
void tcp_release();
// Same pair for the UDP socket pool and its port.
bool udp_init();
bool udp_init(uint32_t workers);
void udp_release();

struct TcpCallbacks;
struct UdpCallbacks;

// Resolves host (dotted IPv4 or a name with an IPv4 address) into a host-order address.
bool resolve_host(const std::string& host, uint32_t& ip);

// New bound TCP link with the given callbacks; 0 on failure. Any thread.
uint32_t tcp_create(const std::string& host, uint16_t port, const TcpCallbacks& callbacks);
// Starts connecting a created link; the result arrives as connected or closed. Any thread.
bool tcp_connect(uint32_t id, const std::string& host, uint16_t port);
bool tcp_get_local_address(uint32_t id, std::string& ip, uint16_t& port);
bool tcp_get_remote_address(uint32_t id, std::string& ip, uint16_t& port);

// New bound UDP socket with its receive armed; 0 on failure. Any thread.
uint32_t udp_create(const std::string& host, uint16_t port, const UdpCallbacks& callbacks, uint32_t options);
// One datagram; port 0 is refused. Any thread.
[[nodiscard]] bool udp_send(uint32_t id, const char* data, uint32_t count, const std::string& host, uint16_t port);
bool udp_get_local_address(uint32_t id, std::string& ip, uint16_t& port);

}  // namespace ustd::net::asio

// Library log site, naming this source file, line and the given function name.
#define ASIO_LOG(level, ...) ::ustd::net::asio::forward_error((level), __FILE__, __LINE__, __VA_ARGS__)
// The same for a line the peer whose address text is `peer` caused.
#define ASIO_LOG_PEER(peer, level, ...) \
    ::ustd::net::asio::forward_peer_line((peer), (level), __FILE__, __LINE__, __VA_ARGS__)
