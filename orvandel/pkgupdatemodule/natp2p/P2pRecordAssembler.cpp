/*
 * Cuts the byte stream into records with a two-state loop: gather a 12-byte head, then as many
 * payload bytes as that head announced. The place reached is kept in members between calls, so a
 * feed may split a record anywhere or hold several. Bytes must arrive in stream order; nothing
 * here can tell if they did not.
 */
#include "natp2p/P2pRecordAssembler.h"

#include <algorithm>
#include <cstring>

#include "natp2p/P2pSendBuffer.h"

namespace cybs::natp2p {

namespace {
uint32_t get_u32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}
}  // namespace

void P2pRecordAssembler::feed(const char* data, uint32_t n, const RecordFn& on_record) {
    while (n > 0) {
        if (!in_payload_) {
            const uint32_t want = std::min(n, kRecordHeadSize - head_fill_);
            std::memcpy(head_ + head_fill_, data, want);
            head_fill_ += want;
            data += want;
            n -= want;
            // A 17-byte record fed as 10 and then 7 bytes returns here with head_fill_ at 10; the
            // second call takes 2 bytes to finish the head and 5 as payload.
            if (head_fill_ < kRecordHeadSize) return;
            head_fill_ = 0;
            const auto* u = reinterpret_cast<const unsigned char*>(head_);
            const uint16_t mark = static_cast<uint16_t>((u[0] << 8) | u[1]);
            const uint32_t length = get_u32(head_ + 4);
            if (mark != kRecordMark || length == 0 || length > max_payload_) {
                ++bad_heads_;
                continue;
            }
            payload_.assign(length, 0);
            payload_fill_ = 0;
            in_payload_ = true;
            continue;
        }
        const uint32_t room = static_cast<uint32_t>(payload_.size()) - payload_fill_;
        const uint32_t want = std::min(n, room);
        std::memcpy(payload_.data() + payload_fill_, data, want);
        payload_fill_ += want;
        data += want;
        n -= want;
        if (payload_fill_ == payload_.size()) {
            // State is cleared before the callback, so on_record finds the assembler waiting for a
            // head; the bytes it is given last only until it returns.
            std::vector<char> record;
            record.swap(payload_);
            reset();
            on_record(record.data(), static_cast<uint32_t>(record.size()));
        }
    }
}

void P2pRecordAssembler::reset() {
    head_fill_ = 0;
    in_payload_ = false;
    payload_.clear();
    payload_.shrink_to_fit();
    payload_fill_ = 0;
}

}  // namespace cybs::natp2p
