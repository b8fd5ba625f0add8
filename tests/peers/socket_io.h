// Blocking loopback socket helpers shared by the stand-in peers written for the control server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace peers {

// A TCP link to 127.0.0.1:port with a receive time-out; -1 on failure.
inline int connect_loopback(uint16_t port, int timeout_ms) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// 127.0.0.1:port as a socket address.
inline sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A UDP socket bound to source_ip (any 127.0.0.0/8 address) on a port of the kernel's choice; -1
// on failure.
inline int udp_socket_from(const std::string& source_ip) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  if (::inet_pton(AF_INET, source_ip.c_str(), &src.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Little-endian u32 into a byte vector, and out of one at an offset.
inline void put_u32_le(std::vector<char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline uint32_t get_u32_le(const std::vector<char>& p, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(p[at + i])} << (8 * i);
  return v;
}

// Big-endian u32 into a byte vector, and out of one at an offset.
inline void put_u32_be(std::vector<char>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline uint32_t get_u32_be(const std::vector<char>& p, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(p[at + i]);
  return v;
}

// One packet of the little-endian diskless families in its frame: the 12-byte big-endian frame
// head (mark 0xFDFD, flags 0, the length twice), the 24-byte head (word0 0, command id, total
// length, word3 0, word4, word5) and the body.
inline std::vector<char> diskless_frame(uint32_t cmd_id, const std::vector<char>& body, uint32_t word4 = 0,
                                        uint32_t word5 = 0) {
  const uint32_t total = 24 + static_cast<uint32_t>(body.size());
  std::vector<char> frame = {static_cast<char>(0xFD), static_cast<char>(0xFD), 0, 0};
  put_u32_be(frame, total);
  put_u32_be(frame, total);
  put_u32_le(frame, 0);
  put_u32_le(frame, cmd_id);
  put_u32_le(frame, total);
  put_u32_le(frame, 0);
  put_u32_le(frame, word4);
  put_u32_le(frame, word5);
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

inline bool send_all(int fd, const char* data, size_t count) {
  size_t sent = 0;
  while (sent < count) {
    const ssize_t n = ::send(fd, data + sent, count - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Sends the bytes and ends the stream with them: corked, the bytes and the end of stream leave
// in one segment (as from a peer whose last request and close the network delivers together), so
// the receiver is woken once for both. The link may still be read for answers.
inline bool send_all_then_end(int fd, const char* data, size_t count) {
  int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on) != 0) return false;
  const bool sent = send_all(fd, data, count);
  const bool ended = ::shutdown(fd, SHUT_WR) == 0;
  int off = 0;
  ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
  return sent && ended;
}

inline bool recv_exact(int fd, char* out, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(fd, out + got, count - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// True when the peer closed the link (end of stream) within the receive time-out.
inline bool wait_closed(int fd) {
  char c;
  for (;;) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

}  // namespace peers
