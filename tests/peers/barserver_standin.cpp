/*
 * Plays the server side of the console link from canned packets: the bar_answers functions build
 * them, answer files them under a request id, and the thread sends them when that id arrives.
 * start opens the listener and launches run, which accepts a link, lets serve read it to its end,
 * closes it and accepts the next. Records and answers outlive a link, so counts carry on when a
 * console connects again. One mutex guards them and every send, which keeps frames sent by
 * different threads from mixing.
 */
#include "bsbv/bsbv_packet_io.h"
#include "peers/barserver_standin.h"

#include <sys/socket.h>

#include <chrono>

namespace peers {

namespace bsbv = pkt::bsbv;

namespace bar_answers {

std::vector<char> login(uint32_t result, uint32_t is_local) {
    return ConsoleStandin::packet(bsbv::kLoginBsEx | bsbv::kAckBit,
                                  ConsoleBody().u32(is_local).text("1.0.0.1").text("1.0.0.2").u32(result));
}

std::vector<char> ssn_port(uint32_t port) {
    return ConsoleStandin::packet(bsbv::kQuerySsnPortInfo | bsbv::kAckBit, ConsoleBody().u32(port).text(""));
}

std::vector<char> server_disks(const std::vector<std::string>& names) {
    ConsoleBody b;
    b.u32(static_cast<uint32_t>(names.size()));
    for (const std::string& name : names) b.text(name).u32(0).u32(1000).u32(0).u32(500).u32(1);
    return ConsoleStandin::packet(bsbv::kBarServerDiskInfo | bsbv::kAckBit, b);
}

std::vector<char> diskless_servers(const std::vector<std::string>& addresses) {
    ConsoleBody b;
    b.u32(static_cast<uint32_t>(addresses.size()));
    for (size_t i = 0; i < addresses.size(); ++i) {
        b.text(addresses[i]).text("host").u32(0).u32(i == 0 ? 1 : 0).u32(2).u32(0).u32(0).u32(0);
        b.text("D:E").text("W").text("V").text("1.0").text("1.0").u32(7);
    }
    return ConsoleStandin::packet(bsbv::kQueryDisklessServerInfo | bsbv::kAckBit, b);
}

std::vector<char> images(uint32_t list_word, uint32_t image_id, const std::string& name, uint32_t node_id,
                         const std::vector<uint32_t>& snapshot_ids) {
    ConsoleBody b;
    b.u32(list_word).u32(1);
    b.u32(image_id).text(name).u32(0).u32(0).text("").u32(1);
    // The first id is repeated ahead of the count: ids 7 and 9 give 7, 2 and then the two entries,
    // of which only the first is flagged 1. An empty list gives 0, 0 and no entries.
    b.u32(node_id).u32(snapshot_ids.empty() ? 0 : snapshot_ids.front()).u32(static_cast<uint32_t>(snapshot_ids.size()));
    for (size_t i = 0; i < snapshot_ids.size(); ++i) {
        b.u32(0).u32(i == 0 ? 1 : 0).u32(snapshot_ids[i]).text("s" + std::to_string(snapshot_ids[i])).u32(1).text("");
        b.u16(2024).u16(1).u16(2).u16(3).u16(4).u16(5);
    }
    return ConsoleStandin::packet(bsbv::kQueryDiskInfors | bsbv::kAckBit, b);
}

std::vector<char> client_pnp(const std::vector<std::string>& names) {
    ConsoleBody b;
    b.u32(static_cast<uint32_t>(names.size()));
    // Driver flag, last client, name, system, revision, subsystem, vendor/device.
    for (const std::string& name : names) b.u32(1).u32(0).text(name).u32(61).u32(0).u32(0).u32(0x8086100Eu);
    return ConsoleStandin::packet(bsbv::kQueryClientPnpInfo | bsbv::kAckBit, b);
}

}  // namespace bar_answers

namespace {

// Low byte first, unlike the lengths in the frame: 78 56 34 12 reads as 0x12345678. The caller
// makes sure that pos + 4 lies within the packet.
uint32_t le32(const std::vector<char>& p, size_t pos) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[pos + static_cast<size_t>(i)]);
    return v;
}

}  // namespace

