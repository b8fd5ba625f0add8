#pragma once
// The receive buffer of one TCP link: cuts the byte stream into frames, checks each head
// and decodes each body with the family's codec. One mixer per connected or accepted link,
// held by std::shared_ptr in the transport's mixer table.
//
// A frame is refused (parse_packet gives 0, the link is then closed by the transport)
// when its head announces a body longer than the mixer's limit (checked as soon as the
// head is in, before the body is awaited), when it fails the frame checks (CRC with flag
// 0x02, flag 0x01), or when the codec refuses the body. Keep-alive heads (mark 0xFEFE)
// take exactly 12 bytes and give no packet. A refusal is the peer's mistake: Warnings within
// its log budget, the head's one line naming the peer.
//
// The buffer grows with the bytes that arrive, never ahead to what a head announces, in bounded
// steps (an eighth more than needed at most, not the doubling of a plain append), and a large
// buffer is given back once its frame is done. A link that has not logged in yet (gated) may
// announce less, and the capacity of its buffer counts against the total of its LoginGate; after
// the log-in it counts against the budget of the port's logged-in links (another LoginGate), in
// which its address has a share: past it the link is marked over budget and its owner stops
// reading it until there is room (a link holding most of its frame is let finish it). The budget
// counts only what its rules judge: a logged-in link's buffer counts while it holds more than a
// small partial frame, and the budget is told of each such receive and of the frame's end (it
// judges how long the frame has been held). A small partial frame is always taken and counts
// nothing, whatever room its buffer keeps from an earlier frame (kKeptCapacity at most, as an idle
// link's); a link left holding no more than that is never marked over budget.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/frame_policy.h"
#include "net/hex_dump.h"
#include "net/login_gate.h"
#include "net/net_head.h"
#include "ustd/log.h"

namespace cy::net {

template <class Head, class Io, class Policy = GeneralFramePolicy>
class BasicPacketMixer {
public:
    using PacketPtr = std::shared_ptr<Head>;

    // owner: the link id named in log lines; max_body_length: the largest body accepted.
    explicit BasicPacketMixer(uint32_t owner, uint32_t max_body_length = Policy::kMaxBodyLength)
        : owner_(owner),
          max_body_(max_body_length < kReceiveBufferCap ? max_body_length : kReceiveBufferCap),
          limit_(max_body_) {}
    ~BasicPacketMixer() { forget(); }
    BasicPacketMixer(const BasicPacketMixer&) = delete;
    BasicPacketMixer& operator=(const BasicPacketMixer&) = delete;

    uint32_t owner() const { return owner_; }
    // The largest body a head may announce now (lower while gated). Any thread.
    uint32_t max_body_length() const { return limit_.load(std::memory_order_relaxed); }

