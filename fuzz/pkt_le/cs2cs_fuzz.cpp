// Decoder of the cs2cs family, with the write-and-reread round trip.
#include <cstddef>
#include <cstdint>

#include "codec/round_trip_fuzz.h"
#include "cs2cs/cs2cs_packet_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pkt::codec::fuzz_round_trip<pkt::cs2cs::PacketIo>(data, size);
}
