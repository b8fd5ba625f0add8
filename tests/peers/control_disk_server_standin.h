// A stand-in for a diskless disk server on the control server's control link: a blocking TCP
// client bound to its own loopback address (127.0.0.2 and up stand for separate machines), with
// its own encoder and decoder of the ctr2dls family written from the protocol tables. A packet is
// the 24-byte little-endian head (word0, command id, total length, word3, word4, word5) and the
// body (the console family's encoding: u32 and u16 little-endian, texts a u32 byte count and
// the bytes, lists a u32 count and the elements), in the 12-byte big-endian frame of the diskless transport (mark 0xFDFD, flags
// 0, the body length twice). Packets that arrive while waiting for another are kept in order.
// One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ctr2dls/ctr2dls_packet_io.h"
#include "peers/console_standin.h"
#include "support/framed_standin.h"

namespace peers {

// The little-endian body encoder and reader of the console stand-in serve this family too.
using LeBody = ConsoleBody;

// One node of an image list as a disk server writes it.
struct StandinNode {
  uint32_t node_id = 0;
  uint32_t kind = 0;
  uint32_t state = 3;
  uint32_t hidden = 0;
  uint32_t value4 = 0;
  std::string name;
  std::string note;
  std::array<uint16_t, 6> time{2026, 12, 1, 8, 30, 0};
};
struct StandinImage {
  uint32_t image_id = 0;
  uint32_t flag = 0;
  uint32_t number = 0;
  std::string name;
  std::string path;
  std::vector<std::vector<StandinNode>> groups;
};

class ControlDiskServerStandin : public support::FramedStandin {
 public:
  static constexpr uint32_t kLogin = pkt::ctr2dls::kDisklessServerLogin;
  static constexpr uint32_t kGetImageInfor = pkt::ctr2dls::kGetImageInfor;
  static constexpr uint32_t kAck = pkt::ctr2dls::kAckBit;

  ControlDiskServerStandin() : FramedStandin(12) {}

  bool connect(uint16_t port, const std::string& source_ip, int timeout_ms = 10000);
  void disconnect();
  bool send_packet(uint32_t cmd_id, const LeBody& body = LeBody(), uint32_t word4 = 0, uint32_t word5 = 0);
  // The next packet (kept ones first); false on a bad frame, end of stream or time-out.
  bool read_packet(std::vector<char>& packet);
  // The next packet with that command id; others are kept. timeout_ms < 0: the link's time-out.
  bool wait_for(uint32_t cmd_id, std::vector<char>& packet, int timeout_ms = -1);
  // True when nothing arrives within ms (kept packets count as arrived).
  bool quiet_for(int ms);
  bool wait_closed();

  // The log-in with the given address (host order), then its answer and the image-list request
  // that precedes it: returns the list type (head word 5) of that request, or 0xFFFFFFFF.
  uint32_t login(uint32_t address);
  // Answers an image-list request: DiskInfors with the images, the server address and word 5.
  bool send_images(const std::vector<StandinImage>& images, uint32_t address, uint32_t word5);

  static uint32_t word(const std::vector<char>& packet, int index);  // head word 0..5
  static uint32_t cmd_of(const std::vector<char>& packet) { return word(packet, 1); }

 private:
  std::optional<size_t> body_size(const unsigned char* head) const override;
  bool read_raw(std::vector<char>& packet, int timeout_ms);
  int timeout_ms_ = 10000;
  std::deque<std::vector<char>> kept_;
};

}  // namespace peers
