// Checks shared by the little-endian family tests: a golden packet decodes,
// re-encodes to the same bytes, refuses every shorter prefix and accepts bytes
// after its body.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/hex.h"

namespace le_test {

using codec_test::hex;

inline uint32_t size32(const std::vector<char>& v) { return static_cast<uint32_t>(v.size()); }

// Decodes `bytes`; on success returns the packet re-encoded.
template <class Io>
bool decode_encode(const std::vector<char>& bytes, std::vector<char>& again,
                   std::shared_ptr<typename Io::head_type>* out = nullptr) {
  std::shared_ptr<typename Io::head_type> head;
  if (!Io::read(bytes.data(), size32(bytes), head)) return false;
  again.clear();
  if (!Io::write(*head, again)) return false;
  if (out) *out = head;
  return true;
}

// The golden bytes decode and re-encode to themselves; every prefix is
// refused; ten extra bytes after the body are accepted and ignored.
template <class Io>
void expect_golden(const std::vector<char>& golden, bool prefixes_refused = true) {
  std::vector<char> again;
  ASSERT_TRUE(decode_encode<Io>(golden, again)) << "golden bytes do not decode";
  EXPECT_EQ(again, golden);
  if (prefixes_refused) {
    for (uint32_t n = 0; n < golden.size(); ++n) {
      std::shared_ptr<typename Io::head_type> head;
      EXPECT_FALSE(Io::read(golden.data(), n, head)) << "prefix of " << n << " bytes decoded";
      EXPECT_EQ(head, nullptr);
    }
  }
  std::vector<char> longer = golden;
  longer.insert(longer.end(), 10, '\x5a');
  std::vector<char> trimmed;
  ASSERT_TRUE(decode_encode<Io>(longer, trimmed)) << "trailing bytes refused";
  if (prefixes_refused) {
    EXPECT_EQ(trimmed, golden);
  }
}

// Encodes a packet and compares with the golden bytes, then checks them as above.
template <class Io>
void expect_encodes_to(const typename Io::head_type& packet, const std::vector<char>& golden) {
  std::vector<char> out;
  ASSERT_TRUE(Io::write(packet, out));
  EXPECT_EQ(out, golden);
  expect_golden<Io>(golden);
}

// A little-endian head: word0, id, total length, word3, word4, word5.
inline std::string head_hex(uint32_t id, uint32_t total, uint32_t word4 = 0) {
  char buf[128];
  auto le = [](uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02x %02x %02x %02x ", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24);
    return std::string(b);
  };
  std::snprintf(buf, sizeof buf, "00 00 00 00 %s%s00 00 00 00 %s00 00 00 00", le(id).c_str(), le(total).c_str(),
                le(word4).c_str());
  return buf;
}

// Every id given is refused by read (a head with that id and 64 zero bytes
// after it) and by write (a packet of a known body whose id is changed).
template <class Io, class KnownPacket>
void expect_ids_refused(std::initializer_list<uint32_t> ids) {
  for (uint32_t id : ids) {
    std::vector<char> bytes = hex(head_hex(id, 24 + 64));
    bytes.insert(bytes.end(), 64, '\0');
    std::shared_ptr<typename Io::head_type> head;
    EXPECT_FALSE(Io::read(bytes.data(), size32(bytes), head)) << std::hex << "read accepted id 0x" << id;
    EXPECT_FALSE(Io::knows(id)) << std::hex << "0x" << id;
    KnownPacket p;
    p.cmd_id = id;
    std::vector<char> out;
    EXPECT_FALSE(Io::write(p, out)) << std::hex << "write accepted id 0x" << id;
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace le_test

namespace le_test {

// One row of a golden table: how to build the packet, and its bytes.
template <class Io>
struct Row {
  std::string name;
  uint32_t id = 0;
  std::function<bool(std::vector<char>&)> encode;
  std::vector<char> bytes;
  bool tail = false;  // the body ends in raw bytes that run to the end of the input
};

// A row for packet type P: `fill` sets its fields, `body` is the body as hex;
// the head (with word4 as given) is prepended.
template <class Io, class P, class F>
Row<Io> row(std::string name, F fill, std::string_view body, uint32_t word4 = 0, bool tail = false) {
  std::vector<char> b = hex(body);
  std::vector<char> bytes = hex(head_hex(P::kId, 24 + size32(b), word4));
  bytes.insert(bytes.end(), b.begin(), b.end());
  auto encode = [fill, word4](std::vector<char>& out) {
    P p;
    p.word4 = word4;
    fill(p);
    return Io::write(p, out);
  };
  return Row<Io>{std::move(name), P::kId, encode, std::move(bytes), tail};
}

template <class Io>
void run_rows(const std::vector<Row<Io>>& rows) {
  for (const Row<Io>& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<char> out;
    ASSERT_TRUE(r.encode(out));
    EXPECT_EQ(out, r.bytes);
    if (!r.tail) {
      expect_golden<Io>(r.bytes);
    } else {
      std::vector<char> again;
      ASSERT_TRUE(decode_encode<Io>(r.bytes, again));
      EXPECT_EQ(again, r.bytes);
    }
  }
}

// The rows name every id the family lists, each at least once.
template <class Io>
void expect_rows_cover_family(const std::vector<Row<Io>>& rows) {
  std::vector<uint32_t> ids;
  for (const Row<Io>& r : rows) {
    EXPECT_TRUE(Io::knows(r.id)) << std::hex << r.id;
    ids.push_back(r.id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(ids.size(), Io::messages::size);
}

}  // namespace le_test
