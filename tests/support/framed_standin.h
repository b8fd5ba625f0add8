#pragma once
// The base of a stand-in peer that speaks one framed family over TCP: it opens the link from a
// chosen loopback address (or, standing in for a server, takes one on its own loopback
// listener), sends bytes, and reads one whole frame (the head and the bytes the
// head announces) within a deadline, so that a broken test fails instead of hanging. A derived
// stand-in says only how its family's head reads; its packets, fields and answers stay its own.
// One thread at a time.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace support {

class FramedStandin {
public:
    // How the stand-in judges what its link does. The defaults suit a new stand-in; a stand-in whose
    // tests were written against other rules names the ones it keeps.
    struct Rules {
        // wait_closed takes a reset by the other end for its close; when false only the end of the
        // stream is one, and a reset is no answer.
        bool reset_is_close = true;
        // The time given to a read (or a wait for the close) starts again with every piece that
        // arrives, as a receive time-out on the socket does, rather than running from its start.
        bool time_each_piece = false;
        // When set, reads and waits also end once the flag is raised (it is looked at every 100 ms),
        // for a stand-in on a thread of its own that reads without a deadline until it is stopped.
        const std::atomic<bool>* stop = nullptr;
    };

    virtual ~FramedStandin();
    FramedStandin(const FramedStandin&) = delete;
    FramedStandin& operator=(const FramedStandin&) = delete;

    // Opens a link from `source` (an address of 127.0.0.0/8) to 127.0.0.1:port, after closing the
    // one it had; false when the bind or the connect failed.
    bool open_link(uint16_t port, const std::string& source = "127.0.0.1");
    void close_link();
    bool linked() const { return fd_ >= 0; }

    // Listens on 127.0.0.1 at a port of the kernel's choice, after closing the listener it had;
    // false when it cannot.
    bool listen_loopback();
    // The port listened on, still named after the listener closed (a test may say it is refused);
    // 0 before the first.
    uint16_t listen_port() const { return listen_port_; }
    // Takes the next link to the listener within `within`, after closing the one it had; false
    // when none came.
    bool accept_link(std::chrono::milliseconds within);
    // Closes the link and the listener: links to the port are refused from then on.
    void stop_listening();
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
    // True when the server ends the link (end of stream, or reset unless the rules say otherwise)
    // within `within`; what it sends before is passed over.
    bool wait_closed(std::chrono::milliseconds within) const;
    // The size (head and body) of the whole frame `bytes` begins with, for a stand-in that reads
    // its link itself; 0 while the frame is not whole or when the head is not one of the family's.
    size_t whole_frame_size(const char* bytes, size_t count) const {
        return whole_frame_size(bytes, count, head_size_,
                                [this](const unsigned char* head) { return body_size(head); });
    }
    // The same for a stand-in that serves several links without a FramedStandin for each: it names
    // the size of the head and how it reads (`read_head(head)`: the body's size, nothing when
    // refused). Whether a frame of another family is refused or taken whole, to be passed over, is
    // its choice.
    template <class ReadHead>
    static size_t whole_frame_size(const char* bytes, size_t count, size_t head_size,
                                   const ReadHead& read_head) {
        if (count < head_size) return 0;
        const std::optional<size_t> size = read_head(reinterpret_cast<const unsigned char*>(bytes));
        if (!size || count - head_size < *size) return 0;
        return head_size + *size;
    }

    // The 12-byte head several families share: a 16-bit mark, 16 bits of flags, the body length
    // (big-endian) and a second word. The length when the mark is `mark` and the length lies in
    // [least, most].
    static std::optional<size_t> marked_body_size(const unsigned char* head, uint16_t mark, size_t least,
                                                  size_t most);
    // The same for a head whose mark is not checked.
    static std::optional<size_t> length_body_size(const unsigned char* head, size_t least, size_t most);

    // A read that waits for no deadline, with Rules::stop to end it.
    static constexpr std::chrono::milliseconds kNoDeadline = std::chrono::hours(24 * 366);

protected:
    explicit FramedStandin(size_t head_size) : FramedStandin(head_size, Rules{}) {}
    FramedStandin(size_t head_size, Rules rules) : head_size_(head_size), rules_(rules) {}
    // A stand-in returned by value takes the link (and listener) of the one it is moved from.
    FramedStandin(FramedStandin&& other) noexcept;
    FramedStandin& operator=(FramedStandin&& other) noexcept;

    // Takes a link opened elsewhere (another address than loopback, or another stand-in's
    // listener), after closing the one it had.
    void adopt_link(int fd);

    // How many bytes follow this head (head_size bytes); nothing when the head is not one of the
    // family's or announces more than a stand-in takes.
    virtual std::optional<size_t> body_size(const unsigned char* head) const = 0;

private:
    class Deadline;
    bool read_exact(char* out, size_t count, Deadline& deadline) const;

    size_t head_size_;
    Rules rules_;
    int fd_ = -1;
    int listen_fd_ = -1;
    uint16_t listen_port_ = 0;
};

}  // namespace support
