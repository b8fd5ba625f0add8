// The one table of packet families that pktdump can decode. A new family adds
// its PacketIo header below and one line to the table; its CMake target
// pkt_<folder> is linked automatically (tests/tools/CMakeLists.txt).
#include "tools/pktdump_families.h"

#include "codec/packet_printer.h"
#include "codec/sample_families.h"
#include "bcbs/bcbs_packet_io.h"
#include "bmbs/bmbs_packet_io.h"
#include "bs2bs/bs2bs_packet_io.h"
#include "bs2ds/bs2ds_packet_io.h"
#include "bsgif/bsgif_packet_io.h"
#include "down/down_packet_io.h"
#include "lsssbs/lsssbs_packet_io.h"
#include "lsvsbsibs/lsvsbsibs_packet_io.h"
#include "net_p2p/net_p2p_packet_io.h"
#include "bsbv/bsbv_packet_io.h"
#include "commudp/commudp_packet_io.h"
#include "cs2cs/cs2cs_packet_io.h"
#include "ctr2dls/ctr2dls_packet_io.h"
#include "ctr2upd/ctr2upd_packet_io.h"
#include "tool2bs/tool2bs_packet_io.h"

namespace pktdump {

const std::vector<Family>& families() {
  static const std::vector<Family> table = {
      {"sample_be", &pkt::codec::dump_packet<pkt::sample_be::PacketIo>},
      {"sample_le", &pkt::codec::dump_packet<pkt::sample_le::PacketIo>},
      {"bsbv", &pkt::codec::dump_packet<pkt::bsbv::PacketIo>},
      {"tool2bs", &pkt::codec::dump_packet<pkt::tool2bs::PacketIo>},
      {"commudp", &pkt::codec::dump_packet<pkt::commudp::PacketIo>},
      {"ctr2dls", &pkt::codec::dump_packet<pkt::ctr2dls::PacketIo>},
      {"ctr2upd", &pkt::codec::dump_packet<pkt::ctr2upd::PacketIo>},
      {"cs2cs", &pkt::codec::dump_packet<pkt::cs2cs::PacketIo>},
      {"bcbs", &pkt::codec::dump_packet<pkt::bcbs::PacketIo>},
      {"bmbs", &pkt::codec::dump_packet<pkt::bmbs::PacketIo>},
      {"bs2bs", &pkt::codec::dump_packet<pkt::bs2bs::PacketIo>},
      {"bs2ds", &pkt::codec::dump_packet<pkt::bs2ds::PacketIo>},
      {"bsgif", &pkt::codec::dump_packet<pkt::bsgif::PacketIo>},
      {"down", &pkt::codec::dump_packet<pkt::down::PacketIo>},
      {"lsssbs", &pkt::codec::dump_packet<pkt::lsssbs::PacketIo>},
      {"lsvsbsibs", &pkt::codec::dump_packet<pkt::lsvsbsibs::PacketIo>},
      {"net_p2p", &pkt::codec::dump_packet<pkt::net_p2p::PacketIo>},
  };
  return table;
}

}  // namespace pktdump
