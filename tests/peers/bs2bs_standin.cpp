/*
 * Speaks a framed big-endian packet protocol on one link: a body gets a 16-byte packet head, then
 * a 12-byte frame head, and is sent; reading returns the packet without its frame head, for
 * cmd_of() and body_of() to take apart.
 */
#include "peers/bs2bs_standin.h"

#include "peers/socket_io.h"

namespace peers {

std::vector<char> Bs2bsStandin::packet_bytes(uint32_t cmd_id, const Bs2bsBody& body) {
  // The total includes the head: a 10-byte body gives 26.
  const uint32_t total = 16 + static_cast<uint32_t>(body.bytes().size());
  std::vector<char> p;
  put_u32_be(p, 0);
  put_u32_be(p, 0);
  put_u32_be(p, cmd_id);
  put_u32_be(p, total);
  p.insert(p.end(), body.bytes().begin(), body.bytes().end());
  return p;
}

std::vector<char> Bs2bsStandin::frame_bytes(uint32_t cmd_id, const Bs2bsBody& body) {
  const std::vector<char> packet = packet_bytes(cmd_id, body);
  // Both length fields hold the packet's size without these 12 bytes: 26 for that body, in a frame
  // of 38.
  std::vector<char> f = {static_cast<char>(0xF0), static_cast<char>(0xF0), 0, 0};
  put_u32_be(f, static_cast<uint32_t>(packet.size()));
  put_u32_be(f, static_cast<uint32_t>(packet.size()));
  f.insert(f.end(), packet.begin(), packet.end());
  return f;
}

bool Bs2bsStandin::send_packet(uint32_t cmd_id, const Bs2bsBody& body) { return send_bytes(frame_bytes(cmd_id, body)); }

std::optional<size_t> Bs2bsStandin::body_size(const unsigned char* head) const {
  return marked_body_size(head, 0xF0F0, 16, 64u << 20);
}

bool Bs2bsStandin::read_packet(std::vector<char>& packet) {
  return read_frame(packet, std::chrono::milliseconds(timeout_ms_));
}

bool Bs2bsStandin::read_until(uint32_t cmd_id, std::vector<char>& packet) {
  // Other packets are read and dropped. The cap ends the loop when a peer keeps sending them,
  // since each read gets its own time-out.
  for (int i = 0; i < 1000; ++i) {
    if (!read_packet(packet)) return false;
    if (cmd_of(packet) == cmd_id) return true;
  }
  return false;
}

bool Bs2bsStandin::wait_closed() { return FramedStandin::wait_closed(std::chrono::milliseconds(timeout_ms_)); }

std::vector<char> Bs2bsStandin::body_of(const std::vector<char>& packet) {
  if (packet.size() < 16) return {};
  return std::vector<char>(packet.begin() + 16, packet.end());
}

uint32_t Bs2bsStandin::cmd_of(const std::vector<char>& packet) {
  return packet.size() >= 12 ? get_u32_be(packet, 8) : 0;
}

}  // namespace peers
