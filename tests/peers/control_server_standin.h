// Stand-ins for the two ends of the control-server link between bar servers, written from the
// protocol tables: a main server (listens on loopback, answers or stays silent or closes as the
// test says) and a secondary server (connects and sends log-ins and keep-alives). A packet is
// the 24-byte little-endian head (word0, command id, total length, word3, word4, word5) and an
// optional u32 body, in the 12-byte big-endian frame of the diskless transport (mark 0xFDFD,
// flags 0, the body length twice). One thread at a time per object.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cs2cs/cs2cs_packet_io.h"
#include "support/framed_standin.h"

namespace peers {

// Its tests were written against a receive time-out on the socket: each piece that arrives gives a
// read its whole time again, and only the end of the stream is the other end's close.
class ControlServerLink : public support::FramedStandin {
 public:
  static constexpr uint32_t kKeepAlive = pkt::cs2cs::kKeepAlive;
  static constexpr uint32_t kLogin = pkt::cs2cs::kLogin;
  static constexpr uint32_t kKeepAliveAck = pkt::cs2cs::kKeepAlive | pkt::cs2cs::kAckBit;
  static constexpr uint32_t kLoginAck = pkt::cs2cs::kLogin | pkt::cs2cs::kAckBit;

  ControlServerLink() : FramedStandin(12, {.reset_is_close = false, .time_each_piece = true}) {}
  // Takes a link accepted elsewhere.
  explicit ControlServerLink(int fd) : ControlServerLink() { adopt_link(fd); }
  ControlServerLink(ControlServerLink&&) noexcept = default;
  ControlServerLink& operator=(ControlServerLink&&) noexcept = default;

  // A link to 127.0.0.1:port (the secondary's end).
  bool connect(uint16_t port, int timeout_ms = 5000);
  // A link to ip:port (an address inside a network namespace the test made).
  bool connect_to(const std::string& ip, uint16_t port, int timeout_ms = 5000);
  bool is_open() const { return linked(); }
  // Sends a packet: the head, then the u32 body when `with_value`.
  bool send_packet(uint32_t cmd_id, bool with_value = false, uint32_t value = 0);
  // Sends a packet of any little-endian diskless family with the given body.
  bool send_body(uint32_t cmd_id, const std::vector<char>& body);
  // One framed packet; false on a bad frame, end of stream or time-out.
  bool read_packet(std::vector<char>& packet);
  // The command id of the next packet, 0 when none arrived within timeout_ms.
  uint32_t read_cmd(int timeout_ms);
  // True when nothing arrives within timeout_ms and the link is still open.
  bool quiet_for(int timeout_ms);
  // True when the peer closed the link within the receive time-out.
  bool wait_closed();
  void close();

  static uint32_t cmd_of(const std::vector<char>& packet);

 private:
  std::optional<size_t> body_size(const unsigned char* head) const override;

  std::chrono::milliseconds timeout_{5000};
};

// The main server's end: a listening socket on 127.0.0.1 (port 0: a free one).
class ControlServerMainStandin {
 public:
  ControlServerMainStandin() = default;
  ~ControlServerMainStandin();
  ControlServerMainStandin(const ControlServerMainStandin&) = delete;
  ControlServerMainStandin& operator=(const ControlServerMainStandin&) = delete;

  bool listen(uint16_t port = 0);
  uint16_t port() const { return port_; }
  // The next accepted link; an unopened link when none came within timeout_ms.
  ControlServerLink accept(int timeout_ms = 5000);
  // Stops listening: further connects are refused.
  void stop_listening();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace peers
