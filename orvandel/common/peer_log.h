#pragma once
// Log lines a TCP peer causes go through the peer's log budget (ustd::log::print_peer), keyed by
// its address: one address cannot flood the log, however many links or requests it sends.
#include <cstdint>
#include <string>

#include "net/hex_dump.h"
#include "ustd/log.h"

namespace orvandel {

// The address text of a link's peer ("unknown" once the link is gone). Any thread.
inline std::string peer_key(uint32_t link) { return cy::net::link_peer(link); }

}  // namespace orvandel

// A line caused by the peer of TCP link `link`, within that peer's log budget.
#define ORV_LOG_LINK(link, level, ...) USTD_LOG_PEER(::orvandel::peer_key(link).c_str(), (level), __VA_ARGS__)

namespace orvandel {

// A request that came before its link logged in: dropped, with one line within the peer's
// budget that names the address it came from. `where` prefixes the line ("" for none).
inline void log_request_before_login(uint32_t link, uint32_t cmd_id, const char* where = "") {
    const std::string peer = peer_key(link);
    USTD_LOG_PEER(peer.c_str(), ustd::log::kWarning, "%s收到未登录的请求包(pkt=0x%08x, handle=0x%08x) from %s", where, cmd_id,
                  link, peer.c_str());
}

}  // namespace orvandel
