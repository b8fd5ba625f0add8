#include "peers/monitor_standin.h"
#include "support/loopback_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace peers {

namespace {
void put_u32_be(std::vector<char>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_text_be(std::vector<char>& out, const std::string& s) {
  put_u32_be(out, static_cast<uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}
uint32_t get_u32_be(const std::vector<char>& p, size_t pos) {
  if (pos + 4 > p.size()) return 0xDEADBEEF;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(p[pos + i]);
  return v;
}
}  // namespace

MonitorStandin::~MonitorStandin() { disconnect(); }

void MonitorStandin::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool MonitorStandin::connect(uint16_t port, const std::string& source_ip) {
  disconnect();
  fd_ = support::connect_from(source_ip, port);
  return fd_ >= 0;
}

bool MonitorStandin::send_packet(uint32_t cmd_id, const std::vector<char>& body) {
  std::vector<char> p;
  put_u32_be(p, 0);
  put_u32_be(p, 0);
  put_u32_be(p, cmd_id);
  put_u32_be(p, static_cast<uint32_t>(16 + body.size()));
  p.insert(p.end(), body.begin(), body.end());
  std::vector<char> f = {'\xF0', '\xF0', 0, 0};
  put_u32_be(f, static_cast<uint32_t>(p.size()));
  put_u32_be(f, static_cast<uint32_t>(p.size()));
  f.insert(f.end(), p.begin(), p.end());
  size_t done = 0;
  while (done < f.size()) {
    const ssize_t n = ::send(fd_, f.data() + done, f.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool MonitorStandin::send_login() {
  std::vector<char> body;
  put_text_be(body, "monitor");
  return send_packet(1, body);
}

bool MonitorStandin::send_keep_alive() { return send_packet(2, {}); }

bool MonitorStandin::send_session_answer(const std::string& text, uint32_t value, uint32_t console_link,
                                         uint32_t request_word) {
  std::vector<char> body;
  put_text_be(body, text);
  put_u32_be(body, value);
  put_u32_be(body, 0);
  put_u32_be(body, 0);
  put_u32_be(body, console_link);
  put_u32_be(body, request_word);
  return send_packet(0x80000003, body);
}

bool MonitorStandin::read_exact(char* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, timeout_ms_) <= 0) return false;
    const ssize_t n = ::recv(fd_, out + done, count - done, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool MonitorStandin::read_packet(std::vector<char>& packet) {
  std::vector<char> head(12);
  if (!read_exact(head.data(), 12)) return false;
  const uint32_t n = get_u32_be(head, 4);
  if (n < 16 || n > (1u << 20)) return false;
  packet.assign(n, 0);
  return read_exact(packet.data(), n);
}

uint32_t MonitorStandin::cmd_of(const std::vector<char>& packet) { return get_u32_be(packet, 8); }

uint32_t MonitorStandin::body_u32(const std::vector<char>& packet, size_t offset) {
  return get_u32_be(packet, 16 + offset);
}

bool MonitorStandin::wait_closed() {
  char c;
  for (;;) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, timeout_ms_) <= 0) return false;
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

}  // namespace peers
