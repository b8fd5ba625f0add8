#include "peers/gateway_standin.h"

#include "ustd/net/asio/asio.h"

namespace peers {

namespace gw = pkt::bsgif;

GatewayStandin::GatewayStandin(uint32_t index, std::vector<gw::SvrNodeInfo> servers)
    : index_(index), servers_(std::move(servers)) {}

GatewayStandin::~GatewayStandin() {
    detach();
    stop();
}

uint16_t GatewayStandin::start(uint16_t wanted) {
    link_ = udp_create("127.0.0.1", wanted);
    if (link_ == 0) return 0;
    std::string ip;
    uint16_t port = 0;
    ustd::net::asio::udp_get_local_address(link_, ip, port);
    return port;
}

void GatewayStandin::stop() {
    if (link_ != 0) close(link_);
    link_ = 0;
}

void GatewayStandin::on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) {
    if (!packet) return;
    if (packet->cmd_id == gw::kIndex) {
        ++index_queries_;
        gw::Packet<gw::IndexAck, gw::kIndexAck> ack;
        ack.list_stamp = index_;
        send_packet(id, ack, ip, port);
    } else if (packet->cmd_id == gw::kLsvsList) {
        ++list_queries_;
        gw::Packet<gw::LsvsListInfoAck, gw::kLsvsListInfoAck> ack;
        ack.servers = servers_;
        send_packet(id, ack, ip, port);
    }
}

}  // namespace peers
