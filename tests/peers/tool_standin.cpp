#include "peers/tool_standin.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "peers/socket_io.h"

namespace peers {

bool ToolStandin::connect(uint16_t port, int timeout_ms) {
  timeout_ms_ = timeout_ms;
  if (!open_link(port)) return false;
  bound_raw_reads(std::chrono::milliseconds(timeout_ms_));
  return true;
}

bool ToolStandin::connect(uint16_t port, const char* local_ip) {
  timeout_ms_ = 10000;
  if (!open_link(port, local_ip)) return false;
  bound_raw_reads(std::chrono::milliseconds(timeout_ms_));
  return true;
}

bool ToolStandin::send_packet(uint32_t cmd_id) { return send_bytes(frame(cmd_id)); }

std::vector<char> ToolStandin::frame(uint32_t cmd_id) {
  std::vector<char> packet;
  put_u32_le(packet, 0);
  put_u32_le(packet, cmd_id);
  put_u32_le(packet, 24);
  for (int i = 0; i < 3; ++i) put_u32_le(packet, 0);
  std::vector<char> out = {static_cast<char>(0xFD), static_cast<char>(0xFD), 0, 0};
  put_u32_be(out, 24);
  put_u32_be(out, 24);
  out.insert(out.end(), packet.begin(), packet.end());
  return out;
}

std::optional<size_t> ToolStandin::body_size(const unsigned char* head) const {
  return marked_body_size(head, 0xFDFD, 24, 1u << 20);
}

bool ToolStandin::read_packet(std::vector<char>& packet) {
  return read_frame(packet, std::chrono::milliseconds(timeout_ms_));
}

bool ToolStandin::wait_closed() {
  return FramedStandin::wait_closed(std::chrono::milliseconds(timeout_ms_));
}

uint32_t ToolStandin::u32_at(const std::vector<char>& p, size_t offset) {
  if (offset + 4 > p.size()) return 0xDEADBEEF;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[offset + i]);
  return v;
}

}  // namespace peers
