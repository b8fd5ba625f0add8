#pragma once
// The base of a stand-in peer that speaks one framed family over TCP: it opens the link from a
// chosen loopback address, sends bytes, and reads one whole frame (the head and the bytes the
// head announces) within a deadline, so that a broken test fails instead of hanging. A derived
// stand-in says only how its family's head reads; its packets, fields and answers stay its own.
// One thread at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace support {

class FramedStandin {
public:
    virtual ~FramedStandin();
    FramedStandin(const FramedStandin&) = delete;
    FramedStandin& operator=(const FramedStandin&) = delete;

    // Opens a link from `source` (an address of 127.0.0.0/8) to 127.0.0.1:port, after closing the
    // one it had; false when the bind or the connect failed.
    bool open_link(uint16_t port, const std::string& source = "127.0.0.1");
    void close_link();
    bool linked() const { return fd_ >= 0; }
    // The socket itself, for tests that write raw bytes at their own pace; -1 without a link.
    int raw_fd() const { return fd_; }

    // Bounds a blocking read the test makes on raw_fd() itself (the stand-in's own reads have their
    // deadline).
    void bound_raw_reads(std::chrono::milliseconds within) const;

    // Sends all of `bytes`; false when the link is gone.
    bool send_bytes(const std::vector<char>& bytes) const;
    // Reads one frame within `within`: `body` receives what follows the head (and `head`, when
    // given, the head). False on a head the family refuses, the end of the stream or the deadline.
    bool read_frame(std::vector<char>& body, std::chrono::milliseconds within, std::vector<char>* head = nullptr);
    // True when the server ends the link (end of stream or reset) within `within`; what it sends
    // before is passed over.
    bool wait_closed(std::chrono::milliseconds within) const;

protected:
    explicit FramedStandin(size_t head_size) : head_size_(head_size) {}

    // How many bytes follow this head (head_size bytes); nothing when the head is not one of the
    // family's or announces more than a stand-in takes.
    virtual std::optional<size_t> body_size(const unsigned char* head) const = 0;

    // The 12-byte head several families share: a 16-bit mark, 16 bits of flags, the body length
    // (big-endian) and a second word. The length when the mark is `mark` and the length lies in
    // [least, most].
    static std::optional<size_t> marked_body_size(const unsigned char* head, uint16_t mark, size_t least,
                                                  size_t most);
    // The same for a head whose mark is not checked.
    static std::optional<size_t> length_body_size(const unsigned char* head, size_t least, size_t most);

private:
    bool read_exact(char* out, size_t count, std::chrono::steady_clock::time_point deadline) const;

    size_t head_size_;
    int fd_ = -1;
};

}  // namespace support
