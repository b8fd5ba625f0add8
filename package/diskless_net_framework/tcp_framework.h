#pragma once
// TCP transport of the diskless families (pkt::cs2cs, pkt::ctr2dls, pkt::ctr2upd,
// pkt::tool2bs): as cy::net::TcpFramework, but frames are sent with mark 0xFDFD, an encoded
// packet above 0x1E00000 bytes is not sent (send_packet false, no log), and the static
// state is separate from the general transport's.
#include "net/tcp_framework.h"

namespace cy::net::diskless {

template <class Head, class Io, int N>
using TcpFramework = cy::net::BasicTcpFramework<Head, Io, N, cy::net::DisklessFramePolicy>;

}  // namespace cy::net::diskless
