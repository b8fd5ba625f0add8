// Big-endian packet reader over the sample family (strings, vectors, nested
// records, conditional fields), with the write-and-reread round trip.
#include <cstddef>
#include <cstdint>

#include "codec/round_trip_fuzz.h"
#include "codec/sample_families.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pkt::codec::fuzz_round_trip<pkt::sample_be::PacketIo>(data, size);
}
