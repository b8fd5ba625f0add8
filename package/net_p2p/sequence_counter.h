// The sequence counter of the NAT service: one per process, starting at 0.
// Each NatTypeTest and RequestSessionId takes its next value as head word0,
// each RegSession as its registration number; after 0x7FFFFFFD the next value
// is 0 again. Any thread may call next().
#pragma once

#include <atomic>
#include <cstdint>

namespace pkt::net_p2p {

class SequenceCounter {
 public:
  static constexpr uint32_t kLast = 0x7FFFFFFD;

  explicit SequenceCounter(uint32_t start = 0) : next_(start > kLast ? 0 : start) {}

  // The value to use now; the counter then rises by one (wrapping to 0 after kLast).
  uint32_t next() {
    uint32_t cur = next_.load(std::memory_order_relaxed);
    while (!next_.compare_exchange_weak(cur, cur >= kLast ? 0 : cur + 1, std::memory_order_relaxed)) {
    }
    return cur;
  }

 private:
  std::atomic<uint32_t> next_;
};

// The process-wide counter (created on first use; never destroyed before exit).
inline SequenceCounter& process_sequence_counter() {
  static SequenceCounter counter;
  return counter;
}

}  // namespace pkt::net_p2p
