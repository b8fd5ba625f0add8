// A stand-in for a secondary bar server on the main server's server-to-server port: a blocking
// loopback TCP client that connects from a chosen loopback address (127.0.0.2 stands for the
// secondary's own address) and speaks the bs2bs family. The family shares its frame and head
// with the disk servers' family (12-byte frame with mark 0xF0F0, 16-byte big-endian head, u32
// fields big-endian, texts and lists with a u32 count), so bodies are built and read with
// DiskServerBody and DiskServerReader. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peers/disk_server_standin.h"

namespace peers {

using Bs2bsBody = DiskServerBody;
using Bs2bsReader = DiskServerReader;

class SecondaryServerStandin {
 public:
  SecondaryServerStandin() = default;
  ~SecondaryServerStandin();
  SecondaryServerStandin(const SecondaryServerStandin&) = delete;
  SecondaryServerStandin& operator=(const SecondaryServerStandin&) = delete;

  // Connects from local_ip (a loopback address) to 127.0.0.1:port.
  bool connect(uint16_t port, const std::string& local_ip, int timeout_ms = 10000);
  bool send_packet(uint32_t cmd_id, const Bs2bsBody& body = Bs2bsBody());
  // A whole packet (head and body) inside a CommonPacket (0x15).
  bool send_common(uint32_t inner_cmd_id, const Bs2bsBody& inner_body);
  // Login (0x01) with two versions, an empty third text and the address (host order).
  bool login(uint32_t address, const std::string& file_version = "1.0.0.1",
             const std::string& product_version = "1.0.0.2");
  // One framed packet (head and body); false on a bad frame, end of stream or time-out.
  bool read_packet(std::vector<char>& packet);
  // Reads packets until one with this command id arrives (others are dropped); false when the
  // link ends or times out first.
  bool read_until(uint32_t cmd_id, std::vector<char>& packet);
  bool wait_closed();

  // The packet's body as it should be on the wire: the bytes after the 16-byte head.
  static std::vector<char> body_of(const std::vector<char>& packet);
  static uint32_t cmd_of(const std::vector<char>& packet);
  static std::vector<char> packet_bytes(uint32_t cmd_id, const Bs2bsBody& body);
  // The packet in its 12-byte frame.
  static std::vector<char> frame_bytes(uint32_t cmd_id, const Bs2bsBody& body);
  // One framed packet read from a blocking socket (head and body).
  static bool read_frame(int fd, std::vector<char>& packet);

 private:
  int fd_ = -1;
};

}  // namespace peers
