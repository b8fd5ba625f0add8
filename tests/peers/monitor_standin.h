// A stand-in for the monitor program on a client PC: a blocking loopback TCP client with its
// own encoder and decoder of the monitor packets, written from the protocol tables. A packet
// is the 16-byte big-endian head (word0, word1, command id, total length) and the body; u32
// big-endian, texts a u32 byte count and the bytes. Every packet travels in the 12-byte frame
// (mark 0xF0F0, flags 0, the body length twice). One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/framed_standin.h"

namespace peers {

class MonitorStandin : public support::FramedStandin {
 public:
  MonitorStandin() : FramedStandin(12) {}

  // Connects to 127.0.0.1:port from the given loopback source address.
  bool connect(uint16_t port, const std::string& source_ip = "127.0.0.1");
  void disconnect();

  bool send_login();      // Login {text}
  bool send_keep_alive();
  // QuerySessionInfoAck: text, passed-on word, two unused words, console link, request word.
  bool send_session_answer(const std::string& text, uint32_t value, uint32_t console_link, uint32_t request_word);

  // Reads one packet; false on a bad frame, end of stream or time-out.
  bool read_packet(std::vector<char>& packet);
  static uint32_t cmd_of(const std::vector<char>& packet);
  // A u32 of the body at the given byte offset after the head.
  static uint32_t body_u32(const std::vector<char>& packet, size_t offset);
  bool wait_closed();

 private:
  bool send_packet(uint32_t cmd_id, const std::vector<char>& body);
  std::optional<size_t> body_size(const unsigned char* head) const override;
  int timeout_ms_ = 10000;
};

}  // namespace peers
