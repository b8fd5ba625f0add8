#pragma once
// BcClient: the server side of one logged-in bar client agent (menus, packages, settings,
// click and play-time reports). Plain data after log-in; on_packet runs on TCP workers, several
// at once, and only reads the session.
#include <cstdint>
#include <memory>
#include <string>

#include "bc/AgentContext.h"

namespace cybs::client {

class BcClient {
public:
    uint32_t link_id = 0;
    uint32_t client_ip = 0;  // peer address of the link, host order
    std::string unused1;
    std::string unused2;
    std::string text1;
    std::string text2;
    std::string text3;
    std::string mac;           // see session_mac_text; empty when the registry has no record
    uint32_t game_server_ip = 0;

    // Answers one request on the session's link (unknown ids are logged and dropped).
    void on_packet(AgentContext& ctx, const std::shared_ptr<pkt::bcbs::PacketHead>& packet);

    // Handlers shared with the task agent: they answer on `link` for the PC at `client_ip`.
    static void on_packet_query_client_type(AgentContext& ctx, uint32_t link, uint32_t client_ip);
    static void on_packet_query_bc_param(AgentContext& ctx, uint32_t link);
    // The client agent parameters as the agents receive them (answer and push).
    static pkt::bcbs::Packet<pkt::bcbs::QueryBarclientParamInfoAck,
                             pkt::bcbs::kQueryBarclientParamInfo | pkt::bcbs::kAckBit>
    build_bc_param_ack(AgentContext& ctx);
    static void send_keep_alive_ack(uint32_t link);

private:
    void on_packet_gong_ge_info(AgentContext& ctx);
    void on_packet_menu_info(AgentContext& ctx);
    void on_packet_menu_assoc(AgentContext& ctx);
    void on_packet_pkg_info_list(AgentContext& ctx);
    void on_packet_pkg_clicked(AgentContext& ctx, const pkt::bcbs::PacketHead& packet);
    void on_packet_pkg_online_time(const pkt::bcbs::PacketHead& packet);
    void on_packet_second_path(AgentContext& ctx);
};

}  // namespace cybs::client
