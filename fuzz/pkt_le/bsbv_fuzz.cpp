// Console family decoder, with the write-and-reread round trip.
#include <cstddef>
#include <cstdint>

#include "bsbv/bsbv_packet_io.h"
#include "codec/round_trip_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pkt::codec::fuzz_round_trip<pkt::bsbv::PacketIo>(data, size);
}
