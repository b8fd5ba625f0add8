// Little-endian packet reader over the sample family (fixed arrays, hi/lo
// amounts, network-order fields, tail bytes, a custom u16-counted list), with
// the write-and-reread round trip.
#include <cstddef>
#include <cstdint>

#include "codec/round_trip_fuzz.h"
#include "codec/sample_families.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pkt::codec::fuzz_round_trip<pkt::sample_le::PacketIo>(data, size);
}
