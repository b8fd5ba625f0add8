// Test harness shared by the big-endian family tests.
//
// Every message of a family is checked against a layout written by hand from
// its table: a short text naming the wire kind of each field in wire order.
//   1 / 2 / 4   u8 / u16 / u32, big-endian
//   s           string: count 1 and one letter
//   b           byte block: count 1 and one byte
//   T16         16 raw text bytes: one letter and 15 NULs
//   [ ... ]     a vector holding one element (count 1, then the element)
//   x:HEX       literal bytes (records with a wire form of their own)
//   k*N         the token k repeated N times
// The expected bytes come from this layout alone (layout_bytes); the packet
// under test is filled field by field with the same running values (Filler).
// Values: each 1/2/4/s/b/T16 takes the next number n (from 1): a u8 is n & 0xFF,
// a u16 n, a u32 n, a letter 'a' + n % 26, a byte block byte n.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "codec/field_kinds.h"
#include "codec/hex.h"
#include "codec/packet.h"
#include "codec/packet_io.h"

namespace be_test {

using codec_test::hex;

inline void put32(std::vector<char>& o, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) o.push_back(static_cast<char>(v >> s));
}
inline void put16(std::vector<char>& o, uint32_t v) {
  o.push_back(static_cast<char>(v >> 8));
  o.push_back(static_cast<char>(v));
}

// Head words 0, 0, id, total length.
inline std::vector<char> head(uint32_t id, uint32_t total) {
  std::vector<char> o;
  put32(o, 0);
  put32(o, 0);
  put32(o, id);
  put32(o, total);
  return o;
}

// A whole packet: head with the right total length, then the body bytes.
inline std::vector<char> packet(uint32_t id, const std::vector<char>& body) {
  return codec_test::cat(head(id, static_cast<uint32_t>(16 + body.size())), body);
}

// The body bytes a layout describes.
inline std::vector<char> layout_bytes(std::string_view layout) {
  std::vector<char> o;
  uint32_t n = 1;
  std::istringstream in{std::string(layout)};
  std::string tok;
  auto one = [&](const std::string& t) {
    if (t == "1") {
      o.push_back(static_cast<char>(n++ & 0xFF));
    } else if (t == "2") {
      put16(o, n++);
    } else if (t == "4") {
      put32(o, n++);
    } else if (t == "s") {
      put32(o, 1);
      o.push_back(static_cast<char>('a' + n++ % 26));
    } else if (t == "b") {
      put32(o, 1);
      o.push_back(static_cast<char>(n++));
    } else if (t == "T16") {
      o.push_back(static_cast<char>('a' + n++ % 26));
      o.insert(o.end(), 15, 0);
    } else if (t == "[") {
      put32(o, 1);
    } else if (t == "]") {
    } else if (t.rfind("x:", 0) == 0) {
      auto b = hex(t.substr(2));
      o.insert(o.end(), b.begin(), b.end());
    } else {
      ADD_FAILURE() << "bad layout token " << t;
    }
  };
  while (in >> tok) {
    auto star = tok.find('*');
    if (star != std::string::npos && tok.rfind("x:", 0) != 0) {
      int count = std::stoi(tok.substr(star + 1));
      for (int i = 0; i < count; ++i) one(tok.substr(0, star));
    } else {
      one(tok);
    }
  }
  return o;
}

// Fills a body with the running values of layout_bytes, field by field, in the
// order the body lists them. Records with a wire form of their own (custom
// codecs, wrappers) keep their constructed values.
struct Filler {
  static constexpr bool reading = false;
  uint32_t n = 1;

  template <class T>
  void operator()(const char*, T&& field) {
    fill(field);
  }

  template <class T> struct is_vector : std::false_type {};
  template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};

  template <class T>
  void fill(T& f) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, std::string>) {
      f = std::string(1, static_cast<char>('a' + n++ % 26));
    } else if constexpr (std::is_same_v<U, std::vector<char>>) {
      f = {static_cast<char>(n++)};
    } else if constexpr (is_vector<U>::value) {
      f.clear();
      f.emplace_back();
      fill(f.back());
    } else if constexpr (std::is_array_v<U>) {
      using E = std::remove_all_extents_t<U>;
      if constexpr (std::is_same_v<E, char>) {
        for (auto& c : f) c = 0;
        f[0] = static_cast<char>('a' + n++ % 26);
      } else {
        for (auto& e : f) fill(e);
      }
    } else if constexpr (std::is_integral_v<U>) {
      f = static_cast<U>(n++);
    } else if constexpr (pkt::codec::HasFields<U>) {
      U::fields(f, *this);
    }
  }
};

template <class P>
P filled_packet() {
  P p;
  Filler f;
  P::body_type::fields(static_cast<typename P::body_type&>(p), f);
  return p;
}

inline std::string hexdump(const std::vector<char>& v) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (char c : v) {
    auto b = static_cast<unsigned char>(c);
    s += d[b >> 4];
    s += d[b & 15];
    s += ' ';
  }
  return s;
}

template <class Io>
bool decodes(const std::vector<char>& bytes) {
  std::shared_ptr<typename Io::head_type> out;
  return Io::read(bytes.data(), static_cast<uint32_t>(bytes.size()), out) && out != nullptr;
}

