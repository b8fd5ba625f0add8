#pragma once
// UDP transport of the unframed diskless family (pkt::commudp): each datagram is the bare
// packet, and the socket may broadcast.
#include "net/udp_framework.h"

namespace cy::net::diskless {

template <class Head, class Io, int N>
using UdpFramework = cy::net::BasicUdpFramework<Head, Io, N, cy::net::BareUdpPolicy>;

}  // namespace cy::net::diskless
