// The families pktdump knows (listed in pktdump_families.def).
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace pktdump {

struct Family {
  const char* name;  // the family's namespace without "pkt::", e.g. "bcbs"
  // Decodes one packet and prints it (pkt::codec::dump_packet<PacketIo>).
  bool (*dump)(const char* data, uint32_t length, std::ostream& os);
};

const std::vector<Family>& families();

}  // namespace pktdump
