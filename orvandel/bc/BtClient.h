#pragma once
// BtClient: the server side of one logged-in task agent (boot tasks, desktop shortcuts, the
// special package, server time, network-card and hardware reports). Plain data after log-in;
// on_packet runs on TCP workers, several at once, and only reads the session.
#include <cstdint>
#include <memory>
#include <string>

#include "bc/AgentContext.h"

namespace cybs::client {

class BtClient {
public:
    // The group name that, once any shortcut group row carries it, applies to every PC.
    static constexpr const char* kAllClientsGroup = "8f182b32-9f18-4f31-80d4-776e776a6c67";

    uint32_t link_id = 0;
    uint32_t client_ip = 0;
    uint32_t game_server_ip = 0;
    std::string unused;
    std::string text2;
    std::string text3;
    std::string mac;

    // Answers one request; ids the task agent does not use are dropped without a word.
    void on_packet(AgentContext& ctx, const std::shared_ptr<pkt::bcbs::PacketHead>& packet);

    // The special package answer shared with the init agent; messages differ by agent kind.
    static void answer_special_pkg(AgentContext& ctx, uint32_t link, uint32_t client_ip, uint32_t game_server_ip,
                                   uint32_t special_type, bool init_agent);
    // The extension of a boot-task file name: the text after its last '.' when a '\' stands
    // somewhere before that dot; else empty.
    static std::string boot_file_extension(const std::string& name);

private:
    void on_packet_query_autorun_task_info(AgentContext& ctx);
    void on_packet_query_shortcut_info(AgentContext& ctx);
    void on_packet_report_net_card_speed(AgentContext& ctx, const pkt::bcbs::PacketHead& packet);
    void on_packet_query_server_time();
    void on_packet_report_cur_speed(const pkt::bcbs::PacketHead& packet);
    void on_packet_report_hardware(AgentContext& ctx, const pkt::bcbs::PacketHead& packet);
};

}  // namespace cybs::client