    // Marks the link as not logged in: announced bodies up to max_body only, buffered bytes
    // counted in the gate. ip: the source address admitted by the gate (left again by
    // ungate). Any thread.
    void gate(uint32_t ip, uint32_t max_body, LoginGate& login_gate) {
        std::lock_guard<std::mutex> guard(lock_);
        if (gated_) return;
        gated_ = true;
        gate_ = &login_gate;
        gate_ip_ = ip;
        limit_.store(max_body < max_body_ ? max_body : max_body_, std::memory_order_relaxed);
    }
    // The link logged in: it leaves the gate's pool (the gate may go on counting it per address),
    // the full limit applies, and from now on its buffer counts against `budget` when one is
    // given. Returns a link the gate gave up for it (its address's oldest past the cap; to be
    // closed), else 0. Idempotent. Any thread.
    uint32_t ungate(LoginGate* budget = nullptr) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!gated_) return 0;
        gated_ = false;
        uint32_t evicted = 0;
        if (!gate_->log_in(owner_, evicted)) gate_->leave(gate_ip_);
        gate_->release(held_);
        held_ = 0;
        limit_.store(max_body_, std::memory_order_relaxed);
        budget_ = budget;
        frame_started_ms_ = LoginGate::now_ms();  // what it holds counts from its log-in
        return evicted;
    }
    // The link is going away: gate and budget forget it. Idempotent. Any thread.
    void forget() {
        std::lock_guard<std::mutex> guard(lock_);
        if (gate_ != nullptr) {
            if (gated_) {
                if (!gate_->leave_link(owner_)) gate_->leave(gate_ip_);
                gate_->release(held_);
                held_ = 0;
                gated_ = false;
            } else {
                gate_->leave_link(owner_);  // a logged-in link the gate still counts
            }
            gate_ = nullptr;
        }
        if (budget_ != nullptr) {
            budget_->forget_waiting(owner_);
            budget_->release_share(gate_ip_, held_);
        }
        budget_ = nullptr;
        held_ = 0;
        noted_ = false;
    }
    // True once after a receive took the link past its budget: its owner stops reading it and
    // the budget resumes it when there is room. Link's worker.
    bool take_over_budget() {
        std::lock_guard<std::mutex> guard(lock_);
        const bool over = over_budget_;
        over_budget_ = false;
        return over;
    }
    // The source address given at gate (0 for a link never gated). Any thread.
    uint32_t peer_ip() {
        std::lock_guard<std::mutex> guard(lock_);
        return gate_ip_;
    }
    // Bytes of buffer the link counts in its gate or budget now. Any thread.
    size_t reserved() {
        std::lock_guard<std::mutex> guard(lock_);
        return counted(buffer_.size(), buffer_.capacity());
    }
    bool gated() {
        std::lock_guard<std::mutex> guard(lock_);
        return gated_;
    }
    // The budget of logged-in links this link counts in, null when none. Any thread.
    LoginGate* budget() {
        std::lock_guard<std::mutex> guard(lock_);
        return budget_;
    }
    // Bytes waiting for the rest of their frame. Any thread.
    size_t buffered() {
        std::lock_guard<std::mutex> guard(lock_);
        return buffer_.size();
    }

    // Appends received bytes; false (nothing taken) while the buffer already holds more
    // than kReceiveBufferCap bytes, or the gate refuses them. Link's worker.
    bool append(const char* data, uint32_t count) {
        std::lock_guard<std::mutex> guard(lock_);
        if (buffer_.size() > kReceiveBufferCap) return false;
        return take(data, count);
    }

    // Cuts and decodes every complete frame of the buffer into the packet queue. False at
    // the first refused frame: the buffer then still holds it (and what follows), and the
    // packets decoded before it stay queued. Link's worker.
    bool parse_all() {
        std::lock_guard<std::mutex> guard(lock_);
        uint32_t offset = 0;
        const uint32_t size = static_cast<uint32_t>(buffer_.size());
        bool ok = cut(buffer_.data(), size, offset);
        if (ok && offset > 0) buffer_.erase(buffer_.begin(), buffer_.begin() + offset);
        settle(offset > 0);
        return ok;
    }

    // append and parse_all in one step; whole frames of an empty buffer are decoded from
    // data in place and only the unfinished tail is kept. over_cap is set (and false
    // returned) when the buffer refuses the bytes (over kReceiveBufferCap, or a gated link
    // past the gate's total). Link's worker.
    bool receive(const char* data, uint32_t count, bool& over_cap) {
        std::lock_guard<std::mutex> guard(lock_);
        over_cap = false;
        if (buffer_.size() > kReceiveBufferCap) {
            over_cap = true;
            return false;
        }
        bool ok = true;
        uint32_t offset = 0;
        if (!buffer_.empty()) {
            if (!take(data, count)) {
                over_cap = true;
                return false;
            }
            ok = cut(buffer_.data(), static_cast<uint32_t>(buffer_.size()), offset);
            if (offset > 0) buffer_.erase(buffer_.begin(), buffer_.begin() + offset);
        } else {
            ok = cut(data, count, offset);
            if (offset < count && !take(data + offset, count - offset)) {  // the unfinished frame, or the refused one
                over_cap = true;
                return false;
            }
        }
        settle(offset > 0);
        return ok;
    }

    // Takes the oldest decoded packet. Link's worker.
    bool pop_packet(PacketPtr& out) {
        std::lock_guard<std::mutex> guard(lock_);
        if (packets_.empty()) return false;
        out = std::move(packets_.front());
        packets_.pop_front();
        return true;
    }

    // Empties the buffer into out; false when it was empty. Link's worker.
    bool take_buffer(std::vector<char>& out) {
        std::lock_guard<std::mutex> guard(lock_);
        out.swap(buffer_);
        buffer_.clear();
        settle();
        return !out.empty();
    }

    // True once after parse_all or receive refused a frame at its head (a body over the limit):
    // its one line, naming the sender, is written, and the bytes are no frame a service could
    // look at. Link's worker.
    bool take_refused_at_head() {
        std::lock_guard<std::mutex> guard(lock_);
        const bool refused = refused_at_head_;
        refused_at_head_ = false;
        return refused;
    }

    // One frame at data: bytes consumed (out set unless it was a keep-alive), -1 when more
    // bytes are needed, 0 when the frame is refused (logged as a Warning within the peer's log
    // budget; at_head, when given, is set when the head alone refused it). Any thread.
    int64_t parse_packet(const char* data, uint32_t n, PacketPtr& out, bool* at_head = nullptr) const {
        if (n < kNetHeadSize) return -1;
        NetHead head;
        uint32_t pos = 0;
        if (!read_net_head(data, n, pos, head)) return 0;
        if (head.mark == kMarkKeepAlive) return kNetHeadSize;
        const uint32_t limit = limit_.load(std::memory_order_relaxed);
        if (head.length > limit) {
            // Text sent to the port by mistake ends here too: its bytes read as a huge length.
            USTD_LOG_PEER_COUNTED(
                Policy::kPeerCounting, link_peer(owner_).c_str(), ustd::log::kWarning,
                "[ID=0x%08x] frame from %s announces a body of %u bytes, over the limit %u: frame "
                "refused, link closed",
                owner_, link_peer_and_port(owner_).c_str(), head.length, limit);
            if (at_head != nullptr) *at_head = true;
            return 0;
        }
        if (n - kNetHeadSize < head.length) return -1;
        const char* body = data + kNetHeadSize;
        std::vector<char> plain;
        bool frame_ok = true;
        if ((head.flags & kFlagCrc) && crc32(body, head.length) != head.checksum) frame_ok = false;
        if (frame_ok && (head.flags & kFlagScrambled)) {
            plain.assign(body, body + head.length);
            descramble_body(plain.data(), head.length);
            body = plain.data();
        }
        if (head.flags & kFlagRefused) frame_ok = false;
        const int64_t frame_size = int64_t{kNetHeadSize} + head.length;
        // A refused frame and its dump are one group of lines within the peer's log budget.
        // frame_size fits in 31 bits: its length is within the limit, below kReceiveBufferCap.
        if (!frame_ok) {
            log_refused_packet(link_peer(owner_).c_str(), owner_, "tcp", static_cast<uint32_t>(frame_size),
                               data, static_cast<uint32_t>(frame_size), nullptr, Policy::kPeerCounting);
            return 0;
        }
        if (!Io::read(body, head.length, out)) {
            log_refused_packet(link_peer(owner_).c_str(), owner_, "nm", head.length, body, head.length,
                               nullptr, Policy::kPeerCounting);
            return 0;
        }
        return frame_size;
    }

    // Encodes one packet as a whole frame (this policy's mark, flags 0) into the empty out.
    // False when the codec refuses it or it is larger than the policy lets through. Any thread.
    static bool pack(const Head& packet, std::vector<char>& out) {
        NetFrame frame;
        frame.mark = Policy::kSendMark;
        if (!Io::write(packet, frame.body)) return false;
        if (frame.body.size() > Policy::kMaxSendPacket || frame.body.size() > 0xFFFFFFFFu - kNetHeadSize) return false;
        return pack_frame(out, frame);
    }

