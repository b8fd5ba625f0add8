/*
 * Turns payloads into one continuous byte stream: push_record copies each behind its head at the
 * back, and take cuts pieces from the front without regard to record ends. total_ counts a queued
 * record in full until its last byte is read, and only the front record can be partly read; the
 * limit check and pending() both rest on that.
 */
#include "natp2p/P2pSendBuffer.h"

#include <algorithm>
#include <cstring>

namespace cybs::natp2p {

namespace {
void put_u16(char* p, uint16_t v) {
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}
void put_u32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (24 - 8 * i));
}
}  // namespace

bool P2pSendBuffer::push_record(const char* payload, uint32_t n, bool& was_empty) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (total_ > limit_) return false;
    was_empty = records_.empty();  // a record read to its end leaves the queue at once
    CDataBuf record;
    record.bytes.resize(kRecordHeadSize + n);
    put_u16(record.bytes.data(), kRecordMark);
    put_u16(record.bytes.data() + 2, 0);
    put_u32(record.bytes.data() + 4, n);
    put_u32(record.bytes.data() + 8, n);
    // An empty payload may come with a null pointer, which memcpy must not be given.
    if (n != 0) std::memcpy(record.bytes.data() + kRecordHeadSize, payload, n);
    total_ += record.bytes.size();
    records_.push_back(std::move(record));
    return true;
}

uint32_t P2pSendBuffer::take(uint32_t max, std::vector<char>& out) {
    std::lock_guard<std::mutex> guard(mutex_);
    out.clear();
    // With records of 112 and 62 bytes queued, take(120) drains and drops the first and reads 8
    // bytes of the second, leaving total_ at 62 and pending() at 54.
    while (out.size() < max && !records_.empty()) {
        CDataBuf& front = records_.front();
        const size_t n = std::min<size_t>(max - out.size(), front.bytes.size() - front.read_pos);
        out.insert(out.end(), front.bytes.begin() + static_cast<ptrdiff_t>(front.read_pos),
                   front.bytes.begin() + static_cast<ptrdiff_t>(front.read_pos + n));
        front.read_pos += n;
        if (front.read_pos == front.bytes.size()) {
            total_ -= front.bytes.size();
            records_.pop_front();
        }
    }
    return static_cast<uint32_t>(out.size());
}

uint64_t P2pSendBuffer::pending() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_.empty() ? 0 : total_ - records_.front().read_pos;
}

uint64_t P2pSendBuffer::total() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return total_;
}

void P2pSendBuffer::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.clear();
    total_ = 0;
}

}  // namespace cybs::natp2p
