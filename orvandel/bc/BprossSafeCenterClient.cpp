/*
 * Answers a process-safety agent with one flat list gathered from four ini sections, each item
 * tagged with the kind of its section. Nothing is kept between calls: build_answer reads the
 * sections anew and on_packet wraps the result. Keep-alives go through BcClient, and other ids are
 * logged.
 */
#include "bc/BprossSafeCenterClient.h"

#include <vector>

#include "bc/BcClient.h"
#include "config/ProcessSafeInicfghelper.h"
#include "ustd/log.h"
#include "common/peer_log.h"

namespace cybs::client {

using namespace pkt::bcbs;

QueryProcessSafeItemInfoAck BprossSafeCenterClient::build_answer() {
    struct Section {
        const char* name;
        uint32_t kind;
    };
    static constexpr Section kSections[] = {{"ProcessProtect", kSafeProcessProtect},
                                            {"ProcessDeny", kSafeProcessDeny},
                                            {"WindowDeny", kSafeWindowDeny},
                                            {"HostsDeny", kSafeHostsDeny}};
    QueryProcessSafeItemInfoAck answer;
    bool first = true;
    for (const Section& s : kSections) {
        std::vector<std::string> keys;
        const int32_t options = cybs::config::ProcessSafeInicfghelper::instance().read_list(keys, s.name);
        // One options field serves the whole answer, so the value read with ProcessProtect counts
        // and the other three are ignored. Moving another section to the front of the table would
        // change it.
        if (first) answer.options = static_cast<uint32_t>(options);
        first = false;
        for (auto& k : keys) answer.items.push_back(ProcessSafeItem{std::move(k), s.kind});
    }
    return answer;
}

void BprossSafeCenterClient::on_packet(AgentContext& ctx, const std::shared_ptr<PacketHead>& packet) {
    (void)ctx;
    switch (packet->cmd_id) {
    case kKeepAlive: BcClient::send_keep_alive_ack(link_id); break;
    case kQueryProcessSafeInfo: {
        Packet<QueryProcessSafeItemInfoAck, kQueryProcessSafeInfo | kAckBit> ack;
        // build_answer returns the bare body, which fills the base part of the packet type that
        // carries the command id.
        static_cast<QueryProcessSafeItemInfoAck&>(ack) = build_answer();
        static_cast<void>(send_to_agent(link_id, ack));
        break;
    }
    default:
        ORV_LOG_LINK(link_id, ustd::log::kError, "未知的包(type=0x%08x, handle=0x%08x", packet->cmd_id, link_id);
        break;
    }
}

}  // namespace cybs::client
