// A stand-in for a secondary bar server on the main server's server-to-server port: a blocking
// loopback TCP client that connects from a chosen loopback address (127.0.0.2 stands for the
// secondary's own address) and speaks the bs2bs family. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "peers/bs2bs_standin.h"

namespace peers {

class SecondaryServerStandin : public Bs2bsStandin {
 public:
  // Connects from local_ip (a loopback address) to 127.0.0.1:port.
  bool connect(uint16_t port, const std::string& local_ip, int timeout_ms = 10000);
  // A whole packet (head and body) inside a CommonPacket.
  bool send_common(uint32_t inner_cmd_id, const Bs2bsBody& inner_body);
  // Login with two versions, an empty third text and the address (host order).
  bool login(uint32_t address, const std::string& file_version = "1.0.0.1",
             const std::string& product_version = "1.0.0.2");
};

}  // namespace peers
