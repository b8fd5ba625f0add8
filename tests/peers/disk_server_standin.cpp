#include "peers/disk_server_standin.h"

#include <unistd.h>

#include "peers/socket_io.h"
#include "support/loopback_link.h"

namespace peers {

DiskServerBody& DiskServerBody::u32(uint32_t v) {
  put_u32_be(bytes_, v);
  return *this;
}

DiskServerBody& DiskServerBody::text(const std::string& s) {
  put_u32_be(bytes_, static_cast<uint32_t>(s.size()));
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  return *this;
}

uint32_t DiskServerReader::u32() {
  if (!ok_ || pos_ + 4 > p_.size()) {
    ok_ = false;
    return 0xDEADBEEF;
  }
  const uint32_t v = get_u32_be(p_, pos_);
  pos_ += 4;
  return v;
}

std::string DiskServerReader::text() {
  const uint32_t n = u32();
  if (!ok_ || pos_ + n > p_.size()) {
    ok_ = false;
    return "<short>";
  }
  std::string s(p_.begin() + static_cast<std::ptrdiff_t>(pos_), p_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
  pos_ += n;
  return s;
}

DiskServerStandin::~DiskServerStandin() {
  if (fd_ >= 0) ::close(fd_);
}

bool DiskServerStandin::connect(uint16_t port, int timeout_ms) {
  fd_ = connect_loopback(port, timeout_ms);
  return fd_ >= 0;
}

bool DiskServerStandin::connect(uint16_t port, const std::string& source_ip) {
  fd_ = support::connect_from(source_ip, port);
  return fd_ >= 0;
}

bool DiskServerStandin::send_packet(uint32_t cmd_id, const DiskServerBody& body) {
  const uint32_t total = 16 + static_cast<uint32_t>(body.bytes().size());
  std::vector<char> f = {static_cast<char>(0xF0), static_cast<char>(0xF0), 0, 0};
  put_u32_be(f, total);
  put_u32_be(f, total);
  put_u32_be(f, 0);
  put_u32_be(f, 0);
  put_u32_be(f, cmd_id);
  put_u32_be(f, total);
  f.insert(f.end(), body.bytes().begin(), body.bytes().end());
  return send_all(fd_, f.data(), f.size());
}

bool DiskServerStandin::read_exact(char* out, size_t count) { return recv_exact(fd_, out, count); }

bool DiskServerStandin::read_packet(std::vector<char>& packet) {
  std::vector<char> head(12);
  if (!read_exact(head.data(), head.size())) return false;
  if (static_cast<unsigned char>(head[0]) != 0xF0 || static_cast<unsigned char>(head[1]) != 0xF0) return false;
  const uint32_t n = get_u32_be(head, 4);
  if (n < 16 || n > (1u << 20)) return false;
  packet.resize(n);
  return read_exact(packet.data(), n);
}

bool DiskServerStandin::wait_closed() { return peers::wait_closed(fd_); }

uint32_t DiskServerStandin::cmd_of(const std::vector<char>& packet) {
  return packet.size() >= 12 ? get_u32_be(packet, 8) : 0;
}

}  // namespace peers
