#pragma once
// BprossSafeCenterClient: the server side of one logged-in process-safety agent. It answers the
// safety-centre lists of safecentercfg.ini, read afresh on every request so that a console's
// change reaches the next request or push. on_packet runs on TCP workers, or on the console
// service's thread for a push.
#include <cstdint>
#include <memory>
#include <string>

#include "bc/AgentContext.h"

namespace cybs::client {

class BprossSafeCenterClient {
public:
    uint32_t link_id = 0;
    uint32_t client_ip = 0;
    std::string unused1;
    std::string unused2;
    std::string text1;
    std::string text2;
    std::string text3;
    std::string mac;
    uint32_t game_server_ip = 0;

    void on_packet(AgentContext& ctx, const std::shared_ptr<pkt::bcbs::PacketHead>& packet);

    // The answer from the ini file: items of the four sections in order, options of the first read.
    static pkt::bcbs::QueryProcessSafeItemInfoAck build_answer();
};

}  // namespace cybs::client
