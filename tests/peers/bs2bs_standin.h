// What both ends of the server-to-server link say, for the stand-ins of either end: the bs2bs
// family shares its frame and head with the disk servers' family (12-byte frame with mark 0xF0F0,
// 16-byte big-endian head, u32 fields big-endian, texts and lists with a u32 count), so bodies are
// built and read with DiskServerBody and DiskServerReader. One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "peers/disk_server_standin.h"
#include "support/framed_standin.h"

namespace peers {

using Bs2bsBody = DiskServerBody;
using Bs2bsReader = DiskServerReader;

class Bs2bsStandin : public support::FramedStandin {
 public:
  bool send_packet(uint32_t cmd_id, const Bs2bsBody& body = Bs2bsBody());
  // One framed packet (head and body); false on a bad frame, end of stream or time-out.
  bool read_packet(std::vector<char>& packet);
  // Reads packets until one with this command id arrives (others are dropped); false when the
  // link ends or times out first.
  bool read_until(uint32_t cmd_id, std::vector<char>& packet);
  // True when the other end closed the link within the time-out.
  bool wait_closed();

  // The packet's body as it should be on the wire: the bytes after the 16-byte head.
  static std::vector<char> body_of(const std::vector<char>& packet);
  static uint32_t cmd_of(const std::vector<char>& packet);
  static std::vector<char> packet_bytes(uint32_t cmd_id, const Bs2bsBody& body);
  // The packet in its 12-byte frame.
  static std::vector<char> frame_bytes(uint32_t cmd_id, const Bs2bsBody& body);

 protected:
  Bs2bsStandin() : FramedStandin(12) {}

  int timeout_ms_ = 10000;

 private:
  std::optional<size_t> body_size(const unsigned char* head) const override;
};

}  // namespace peers
