#include "base/crc32.h"

#include <zlib.h>

namespace ustd {

uint32_t crc32(const void* data, int length) {
    if (length <= 0 || data == nullptr) return 0;
    return static_cast<uint32_t>(
        ::crc32(::crc32(0L, Z_NULL, 0), static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

}  // namespace ustd
