#include "peers/control_server_standin.h"

#include <poll.h>
#include <unistd.h>

#include "peers/socket_io.h"
#include "support/loopback_link.h"

namespace peers {

ControlServerLink::~ControlServerLink() { close(); }

ControlServerLink& ControlServerLink::operator=(ControlServerLink&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void ControlServerLink::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ControlServerLink::connect(uint16_t port, int timeout_ms) {
  close();
  fd_ = connect_loopback(port, timeout_ms);
  return fd_ >= 0;
}

bool ControlServerLink::connect_to(const std::string& ip, uint16_t port, int timeout_ms) {
  close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  set_timeout(timeout_ms);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close();
    return false;
  }
  return true;
}

bool ControlServerLink::send_body(uint32_t cmd_id, const std::vector<char>& body) {
  const std::vector<char> frame = diskless_frame(cmd_id, body);
  return send_all(fd_, frame.data(), frame.size());
}

void ControlServerLink::set_timeout(int timeout_ms) {
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool ControlServerLink::send_packet(uint32_t cmd_id, bool with_value, uint32_t value) {
  std::vector<char> body;
  if (with_value) put_u32_le(body, value);
  const std::vector<char> frame = diskless_frame(cmd_id, body);
  return send_all(fd_, frame.data(), frame.size());
}

bool ControlServerLink::read_packet(std::vector<char>& packet) {
  unsigned char head[12];
  if (!recv_exact(fd_, reinterpret_cast<char*>(head), sizeof head)) return false;
  if (head[0] != 0xFD || head[1] != 0xFD) return false;
  const uint32_t n = (uint32_t{head[4]} << 24) | (uint32_t{head[5]} << 16) | (uint32_t{head[6]} << 8) | head[7];
  if (n < 24 || n > 4096) return false;
  packet.resize(n);
  return recv_exact(fd_, packet.data(), n);
}

uint32_t ControlServerLink::read_cmd(int timeout_ms) {
  set_timeout(timeout_ms);
  std::vector<char> p;
  const uint32_t cmd = read_packet(p) ? cmd_of(p) : 0;
  set_timeout(5000);
  return cmd;
}

bool ControlServerLink::quiet_for(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 0;
}

bool ControlServerLink::wait_closed() { return peers::wait_closed(fd_); }

uint32_t ControlServerLink::cmd_of(const std::vector<char>& packet) {
  return packet.size() < 8 ? 0 : get_u32_le(packet, 4);
}

ControlServerMainStandin::~ControlServerMainStandin() { stop_listening(); }

bool ControlServerMainStandin::listen(uint16_t port) {
  fd_ = support::listen_on_loopback(port, 16);
  if (fd_ < 0) return false;
  port_ = port;
  return true;
}

ControlServerLink ControlServerMainStandin::accept(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (fd_ < 0 || ::poll(&p, 1, timeout_ms) != 1) return ControlServerLink();
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return ControlServerLink();
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return ControlServerLink(fd);
}

void ControlServerMainStandin::stop_listening() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace peers
