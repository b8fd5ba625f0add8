#pragma once
// Writes bytes to the program log as hex lines of 16, for refused frames and packets.
#include <cstdint>
#include <string>

namespace cy::net {

// At most limit bytes are shown. Any thread.
void log_hex_dump(const char* data, uint32_t count, uint32_t limit = 64);
// The address text of a TCP link's peer, the key of its log budget ("unknown" once it is gone).
// Any thread.
std::string link_peer(uint32_t link);

}  // namespace cy::net
