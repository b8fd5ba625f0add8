#include "support/framed_standin.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "support/loopback_link.h"

namespace support {
namespace {

// True when `fd` has bytes (or the end of its stream) to read before the deadline.
bool readable_before(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

FramedStandin::~FramedStandin() { close_link(); }

bool FramedStandin::open_link(uint16_t port, const std::string& source) {
    close_link();
    fd_ = connect_from(source, port);
    return fd_ >= 0;
}

void FramedStandin::close_link() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void FramedStandin::bound_raw_reads(std::chrono::milliseconds within) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(within);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(within - seconds);
    timeval tv{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>(micros.count())};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool FramedStandin::send_bytes(const std::vector<char>& bytes) const {
    if (fd_ < 0) return false;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool FramedStandin::read_exact(char* out, size_t count, std::chrono::steady_clock::time_point deadline) const {
    size_t got = 0;
    while (got < count) {
        if (!readable_before(fd_, deadline)) return false;
        const ssize_t n = ::recv(fd_, out + got, count - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool FramedStandin::read_frame(std::vector<char>& body, std::chrono::milliseconds within, std::vector<char>* head) {
    if (fd_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::vector<char> bytes(head_size_);
    if (!read_exact(bytes.data(), bytes.size(), deadline)) return false;
    const std::optional<size_t> size = body_size(reinterpret_cast<const unsigned char*>(bytes.data()));
    if (!size) return false;
    if (head != nullptr) *head = bytes;
    body.assign(*size, 0);
    return *size == 0 || read_exact(body.data(), *size, deadline);
}

bool FramedStandin::wait_closed(std::chrono::milliseconds within) const {
    if (fd_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + within;
    char buffer[4096];
    for (;;) {
        if (!readable_before(fd_, deadline)) return false;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
    }
}

std::optional<size_t> FramedStandin::length_body_size(const unsigned char* head, size_t least, size_t most) {
    const size_t n = size_t{head[4]} << 24 | size_t{head[5]} << 16 | size_t{head[6]} << 8 | head[7];
    if (n < least || n > most) return std::nullopt;
    return n;
}

std::optional<size_t> FramedStandin::marked_body_size(const unsigned char* head, uint16_t mark, size_t least,
                                                      size_t most) {
    if ((uint16_t{head[0]} << 8 | head[1]) != mark) return std::nullopt;
    return length_body_size(head, least, most);
}

}  // namespace support
