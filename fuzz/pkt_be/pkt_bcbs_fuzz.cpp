// Decoder of the bcbs family: any input decodes or is refused without a crash,
// and whatever decodes encodes back to bytes that decode to the same packet.
#include "codec/round_trip_fuzz.h"
#include "bcbs/bcbs_packet_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pkt::codec::fuzz_round_trip<pkt::bcbs::PacketIo>(data, size);
}
