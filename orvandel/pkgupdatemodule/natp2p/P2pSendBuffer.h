#pragma once
// The send side's byte stream of one peer session: records (a 12-byte head {0xFDFD, 0, n, n},
// network order, then the n payload bytes) queued whole and read from the front across their
// boundaries. Any thread; one lock.
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace cybs::natp2p {

constexpr uint32_t kRecordHeadSize = 12;
constexpr uint16_t kRecordMark = 0xFDFD;

class P2pSendBuffer {
public:
    explicit P2pSendBuffer(uint32_t limit) : limit_(limit) {}

    // Queues one record around the payload. Refused when the buffer already holds more than
    // the limit (checked before the record is added, so one record may cross it). was_empty:
    // no byte was pending before.
    [[nodiscard]] bool push_record(const char* payload, uint32_t n, bool& was_empty);
    // Moves up to max pending bytes from the front into out (replacing its content).
    uint32_t take(uint32_t max, std::vector<char>& out);
    uint64_t pending() const;
    uint64_t total() const;
    void clear();

private:
    struct CDataBuf {
        std::vector<char> bytes;
        size_t read_pos = 0;
    };
    const uint32_t limit_;
    mutable std::mutex mutex_;
    std::deque<CDataBuf> records_;  // guarded by mutex_
    uint64_t total_ = 0;            // bytes of the queued records; guarded by mutex_
};

}  // namespace cybs::natp2p
