#pragma once
// BiClient: the server side of one logged-in init agent, which only asks for the special
// package. on_packet runs on TCP workers and only reads the session.
#include <cstdint>
#include <memory>
#include <string>

#include "bc/AgentContext.h"

namespace cybs::client {

class BiClient {
public:
    uint32_t link_id = 0;
    uint32_t client_ip = 0;
    uint32_t game_server_ip = 0;
    std::string unused;
    std::string text2;
    std::string text3;

    // Keep-alive and the special package; every other id is dropped without a word.
    void on_packet(AgentContext& ctx, const std::shared_ptr<pkt::bcbs::PacketHead>& packet);
};

}  // namespace cybs::client
