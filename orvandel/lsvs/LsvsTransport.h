#pragma once
// The data-server link's socket, seen from the link manager (fakes in tests; Lsvsconnector).
#include "lsvs/CloudTransport.h"
#include "lsvsbsibs/lsvsbsibs_packet_io.h"

namespace cybs::lsvs {

using LsvsTransport = cybs::cloud::CloudTransport<pkt::lsvsbsibs::PacketHead>;

}  // namespace cybs::lsvs
