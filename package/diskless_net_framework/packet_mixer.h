#pragma once
// Receive buffer of the diskless TCP transports (frames sent with mark 0xFDFD).
#include "net/packet_mixer.h"

namespace cy::net::diskless {

template <class Head, class Io>
using PacketMixer = cy::net::BasicPacketMixer<Head, Io, cy::net::DisklessFramePolicy>;

}  // namespace cy::net::diskless
