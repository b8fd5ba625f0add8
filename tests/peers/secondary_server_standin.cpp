#include "peers/secondary_server_standin.h"

#include "bs2bs/bs2bs_packet_io.h"

namespace peers {

bool SecondaryServerStandin::connect(uint16_t port, const std::string& local_ip, int timeout_ms) {
  timeout_ms_ = timeout_ms;
  if (!open_link(port, local_ip)) return false;
  bound_raw_reads(std::chrono::milliseconds(timeout_ms_));
  return true;
}

bool SecondaryServerStandin::send_common(uint32_t inner_cmd_id, const Bs2bsBody& inner_body) {
  const std::vector<char> inner = packet_bytes(inner_cmd_id, inner_body);
  return send_packet(pkt::bs2bs::kCommonPacket, Bs2bsBody().text(std::string(inner.begin(), inner.end())));
}

bool SecondaryServerStandin::login(uint32_t address, const std::string& file_version,
                                   const std::string& product_version) {
  return send_packet(pkt::bs2bs::kLogin, Bs2bsBody().text(file_version).text(product_version).text("").u32(address));
}

}  // namespace peers
