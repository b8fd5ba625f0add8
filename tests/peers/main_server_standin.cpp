#include "peers/main_server_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "peers/socket_io.h"

namespace peers {

MainServerStandin::~MainServerStandin() { stop_listening(); }

void MainServerStandin::stop_listening() {
  drop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

bool MainServerStandin::listen() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 4) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return false;
  }
  port_ = ntohs(addr.sin_port);
  return true;
}

bool MainServerStandin::accept(int timeout_ms) {
  drop();
  pollfd p{listen_fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return false;
  fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd_ < 0) return false;
  timeval tv{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return true;
}

bool MainServerStandin::send_packet(uint32_t cmd_id, const Bs2bsBody& body) {
  const std::vector<char> f = SecondaryServerStandin::frame_bytes(cmd_id, body);
  return send_all(fd_, f.data(), f.size());
}

bool MainServerStandin::read_packet(std::vector<char>& packet) { return SecondaryServerStandin::read_frame(fd_, packet); }

bool MainServerStandin::read_until(uint32_t cmd_id, std::vector<char>& packet) {
  for (int i = 0; i < 1000; ++i) {
    if (!read_packet(packet)) return false;
    if (SecondaryServerStandin::cmd_of(packet) == cmd_id) return true;
  }
  return false;
}

bool MainServerStandin::wait_closed() { return peers::wait_closed(fd_); }

void MainServerStandin::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace peers
