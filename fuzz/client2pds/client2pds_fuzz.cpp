// Feeds arbitrary bytes to the personal-disk family's decoder; what decodes must encode back.
#include "client2pds/client2pds_packet_io.h"
#include "codec/round_trip_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    return pkt::codec::fuzz_round_trip<pkt::client2pds::PacketIo>(d, n);
}
