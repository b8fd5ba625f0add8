/*
 * Keeps one TCP link, and at times a listener, for a test peer whose messages are a fixed-size
 * head followed by a body. A link arrives by connecting, accepting or adopting; each way closes
 * the previous one first and stores the new one in fd_, which the sends and reads then use. A
 * frame read takes the head, asks the derived class's body_size how much follows, and reads that
 * much under the same Deadline. Waiting for a close runs under its own Deadline and discards data
 * until the stream ends. A descriptor of -1 means none is held.
 */
#include "support/framed_standin.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "support/loopback_link.h"

namespace support {
// The end of a read under the stand-in's rules: a deadline that may start again with each piece,
// and the stop flag.
class FramedStandin::Deadline {
public:
    Deadline(std::chrono::milliseconds within, const Rules& rules)
        : within_(within), rules_(rules), end_(std::chrono::steady_clock::now() + within) {}

    // True when `fd` has bytes (or the end of its stream) to read before the end.
    bool readable(int fd) const {
        for (;;) {
            if (rules_.stop != nullptr && rules_.stop->load()) return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
            // The cast truncates, so less than one millisecond left already counts as the end.
            if (left.count() <= 0) return false;
            // With a stop flag no poll lasts over 100 ms, so a raised flag is noticed soon.
            // Without one the whole remainder is waited, capped because poll takes an int:
            // kNoDeadline is 31,622,400,000 ms, above INT_MAX, and the loop simply polls again.
            const auto slice = rules_.stop != nullptr ? std::min<int64_t>(left.count(), 100)
                                                      : std::min<int64_t>(left.count(), INT_MAX);
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(slice));
            // A hang-up or socket error also makes poll return above zero; the caller's recv then
            // tells which it was.
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
    }

    // A piece arrived.
    void piece() {
        if (rules_.time_each_piece) end_ = std::chrono::steady_clock::now() + within_;
    }

private:
    std::chrono::milliseconds within_;
    const Rules& rules_;
    std::chrono::steady_clock::time_point end_;
};

FramedStandin::~FramedStandin() { stop_listening(); }

// The source's descriptors become -1, so its destructor closes nothing that now belongs here.
FramedStandin::FramedStandin(FramedStandin&& other) noexcept
    : head_size_(other.head_size_),
      rules_(other.rules_),
      fd_(std::exchange(other.fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      listen_port_(other.listen_port_) {}

FramedStandin& FramedStandin::operator=(FramedStandin&& other) noexcept {
    if (this != &other) {
        // Closes the link and listener held so far, which would leak once overwritten; the self
        // check keeps an object from closing the ones it should retain.
        stop_listening();
        head_size_ = other.head_size_;
        rules_ = other.rules_;
        fd_ = std::exchange(other.fd_, -1);
        listen_fd_ = std::exchange(other.listen_fd_, -1);
        listen_port_ = other.listen_port_;
    }
    return *this;
}

void FramedStandin::adopt_link(int fd) {
    close_link();
    fd_ = fd;
}

bool FramedStandin::open_link(uint16_t port, const std::string& source) {
    close_link();
    fd_ = connect_from(source, port);
    return fd_ >= 0;
}

void FramedStandin::close_link() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool FramedStandin::listen_loopback() {
    stop_listening();
    uint16_t port = 0;
    listen_fd_ = listen_on_loopback(port);
    if (listen_fd_ < 0) return false;
    listen_port_ = port;
    return true;
}

bool FramedStandin::accept_link(std::chrono::milliseconds within) {
    close_link();
    if (listen_fd_ < 0) return false;
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) != 1) return false;
    fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
}

void FramedStandin::stop_listening() {
    close_link();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
}

void FramedStandin::bound_raw_reads(std::chrono::milliseconds within) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(within);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(within - seconds);
    // tv_usec holds only the part below a second: 1500 ms becomes 1 s and 500000 us.
    timeval tv{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>(micros.count())};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool FramedStandin::send_bytes(const std::vector<char>& bytes) const {
    if (fd_ < 0) return false;
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a broken link into an error return instead of a SIGPIPE that would
        // end the test process. A send may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool FramedStandin::read_exact(char* out, size_t count, Deadline& deadline) const {
    size_t got = 0;
    while (got < count) {
        if (!deadline.readable(fd_)) return false;
        const ssize_t n = ::recv(fd_, out + got, count - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
        deadline.piece();
    }
    return true;
}

bool FramedStandin::read_frame(std::vector<char>& body, std::chrono::milliseconds within, std::vector<char>* head) {
    if (fd_ < 0) return false;
    Deadline deadline(within, rules_);
    std::vector<char> bytes(head_size_);
    if (!read_exact(bytes.data(), bytes.size(), deadline)) return false;
    const std::optional<size_t> size = body_size(reinterpret_cast<const unsigned char*>(bytes.data()));
    if (!size) return false;
    // Handed over before the body is read, so the caller has the head even when the body then
    // fails to arrive.
    if (head != nullptr) *head = bytes;
    body.assign(*size, 0);
    return *size == 0 || read_exact(body.data(), *size, deadline);
}

bool FramedStandin::wait_closed(std::chrono::milliseconds within) const {
    if (fd_ < 0) return false;
    Deadline deadline(within, rules_);
    char buffer[4096];
    for (;;) {
        if (!deadline.readable(fd_)) return false;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0) return true;
        if (n < 0) return rules_.reset_is_close && errno == ECONNRESET;
        deadline.piece();
    }
}

std::optional<size_t> FramedStandin::length_body_size(const unsigned char* head, size_t least, size_t most) {
    // Bytes 4 to 7, highest first: 00 00 01 2C gives 300. Widening to size_t before the shift
    // keeps a first byte of 0x80 or more from overflowing an int.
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
