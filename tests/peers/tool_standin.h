// A stand-in for a diskless tool: a blocking loopback TCP client with its own encoder and
// decoder of the tool family, written from the protocol tables. A packet is the 24-byte
// little-endian head (word0, command id, total length, word3, word4, word5) and the body; every
// packet travels in the 12-byte big-endian frame of the diskless transport (mark 0xFDFD, flags
// 0, the body length twice). One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/framed_standin.h"
#include "tool2bs/tool2bs_packet_io.h"

namespace peers {

class ToolStandin : public support::FramedStandin {
 public:
  static constexpr uint32_t kLogin = pkt::tool2bs::kLogin;
  static constexpr uint32_t kLoginAck = pkt::tool2bs::kLogin | pkt::tool2bs::kAckBit;

  ToolStandin() : FramedStandin(12) {}

  bool connect(uint16_t port, int timeout_ms = 10000);
  // The same from a chosen loopback source address (another PC of the café in tests).
  bool connect(uint16_t port, const char* local_ip);
  bool send_packet(uint32_t cmd_id);
  // The framed head-only packet send_packet sends.
  static std::vector<char> frame(uint32_t cmd_id);
  // One framed packet; false on a bad frame, end of stream or time-out.
  bool read_packet(std::vector<char>& packet);
  // True when the server closed the link within the receive time-out.
  bool wait_closed();

  static uint32_t u32_at(const std::vector<char>& p, size_t offset);

 private:
  std::optional<size_t> body_size(const unsigned char* head) const override;
  int timeout_ms_ = 10000;
};

}  // namespace peers
