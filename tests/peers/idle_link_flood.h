#pragma once
// A café PC that opens links which never send a byte (never log in, never bind), from many
// addresses in turn at thousands of links a second, to a port of the server program in its own
// network namespace: threads of their own open them from construction until stop(). Each link
// stays open until the server closes it (it gave way, was refused or reached its deadline), as a
// café PC's links that never log in would, or until `hold` has passed (its connect perhaps still
// retried by the system); the flood then resets its end (no time-wait left behind). Links the
// server has not closed are at most `outstanding` (the server's tables and its accept queue): a
// server slower than the flood takes what it can, from a queue short enough that a newcomer's
// connect is queued too, so that the server's tables, not the system's accept queue, decide
// whether the newcomer is served.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace peers {

class IdleLinkFlood {
public:
    // To 127.0.0.1:port in the network namespace of process `server`, from `addresses` (host
    // order) in turn, `rate` links a second spread over `threads`.
    IdleLinkFlood(pid_t server, uint16_t port, std::vector<uint32_t> addresses, int rate, int threads,
                  size_t outstanding, std::chrono::milliseconds hold = std::chrono::seconds(3));
    // To target:port (host order) from the network namespace `join` moves each of its threads into
    // (false: that thread opens nothing), the rest as above.
    IdleLinkFlood(std::function<bool()> join, uint32_t target, uint16_t port, std::vector<uint32_t> addresses,
                  int rate, int threads, size_t outstanding, std::chrono::milliseconds hold = std::chrono::seconds(3));
    ~IdleLinkFlood() { stop(); }
    IdleLinkFlood(const IdleLinkFlood&) = delete;
    IdleLinkFlood& operator=(const IdleLinkFlood&) = delete;

    size_t opened() const { return opened_.load(); }
    // Links the server closed (the links it took from its accept queue, within its tables' few).
    size_t closed_by_server() const { return closed_by_server_.load(); }
    // Waits until `count` links were closed by the server (or a generous deadline passed).
    void wait_past(size_t count) const;
    // Seconds from construction to stop() (or now).
    double seconds() const;
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    void run(uint32_t target, uint16_t port, int rate, size_t first, size_t step, size_t outstanding);

    const std::vector<uint32_t> addresses_;
    const std::chrono::milliseconds hold_;
    std::atomic<bool> done_{false};
    std::atomic<size_t> opened_{0};
    std::atomic<size_t> closed_by_server_{0};
    std::vector<std::thread> threads_;
    const Clock::time_point begun_;
    Clock::time_point stopped_{};
};

}  // namespace peers
