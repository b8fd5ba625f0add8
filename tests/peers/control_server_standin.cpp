/*
 * Provides both ends of the control-server link: ControlServerMainStandin listens and wraps an
 * accepted socket in a ControlServerLink, which can also connect by itself and then sends and
 * reads in the same way. The link sets no packet aside, so a read returns the next one whatever
 * its id. connect() and connect_to() set the time-out that read_packet() and wait_closed() use,
 * while read_cmd() and quiet_for() take their own.
 */
#include "peers/control_server_standin.h"

#include <poll.h>
#include <unistd.h>

#include "peers/socket_io.h"
#include "support/loopback_link.h"

namespace peers {

void ControlServerLink::close() { close_link(); }

bool ControlServerLink::connect(uint16_t port, int timeout_ms) {
  timeout_ = std::chrono::milliseconds(timeout_ms);
  return open_link(port);
}

bool ControlServerLink::connect_to(const std::string& ip, uint16_t port, int timeout_ms) {
  close();
  timeout_ = std::chrono::milliseconds(timeout_ms);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // inet_pton() returns 1 only for a numeric IPv4 address, so a host name fails here. The link
  // does not own fd until adopt_link(), which is why this path closes it itself.
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  adopt_link(fd);
  return true;
}

bool ControlServerLink::send_body(uint32_t cmd_id, const std::vector<char>& body) {
  return send_bytes(diskless_frame(cmd_id, body));
}

bool ControlServerLink::send_packet(uint32_t cmd_id, bool with_value, uint32_t value) {
  std::vector<char> body;
  if (with_value) put_u32_le(body, value);
  return send_bytes(diskless_frame(cmd_id, body));
}

std::optional<size_t> ControlServerLink::body_size(const unsigned char* head) const {
  return marked_body_size(head, 0xFDFD, 24, 4096);
}

bool ControlServerLink::read_packet(std::vector<char>& packet) { return read_frame(packet, timeout_); }

uint32_t ControlServerLink::read_cmd(int timeout_ms) {
  std::vector<char> p;
  return read_frame(p, std::chrono::milliseconds(timeout_ms)) ? cmd_of(p) : 0;
}

bool ControlServerLink::quiet_for(int timeout_ms) {
  pollfd p{raw_fd(), POLLIN, 0};
  // Only 0, a time-out, counts as quiet: a close by the peer also makes the socket readable.
  // Polling takes nothing off the link, so a packet that ended the quiet can still be read.
  return ::poll(&p, 1, timeout_ms) == 0;
}

bool ControlServerLink::wait_closed() { return FramedStandin::wait_closed(timeout_); }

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
  // Waiting in poll() bounds the time, since accept4() on its own could block without limit.
  if (fd_ < 0 || ::poll(&p, 1, timeout_ms) != 1) return ControlServerLink();
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return ControlServerLink();
  return ControlServerLink(fd);
}

void ControlServerMainStandin::stop_listening() {
  if (fd_ >= 0) ::close(fd_);
  // The reset lets a test stop listening early and the destructor run this again without closing a
  // reused descriptor.
  fd_ = -1;
}

}  // namespace peers
