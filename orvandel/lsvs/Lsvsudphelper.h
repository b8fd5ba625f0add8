#pragma once
// The speed test's UDP socket in the data server family.
#include "lsvs/CallbackUdpHelper.h"
#include "lsvsbsibs/lsvsbsibs_packet_io.h"

namespace cyhdbs::nethelper {

using Lsvsudphelper = CallbackUdpHelper<pkt::lsvsbsibs::PacketHead, pkt::lsvsbsibs::PacketIo>;

}  // namespace cyhdbs::nethelper
