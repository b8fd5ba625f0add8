#pragma once
// The package source link's socket, seen from the link manager (fakes in tests; Connector).
#include "lsssbs/lsssbs_packet_io.h"
#include "lsvs/CloudTransport.h"

namespace cybs::lsss {

using LsssTransport = cybs::cloud::CloudTransport<pkt::lsssbs::PacketHead>;

}  // namespace cybs::lsss
