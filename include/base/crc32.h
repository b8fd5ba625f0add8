#pragma once
// The CRC-32 of frames, package blocks and index files: reflected IEEE 802.3 (0xEDB88320),
// register starting at 0xFFFFFFFF, final complement (zlib's crc32). Any thread.
#include <cstdint>

namespace ustd {

// 0 for a length of 0 or less.
uint32_t crc32(const void* data, int length);

}  // namespace ustd
