#pragma once
// Writes bytes to the program log as hex lines of 16, for refused frames and packets.
#include <cstdint>

namespace cy::net {

// At most limit bytes are shown. Any thread.
void log_hex_dump(const char* data, uint32_t count, uint32_t limit = 64);

}  // namespace cy::net
