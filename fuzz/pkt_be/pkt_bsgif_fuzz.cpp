// Decoder of the bsgif family: any input decodes or is refused without a crash,
// and whatever decodes encodes back to bytes that decode to the same packet.
#include "codec/round_trip_fuzz.h"
#include "bsgif/bsgif_packet_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pkt::codec::fuzz_round_trip<pkt::bsgif::PacketIo>(data, size);
}
