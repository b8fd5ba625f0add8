// Decoder of the ctr2dls family, with the write-and-reread round trip.
#include <cstddef>
#include <cstdint>

#include "codec/round_trip_fuzz.h"
#include "ctr2dls/ctr2dls_packet_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pkt::codec::fuzz_round_trip<pkt::ctr2dls::PacketIo>(data, size);
}
