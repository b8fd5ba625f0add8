#pragma once
// The gateway client's UDP socket in the gateway family.
#include "bsgif/bsgif_packet_io.h"
#include "lsvs/CallbackUdpHelper.h"

namespace cyhdbs::nethelper {

using IbgUdpHelper = CallbackUdpHelper<pkt::bsgif::PacketHead, pkt::bsgif::PacketIo>;

}  // namespace cyhdbs::nethelper
