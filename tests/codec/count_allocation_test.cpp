// A count or length that claims more bytes than remain is refused before any
// storage of that size is reserved, whatever its value.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "codec/hex.h"
#include "codec/sample_families.h"

namespace {
std::atomic<std::size_t> g_largest{0};
std::atomic<bool> g_watch{false};
}  // namespace

// Records the largest single allocation while a test watches.
void* operator new(std::size_t n) {
  if (g_watch.load(std::memory_order_relaxed)) {
    std::size_t prev = g_largest.load();
    while (n > prev && !g_largest.compare_exchange_weak(prev, n)) {
    }
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replacement operator new above takes its storage from malloc, so free is
// the matching release; g++ cannot see that pairing and would warn.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

using codec_test::hex;
using codec_test::len;

// Decoding packets whose counts say 0xFFFFFFFF or 0x7FFFFFFF allocates nothing
// larger than the packet object itself.
TEST(CountLimits, huge_counts_are_refused_before_allocation) {
  const char* be[] = {
      // string, byte block and vector counts in the big-endian sample family
      "00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 1a ff ff ff ff 00 00 00 00 00 00",
      "00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 1c 00 00 00 00 7f ff ff ff 00 00 00 00",
      "00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 1c 00 00 00 00 00 00 00 00 ff ff ff ff",
      ("00 00 00 00 00 00 00 00 00 00 00 04 00 00 00 34 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ff ff ff ff"),
  };
  for (const char* text : be) {
    const auto b = hex(text);
    std::shared_ptr<pkt::sample_be::PacketHead> out;
    g_largest = 0;
    g_watch = true;
    const bool ok = pkt::sample_be::PacketIo::read(b.data(), len(b), out);
    g_watch = false;
    EXPECT_FALSE(ok) << text;
    EXPECT_LT(g_largest.load(), 1024u) << text;
  }
  // Little-endian: the vector of records in the mixed body, count 0x7FFFFFFF.
  // 65 bytes of fields before the count: u32 i32 u8 u16 amount ip char[8] u16[3] u32[2], empty text and blob, entry.
  const auto b = codec_test::cat(codec_test::cat(hex("00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                                 std::vector<char>(65, 0)),
                                 hex("ff ff ff 7f"));
  std::shared_ptr<pkt::sample_le::PacketHead> out;
  g_largest = 0;
  g_watch = true;
  const bool ok = pkt::sample_le::PacketIo::read(b.data(), len(b), out);
  g_watch = false;
  EXPECT_FALSE(ok);
  EXPECT_LT(g_largest.load(), 1024u);
}

}  // namespace
