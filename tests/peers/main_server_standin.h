// A stand-in for the main server's server-to-server listener: a blocking loopback TCP listener
// on a port of the kernel's choice that accepts one main-server client at a time, reads its
// pkt::bs2bs packets and sends packets to it (frames and bodies as SecondaryServerStandin builds
// and reads them). One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peers/secondary_server_standin.h"

namespace peers {

class MainServerStandin {
 public:
  MainServerStandin() = default;
  ~MainServerStandin();
  MainServerStandin(const MainServerStandin&) = delete;
  MainServerStandin& operator=(const MainServerStandin&) = delete;

  // Listens on 127.0.0.1; false when it cannot.
  bool listen();
  uint16_t port() const { return port_; }
  // Accepts the next link (closing the one before); false on time-out.
  bool accept(int timeout_ms = 10000);
  bool send_packet(uint32_t cmd_id, const Bs2bsBody& body = Bs2bsBody());
  bool read_packet(std::vector<char>& packet);
  bool read_until(uint32_t cmd_id, std::vector<char>& packet);
  bool wait_closed();
  void drop();
  // Closes the link and the listener: links to the port are refused from then on.
  void stop_listening();

 private:
  int listen_fd_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace peers
