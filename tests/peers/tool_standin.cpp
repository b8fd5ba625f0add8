#include "peers/tool_standin.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "peers/socket_io.h"
#include "support/loopback_link.h"

namespace peers {

ToolStandin::~ToolStandin() {
  if (fd_ >= 0) ::close(fd_);
}

bool ToolStandin::connect(uint16_t port, int timeout_ms) {
  fd_ = connect_loopback(port, timeout_ms);
  return fd_ >= 0;
}

bool ToolStandin::send_bytes(const std::vector<char>& bytes) { return send_all(fd_, bytes.data(), bytes.size()); }

bool ToolStandin::connect(uint16_t port, const char* local_ip) {
  fd_ = support::connect_from(local_ip, port);
  if (fd_ < 0) return false;
  timeval tv{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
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

bool ToolStandin::read_exact(char* out, size_t count) { return recv_exact(fd_, out, count); }

bool ToolStandin::read_packet(std::vector<char>& packet) {
  unsigned char head[12];
  if (!read_exact(reinterpret_cast<char*>(head), sizeof head)) return false;
  if (head[0] != 0xFD || head[1] != 0xFD) return false;
  const uint32_t n = (uint32_t{head[4]} << 24) | (uint32_t{head[5]} << 16) | (uint32_t{head[6]} << 8) | head[7];
  if (n < 24 || n > (1u << 20)) return false;
  packet.resize(n);
  return read_exact(packet.data(), n);
}

bool ToolStandin::wait_closed() { return peers::wait_closed(fd_); }

uint32_t ToolStandin::u32_at(const std::vector<char>& p, size_t offset) {
  if (offset + 4 > p.size()) return 0xDEADBEEF;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[offset + i]);
  return v;
}

}  // namespace peers
