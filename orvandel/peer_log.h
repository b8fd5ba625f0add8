#pragma once
// Log lines a TCP peer causes go through the peer's log budget (ustd::log::print_peer), keyed by
// its address: one address cannot flood the log, however many links or requests it sends.
#include <cstdint>
#include <string>

#include "ustd/log.h"
#include "ustd/net/asio/asio.h"

namespace orvandel {

// The address text of a link's peer ("unknown" once the link is gone). Any thread.
inline std::string peer_key(uint32_t link) {
    std::string ip;
    uint16_t port = 0;
    if (!ustd::net::asio::tcp_get_remote_address(link, ip, port) || ip.empty()) return "unknown";
    return ip;
}

}  // namespace orvandel

// A line caused by the peer of TCP link `link`, within that peer's log budget.
#define ORV_LOG_LINK(link, level, ...) USTD_LOG_PEER(::orvandel::peer_key(link).c_str(), (level), __VA_ARGS__)
