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
