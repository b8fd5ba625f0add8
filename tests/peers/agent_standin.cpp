/*
 * Encodes requests as byte vectors, frames them, and exchanges them over the base's TCP link or a
 * UDP socket opened for one exchange. A packet is made by start, then the put helpers, then
 * finish, and still needs frame() before it can be sent. On receipt, read_packet yields the body
 * of one frame, and get_u32 and get_text walk it with a position the caller keeps. The TCP link
 * must be connected before reading; the builders and the UDP exchange are static and need no link.
 */
#include "peers/agent_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

#include "bcbs/bcbs_packet_io.h"

namespace peers {

namespace bcbs = pkt::bcbs;

namespace {

void put_u32(std::vector<char>& o, uint32_t v) {
  o.push_back(static_cast<char>(v >> 24));
  o.push_back(static_cast<char>(v >> 16));
  o.push_back(static_cast<char>(v >> 8));
  o.push_back(static_cast<char>(v));
}

// The count is in bytes and no terminator follows: "ab" becomes 00 00 00 02 61 62.
void put_text(std::vector<char>& o, const std::string& s) {
  put_u32(o, static_cast<uint32_t>(s.size()));
  o.insert(o.end(), s.begin(), s.end());
}

// Head words 0 and 0, the command id, and the total length patched at the end.
std::vector<char> start(uint32_t cmd_id) {
  std::vector<char> o;
  put_u32(o, 0);
  put_u32(o, 0);
  put_u32(o, cmd_id);
  put_u32(o, 0);
  return o;
}

// The length includes the 16-byte head, so this must follow the last put: a head-only packet says
// 16, one with a single u32 says 20.
std::vector<char> finish(std::vector<char> o) {
  const auto n = static_cast<uint32_t>(o.size());
  for (int i = 0; i < 4; ++i) o[12 + i] = static_cast<char>(n >> (24 - 8 * i));
  return o;
}

}  // namespace

bool AgentStandin::connect(uint16_t port) { return connect(port, nullptr); }

bool AgentStandin::connect(uint16_t port, const char* local_ip) {
  if (!open_link(port, local_ip != nullptr ? local_ip : "127.0.0.1")) return false;
  bound_raw_reads(std::chrono::seconds(30));
  return true;
}

std::vector<char> AgentStandin::login_packet(uint32_t client_kind, const std::string& text1, const std::string& text2,
                                             const std::string& text3) {
  std::vector<char> o = start(bcbs::kLogin);
  put_u32(o, client_kind);
  put_text(o, text1);
  put_text(o, text2);
  put_text(o, text3);
  return finish(std::move(o));
}

std::vector<char> AgentStandin::empty_request(uint32_t cmd_id) { return finish(start(cmd_id)); }

std::vector<char> AgentStandin::u32_request(uint32_t cmd_id, uint32_t value) {
  std::vector<char> o = start(cmd_id);
  put_u32(o, value);
  return finish(std::move(o));
}

std::vector<char> AgentStandin::frame(const std::vector<char>& packet) {
  // Unlike the packet's own length, the frame's leaves out its head: a 16-byte packet gives 28
  // bytes that say 16.
  std::vector<char> o = {static_cast<char>(0xF0), static_cast<char>(0xF0), 0, 0};
  put_u32(o, static_cast<uint32_t>(packet.size()));
  put_u32(o, static_cast<uint32_t>(packet.size()));
  o.insert(o.end(), packet.begin(), packet.end());
  return o;
}

std::optional<size_t> AgentStandin::body_size(const unsigned char* head) const {
  // The length stands twice; the mark is not checked.
  if (!std::equal(head + 4, head + 8, head + 8)) return std::nullopt;
  return length_body_size(head, 0, 1u << 24);
}

bool AgentStandin::read_packet(std::vector<char>& packet) { return read_frame(packet, std::chrono::seconds(30)); }

bool AgentStandin::udp_login(uint16_t port, std::vector<char>& answer) {
  return udp_login(port, answer, nullptr, 30000);
}

bool AgentStandin::udp_login(uint16_t port, std::vector<char>& answer, const char* local_ip, int wait_ms) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  // The microsecond part must stay below a million, hence the split: 1500 ms is 1 s and 500000 us.
  // Zero would mean no time limit.
  timeval tv{wait_ms / 1000, (wait_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (local_ip != nullptr) {
    sockaddr_in l{};
    l.sin_family = AF_INET;
    if (::inet_pton(AF_INET, local_ip, &l.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&l), sizeof l) != 0) {
      ::close(fd);
      return false;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::vector<char> datagram = frame(empty_request(bcbs::kUdpLogin));
  bool ok = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
            static_cast<ssize_t>(datagram.size());
  char buf[2048];
  const ssize_t n = ok ? ::recv(fd, buf, sizeof buf, 0) : -1;
  ::close(fd);
  if (n < 12) return false;
  std::vector<char> h(buf, buf + 12);
  size_t pos = 4;
  uint32_t length = 0, check = 0;
  get_u32(h, pos, length);
  get_u32(h, pos, check);
  // The datagram must hold exactly one frame: 40 bytes received need a length of 28. An answer cut
  // off at the buffer's 2048 bytes fails here too.
  if (length != check || length != static_cast<uint32_t>(n - 12)) return false;
  answer.assign(buf + 12, buf + n);
  return true;
}

bool AgentStandin::get_u32(const std::vector<char>& p, size_t& pos, uint32_t& v) {
  // The size is tested first because the unsigned subtraction would wrap on a packet shorter than
  // 4 bytes.
  if (p.size() < 4 || pos > p.size() - 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(p[pos + i]);
  pos += 4;
  return true;
}

bool AgentStandin::get_text(const std::vector<char>& p, size_t& pos, std::string& s) {
  uint32_t n = 0;
  // Comparing with the bytes left, not adding n to pos, cannot overflow. When the count is too
  // large, pos has already moved past it.
  if (!get_u32(p, pos, n) || n > p.size() - pos) return false;
  s.assign(p.data() + pos, n);
  pos += n;
  return true;
}

}  // namespace peers
