// Decoder of the tool2bs family, with the write-and-reread round trip.
#include <cstddef>
#include <cstdint>

#include "codec/round_trip_fuzz.h"
#include "tool2bs/tool2bs_packet_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pkt::codec::fuzz_round_trip<pkt::tool2bs::PacketIo>(data, size);
}
