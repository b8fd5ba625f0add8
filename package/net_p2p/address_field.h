// The address field of the peer transport family: 16 bytes of text (an IPv4
// address in dotted form, padded with NUL bytes) and one u8, written and read as
// 17 raw bytes with no count.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "codec/field_codec_raw.h"

namespace pkt::net_p2p {

struct AddressField {
  char text[16] = {};
  uint8_t byte = 0;

  // Stores the text NUL-padded; a text of 16 bytes or more is cut to 15 so the
  // field always ends its text with a NUL (a dotted IPv4 address has at most 15).
  void set_text(std::string_view s) { pkt::codec::set_fixed_text(text, s.data(), s.size()); }
  // The text before the first NUL (all 16 bytes when there is none).
  std::string get_text() const { return std::string(text, pkt::codec::fixed_text_length(text)); }

  template <class Self, class V> static void fields(Self& s, V& v) { v("text", s.text); v("byte", s.byte); }
  friend bool operator==(const AddressField& a, const AddressField& b) {
    return std::memcmp(a.text, b.text, sizeof a.text) == 0 && a.byte == b.byte;
  }
};

}  // namespace pkt::net_p2p
