#include "peers/monitor_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "bmbs/bmbs_packet_io.h"

namespace peers {

namespace bmbs = pkt::bmbs;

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

void MonitorStandin::disconnect() { close_link(); }

bool MonitorStandin::connect(uint16_t port, const std::string& source_ip) { return open_link(port, source_ip); }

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
  return send_bytes(f);
}

bool MonitorStandin::send_login() {
  std::vector<char> body;
  put_text_be(body, "monitor");
  return send_packet(bmbs::kLogin, body);
}

bool MonitorStandin::send_keep_alive() { return send_packet(bmbs::kKeepAlive, {}); }

bool MonitorStandin::send_session_answer(const std::string& text, uint32_t value, uint32_t console_link,
                                         uint32_t request_word) {
  std::vector<char> body;
  put_text_be(body, text);
  put_u32_be(body, value);
  put_u32_be(body, 0);
  put_u32_be(body, 0);
  put_u32_be(body, console_link);
  put_u32_be(body, request_word);
  return send_packet(bmbs::kQuerySessionInfoAck, body);
}

std::optional<size_t> MonitorStandin::body_size(const unsigned char* head) const {
  return length_body_size(head, 16, 1u << 20);
}

bool MonitorStandin::read_packet(std::vector<char>& packet) {
  return read_frame(packet, std::chrono::milliseconds(timeout_ms_));
}

uint32_t MonitorStandin::cmd_of(const std::vector<char>& packet) { return get_u32_be(packet, 8); }

uint32_t MonitorStandin::body_u32(const std::vector<char>& packet, size_t offset) {
  return get_u32_be(packet, 16 + offset);
}

bool MonitorStandin::wait_closed() { return FramedStandin::wait_closed(std::chrono::milliseconds(timeout_ms_)); }

}  // namespace peers
