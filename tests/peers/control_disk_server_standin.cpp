/*
 * Plays a disk server on the control link: it logs in, sends image lists and reads what the
 * control server sends. Packets come in through read_raw(); wait_for() and quiet_for() put those
 * they were not asked for at the back of kept_, and read_packet() empties kept_ from the front
 * before it turns to the link, which keeps arrival order. connect() must come first and starts
 * from a closed link with nothing kept.
 */
#include "peers/control_disk_server_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "peers/socket_io.h"

namespace peers {

void ControlDiskServerStandin::disconnect() {
  close_link();
  // Kept packets belong to the link just closed; left here, they would be returned as the first
  // packets of the next one.
  kept_.clear();
}

bool ControlDiskServerStandin::connect(uint16_t port, const std::string& source_ip, int timeout_ms) {
  disconnect();
  timeout_ms_ = timeout_ms;
  return open_link(port, source_ip);
}

bool ControlDiskServerStandin::send_packet(uint32_t cmd_id, const LeBody& body, uint32_t word4, uint32_t word5) {
  return send_bytes(diskless_frame(cmd_id, body.bytes(), word4, word5));
}

std::optional<size_t> ControlDiskServerStandin::body_size(const unsigned char* head) const {
  return marked_body_size(head, 0xFDFD, 24, 64u << 20);
}

bool ControlDiskServerStandin::read_raw(std::vector<char>& packet, int timeout_ms) {
  return read_frame(packet, std::chrono::milliseconds(timeout_ms));
}

bool ControlDiskServerStandin::read_packet(std::vector<char>& packet) {
  if (!kept_.empty()) {
    packet = std::move(kept_.front());
    kept_.pop_front();
    return true;
  }
  return read_raw(packet, timeout_ms_);
}

bool ControlDiskServerStandin::wait_for(uint32_t cmd_id, std::vector<char>& packet, int timeout_ms) {
  // With A and B kept, a wait for B takes B and leaves A for the next read_packet().
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (cmd_of(*it) == cmd_id) {
      packet = std::move(*it);
      kept_.erase(it);
      return true;
    }
  }
  for (;;) {
    std::vector<char> p;
    if (!read_raw(p, timeout_ms < 0 ? timeout_ms_ : timeout_ms)) return false;
    if (cmd_of(p) == cmd_id) {
      packet = std::move(p);
      return true;
    }
    kept_.push_back(std::move(p));
  }
}

bool ControlDiskServerStandin::quiet_for(int ms) {
  if (!kept_.empty()) return false;
  std::vector<char> p;
  if (!read_raw(p, ms)) return true;
  // The packet that broke the silence is kept, so the next read still returns it.
  kept_.push_back(std::move(p));
  return false;
}

bool ControlDiskServerStandin::wait_closed() {
  return FramedStandin::wait_closed(std::chrono::milliseconds(timeout_ms_));
}

uint32_t ControlDiskServerStandin::login(uint32_t address) {
  if (!send_packet(kLogin, LeBody().u32(address))) return 0xFFFFFFFF;
  // The image-list request comes first, then the answer.
  std::vector<char> request;
  std::vector<char> answer;
  // Both steps use read_packet() rather than wait_for(), because the order itself is checked: an
  // answer that came before the request would fail the log-in. The size of 24 means that the
  // answer is a head with no body.
  if (!read_packet(request) || cmd_of(request) != kGetImageInfor) return 0xFFFFFFFF;
  if (!read_packet(answer) || cmd_of(answer) != (kLogin | kAck) || answer.size() != 24) return 0xFFFFFFFF;
  return word(request, 5);
}

bool ControlDiskServerStandin::send_images(const std::vector<StandinImage>& images, uint32_t address,
                                           uint32_t word5) {
  // DiskInfors: the list of images, then the server's address.
  LeBody body;
  body.u32(static_cast<uint32_t>(images.size()));
  for (const StandinImage& image : images) {
    body.u32(image.image_id).text(image.name).u32(image.flag).u32(image.number).text(image.path);
    body.u32(static_cast<uint32_t>(image.groups.size()));
    // Lists nest, each with its own count: an image with groups of two nodes and one node writes
    // 2, then 2 and two nodes, then 1 and one node.
    for (const auto& group : image.groups) {
      body.u32(static_cast<uint32_t>(group.size()));
      for (const StandinNode& n : group) {
        // value5, hidden, kind, value4, value2, value3, creation time, value1, id, name, state, note
        body.u32(0).u32(n.hidden).u32(n.kind).u32(n.value4).u32(0).u32(0);
        for (uint16_t t : n.time) body.u16(t);
        body.u32(0).u32(n.node_id).text(n.name).u32(n.state).text(n.note);
      }
    }
  }
  body.u32(address);
  return send_packet(kGetImageInfor | kAck, body, 0, word5);
}

uint32_t ControlDiskServerStandin::word(const std::vector<char>& packet, int index) {
  // Word 5 starts at byte 20, so it needs a packet of at least 24 bytes.
  const size_t at = static_cast<size_t>(index) * 4;
  return packet.size() >= at + 4 ? get_u32_le(packet, at) : 0xDEADBEEF;
}

}  // namespace peers
