#pragma once
// The stores that the client agent sessions read: the data cache and the diskless client
// registry, plus the small helpers every session kind shares. The manager owns one context;
// sessions receive it by reference on every request. Any thread.
#include <cstdint>
#include <memory>
#include <string>

#include "bcbs/bcbs_packet_io.h"
#include "clients/client_manager.h"
#include "dbcache/db_data_cache.h"
#include "platform/drive_map.h"

namespace cybs::client {

class AgentListAnswers;

struct AgentContext {
    cy::dbdatacache::DbDataCache* cache = nullptr;
    ClientManager* registry = nullptr;
    // Maps the drive letters of stored paths (boot-task files) to native folders.
    platform::DriveMap* drives = nullptr;
    // The list answers kept between requests; null: each request encodes its own.
    AgentListAnswers* answers = nullptr;
};

// "%u.%u.%u.%u" of a dotted address text in host order; 0xFFFFFFFF when it does not parse.
uint32_t parse_client_ip(const std::string& text);
// The dotted text of a host-order address.
std::string ip_text(uint32_t ip);
// The session's MAC text: 12 upper-case hex digits followed by four NUL characters.
std::string session_mac_text(const cs::ClientMac& mac);
// The package element of the agents' lists from one cache record; with mark_deleted the local
// version reads 0xFFFFFFFF when the cloud deleted the package.
pkt::bcbs::ClientPkgItem make_pkg_item(const cy::dbdatacache::PkgInfo& pkg, bool mark_deleted);
// Seconds since 1970 on the service clock: for times stored or sent, never for a duration.
int64_t now_seconds();

// Sends a packet on an agent link through the listener's transport; false when the link is gone.
[[nodiscard]] bool send_to_agent(uint32_t link, const pkt::bcbs::PacketHead& packet);
// Queues an encoded frame on an agent link without copying it; false when the frame is null
// or the link is gone.
[[nodiscard]] bool send_frame_to_agent(uint32_t link, const std::shared_ptr<const std::string>& frame);

}  // namespace cybs::client
