// A stand-in for a diskless disk server on the bar server's status port: a blocking loopback
// TCP client with its own encoder and decoder of the bs2ds family, written from the protocol
// tables. A packet is the 16-byte big-endian head (word0, word1, command id, total length) and
// the body (u32 big-endian, texts a u32 byte count and the bytes, lists a u32 count and the
// elements), in the 12-byte big-endian frame (mark 0xF0F0, flags 0, the body length twice).
// One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/framed_standin.h"

namespace peers {

class DiskServerBody {
 public:
  DiskServerBody& u32(uint32_t v);
  DiskServerBody& text(const std::string& s);
  const std::vector<char>& bytes() const { return bytes_; }

 private:
  std::vector<char> bytes_;
};

class DiskServerReader {
 public:
  explicit DiskServerReader(const std::vector<char>& packet) : p_(packet) {}
  uint32_t u32();      // 0xDEADBEEF past the end (ok() becomes false)
  std::string text();  // "<short>" past the end
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == p_.size(); }

 private:
  const std::vector<char>& p_;
  size_t pos_ = 16;
  bool ok_ = true;
};

class DiskServerStandin : public support::FramedStandin {
 public:
  DiskServerStandin() : FramedStandin(12) {}

  bool connect(uint16_t port, int timeout_ms = 10000);
  // From source_ip (any 127.0.0.0/8 address) to 127.0.0.1:port.
  bool connect(uint16_t port, const std::string& source_ip);
  bool send_packet(uint32_t cmd_id, const DiskServerBody& body = DiskServerBody());
  // One framed packet; false on a bad frame, end of stream or time-out.
  bool read_packet(std::vector<char>& packet);
  bool wait_closed();

  static uint32_t cmd_of(const std::vector<char>& packet);

 private:
  std::optional<size_t> body_size(const unsigned char* head) const override;
  int timeout_ms_ = 10000;
};

}  // namespace peers
