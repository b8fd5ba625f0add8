#pragma once
// Writes bytes to the program log as hex lines of 16, for refused frames and packets.
#include <cstdint>
#include <string>

#include "ustd/claimants.h"
#include "ustd/log.h"

namespace cy::net {

// At most limit bytes are shown, at `level`. Any thread.
void log_hex_dump(const char* data, uint32_t count, uint32_t limit = 64, uint32_t level = ustd::log::kWarning);
// The address text of a TCP link's peer, the key of its log budget ("unknown" once it is gone).
// Any thread.
std::string link_peer(uint32_t link);
// The same with its port ("10.0.0.5:49152"), to name the sender in a line. Any thread.
std::string link_peer_and_port(uint32_t link);
// A refused frame or packet of link (or socket) id, as one group of Warnings within the budget of
// `peer` (a peer's mistake is not the operator's): "read <what> packet exception, size=<size>"
// (", from <from>" when given: a datagram's sender, which no other line of the group names), the
// first bytes of dump, and the closing line. what: "tcp" for a frame that fails its checks, "nm"
// for a body its codec refuses. `counting`: how the peer counts in the budget (the transport's
// frame policy says). Any thread.
void log_refused_packet(const char* peer, uint32_t id, const char* what, uint32_t size, const char* dump,
                        uint32_t dump_size, const char* from = nullptr,
                        ustd::Counting counting = ustd::Counting::kPcs);

}  // namespace cy::net
