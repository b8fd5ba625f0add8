// The table of families, built from pktdump_families.def. Each family's dump
// function is defined in its own generated source file (see CMakeLists.txt).
#include "tools/pktdump_families.h"

namespace pktdump {

#define PKTDUMP_FAMILY(name, ns, header) bool dump_##name(const char* data, uint32_t length, std::ostream& os);
#include "tools/pktdump_families.def"
#undef PKTDUMP_FAMILY

const std::vector<Family>& families() {
  static const std::vector<Family> table = {
#define PKTDUMP_FAMILY(name, ns, header) {#name, &dump_##name},
#include "tools/pktdump_families.def"
#undef PKTDUMP_FAMILY
  };
  return table;
}

}  // namespace pktdump