// The base is built before stop_, so only the flag's address can be handed over here, not its
// value.
BarServerStandin::BarServerStandin() : FramedStandin(12, {.stop = &stop_}) {}

// The thread uses the members below, so it must have ended before they are destroyed. Without a
// successful start there is nothing to join.
BarServerStandin::~BarServerStandin() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

bool BarServerStandin::start() {
    if (!listen_loopback()) return false;
    // Set before the thread starts, so port() can read it without the lock.
    port_ = listen_port();
    thread_ = std::thread([this] { run(); });
    return true;
}

// The packets are stored unframed and stay after use: each later request with this id gets the
// same answers again.
void BarServerStandin::answer(uint32_t request_id, std::vector<std::vector<char>> packets) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_[request_id] = std::move(packets);
}

bool BarServerStandin::push(const std::vector<char>& packet) {
    std::lock_guard<std::mutex> guard(lock_);
    return send_bytes(ConsoleStandin::frame(packet));
}

bool BarServerStandin::push_raw(const std::vector<char>& bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    return send_bytes(bytes);
}

void BarServerStandin::drop_console() {
    std::lock_guard<std::mutex> guard(lock_);
    // Only shut down, not closed: the thread may be reading this descriptor, and its number could
    // be reused under it. The read then ends, and run closes the link.
    if (linked()) ::shutdown(raw_fd(), SHUT_RDWR);
}

std::vector<std::pair<uint32_t, uint32_t>> BarServerStandin::requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::vector<std::vector<char>> BarServerStandin::packets() {
    std::lock_guard<std::mutex> guard(lock_);
    return packets_;
}

// Separate from count because wait_request calls it with lock_ held, and locking a std::mutex
// twice in one thread is not allowed.
size_t BarServerStandin::count_locked(uint32_t id) const {
    size_t n = 0;
    for (const auto& r : requests_) n += r.first == id ? 1 : 0;
    return n;
}

size_t BarServerStandin::count(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    return count_locked(id);
}

bool BarServerStandin::wait_request(uint32_t id, size_t count, int seconds) {
    std::unique_lock<std::mutex> guard(lock_);
    return cv_.wait_for(guard, std::chrono::seconds(seconds), [&] { return count_locked(id) >= count; });
}

std::optional<size_t> BarServerStandin::body_size(const unsigned char* head) const {
    return marked_body_size(head, 0xF0F0, 24, 16u << 20);
}

void BarServerStandin::run() {
    while (!stop_.load()) {
        {
            // Held while waiting for a console, briefly: the link changes under lock_ only.
            std::lock_guard<std::mutex> guard(lock_);
            if (!accept_link(std::chrono::milliseconds(100))) continue;
        }
        // Called without lock_, which serve takes for each packet only after reading it; held
        // across the read, it would block push and the other calls while the console is silent.
        serve();
        std::lock_guard<std::mutex> guard(lock_);
        close_link();
    }
}

bool BarServerStandin::serve() {
    for (;;) {
        std::vector<char> packet;
        if (!read_frame(packet, kNoDeadline)) return false;
        const size_t n = packet.size();
        const uint32_t id = le32(packet, 4);
        // Held from the recording to the last answer, so a test that sees the request through
        // wait_request or count knows its answers have already been sent.
        std::lock_guard<std::mutex> guard(lock_);
        // The first body word takes bytes 24 to 27, so a packet shorter than 28 bytes is recorded
        // with 0.
        requests_.emplace_back(id, n >= 28 ? le32(packet, 24) : 0);
        packets_.push_back(packet);
        cv_.notify_all();
        if (id == bsbv::kKeepAlive) {
            send_bytes(ConsoleStandin::frame(
                ConsoleStandin::packet(bsbv::kKeepAlive | bsbv::kAckBit, ConsoleBody().u32(0))));
        }
        // Looked up for keep-alives too: answers filed under that id follow the built-in one and
        // do not replace it.
        auto found = answers_.find(id);
        if (found != answers_.end()) {
            for (const auto& answer : found->second) send_bytes(ConsoleStandin::frame(answer));
        }
    }
}

}  // namespace peers
