#include "cs/cs2cs/ControlServerConnector.h"

#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#include "ustd/timer.h"

namespace net::cs2cs {

ControlServerConnector::ControlServerConnector() : Framework(kMaxBody) {}

ControlServerConnector::~ControlServerConnector() {
    stop();
    detach();
}

bool ControlServerConnector::start(const std::string& ip, uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    ip_ = ip;
    port_ = port;
    stopped_ = false;
    USTD_LOG(ustd::log::kInfo, "get bs server ip :%s.", ip.c_str());
    if (reconnect_timer_id_ != 0) bs::timer::kill_timer(reconnect_timer_id_);
    reconnect_timer_id_ = bs::timer::add_timer([this](unsigned int id) { connect_by_config(id); });
    return true;
}

void ControlServerConnector::connect_by_config(unsigned int timer_id) {
    bs::timer::kill_timer(timer_id);
    std::string ip;
    uint16_t port = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reconnect_timer_id_ == timer_id) reconnect_timer_id_ = 0;
        if (connected_ || stopped_) return;
        ip = ip_;
        port = port_;
    }
    USTD_LOG(ustd::log::kInfo, "connect_by_config...");
    connect_control_server(ip, port);
}

void ControlServerConnector::connect_control_server(const std::string& ip, uint16_t port) {
    uint32_t id = 0;
    ClosedCallback closed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (link_id_ != 0 || stopped_) return;
        // A refused attempt (the main server restarting or down) is retried every 2000 ms: the
        // session says so once per outage, not the pool at every attempt.
        id = Framework::tcp_create("0.0.0.0", 0, ustd::net::asio::kLogDebug);
        link_id_ = id;
        if (id == 0) closed = closed_callback_;
    }
    if (id == 0) {
        USTD_LOG(ustd::log::kError, "diskless control tcp net create linker failed.");
        link_lost(0, closed);
        return;
    }
    USTD_LOG(ustd::log::kInfo, " 创建连接CS 0x%08x", id);
    if (!ustd::net::asio::tcp_connect(id, ip, port)) {
        // An unresolvable address or port 0: the attempt counts as a close, so that the next one
        // is armed (and the session counts it) instead of the link waiting for ever.
        USTD_LOG(ustd::log::kError, "connect barserver server failed,ip:%s,port:%d.", ip.c_str(),
                 static_cast<int>(port));
        if (ustd::net::asio::tcp::TcpPool::instance().contains(id)) Framework::close(id);
    }
}

void ControlServerConnector::close() {
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = link_id_;
    }
    if (id != 0) Framework::close(id);
}

bool ControlServerConnector::send_packet(const pkt::cs2cs::PacketHead& packet) {
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = link_id_;
    }
    if (id == 0) return false;
    if (!Framework::send_packet(id, packet)) {
        // The link was lost meanwhile (its close arrives as on_closed and a new one is made);
        // the pool has logged why.
        USTD_LOG(ustd::log::kDebug, "send_packet failed on the control-server link 0x%08x.", id);
        return false;
    }
    return true;
}

void ControlServerConnector::stop() {
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        if (reconnect_timer_id_ != 0) bs::timer::kill_timer(reconnect_timer_id_);
        reconnect_timer_id_ = 0;
        id = link_id_;
    }
    if (id != 0) Framework::close(id);
}

uint32_t ControlServerConnector::link_id() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return link_id_;
}

bool ControlServerConnector::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

void ControlServerConnector::set_callbacks(ConnectedCallback connected, ClosedCallback closed, PacketCallback packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_callback_ = std::move(connected);
    closed_callback_ = std::move(closed);
    packet_callback_ = std::move(packet);
}

void ControlServerConnector::on_connected(uint32_t link) {
    ConnectedCallback connected;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (link != link_id_) return;
        connected_ = true;
        if (reconnect_timer_id_ != 0) bs::timer::kill_timer(reconnect_timer_id_);
        reconnect_timer_id_ = 0;
        connected = connected_callback_;
    }
    std::string ip;
    uint16_t port = 0;
    ustd::net::asio::tcp_get_remote_address(link, ip, port);
    USTD_LOG(ustd::log::kInfo, "connect local barserver succeed,ip: %s.0x%08x", ip.c_str(), link);
    if (connected) connected();
}

void ControlServerConnector::on_closed(uint32_t link) {
    USTD_LOG(ustd::log::kInfo, "diskless barserver tcp net closed.0x%08x", link);
    ClosedCallback closed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (link == 0 || link != link_id_) return;
        link_id_ = 0;
        // A close of stop() is no loss of the main server: it is not reported.
        if (!stopped_) closed = closed_callback_;
    }
    link_lost(link, closed);
}

void ControlServerConnector::link_lost(uint32_t link, ClosedCallback closed) {
    // The next attempt is armed first: once the close is seen, the attempt after it is due.
    rearm_reconnect();
    if (closed) closed(link);
}

void ControlServerConnector::rearm_reconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = false;
    if (reconnect_timer_id_ != 0) bs::timer::kill_timer(reconnect_timer_id_);
    reconnect_timer_id_ = 0;
    if (stopped_) return;
    reconnect_timer_id_ = bs::timer::add_timer([this](unsigned int id) { connect_by_config(id); });
}

void ControlServerConnector::on_packet(uint32_t link, PacketPtr& packet) {
    PacketCallback callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (link != link_id_) return;
        callback = packet_callback_;
    }
    if (callback) callback(link, packet);
}

void ControlServerConnector::on_unknown_packet(uint32_t, std::vector<char>&) {}

}  // namespace net::cs2cs
