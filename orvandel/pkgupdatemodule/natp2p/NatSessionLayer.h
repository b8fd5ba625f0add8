#pragma once
// The NAT layer behind the download module's UDP transport: starts the process-wide helper with
// the transport's callbacks and carries its framed packets over the peer sessions.
//
// Threads: start on the start-up thread; send on any thread.
#include <memory>

#include "down_net_tcp/UdpTransport.h"

namespace cybs::natp2p {

std::shared_ptr<down::udp::NatSessionLayer> make_nat_session_layer();

}  // namespace cybs::natp2p
