#pragma once
// The server-to-server listener of every server: secondary servers (and the main server's own
// client, at own_address()) log in on Bslistenport with pkt::bs2bs, and each logged-in link gets a
// session (BsClient) that answers its queries and relays its reports. The manager also pushes
// changed data to every logged-in server (the notify_all_* broadcasts).
//
// A link is kept only from an allowed peer (PeerAllowList), its Login must name the peer's own
// address (a loopback peer may name this server's LocalServerIp), a link without Login is closed
// after kLoginLimitS, an idle one after the idle limit (kIdleLimitS unless config.xml's
// <net><server_idle_s> says otherwise); a lost listening link is reopened by the
// 5-second check. Login is answered on the TCP worker that decoded it; every other packet and
// every close runs on the manager's worker, one at a time.
//
// Threads: start and stop on the start-up thread; the broadcasts and look-ups on any thread
// (they hold the session table's lock while the sessions send, so never call them holding a
// session's or the data cache's lock).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bs/BsClient.h"
#include "bs/BsLinkContext.h"
#include "bs/Listener.h"
#include "kit/session_table.h"
#include "net/link_backlog.h"
#include "services/BsClientMgrService.h"
#include "ustd/task_thread_impl.h"

namespace cybs::bs {

class BsClientMgr : public BsClientMgrService {
public:
    static constexpr int64_t kIdleLimitS = 60;
    static constexpr int64_t kLoginLimitS = 30;
    static constexpr uint32_t kCheckPeriodMs = 5000;
    static constexpr uint16_t kDefaultPort = 8890;

    // The server's manager over the process-wide stores, made on the first call.
    static BsClientMgr& instance();
    // Stops the server's manager at shut-down (start-up thread); the object lives on until the
    // process ends.
    static void release();
    // The block server's port for the package index answer; set by the block server when it
    // starts (until then the answer names port 0, logged). Any thread.
    static void set_block_server_port(std::function<uint16_t()> port);

    // A manager of its own (tests). ctx.send is filled by the manager.
    explicit BsClientMgr(BsLinkContext ctx);
    ~BsClientMgr() override;
    BsClientMgr(const BsClientMgr&) = delete;
    BsClientMgr& operator=(const BsClientMgr&) = delete;

    // Seconds of silence after which a link is closed (0: kIdleLimitS). Before start.
    void set_idle_limit_s(uint32_t seconds) { idle_limit_s_.store(seconds > 0 ? seconds : kIdleLimitS); }
    // Decides whether a peer address may keep its link (default: every peer); before start.
    void set_peer_check(std::function<bool(const std::string&)> check);

    // Listens on orvandel.ini's [Peers] BindAddress (default 0.0.0.0) and Bslistenport.
    bool start();
    bool start(const std::string& host, uint16_t port);
    uint16_t port() const { return listener_.listening_port(); }
    // Where this server's own client reaches this listener: the address it listens on, or
    // loopback while it takes every address (or has not started). Any thread.
    std::string own_address();
    void stop();

    bool find_client_by_ip(uint32_t ip, std::shared_ptr<BsClient>& out);
    void get_all_clients(std::map<uint32_t, std::shared_ptr<BsClient>>& out);
    size_t link_count() const { return listener_.link_count(); }
    // The 5-second check (tests call it after moving the clock).
    void on_timer_check_keep_alive();

    // ---- BsClientMgrService ----
    bool has_client(uint32_t server_ip) override;
    bool convert_client_path(uint32_t server_ip, uint32_t pkg_id, std::string& path) override;
    bool convert_client_path_ex(uint32_t server_ip, std::string& path) override;
    bool get_second_paths(uint32_t server_ip, std::map<uint32_t, std::string>& out) override;
    void notify_all_bar_base_info() override;
    void send_pkg_sync_option_info_to_all(uint32_t pkg_id, uint32_t version, uint32_t option) override;
    void notify_all_bar_param_info() override;
    void notify_all_menu_info() override;
    void notify_all_pkg_info() override;
    void notify_all_menu_assoc_pkg_info() override;
    void notify_all_mini_menu_info() override;
    void notify_all_client_info() override;
    void notify_all_group_info() override;
    void notify_all_autotask_info() override;
    void notify_all_desktop_shortcut_info() override;
    void notify_all_pkg_down_attribute_info(const pkt::bsbv::UpdatePkgDownAttributeInfo& request) override;
    [[nodiscard]] bool notify_all_switch_main_server(const pkt::bsbv::SwitchMainServerInfo& request) override;
    void notify_all_reset_cache_data(const pkt::bsbv::ResetCacheDataInfo& request) override;
    [[nodiscard]] bool forward_bv_request(uint32_t server_ip, const pkt::bsbv::PacketHead& request) override;
    void send_update_disk_type_info(const pkt::bsbv::UpdateDiskTypeInfo& request) override;
    void get_all_disk_type_info(std::map<uint32_t, std::vector<uint32_t>>& out) override;
    void notify_local_server_info(uint32_t ip) override;
    [[nodiscard]] bool notify_sync_pkg_info_to_bv(uint32_t ip) override;

private:
    using PacketPtr = Listener::PacketPtr;
    struct Task {
        uint32_t type = 0;  // 1 packet, 2 link closed
        uint32_t link = 0;
        PacketPtr packet;
    };

    void on_packet(uint32_t link, PacketPtr& packet);
    void on_closed(uint32_t link);
    void on_task(const Task& task);
    void on_task_recv_pkt(uint32_t link, const PacketPtr& packet);
    void on_packet_login_bs(uint32_t link, const PacketPtr& packet);
    bool login_address_allowed(uint32_t link, uint32_t named);
    std::shared_ptr<BsClient> get_client(uint32_t link);
    void for_each_client(const std::function<void(BsClient&)>& fn);

    BsLinkContext ctx_;
    Listener listener_;
    cy::net::LinkBacklog backlog_;  // requests of each link waiting on worker_
    ustd::detail::TaskThreadImpl<Task> worker_;
    std::atomic<int64_t> idle_limit_s_{kIdleLimitS};
    std::mutex listen_lock_;
    std::string listen_host_;   // guarded by listen_lock_
    uint16_t listen_port_ = 0;  // guarded by listen_lock_; the asked port (0: any)
    bool listening_ = false;    // guarded by listen_lock_; true between start and stop
    cs::SessionTable<std::shared_ptr<BsClient>> clients_;
};

}  // namespace cybs::bs
