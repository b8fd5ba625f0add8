// The block set of a downing peer: one bit per block, block i is bit (i mod 8)
// of byte i / 8, bit 0 the least significant; a set bit means the sender holds
// block i. These helpers never index past the bytes they are given, so a set
// received from a peer can be queried safely whatever its claimed count.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace pkt::down {

// Bytes a set of `block_count` blocks needs.
inline uint32_t block_set_bytes(uint32_t block_count) { return block_count / 8 + (block_count % 8 != 0); }

// True when the set covers block i and holds it; false beyond the bytes.
inline bool block_set_test(const std::vector<char>& set, uint32_t block) {
  const uint32_t byte = block / 8;
  if (byte >= set.size()) return false;
  return (static_cast<uint8_t>(set[byte]) >> (block % 8)) & 1u;
}

// Marks block i held; the set grows to cover it.
inline void block_set_mark(std::vector<char>& set, uint32_t block) {
  const uint32_t byte = block / 8;
  if (byte >= set.size()) set.resize(byte + 1, 0);
  set[byte] = static_cast<char>(static_cast<uint8_t>(set[byte]) | (1u << (block % 8)));
}

// A set sized for `block_count` blocks, none held.
inline std::vector<char> make_block_set(uint32_t block_count) {
  return std::vector<char>(block_set_bytes(block_count), 0);
}

}  // namespace pkt::down
