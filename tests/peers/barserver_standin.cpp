#include "bsbv/bsbv_packet_io.h"
#include "peers/barserver_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace peers {
namespace bar_answers {

std::vector<char> login(uint32_t result, uint32_t is_local) {
    return ConsoleStandin::packet(pkt::bsbv::kLoginBsEx | pkt::bsbv::kAckBit,
                                  ConsoleBody().u32(is_local).text("1.0.0.1").text("1.0.0.2").u32(result));
}

std::vector<char> ssn_port(uint32_t port) {
    return ConsoleStandin::packet(0x80000026, ConsoleBody().u32(port).text(""));
}

std::vector<char> server_disks(const std::vector<std::string>& names) {
    ConsoleBody b;
    b.u32(static_cast<uint32_t>(names.size()));
    for (const std::string& name : names) b.text(name).u32(0).u32(1000).u32(0).u32(500).u32(1);
    return ConsoleStandin::packet(0x80000013, b);
}

std::vector<char> diskless_servers(const std::vector<std::string>& addresses) {
    ConsoleBody b;
    b.u32(static_cast<uint32_t>(addresses.size()));
    for (size_t i = 0; i < addresses.size(); ++i) {
        b.text(addresses[i]).text("host").u32(0).u32(i == 0 ? 1 : 0).u32(2).u32(0).u32(0).u32(0);
        b.text("D:E").text("W").text("V").text("1.0").text("1.0").u32(7);
    }
    return ConsoleStandin::packet(0x80010011, b);
}

std::vector<char> images(uint32_t list_word, uint32_t image_id, const std::string& name, uint32_t node_id,
                         const std::vector<uint32_t>& snapshot_ids) {
    ConsoleBody b;
    b.u32(list_word).u32(1);
    b.u32(image_id).text(name).u32(0).u32(0).text("").u32(1);
    b.u32(node_id).u32(snapshot_ids.empty() ? 0 : snapshot_ids.front()).u32(static_cast<uint32_t>(snapshot_ids.size()));
    for (size_t i = 0; i < snapshot_ids.size(); ++i) {
        b.u32(0).u32(i == 0 ? 1 : 0).u32(snapshot_ids[i]).text("s" + std::to_string(snapshot_ids[i])).u32(1).text("");
        b.u16(2024).u16(1).u16(2).u16(3).u16(4).u16(5);
    }
    return ConsoleStandin::packet(0x8001000B, b);
}

std::vector<char> client_pnp(const std::vector<std::string>& names) {
    ConsoleBody b;
    b.u32(static_cast<uint32_t>(names.size()));
    // Driver flag, last client, name, system, revision, subsystem, vendor/device.
    for (const std::string& name : names) b.u32(1).u32(0).text(name).u32(61).u32(0).u32(0).u32(0x8086100Eu);
    return ConsoleStandin::packet(0x8001001C, b);
}

}  // namespace bar_answers

namespace {

uint32_t le32(const std::vector<char>& p, size_t pos) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[pos + static_cast<size_t>(i)]);
    return v;
}

bool read_exact(int fd, char* out, size_t count, const std::atomic<bool>& stop) {
    size_t done = 0;
    while (done < count) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        if (stop.load()) return false;
        if (r <= 0) continue;
        const ssize_t n = ::recv(fd, out + done, count - done, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

BarServerStandin::BarServerStandin() = default;

BarServerStandin::~BarServerStandin() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool BarServerStandin::start() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return false;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
    return true;
}

void BarServerStandin::answer(uint32_t request_id, std::vector<std::vector<char>> packets) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_[request_id] = std::move(packets);
}

bool BarServerStandin::push(const std::vector<char>& packet) {
    std::lock_guard<std::mutex> guard(lock_);
    return console_fd_ >= 0 && send_framed(console_fd_, packet);
}

bool BarServerStandin::push_raw(const std::vector<char>& bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    if (console_fd_ < 0) return false;
    return ::send(console_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void BarServerStandin::drop_console() {
    std::lock_guard<std::mutex> guard(lock_);
    if (console_fd_ >= 0) ::shutdown(console_fd_, SHUT_RDWR);
}

std::vector<std::pair<uint32_t, uint32_t>> BarServerStandin::requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::vector<std::vector<char>> BarServerStandin::packets() {
    std::lock_guard<std::mutex> guard(lock_);
    return packets_;
}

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

bool BarServerStandin::send_framed(int fd, const std::vector<char>& packet) {
    const std::vector<char> bytes = ConsoleStandin::frame(packet);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void BarServerStandin::run() {
    while (!stop_.load()) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> guard(lock_);
            console_fd_ = fd;
        }
        serve(fd);
        std::lock_guard<std::mutex> guard(lock_);
        console_fd_ = -1;
        ::close(fd);
    }
}

bool BarServerStandin::serve(int fd) {
    for (;;) {
        unsigned char head[12];
        if (!read_exact(fd, reinterpret_cast<char*>(head), 12, stop_)) return false;
        if (head[0] != 0xF0 || head[1] != 0xF0) return false;
        const uint32_t n = (uint32_t{head[4]} << 24) | (uint32_t{head[5]} << 16) | (uint32_t{head[6]} << 8) | head[7];
        if (n < 24 || n > (16u << 20)) return false;
        std::vector<char> packet(n);
        if (!read_exact(fd, packet.data(), n, stop_)) return false;
        const uint32_t id = le32(packet, 4);
        std::lock_guard<std::mutex> guard(lock_);
        requests_.emplace_back(id, n >= 28 ? le32(packet, 24) : 0);
        packets_.push_back(packet);
        cv_.notify_all();
        if (id == 0x3) send_framed(fd, ConsoleStandin::packet(0x80000003, ConsoleBody().u32(0)));
        auto found = answers_.find(id);
        if (found != answers_.end()) {
            for (const auto& answer : found->second) send_framed(fd, answer);
        }
    }
}

}  // namespace peers