template <class Io>
std::vector<char> encode(const typename Io::head_type& p) {
  std::vector<char> out;
  EXPECT_TRUE(Io::write(p, out));
  return out;
}

// Decodes and re-encodes: the bytes must come back unchanged.
template <class Io>
std::vector<char> round_trip(const std::vector<char>& bytes) {
  std::shared_ptr<typename Io::head_type> out;
  if (!Io::read(bytes.data(), static_cast<uint32_t>(bytes.size()), out)) return {};
  std::vector<char> again;
  EXPECT_TRUE(Io::write(*out, again));
  return again;
}

// Checks one message of a family against its layout: encoding, decoding and
// re-encoding, every strict prefix of the body (with the total length patched
// and without), and trailing bytes (refused when counted in the total length,
// ignored otherwise).
template <class Io, class P>
void check_message(const std::map<uint32_t, std::string>& layouts) {
  const uint32_t id = P::kId;
  SCOPED_TRACE(testing::Message() << "cmd_id 0x" << std::hex << id);
  auto it = layouts.find(id);
  ASSERT_NE(it, layouts.end()) << "no layout written for this message";
  const std::vector<char> body = layout_bytes(it->second);
  const std::vector<char> want = packet(id, body);

  P p = filled_packet<P>();
  std::vector<char> got;
  ASSERT_TRUE(Io::write(p, got));
  EXPECT_EQ(hexdump(got), hexdump(want));

  std::shared_ptr<typename Io::head_type> out;
  ASSERT_TRUE(Io::read(want.data(), static_cast<uint32_t>(want.size()), out));
  ASSERT_NE(pkt::codec::packet_cast<P>(out), nullptr);
  std::vector<char> again;
  ASSERT_TRUE(Io::write(*out, again));
  EXPECT_EQ(hexdump(again), hexdump(want));

  for (std::size_t cut = 0; cut < want.size(); ++cut) {
    std::vector<char> shorter(want.begin(), want.begin() + static_cast<long>(cut));
    EXPECT_FALSE(decodes<Io>(shorter)) << "buffer cut to " << cut;
    if (cut >= 16) {
      std::vector<char> patched = shorter;
      const auto len = static_cast<uint32_t>(cut);
      for (int i = 0; i < 4; ++i) patched[12 + i] = static_cast<char>(len >> (24 - 8 * i));
      EXPECT_FALSE(decodes<Io>(patched)) << "body cut to " << cut - 16 << " bytes, total length patched";
    }
  }
  std::vector<char> longer = want;
  longer.push_back(0x5a);
  EXPECT_TRUE(decodes<Io>(longer)) << "bytes after the total length are ignored";
  const auto len = static_cast<uint32_t>(longer.size());
  for (int i = 0; i < 4; ++i) longer[12 + i] = static_cast<char>(len >> (24 - 8 * i));
  EXPECT_FALSE(decodes<Io>(longer)) << "a body must end exactly at the total length";

  // Every 4-byte window of the body set to 0xFFFFFFFF (a huge count where a
  // count stands): decoding must not crash or allocate by it.
  for (std::size_t at = 16; at + 4 <= want.size(); ++at) {
    std::vector<char> bad = want;
    for (int i = 0; i < 4; ++i) bad[at + i] = static_cast<char>(0xff);
    (void)decodes<Io>(bad);
  }
}

template <class Io, class... P>
void check_all(pkt::codec::MessageList<P...>*, const std::map<uint32_t, std::string>& layouts) {
  EXPECT_EQ(sizeof...(P), layouts.size()) << "the family lists another number of messages than the table";
  (check_message<Io, P>(layouts), ...);
}

// Every message of the family's list matches the hand-written layout table, and
// the table names no message the family lacks.
template <class Io>
void check_family(const std::map<uint32_t, std::string>& layouts) {
  check_all<Io>(static_cast<typename Io::messages*>(nullptr), layouts);
}

// Ids near the family's own (and a few far ones) fail in write and read exactly
// when the table does not list them.
template <class Io>
void check_unknown_ids(const std::map<uint32_t, std::string>& layouts, std::vector<uint32_t> extra = {}) {
  std::set<uint32_t> probe(extra.begin(), extra.end());
  for (uint32_t i = 0; i <= 0x40; ++i) {
    probe.insert(i);
    probe.insert(0x80000000u | i);
  }
  for (const auto& [id, _] : layouts) {
    probe.insert(id);
    probe.insert(id + 1);
    probe.insert(id - 1);
    probe.insert(id ^ 0x80000000u);
  }
  probe.insert(0xFFFFFFFFu);
  for (uint32_t id : probe) {
    const bool listed = layouts.count(id) != 0;
    EXPECT_EQ(Io::knows(id), listed) << std::hex << id;
    if (listed) continue;
    auto bytes = head(id, 16);
    EXPECT_FALSE(decodes<Io>(bytes)) << std::hex << id;
    typename Io::head_type h;
    h.cmd_id = id;
    std::vector<char> out;
    EXPECT_FALSE(Io::write(h, out)) << std::hex << id;
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace be_test