private:
    // Buffers above this size are given back to the system once they are empty, or once what
    // they hold fills less than a quarter of them.
    static constexpr size_t kKeptCapacity = 64 * 1024;
    // Smallest step by which a buffer grows.
    static constexpr size_t kGrowStep = 64 * 1024;

    // The pool the buffer counts in: the gate while gated, then the budget. lock_ held.
    LoginGate* holder() const { return gated_ ? gate_ : budget_; }
    // What a buffer holding `size` bytes in `capacity` counts: its capacity while it holds
    // anything, but nothing for a logged-in link holding a small partial frame, which the budget
    // never judges. lock_ held.
    size_t counted(size_t size, size_t capacity) const {
        if (size == 0 || (!gated_ && size <= LoginGate::kSmallPartial)) return 0;
        return capacity;
    }
    // The capacity a buffer holding `need` bytes grows to: the first piece exactly, then an
    // eighth more at most (kGrowStep at least), but not past the end of the frame whose head it
    // holds. lock_ held.
    size_t grown_capacity(size_t need) const {
        const size_t now = buffer_.capacity();
        if (need <= now) return now;
        if (buffer_.empty()) return need;  // the first piece of a frame is taken as it is
        size_t capacity = need + std::max(kGrowStep, need / 8);
        const uint64_t frame_end = frame_length(buffer_.data(), buffer_.size());
        if (frame_end != 0 && need <= frame_end) capacity = std::min<uint64_t>(capacity, frame_end);
        return capacity;
    }
    // Appends bytes, growing the buffer in bounded steps; what it then counts is reserved in the
    // gate or the budget first. False (nothing taken) when the gate refuses it. lock_ held.
    bool take(const char* data, uint32_t count) {
        const size_t need = buffer_.size() + count;
        const size_t capacity = grown_capacity(need);
        // Most of the frame was taken within the budget already: the rest, no more than that, may follow.
        const uint64_t length = frame_length(buffer_.data(), buffer_.size());
        if (!reserve_held(counted(need, capacity), length != 0 && 2 * uint64_t{buffer_.size()} > length)) return false;
        if (buffer_.empty() && budget_ != nullptr) frame_started_ms_ = LoginGate::now_ms();
        if (capacity > buffer_.capacity()) buffer_.reserve(capacity);
        buffer_.insert(buffer_.end(), data, data + count);
        return true;
    }
    // A gated link reserves what its buffer counts before taking bytes (refused past the gate's
    // total); a logged-in link's is counted in its budget, and a link past its address's share
    // or the total is marked over budget unless it holds most of its frame (finishing). lock_ held.
    bool reserve_held(size_t want, bool finishing) {
        LoginGate* pool = holder();
        if (pool == nullptr || want <= held_) return true;
        if (gated_) {
            if (!pool->hold(want - held_)) return false;
        } else if (!pool->hold_share(gate_ip_, want - held_, finishing)) {
            over_budget_ = true;
        }
        held_ = want;
        return true;
    }
    // The whole length (head and body) of the frame whose head is at data, 0 when not known.
    static uint64_t frame_length(const char* data, size_t n) {
        NetHead head;
        uint32_t pos = 0;
        if (n < kNetHeadSize || !read_net_head(data, static_cast<uint32_t>(n), pos, head) ||
            head.mark == kMarkKeepAlive)
            return 0;
        return uint64_t{kNetHeadSize} + head.length;
    }
    // Gives back reservations and memory the buffer no longer needs, and tells the budget how
    // much of an unfinished frame the link holds; framed: a frame was done. lock_ held.
    void settle(bool framed = false) {
        if (buffer_.capacity() > kKeptCapacity &&
            (buffer_.empty() || buffer_.size() < buffer_.capacity() / 4)) {
            std::vector<char>(buffer_.begin(), buffer_.end()).swap(buffer_);
        }
        const size_t now = counted(buffer_.size(), buffer_.capacity());
        LoginGate* pool = holder();
        if (pool != nullptr && held_ > now) {
            if (gated_) {
                pool->release(held_ - now);
            } else {
                pool->release_share(gate_ip_, held_ - now);
            }
            held_ = now;
        }
        if (budget_ == nullptr || gated_) return;
        if (framed && noted_) {
            budget_->frame_done(owner_);
            noted_ = false;
        }
        if (framed && !buffer_.empty()) frame_started_ms_ = LoginGate::now_ms();  // the next frame began
        if (buffer_.size() > LoginGate::kSmallPartial) {
            budget_->note_frame(owner_, gate_ip_, buffer_.size(), frame_length(buffer_.data(), buffer_.size()),
                                frame_started_ms_);
            noted_ = true;
        } else if (noted_) {
            budget_->frame_done(owner_);
            noted_ = false;
        }
        // The frame that took the link past the budget was done, and what it holds now the budget
        // neither counts nor judges: nothing to wait for.
        if (!noted_) over_budget_ = false;
    }

    // Decodes whole frames from data[offset, n) into the queue, advancing offset past them.
    bool cut(const char* data, uint32_t n, uint32_t& offset) {
        while (offset < n) {
            PacketPtr packet;
            int64_t r = parse_packet(data + offset, n - offset, packet, &refused_at_head_);
            if (r < 0) break;
            if (r == 0) return false;
            offset += static_cast<uint32_t>(r);
            if (packet) packets_.push_back(std::move(packet));
        }
        return true;
    }

    const uint32_t owner_;
    const uint32_t max_body_;
    LoginGate* gate_ = nullptr;    // the gate that admitted the link while gated_; lock_ held
    LoginGate* budget_ = nullptr;  // the logged-in links' byte budget; lock_ held
    std::atomic<uint32_t> limit_;  // max_body_, or lower while gated
    std::mutex lock_;              // guards the fields below
    std::vector<char> buffer_;
    std::deque<PacketPtr> packets_;
    bool gated_ = false;
    uint32_t gate_ip_ = 0;
    uint64_t held_ = 0;  // bytes reserved in the gate or the budget
    bool over_budget_ = false;  // the last receive took the link past its budget
    bool noted_ = false;        // the budget holds a record of the link's unfinished frame
    bool refused_at_head_ = false;  // the last refusal was a head over the limit, told already
    int64_t frame_started_ms_ = 0;  // the first byte of the frame in the buffer (LoginGate::now_ms)
};

// The general transports' mixer (frames sent with mark 0xF0F0).
template <class Head, class Io>
using PacketMixer = BasicPacketMixer<Head, Io, GeneralFramePolicy>;

}  // namespace cy::net
