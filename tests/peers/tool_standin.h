// A stand-in for a diskless tool: a blocking loopback TCP client with its own encoder and
// decoder of the tool family, written from the protocol tables. A packet is the 24-byte
// little-endian head (word0, command id, total length, word3, word4, word5) and the body; every
// packet travels in the 12-byte big-endian frame of the diskless transport (mark 0xFDFD, flags
// 0, the body length twice). One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace peers {

class ToolStandin {
 public:
  static constexpr uint32_t kLogin = 0x00080002;
  static constexpr uint32_t kLoginAck = 0x80080002;

  ToolStandin() = default;
  ~ToolStandin();
  ToolStandin(const ToolStandin&) = delete;
  ToolStandin& operator=(const ToolStandin&) = delete;

  bool connect(uint16_t port, int timeout_ms = 10000);
  // The same from a chosen loopback source address (another PC of the café in tests).
  bool connect(uint16_t port, const char* local_ip);
  bool send_packet(uint32_t cmd_id);
  // The framed head-only packet send_packet sends.
  static std::vector<char> frame(uint32_t cmd_id);
  bool send_bytes(const std::vector<char>& bytes);
  // One framed packet; false on a bad frame, end of stream or time-out.
  bool read_packet(std::vector<char>& packet);
  // True when the server closed the link within the receive time-out.
  bool wait_closed();

  static uint32_t u32_at(const std::vector<char>& p, size_t offset);
  // The socket itself, for tests that watch it at their own pace.
  int raw_fd() const { return fd_; }

 private:
  bool read_exact(char* out, size_t count);
  int fd_ = -1;
};

}  // namespace peers
