/*
 * Answers an init agent's keep-alive and special-package requests through the static handlers of
 * BcClient and BtClient; the true passed to the latter changes log lines alone, not the reply.
 */
#include "bc/BiClient.h"

#include "bc/BcClient.h"
#include "bc/BtClient.h"

namespace cybs::client {

using namespace pkt::bcbs;

void BiClient::on_packet(AgentContext& ctx, const std::shared_ptr<PacketHead>& packet) {
    switch (packet->cmd_id) {
    case kKeepAlive: BcClient::send_keep_alive_ack(link_id); break;
    case kQuerySpecialPkg:
        if (auto p = pkt::codec::packet_cast<Packet<QuerySpecialPkg, kQuerySpecialPkg>>(packet)) {
            BtClient::answer_special_pkg(ctx, link_id, client_ip, game_server_ip, p->special_type, true);
        }
        break;
    default: break;
    }
}

}  // namespace cybs::client
