// Golden bytes in tests are written as hex text: "00 01 ff" (spaces ignored).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace codec_test {

// Skips every character that is not a hex digit and pairs up the rest, so "3 4" gives the single
// byte 0x34.
inline std::vector<char> hex(std::string_view text) {
  std::vector<char> out;
  // The high digit waiting for its partner, or -1 when none is; an unpaired last digit adds no
  // byte.
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::vector<char> cat(std::vector<char> a, const std::vector<char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The codec takes sizes as uint32_t.
inline uint32_t len(const std::vector<char>& v) { return static_cast<uint32_t>(v.size()); }

}  // namespace codec_test
