/*
 * Encodes, frames, sends and decodes console packets over one blocking link. On the way out a
 * ConsoleBody collects little-endian fields, packet() puts the 24-byte head before them, frame()
 * adds the big-endian frame and send_packet() writes the result. On the way in read_packet() takes
 * one frame and a ConsoleReader walks the fields after the head. wait_for() sets packets with
 * other ids aside in pending_, and only a later wait_for() looks there; read_packet() goes
 * straight to the link.
 */
#include "bsbv/bsbv_packet_io.h"
#include "peers/console_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "peers/socket_io.h"

namespace peers {

ConsoleBody& ConsoleBody::u32(uint32_t v) {
  put_u32_le(bytes_, v);
  return *this;
}
ConsoleBody& ConsoleBody::u16(uint16_t v) {
  // Low byte first: 0x1234 is stored as 34 12.
  bytes_.push_back(static_cast<char>(v & 0xFF));
  bytes_.push_back(static_cast<char>(v >> 8));
  return *this;
}
ConsoleBody& ConsoleBody::text(const std::string& s) {
  put_u32_le(bytes_, static_cast<uint32_t>(s.size()));
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  return *this;
}

ConsoleBody& ConsoleBody::raw(const std::vector<char>& b) {
  bytes_.insert(bytes_.end(), b.begin(), b.end());
  return *this;
}

bool ConsoleReader::u32(uint32_t& v) {
  // A failed read is sticky: once ok_ is false later reads fail too, so a caller can read a whole
  // run of fields and test ok() once at the end. A packet shorter than its head fails here as
  // well, because pos_ starts at 24.
  if (!ok_ || pos_ + 4 > p_.size()) return ok_ = false;
  v = get_u32_le(p_, pos_);
  pos_ += 4;
  return true;
}
bool ConsoleReader::text(std::string& s) {
  uint32_t n = 0;
  if (!u32(n)) return false;
  // The count was just read, so pos_ is at most p_.size() and the subtraction cannot wrap. A count
  // of 10 with 6 bytes left fails before any byte is copied.
  if (n > p_.size() - pos_) return ok_ = false;
  s.assign(p_.data() + pos_, n);
  pos_ += n;
  return true;
}
uint32_t ConsoleReader::u32() {
  uint32_t v = 0;
  return u32(v) ? v : 0xDEADBEEF;
}
uint16_t ConsoleReader::u16() {
  if (!ok_ || pos_ + 2 > p_.size()) {
    ok_ = false;
    return 0xBEEF;
  }
  const uint16_t v = static_cast<uint16_t>(static_cast<unsigned char>(p_[pos_]) |
                                           (static_cast<unsigned char>(p_[pos_ + 1]) << 8));
  pos_ += 2;
  return v;
}
std::string ConsoleReader::text() {
  std::string s;
  return text(s) ? s : "<short>";
}

void ConsoleStandin::disconnect() { close_link(); }

bool ConsoleStandin::connect(uint16_t port, const std::string& source_ip) { return open_link(port, source_ip); }

std::vector<char> ConsoleStandin::packet(uint32_t cmd_id, const ConsoleBody& body) {
  std::vector<char> p;
  // The total counts the head and the body but not the frame: an 8-byte body gives 32.
  const uint32_t total = 24 + static_cast<uint32_t>(body.bytes().size());
  put_u32_le(p, 0);
  put_u32_le(p, cmd_id);
  put_u32_le(p, total);
  put_u32_le(p, 0);
  put_u32_le(p, 0);
  put_u32_le(p, 0);
  p.insert(p.end(), body.bytes().begin(), body.bytes().end());
  return p;
}

std::vector<char> ConsoleStandin::frame(const std::vector<char>& packet) {
  const uint32_t n = static_cast<uint32_t>(packet.size());
  // Sized once and filled in place (GCC 12 at -O3 misreads two growing inserts as an overflow).
  std::vector<char> f(12 + packet.size());
  const unsigned char head[12] = {0xF0, 0xF0, 0, 0,
                                  static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                  static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n),
                                  static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                  static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  std::memcpy(f.data(), head, sizeof head);
  // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!packet.empty()) std::memcpy(f.data() + sizeof head, packet.data(), packet.size());
  return f;
}

uint32_t ConsoleStandin::cmd_of(const std::vector<char>& packet) {
  return packet.size() >= 8 ? get_u32_le(packet, 4) : 0;
}
uint32_t ConsoleStandin::word4_of(const std::vector<char>& packet) {
  return packet.size() >= 20 ? get_u32_le(packet, 16) : 0;
}

bool ConsoleStandin::send_packet(uint32_t cmd_id, const ConsoleBody& body) {
  return send_bytes(frame(packet(cmd_id, body)));
}

std::optional<size_t> ConsoleStandin::body_size(const unsigned char* head) const {
  return marked_body_size(head, 0xF0F0, 24, 64u << 20);
}

bool ConsoleStandin::read_packet(std::vector<char>& packet) {
  return read_frame(packet, std::chrono::milliseconds(timeout_ms_));
}

bool ConsoleStandin::wait_for(uint32_t cmd_id, std::vector<char>& packet) {
  // The wanted packet may have been read during an earlier wait for another id, so the kept ones
  // are searched first, oldest first. The loop is left right after erase(), which invalidates the
  // iterator.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (cmd_of(*it) == cmd_id) {
      packet = std::move(*it);
      pending_.erase(it);
      return true;
    }
  }
  for (;;) {
    std::vector<char> p;
    // Each read gets the full timeout_ms_, so a run of other packets can make the whole wait
    // longer than that.
    if (!read_packet(p)) return false;
    if (cmd_of(p) == cmd_id) {
      packet = std::move(p);
      return true;
    }
    pending_.push_back(std::move(p));
  }
}

bool ConsoleStandin::wait_closed() { return FramedStandin::wait_closed(std::chrono::milliseconds(timeout_ms_)); }

uint32_t ConsoleStandin::login(const std::string& password, uint32_t* is_local) {
  if (!send_packet(pkt::bsbv::kLoginBsEx, ConsoleBody().text("127.0.0.1").text(password))) return 0xFFFFFFFF;
  std::vector<char> ack;
  if (!wait_for(pkt::bsbv::kLoginBsEx | pkt::bsbv::kAckBit, ack)) return 0xFFFFFFFF;
  // The reader holds a reference to ack, so ack must outlive it. The fields have to be taken in
  // wire order: the two texts are read only to move on to the result word behind them.
  ConsoleReader r(ack);
  const uint32_t local = r.u32();
  r.text();
  r.text();
  const uint32_t result = r.u32();
  if (is_local != nullptr) *is_local = local;
  return r.ok() ? result : 0xFFFFFFFF;
}

}  // namespace peers
