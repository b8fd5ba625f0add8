// A stand-in for the main server's server-to-server listener: a blocking loopback TCP listener
// on a port of the kernel's choice that accepts one main-server client at a time, reads its
// pkt::bs2bs packets and sends packets to it. One thread at a time.
#pragma once

#include <cstdint>

#include "peers/bs2bs_standin.h"

namespace peers {

class MainServerStandin : public Bs2bsStandin {
 public:
  // Listens on 127.0.0.1; false when it cannot.
  bool listen() { return listen_loopback(); }
  uint16_t port() const { return listen_port(); }
  // Accepts the next link (closing the one before); false on time-out.
  bool accept(int timeout_ms = 10000) { return accept_link(std::chrono::milliseconds(timeout_ms)); }
  void drop() { close_link(); }
};

}  // namespace peers
