/*
 * Encodes and decodes a disk server's packets and moves them over one framed link. DiskServerBody
 * appends the fields, send_packet() puts the frame and head before them, and DiskServerReader
 * walks a received packet from byte 16, just past the head. A failed read is sticky: later reads
 * fail too, so a caller can read all its fields and check ok() once.
 */
#include "peers/disk_server_standin.h"

#include <unistd.h>

#include "peers/socket_io.h"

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
  // After a failed count n is 0xDEADBEEF, so ok_ is tested before n is used as a length.
  if (!ok_ || pos_ + n > p_.size()) {
    ok_ = false;
    return "<short>";
  }
  std::string s(p_.begin() + static_cast<std::ptrdiff_t>(pos_), p_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
  pos_ += n;
  return s;
}

bool DiskServerStandin::connect(uint16_t port, int timeout_ms) {
  timeout_ms_ = timeout_ms;
  if (!open_link(port)) return false;
  bound_raw_reads(std::chrono::milliseconds(timeout_ms_));
  return true;
}

bool DiskServerStandin::connect(uint16_t port, const std::string& source_ip) { return open_link(port, source_ip); }

bool DiskServerStandin::send_packet(uint32_t cmd_id, const DiskServerBody& body) {
  // Counts the head and the body but not the 12-byte frame: an 8-byte body gives 24, written twice
  // in the frame and again as the head's last word.
  const uint32_t total = 16 + static_cast<uint32_t>(body.bytes().size());
  std::vector<char> f = {static_cast<char>(0xF0), static_cast<char>(0xF0), 0, 0};
  put_u32_be(f, total);
  put_u32_be(f, total);
  put_u32_be(f, 0);
  put_u32_be(f, 0);
  put_u32_be(f, cmd_id);
  put_u32_be(f, total);
  f.insert(f.end(), body.bytes().begin(), body.bytes().end());
  return send_bytes(f);
}

std::optional<size_t> DiskServerStandin::body_size(const unsigned char* head) const {
  return marked_body_size(head, 0xF0F0, 16, 1u << 20);
}

bool DiskServerStandin::read_packet(std::vector<char>& packet) {
  return read_frame(packet, std::chrono::milliseconds(timeout_ms_));
}

bool DiskServerStandin::wait_closed() {
  return FramedStandin::wait_closed(std::chrono::milliseconds(timeout_ms_));
}

uint32_t DiskServerStandin::cmd_of(const std::vector<char>& packet) {
  // The command id is the head's third word; 0 also stands for a packet too short to hold it.
  return packet.size() >= 12 ? get_u32_be(packet, 8) : 0;
}

}  // namespace peers
