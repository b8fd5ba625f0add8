#pragma once
// Rebuilds the stream's records from the in-order fragment data: a 12-byte head {0xFDFD, 0, n,
// n}, then n payload bytes. A head with another mark, a length of 0 or one over the largest
// record is dropped whole and the next 12 bytes are read as a head. Not thread-safe: the
// session's dispatch lock serialises it.
#include <cstdint>
#include <functional>
#include <vector>

namespace cybs::natp2p {

class P2pRecordAssembler {
public:
    using RecordFn = std::function<void(const char* payload, uint32_t n)>;

    explicit P2pRecordAssembler(uint32_t max_payload) : max_payload_(max_payload) {}

    // Feeds bytes; every completed record's payload goes to on_record.
    void feed(const char* data, uint32_t n, const RecordFn& on_record);
    void reset();
    uint64_t bad_heads() const { return bad_heads_; }
    // Bytes held for a record in progress (head or payload).
    size_t holding() const { return head_fill_ + payload_.size(); }

private:
    const uint32_t max_payload_;
    char head_[12] = {};
    uint32_t head_fill_ = 0;
    bool in_payload_ = false;
    std::vector<char> payload_;
    uint32_t payload_fill_ = 0;
    uint64_t bad_heads_ = 0;
};

}  // namespace cybs::natp2p
