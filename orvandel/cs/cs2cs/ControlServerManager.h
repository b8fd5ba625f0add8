#pragma once
// The main server's side of the control-server link: it listens for secondary servers, answers
// their log-ins and keep-alives (a keep-alive also without a log-in: no log-in state is kept)
// and every 5000 ms drops links silent for more than 60 s (config.xml's <net><server_idle_s>). The link carries no data, so it is
// taken from any address (one address keeps at most `logged_in_links_per_address` logged-in links,
// 127.0.0.1 apart): refusing a real secondary would make it start a second DHCP server.
//
// Threads: the packet handler runs on TCP workers, the check on the control server's task pool;
// init and stop: the start-up thread.
#include <atomic>
#include <cstdint>
#include <string>

#include "kit/listener_impl.h"
#include "cs2cs/cs2cs_packet_io.h"
#include "diskless_net_framework/tcp_framework.h"

namespace businiess {
class TaskThreadPool;
}

namespace net::cs2cs {

using ControlServerListenerTransport = cy::net::diskless::TcpFramework<pkt::cs2cs::PacketHead, pkt::cs2cs::PacketIo, 0>;

class ControlServerListener
    : public ::Listener<pkt::cs2cs::PacketHead, pkt::cs2cs::PacketIo, 0, ControlServerListenerTransport> {
public:
    using Base = ::Listener<pkt::cs2cs::PacketHead, pkt::cs2cs::PacketIo, 0, ControlServerListenerTransport>;
    // The family's bodies are empty or one u32.
    static constexpr uint32_t kMaxBody = 64;

    // Links not logged in count in the port's own pool (capped per address and in total); the
    // log-in carries no credential, so logged-in links are capped per address too.
    ControlServerListener()
        : Base({.max_body_length = kMaxBody,
                .packet_function = "businiess::cs2cs::ControlServerManager::on_packet",
                .link_log_level = ustd::log::kDebug,
                .login_max_body = kMaxBody,
                .after_login = cy::net::LoginGate::AfterLogin::kCapped}) {}
};

}  // namespace net::cs2cs

namespace businiess::cs2cs {

class ControlServerManager {
public:
    static constexpr uint32_t kCheckPeriodMs = 5000;
    // A link whose last packet lies more than this many seconds back is closed.
    static constexpr int64_t kIdleLimitS = 60;

    // The server's manager, checking on TaskThreadPool::instance().
    static ControlServerManager& instance();

    explicit ControlServerManager(TaskThreadPool& pool);
    ~ControlServerManager();
    ControlServerManager(const ControlServerManager&) = delete;
    ControlServerManager& operator=(const ControlServerManager&) = delete;

    // Seconds of silence after which a link is closed (0: kIdleLimitS). Before init.
    void set_idle_limit_s(uint32_t seconds) { idle_limit_s_.store(seconds > 0 ? seconds : kIdleLimitS); }
    // Listens on ip:port (0: a free port); false (logged) when it cannot.
    bool init(const std::string& ip, uint16_t port);
    uint16_t port() const { return listener_.listening_port(); }
    size_t link_count() const { return listener_.link_count(); }
    void stop();

    void on_packet(uint32_t link, net::cs2cs::ControlServerListener::PacketPtr& packet);
    void on_timer_check_keep_alive(unsigned int timer_id);

private:
    TaskThreadPool& pool_;
    std::atomic<uint32_t> timer_id_{0};  // set by init, cleared by stop
    std::atomic<int64_t> idle_limit_s_{kIdleLimitS};
    net::cs2cs::ControlServerListener listener_;
};

}  // namespace businiess::cs2cs
