/*
 * Formats a link's peer address and logs refused packets as hex. The address text comes from the
 * TCP pool's record of the link; a refused packet becomes an opening line, a dump and a closing
 * line, all written while one PeerLines object lives.
 */
#include "net/hex_dump.h"

#include <cstdio>
#include <string>

#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace cy::net {

namespace {

// "a.b.c.d", with ":port" when with_port; "unknown" for a link the pool does not know.
std::string peer_text(uint32_t link, bool with_port) {
    // A line about a link written just after its close still counts for its peer.
    uint32_t ip = 0;
    uint16_t port = 0;
    // A zero address also reads "unknown", even when the pool answers.
    if (!ustd::net::asio::tcp::TcpPool::instance().get_peer_for_log(link, ip, port) || ip == 0) return "unknown";
    char text[24];
    // The first octet is the high byte: 0x0A000005 gives 10.0.0.5.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    if (!with_port) return text;
    return std::string(text) + ":" + std::to_string(port);
}

}  // namespace

std::string link_peer(uint32_t link) { return peer_text(link, false); }

std::string link_peer_and_port(uint32_t link) { return peer_text(link, true); }

void log_hex_dump(const char* data, uint32_t count, uint32_t limit, uint32_t level) {
    uint32_t shown = count < limit ? count : limit;
    for (uint32_t offset = 0; offset < shown; offset += 16) {
        // Fits the longest line: eight offset digits, a colon, 48 characters of bytes and the
        // terminator make 58 of 64.
        char line[16 * 3 + 16];
        int used = std::snprintf(line, sizeof line, "%04x:", offset);
        for (uint32_t i = offset; i < shown && i < offset + 16; ++i) {
            // Without the cast, a negative char would print as ffffff80 instead of 80.
            used += std::snprintf(line + used, sizeof line - used, " %02x", static_cast<unsigned char>(data[i]));
        }
        USTD_LOG(level, "%s", line);
    }
}

void log_refused_packet(const char* peer, uint32_t id, const char* what, uint32_t size, const char* dump,
                        uint32_t dump_size, const char* from, ustd::Counting counting) {
    // Named, so that it lives until the closing line is logged.
    ustd::log::PeerLines lines(peer, counting);
    if (from != nullptr) {
        USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] read %s packet exception, size=%u, from %s", id, what, size, from);
    } else {
        USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] read %s packet exception, size=%u", id, what, size);
    }
    log_hex_dump(dump, dump_size, 64, ustd::log::kWarning);
    USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] read %s packet exception end", id, what);
}

}  // namespace cy::net
