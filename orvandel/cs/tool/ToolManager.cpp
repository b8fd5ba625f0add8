/*
 * Admits tool links and closes those that stay silent or never log in. The listener's handlers
 * keep logged_in_ current: a log-in packet enters its link and is acknowledged, and a close erases
 * it. The repeating check reads the same table to tell which links are still unidentified.
 */
#include "cs/tool/ToolManager.h"

#include "common/peer_log.h"
#include "kit/TaskThreadPool.h"
#include "ustd/log.h"

namespace businiess::tool2bs {

namespace t = pkt::tool2bs;

ToolManager& ToolManager::instance() {
    // Never deleted, so no destructor runs at process exit.
    static ToolManager* manager = new ToolManager(TaskThreadPool::instance());
    return *manager;
}

ToolManager::ToolManager(TaskThreadPool& pool, int64_t login_limit_s) : pool_(pool), login_limit_s_(login_limit_s) {}

ToolManager::~ToolManager() { stop(); }

bool ToolManager::init(const std::string& ip, uint16_t port) {
    USTD_LOG(ustd::log::kInfo, "tool net init,ip:%s,port:%u.", ip.c_str(), static_cast<unsigned>(port));
    // Both handlers are in place before listening starts, so the first link already finds them.
    listener_.set_packet_handler([this](uint32_t link, net::tool2bs::Listener::PacketPtr& p) { on_tool_login(link, p); });
    listener_.set_closed_handler([this](uint32_t link) { logged_in_.erase(link); });
    if (!listener_.listen(ip, port)) return false;
    timer_id_ = pool_.add_timer(kCheckPeriodMs, [this](unsigned int id) { on_check_login(id); });
    return true;
}

void ToolManager::stop() {
    // Timer ids start at 1, so 0 means no timer and a repeated stop skips the kill.
    if (timer_id_ != 0) pool_.kill_timer(timer_id_);
    timer_id_ = 0;
    listener_.shutdown();
}

void ToolManager::on_tool_login(uint32_t link, net::tool2bs::Listener::PacketPtr& packet) {
    if (!packet || packet->cmd_id != t::kLogin) return;
    ORV_LOG_LINK(link, ustd::log::kInfo, "on_tool_login .");
    // A close that came first has found nothing to take back: nothing is entered for it.
    if (!logged_in_.enter(link, cs::NoSide{})) return;
    // The link is entered and marked before the acknowledgement leaves, so a tool that has its
    // answer already counts as logged in.
    net::tool2bs::Listener::mark_logged_in(link);
    t::Packet<t::LoginAck, t::kLogin | t::kAckBit> ack;
    static_cast<void>(net::tool2bs::Listener::send_packet(link, ack));
}

void ToolManager::on_check_login(unsigned int) {
    // A tool link that has received nothing for long holds a place for nothing.
    listener_.close_idle_links(static_cast<int64_t>(cy::net::LoginGate::instance().limits().logged_in_idle_s));
    listener_.close_unidentified_links(
        login_limit_s_,
        [this](uint32_t link) { return logged_in_.contains(link); },
        "tool");
}

}  // namespace businiess::tool2bs
