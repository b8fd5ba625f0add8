#pragma once
// The diskless-server status service: the disk server attached to this bar server logs in on the
// status port (pkt::bs2ds), asks for its diskless configuration, reports its state and
// acknowledges cache resets. States and acknowledgements go on to the main server through the
// server-to-server client. Log-ins are answered on the TCP worker that decoded them; every other
// packet and every close runs on the manager's task thread, one at a time. Links from peers
// outside the allow-list are refused; links that do not log in within the limit are closed.
// start, stop: the start-up thread; notify_diskless_config_to_all, reset_cache_data_info: any
// thread (they send under the session table's lock).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bs2ds/bs2ds_packet_io.h"
#include "kit/session_table.h"
#include "ds/DsClient.h"
#include "ds/Listener.h"
#include "net/link_backlog.h"
#include "ustd/task_thread_impl.h"

namespace cybs::bs {
class BarServerList;
}

namespace cybs::ds {

class DsClientMgr {
public:
    static constexpr int64_t kLoginLimitS = 60;
    static constexpr uint32_t kCheckPeriodMs = 10000;

    static DsClientMgr& instance();
    // Stops the server's manager at shut-down, while the network still runs (its task thread
    // and timer end); the object lives on until the process ends. Start-up thread.
    static void release();

    // A manager of its own (tests).
    explicit DsClientMgr(cybs::bs::BarServerList& servers);
    ~DsClientMgr();
    DsClientMgr(const DsClientMgr&) = delete;
    DsClientMgr& operator=(const DsClientMgr&) = delete;

    // Decides whether a peer address may keep its link (default: every peer); set before start.
    void set_peer_check(std::function<bool(const std::string&)> check);

    // Listens on 0.0.0.0 and the server ini's Dslistenport.
    bool start();
    bool start(const std::string& host, uint16_t port);
    uint16_t port() const { return listener_.listening_port(); }
    void stop();

    [[nodiscard]] bool notify_diskless_config_to_all();
    bool reset_cache_data_info(const pkt::bs2ds::Packet<pkt::bs2ds::ResetCacheDataInfo, pkt::bs2ds::kResetCacheDataInfo>& packet);

    // This server's settings as the disk server gets them.
    pkt::bs2ds::Packet<pkt::bs2ds::DisklessConfigInfor, pkt::bs2ds::kQueryDisklessConfig | pkt::bs2ds::kAckBit>
    make_diskless_config();

    // The listener's packet handler (TCP workers); public for tests, which hand it a log-in as
    // a worker would.
    void on_packet(uint32_t link, Listener::PacketPtr& packet);

private:
    using PacketPtr = Listener::PacketPtr;
    struct Task {
        uint32_t kind = 0;  // 0 packet, 1 close, 2 log-in check
        uint32_t link = 0;
        PacketPtr packet;
    };

    void on_closed(uint32_t link);
    void on_task(const Task& task);
    void on_packet_login(uint32_t link, const PacketPtr& packet);
    void on_task_recv_pkt(uint32_t link, const PacketPtr& packet);
    void close_links_without_login();

    cybs::bs::BarServerList& servers_;
    Listener listener_;
    cy::net::LinkBacklog backlog_;  // requests of each link waiting on thread_
    ustd::detail::TaskThreadImpl<Task> thread_;
    cs::SessionTable<std::shared_ptr<DsClient>> clients_;
};

}  // namespace cybs::ds
