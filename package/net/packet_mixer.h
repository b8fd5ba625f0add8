#pragma once
// The receive buffer of one TCP link: cuts the byte stream into frames, checks each head
// and decodes each body with the family's codec. One mixer per connected or accepted link,
// held by std::shared_ptr in the transport's mixer table.
//
// A frame is refused (parse_packet gives 0, the link is then closed by the transport)
// when its head announces a body longer than the mixer's limit (checked as soon as the
// head is in, before the body is awaited), when it fails the frame checks (CRC with flag
// 0x02, flag 0x01), or when the codec refuses the body. Keep-alive heads (mark 0xFEFE)
// take exactly 12 bytes and give no packet.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "net/frame_policy.h"
#include "net/hex_dump.h"
#include "net/net_head.h"
#include "ustd/log.h"

namespace cy::net {

template <class Head, class Io, class Policy = GeneralFramePolicy>
class BasicPacketMixer {
public:
    using PacketPtr = std::shared_ptr<Head>;

    // owner: the link id named in log lines; max_body_length: the largest body accepted.
    explicit BasicPacketMixer(uint32_t owner, uint32_t max_body_length = Policy::kMaxBodyLength)
        : owner_(owner), max_body_(max_body_length < kReceiveBufferCap ? max_body_length : kReceiveBufferCap) {}

    uint32_t owner() const { return owner_; }
    uint32_t max_body_length() const { return max_body_; }

    // Appends received bytes; false (nothing taken) while the buffer already holds more
    // than kReceiveBufferCap bytes. Link's worker.
    bool append(const char* data, uint32_t count) {
        std::lock_guard<std::mutex> guard(lock_);
        if (buffer_.size() > kReceiveBufferCap) return false;
        buffer_.insert(buffer_.end(), data, data + count);
        return true;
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
        return ok;
    }

    // append and parse_all in one step; whole frames of an empty buffer are decoded from
    // data in place and only the unfinished tail is kept. over_cap is set (and false
    // returned) when the buffer refuses the bytes. Link's worker.
    bool receive(const char* data, uint32_t count, bool& over_cap) {
        std::lock_guard<std::mutex> guard(lock_);
        over_cap = false;
        if (buffer_.size() > kReceiveBufferCap) {
            over_cap = true;
            return false;
        }
        if (!buffer_.empty()) {
            buffer_.insert(buffer_.end(), data, data + count);
            uint32_t offset = 0;
            bool ok = cut(buffer_.data(), static_cast<uint32_t>(buffer_.size()), offset);
            if (offset > 0) buffer_.erase(buffer_.begin(), buffer_.begin() + offset);
            return ok;
        }
        uint32_t offset = 0;
        bool ok = cut(data, count, offset);
        buffer_.assign(data + offset, data + count);  // the unfinished frame, or the refused one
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
        return !out.empty();
    }

    // One frame at data: bytes consumed (out set unless it was a keep-alive), -1 when more
    // bytes are needed, 0 when the frame is refused (logged). Any thread.
    int64_t parse_packet(const char* data, uint32_t n, PacketPtr& out) const {
        if (n < kNetHeadSize) return -1;
        NetHead head;
        uint32_t pos = 0;
        if (!read_net_head(data, n, pos, head)) return 0;
        if (head.mark == kMarkKeepAlive) return kNetHeadSize;
        if (head.length > max_body_) {
            USTD_LOG(ustd::log::kError, "[ID=0x%08x] frame body length %u over the limit %u, frame refused", owner_,
                     head.length, max_body_);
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
        if (!frame_ok) {
            USTD_LOG(ustd::log::kError, "[ID=0x%08x] read tcp packet exception, size=%d", owner_,
                     static_cast<int>(frame_size));
            log_hex_dump(data, static_cast<uint32_t>(frame_size));
            USTD_LOG(ustd::log::kError, "[ID=0x%08x] read tcp packet exception end", owner_);
            return 0;
        }
        if (!Io::read(body, head.length, out)) {
            USTD_LOG(ustd::log::kError, "[ID=0x%08x] read nm packet exception, size=%u", owner_, head.length);
            log_hex_dump(body, head.length);
            USTD_LOG(ustd::log::kError, "[ID=0x%08x] read nm packet exception end", owner_);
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
    // Decodes whole frames from data[offset, n) into the queue, advancing offset past them.
    bool cut(const char* data, uint32_t n, uint32_t& offset) {
        while (offset < n) {
            PacketPtr packet;
            int64_t r = parse_packet(data + offset, n - offset, packet);
            if (r < 0) break;
            if (r == 0) return false;
            offset += static_cast<uint32_t>(r);
            if (packet) packets_.push_back(std::move(packet));
        }
        return true;
    }

    const uint32_t owner_;
    const uint32_t max_body_;
    std::mutex lock_;  // guards buffer_ and packets_
    std::vector<char> buffer_;
    std::deque<PacketPtr> packets_;
};

// The general transports' mixer (frames sent with mark 0xF0F0).
template <class Head, class Io>
using PacketMixer = BasicPacketMixer<Head, Io, GeneralFramePolicy>;

}  // namespace cy::net
