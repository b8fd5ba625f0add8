/*
 * Replies to secondary servers' log-ins and keep-alives and drops links that fall silent. init
 * binds the handlers, listens, then arms a periodic check on the task pool; on_packet answers on
 * the link a packet came from, and the check has the listener close links idle past the limit. No
 * per-link record is kept here, so stop only ends the timer and the listener.
 */
#include "cs/cs2cs/ControlServerManager.h"

#include "kit/TaskThreadPool.h"
#include "ustd/log.h"

namespace businiess::cs2cs {

namespace c = pkt::cs2cs;

ControlServerManager& ControlServerManager::instance() {
    static ControlServerManager* manager = new ControlServerManager(TaskThreadPool::instance());
    return *manager;
}

ControlServerManager::ControlServerManager(TaskThreadPool& pool) : pool_(pool) {}

ControlServerManager::~ControlServerManager() { stop(); }

bool ControlServerManager::init(const std::string& ip, uint16_t port) {
    USTD_LOG(ustd::log::kInfo, "main cs listen:ip:%s,port:%u.", ip.c_str(), static_cast<unsigned>(port));
    listener_.set_packet_handler(
        [this](uint32_t link, net::cs2cs::ControlServerListener::PacketPtr& p) { on_packet(link, p); });
    listener_.set_closed_handler([](uint32_t) {});
    if (!listener_.listen(ip, port)) {
        USTD_LOG(ustd::log::kError, "main cs listen failed.");
        return false;
    }
    // Armed only once listening works, so a failed init leaves no timer behind.
    timer_id_ = pool_.add_timer(kCheckPeriodMs, [this](unsigned int id) { on_timer_check_keep_alive(id); });
    return true;
}

void ControlServerManager::stop() {
    if (timer_id_ != 0) pool_.kill_timer(timer_id_);
    timer_id_ = 0;
    listener_.shutdown();
}

void ControlServerManager::on_packet(uint32_t link, net::cs2cs::ControlServerListener::PacketPtr& packet) {
    if (!packet) return;
    if (packet->cmd_id == c::kKeepAlive) {
        c::Packet<c::NoBoby, c::kKeepAlive | c::kAckBit> answer;
        static_cast<void>(net::cs2cs::ControlServerListener::send_packet(link, answer));
    } else if (packet->cmd_id == c::kLogin) {
        USTD_LOG(ustd::log::kInfo, "cs login.");
        net::cs2cs::ControlServerListener::mark_logged_in(link);
        c::Packet<c::NoBody, c::kLogin | c::kAckBit> answer;
        static_cast<void>(net::cs2cs::ControlServerListener::send_packet(link, answer));
    }
}

void ControlServerManager::on_timer_check_keep_alive(unsigned int timer_id) {
    // stop sets timer_id_ to 0, so a check that starts after that returns without touching the
    // listener.
    if (timer_id != timer_id_) return;
    listener_.close_idle_links(idle_limit_s_.load());
}

}  // namespace businiess::cs2cs
