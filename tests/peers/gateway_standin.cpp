/*
 * Answers two gateway queries: the index query with index_ as the list stamp, and the list query
 * with the whole server list. Each is counted before its reply goes to the ip and port handed in
 * with it; other commands are ignored.
 */
#include "peers/gateway_standin.h"

#include "ustd/net/asio/asio.h"

namespace peers {

namespace gw = pkt::bsgif;

GatewayStandin::GatewayStandin(uint32_t index, std::vector<gw::SvrNodeInfo> servers)
    : index_(index), servers_(std::move(servers)) {}

GatewayStandin::~GatewayStandin() {
    // Done before the members that on_packet() reads are destroyed.
    detach();
    stop();
}

void GatewayStandin::on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) {
    if (!packet) return;
    if (packet->cmd_id == gw::kIndex) {
        ++index_queries_;
        gw::Packet<gw::IndexAck, gw::kIndexAck> ack;
        ack.list_stamp = index_;
        static_cast<void>(send_packet(id, ack, ip, port));
    } else if (packet->cmd_id == gw::kLsvsList) {
        ++list_queries_;
        gw::Packet<gw::LsvsListInfoAck, gw::kLsvsListInfoAck> ack;
        ack.servers = servers_;
        static_cast<void>(send_packet(id, ack, ip, port));
    }
}

}  // namespace peers
