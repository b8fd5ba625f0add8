#include "peers/secondary_server_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "peers/socket_io.h"
#include "support/loopback_link.h"

namespace peers {

SecondaryServerStandin::~SecondaryServerStandin() {
  if (fd_ >= 0) ::close(fd_);
}

bool SecondaryServerStandin::connect(uint16_t port, const std::string& local_ip, int timeout_ms) {
  const int fd = support::connect_from(local_ip, port);
  if (fd < 0) return false;
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  fd_ = fd;
  return true;
}

std::vector<char> SecondaryServerStandin::packet_bytes(uint32_t cmd_id, const Bs2bsBody& body) {
  const uint32_t total = 16 + static_cast<uint32_t>(body.bytes().size());
  std::vector<char> p;
  put_u32_be(p, 0);
  put_u32_be(p, 0);
  put_u32_be(p, cmd_id);
  put_u32_be(p, total);
  p.insert(p.end(), body.bytes().begin(), body.bytes().end());
  return p;
}

std::vector<char> SecondaryServerStandin::frame_bytes(uint32_t cmd_id, const Bs2bsBody& body) {
  const std::vector<char> packet = packet_bytes(cmd_id, body);
  std::vector<char> f = {static_cast<char>(0xF0), static_cast<char>(0xF0), 0, 0};
  put_u32_be(f, static_cast<uint32_t>(packet.size()));
  put_u32_be(f, static_cast<uint32_t>(packet.size()));
  f.insert(f.end(), packet.begin(), packet.end());
  return f;
}

bool SecondaryServerStandin::send_packet(uint32_t cmd_id, const Bs2bsBody& body) {
  const std::vector<char> f = frame_bytes(cmd_id, body);
  return send_all(fd_, f.data(), f.size());
}

bool SecondaryServerStandin::send_common(uint32_t inner_cmd_id, const Bs2bsBody& inner_body) {
  const std::vector<char> inner = packet_bytes(inner_cmd_id, inner_body);
  return send_packet(0x15, Bs2bsBody().text(std::string(inner.begin(), inner.end())));
}

bool SecondaryServerStandin::login(uint32_t address, const std::string& file_version,
                                   const std::string& product_version) {
  return send_packet(0x01, Bs2bsBody().text(file_version).text(product_version).text("").u32(address));
}

bool SecondaryServerStandin::read_packet(std::vector<char>& packet) { return read_frame(fd_, packet); }

bool SecondaryServerStandin::read_frame(int fd, std::vector<char>& packet) {
  std::vector<char> head(12);
  if (!recv_exact(fd, head.data(), head.size())) return false;
  if (static_cast<unsigned char>(head[0]) != 0xF0 || static_cast<unsigned char>(head[1]) != 0xF0) return false;
  const uint32_t n = get_u32_be(head, 4);
  if (n < 16 || n > (64u << 20)) return false;
  packet.resize(n);
  return recv_exact(fd, packet.data(), n);
}

bool SecondaryServerStandin::read_until(uint32_t cmd_id, std::vector<char>& packet) {
  for (int i = 0; i < 1000; ++i) {
    if (!read_packet(packet)) return false;
    if (cmd_of(packet) == cmd_id) return true;
  }
  return false;
}

bool SecondaryServerStandin::wait_closed() { return peers::wait_closed(fd_); }

std::vector<char> SecondaryServerStandin::body_of(const std::vector<char>& packet) {
  if (packet.size() < 16) return {};
  return std::vector<char>(packet.begin() + 16, packet.end());
}

uint32_t SecondaryServerStandin::cmd_of(const std::vector<char>& packet) {
  return packet.size() >= 12 ? get_u32_be(packet, 8) : 0;
}

}  // namespace peers
