#include "peers/control_disk_server_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "peers/socket_io.h"
#include "support/loopback_link.h"

namespace peers {

ControlDiskServerStandin::~ControlDiskServerStandin() { disconnect(); }

void ControlDiskServerStandin::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  kept_.clear();
}

bool ControlDiskServerStandin::connect(uint16_t port, const std::string& source_ip, int timeout_ms) {
  disconnect();
  timeout_ms_ = timeout_ms;
  fd_ = support::connect_from(source_ip, port);
  return fd_ >= 0;
}

bool ControlDiskServerStandin::send_bytes(const std::vector<char>& bytes) {
  return send_all(fd_, bytes.data(), bytes.size());
}

bool ControlDiskServerStandin::send_packet(uint32_t cmd_id, const LeBody& body, uint32_t word4, uint32_t word5) {
  return send_bytes(diskless_frame(cmd_id, body.bytes(), word4, word5));
}

bool ControlDiskServerStandin::read_raw(std::vector<char>& packet, int timeout_ms) {
  auto read_exact = [&](char* out, size_t count) {
    size_t done = 0;
    while (done < count) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, timeout_ms) <= 0) return false;
      const ssize_t n = ::recv(fd_, out + done, count - done, 0);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  unsigned char head[12];
  if (!read_exact(reinterpret_cast<char*>(head), sizeof head)) return false;
  if (head[0] != 0xFD || head[1] != 0xFD) return false;
  const uint32_t n = (uint32_t{head[4]} << 24) | (uint32_t{head[5]} << 16) | (uint32_t{head[6]} << 8) | head[7];
  if (n < 24 || n > (64u << 20)) return false;
  packet.assign(n, 0);
  return read_exact(packet.data(), n);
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
  kept_.push_back(std::move(p));
  return false;
}

bool ControlDiskServerStandin::wait_closed() {
  char c;
  for (;;) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, timeout_ms_) <= 0) return false;
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

uint32_t ControlDiskServerStandin::login(uint32_t address) {
  if (!send_packet(kLogin, LeBody().u32(address))) return 0xFFFFFFFF;
  // The image-list request comes first, then the answer.
  std::vector<char> request;
  std::vector<char> answer;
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
  const size_t at = static_cast<size_t>(index) * 4;
  return packet.size() >= at + 4 ? get_u32_le(packet, at) : 0xDEADBEEF;
}

}  // namespace peers
