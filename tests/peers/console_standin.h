// A stand-in for the administration console: a blocking loopback TCP client with its own small
// encoder and decoder of the console packets it speaks, written from the protocol tables and
// independent of the codec under test. A packet is the 24-byte little-endian head (word0,
// command id, total length, word3, word4, word5) and the body; u32 little-endian, texts a u32
// byte count and the bytes. Every packet travels in the 12-byte big-endian frame (mark 0xF0F0,
// flags 0, the body length twice). One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/framed_standin.h"

namespace peers {

// Builds a console packet body field by field.
class ConsoleBody {
 public:
  ConsoleBody& u32(uint32_t v);
  ConsoleBody& u16(uint16_t v);
  ConsoleBody& text(const std::string& s);
  ConsoleBody& raw(const std::vector<char>& b);  // bytes as they are (fixed fields)
  const std::vector<char>& bytes() const { return bytes_; }

 private:
  std::vector<char> bytes_;
};

// Reads fields of a received packet, starting after the head.
class ConsoleReader {
 public:
  explicit ConsoleReader(const std::vector<char>& packet) : p_(packet) {}
  bool u32(uint32_t& v);
  bool text(std::string& s);
  uint32_t u32();          // 0xDEADBEEF past the end (and ok() becomes false)
  uint16_t u16();          // 0xBEEF past the end (and ok() becomes false)
  std::string text();      // "<short>" past the end (and ok() becomes false)
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == p_.size(); }

 private:
  const std::vector<char>& p_;
  size_t pos_ = 24;
  bool ok_ = true;
};

class ConsoleStandin : public support::FramedStandin {
 public:
  ConsoleStandin() : FramedStandin(12) {}

  // Connects to 127.0.0.1:port from the given loopback source address, with a receive
  // time-out so that a broken test fails instead of hanging.
  bool connect(uint16_t port, const std::string& source_ip = "127.0.0.1");
  void disconnect();

  // A packet: head with the command id and the patched total length, then the body.
  static std::vector<char> packet(uint32_t cmd_id, const ConsoleBody& body = ConsoleBody());
  static std::vector<char> frame(const std::vector<char>& packet);
  static uint32_t cmd_of(const std::vector<char>& packet);
  static uint32_t word4_of(const std::vector<char>& packet);

  bool send_packet(uint32_t cmd_id, const ConsoleBody& body = ConsoleBody());

  // Reads one framed packet; false on a bad frame, end of stream or time-out.
  bool read_packet(std::vector<char>& packet);
  // Reads packets until one with this command id arrives (others are kept for later calls).
  bool wait_for(uint32_t cmd_id, std::vector<char>& packet);
  // True when the server closed the link (end of stream) within the receive time-out.
  bool wait_closed();

  // LoginBsEx with the typed password; returns the result word (0xFFFFFFFF on no answer).
  uint32_t login(const std::string& password = "", uint32_t* is_local = nullptr);

  void set_timeout_ms(int ms) { timeout_ms_ = ms; }

 private:
  std::optional<size_t> body_size(const unsigned char* head) const override;
  int timeout_ms_ = 10000;
  std::vector<std::vector<char>> pending_;
};

}  // namespace peers
