// A stand-in for the bar server's console service: a loopback TCP listener that accepts one
// console at a time, answers its log-in as configured, answers the requests it was given
// answers for, records every request it receives, and can push any packet. Its packets are
// encoded by hand from the protocol tables (peers::ConsoleBody), independent of the codec under
// test. A packet is the 24-byte little-endian head and the body, in the 12-byte frame (mark
// 0xF0F0, flags 0, the body length twice, big-endian). Runs its own thread, which reads without
// a deadline until the stand-in ends; the public methods may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peers/console_standin.h"
#include "support/framed_standin.h"

namespace peers {

// Bodies of the answers the stand-in serves, encoded field by field.
namespace bar_answers {
std::vector<char> login(uint32_t result, uint32_t is_local = 1);
std::vector<char> ssn_port(uint32_t port);
// Main server disks: name, total and free bytes (high half first), drive type.
std::vector<char> server_disks(const std::vector<std::string>& names);
// Diskless servers by dotted address; game disks "D:E", write-back "W", image disk "V".
std::vector<char> diskless_servers(const std::vector<std::string>& addresses);
// One image with one node holding the given snapshot ids; the first is the current one.
std::vector<char> images(uint32_t list_word, uint32_t image_id, const std::string& name, uint32_t node_id,
                         const std::vector<uint32_t>& snapshot_ids);
// Driver entries: one per name.
std::vector<char> client_pnp(const std::vector<std::string>& names);
}  // namespace bar_answers

// The link and the listener are the base's: its thread alone opens and closes them, holding lock_,
// so that other threads may send on the link under lock_.
class BarServerStandin : private support::FramedStandin {
public:
    BarServerStandin();
    ~BarServerStandin();
    BarServerStandin(const BarServerStandin&) = delete;
    BarServerStandin& operator=(const BarServerStandin&) = delete;

    // Listens on 127.0.0.1 at a port of the kernel's choice; false when it cannot.
    bool start();
    uint16_t port() const { return port_; }

    // The answer packets sent when a request with this command id arrives (replacing earlier).
    void answer(uint32_t request_id, std::vector<std::vector<char>> packets);
    // Sends a packet to the console now; false without a console.
    bool push(const std::vector<char>& packet);
    // Sends bytes as they are, unframed (a broken frame); false without a console.
    bool push_raw(const std::vector<char>& bytes);
    // Closes the console's link (the listener stays).
    void drop_console();

    // Requests received so far: command id and first body word (0 when none).
    std::vector<std::pair<uint32_t, uint32_t>> requests();
    // Every request received so far, whole (head and body).
    std::vector<std::vector<char>> packets();
    // Waits until a request with this command id has arrived `count` times.
    bool wait_request(uint32_t id, size_t count = 1, int seconds = 20);
    // How many requests with this command id have arrived so far.
    size_t count(uint32_t id);

private:
    size_t count_locked(uint32_t id) const;  // lock_ held
    void run();
    bool serve();
    std::optional<size_t> body_size(const unsigned char* head) const override;

    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::map<uint32_t, std::vector<std::vector<char>>> answers_;  // guarded by lock_
    std::vector<std::pair<uint32_t, uint32_t>> requests_;         // guarded by lock_
    std::vector<std::vector<char>> packets_;                      // guarded by lock_
};

}  // namespace peers
