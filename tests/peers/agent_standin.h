// A stand-in for the client agent program: a blocking loopback TCP client with
// its own tiny encoder and decoder of the few client agent packets it speaks,
// written from the protocol tables and independent of the codec under test.
// Every message travels in the 12-byte frame (mark 0xF0F0, flags 0, the body
// length twice). One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/framed_standin.h"

namespace peers {

class AgentStandin : public support::FramedStandin {
 public:
  AgentStandin() : FramedStandin(12) {}

  // Connects to 127.0.0.1:port, with a receive time-out so a broken test fails
  // instead of hanging.
  bool connect(uint16_t port);
  // The same from a chosen loopback source address (another PC of the café in tests).
  bool connect(uint16_t port, const char* local_ip);

  // The log-in: client kind, then three counted texts.
  static std::vector<char> login_packet(uint32_t client_kind, const std::string& text1, const std::string& text2,
                                        const std::string& text3);
  // A head-only request (keep-alive, the index and list requests).
  static std::vector<char> empty_request(uint32_t cmd_id);
  // A request whose body is one u32 (QuerySpecialPkg).
  static std::vector<char> u32_request(uint32_t cmd_id, uint32_t value);
  // The 12-byte frame around a packet.
  static std::vector<char> frame(const std::vector<char>& packet);

  // Reads one frame and returns its body (the packet); false on a bad frame,
  // end of stream or time-out.
  bool read_packet(std::vector<char>& packet);

  // The discovery exchange: sends the framed head-only UdpLogin (0x00010001) from
  // a fresh UDP socket to 127.0.0.1:port and returns the body of the framed
  // answer datagram (its packet); false on time-out or a bad frame.
  static bool udp_login(uint16_t port, std::vector<char>& answer);
  // The same from a chosen loopback source address, waiting at most wait_ms for the answer.
  static bool udp_login(uint16_t port, std::vector<char>& answer, const char* local_ip, int wait_ms);

  // Reads a u32 / counted text of a received packet at pos; false past its end.
  static bool get_u32(const std::vector<char>& p, size_t& pos, uint32_t& v);
  static bool get_text(const std::vector<char>& p, size_t& pos, std::string& s);

 private:
  std::optional<size_t> body_size(const unsigned char* head) const override;
};

}  // namespace peers
