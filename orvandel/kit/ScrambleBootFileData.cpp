/*
 * XORs a buffer with the key from index 0 on each call, so split data must break at multiples of
 * 11.
 */
#include "kit/ScrambleBootFileData.h"

namespace cs {

void ScrambleBootFileData(const uint8_t* source, uint8_t* destination, size_t length) {
    static_assert(sizeof kBootFileKey == 11);
    for (size_t i = 0; i < length; ++i) {
        destination[i] = static_cast<uint8_t>(source[i] ^ static_cast<uint8_t>(kBootFileKey[i % sizeof kBootFileKey]));
    }
}

}  // namespace cs
