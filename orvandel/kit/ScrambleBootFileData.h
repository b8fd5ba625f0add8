#pragma once
// The boot loaders lie on disk in scrambled form: every byte XOR the 11-byte key "vorpantgem"
// with its terminating zero, repeating. The operation is its own inverse. Pure; any thread.
#include <cstddef>
#include <cstdint>

namespace cs {

inline constexpr char kBootFileKey[] = "vorpantgem";  // 10 letters and the zero: 11 bytes

// destination may be source.
void ScrambleBootFileData(const uint8_t* source, uint8_t* destination, size_t length);

}  // namespace cs
