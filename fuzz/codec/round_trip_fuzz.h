// The fuzz body shared by every packet family: decode the input; when it
// decodes, encode it, decode that again and encode once more. Both encodes must
// succeed and give the same bytes, so decode and encode agree on every field.
// Any disagreement aborts (the fuzzer reports it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace pkt::codec {

template <class Io>
int fuzz_round_trip(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  using Head = typename Io::head_type;
  std::shared_ptr<Head> first;
  if (!Io::read(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), first)) return 0;
  std::vector<char> once;
  if (!Io::write(*first, once)) std::abort();
  std::shared_ptr<Head> second;
  if (!Io::read(once.data(), static_cast<uint32_t>(once.size()), second)) std::abort();
  std::vector<char> twice;
  if (!Io::write(*second, twice)) std::abort();
  if (once != twice) std::abort();
  return 0;
}

}  // namespace pkt::codec
