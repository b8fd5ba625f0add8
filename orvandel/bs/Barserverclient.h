#pragma once
// The main-server client of every server: one pkt::bs2bs link to the main server's listener
// (on the main server itself to its own listener, at the address that listener has). It logs in
// with this server's LocalServerIp, keeps the link alive, mirrors the main server's data into
// this server's data cache after each log-in and whenever the main server pushes a change,
// follows the commands the consoles send through the main server (sync options, deletions,
// moves, cache resets, the switch of the main server) and reports this server's record,
// packages, second paths and disk types.
//
// Threads: received packets and timers run on task_thread_, deletions on delete_thread_; the
// senders run on their callers' threads. start, change_main_server: any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bs/Bsconnector.h"
#include "bs2bs/bs2bs_packet_io.h"
#include "lsssbs/lsssbs_packet_io.h"
#include "services/BarserverclientService.h"
#include "services/BsReportService.h"
#include "ustd/task_thread_impl.h"

class ClientManager;

namespace cy::dbdatacache {
class DbDataCache;
}
namespace platform {
class DriveMap;
}

namespace cybs::bs {

class BarServerList;

// The services a command reaches; each null until its service runs (the command is then logged
// and dropped).
struct BarserverclientHooks {
    // The update queue.
    std::function<void(uint32_t pkg_id)> stop_update_pkg;
    std::function<void(uint32_t order_key, uint32_t pkg_id, uint32_t version, uint32_t down_status, uint32_t type)>
        start_update_pkg_from_other;
    std::function<void(uint32_t pkg_id, uint32_t version)> start_update_pkg_right_now;
    std::function<void(uint32_t pkg_id, bool to_top)> move_task_to_top;
    // Takes the package out of the queue and drops its status record.
    std::function<void(uint32_t pkg_id)> remove_task;
    // The local sync queue of the main server.
    std::function<void(uint32_t pkg_id)> local_sync_stop;
    std::function<void(uint32_t order_key, uint32_t pkg_id, uint32_t version, uint32_t state, bool compare_files)>
        local_sync_start;
    std::function<void(uint32_t pkg_id)> local_sync_start_now;
    std::function<void(uint32_t pkg_id, bool to_top)> local_sync_move_to_top;
    std::function<void(uint32_t pkg_id)> local_sync_remove;
    // The package mover.
    std::function<void(const pkt::bs2bs::PkgMoveInfo& moves)> move_packages;
    std::function<void()> stop_moving;
    // The download task managers: the main server's download answer as a package source's.
    std::function<void(const std::shared_ptr<pkt::lsssbs::PacketHead>& answer)> pkg_source_answer;
    // The diskless services.
    std::function<bool(const std::string& address, uint32_t v1, uint32_t v2, uint32_t v3)> reset_cache_data;
    std::function<void()> notify_diskless_config;
    std::function<void()> enable_dhcp_tftp;
};

class Barserverclient : public BarserverclientService, public BsReportService {
public:
    static constexpr uint32_t kKeepAliveTimer = 1;
    static constexpr uint32_t kQueryPkgTimer = 2;
    static constexpr uint32_t kConnectTimer = 4;
    static constexpr uint32_t kSwitchTimer = 6;
    static constexpr uint32_t kKeepAliveMs = 5000;
    static constexpr uint32_t kQueryPkgMs = 60000;
    static constexpr uint32_t kConnectMs = 2000;
    static constexpr uint32_t kSwitchMs = 3000;
    static constexpr uint32_t kMaxUnansweredKeepAlives = 10;

    struct Task {
        uint32_t type = 0;  // 1 packet, 2 delete a package, 3 delete a local sync copy
        std::shared_ptr<pkt::bs2bs::PacketHead> packet;
    };

    // The server's client over the process-wide stores, made on the first call.
    static Barserverclient& instance();
    // Stops the server's client at shut-down (start-up thread).
    static void release();

    // A client of its own (tests): the stores it mirrors into and the program folder that holds
    // restartmainserver.sh.
    Barserverclient(cy::dbdatacache::DbDataCache& cache, BarServerList& servers, ClientManager* registry,
                    std::string program_dir);
    ~Barserverclient() override;
    Barserverclient(const Barserverclient&) = delete;
    Barserverclient& operator=(const Barserverclient&) = delete;

    // Before start.
    void set_hooks(BarserverclientHooks hooks) { hooks_ = std::move(hooks); }
    // The local address links are made from (orvandel.ini [Peers] BindAddress); before start.
    void set_bind_address(std::string address) { bind_address_ = std::move(address); }
    // The drive map boot-task files are written through (default: the process-wide one).
    void set_drives(platform::DriveMap* drives) { drives_ = drives; }
    // Replaces the end of the process after a restart that cannot run (tests).
    void set_exit(std::function<void(int)> exit_fn) { exit_ = std::move(exit_fn); }

    bool start(const std::string& ip);
    bool change_main_server(const std::string& ip);
    void stop();
    bool logged_in() const { return logged_in_.load(); }
    uint32_t keep_alive_count() const { return keep_alive_count_.load(); }
    // Links to the main server closed or refused since the last answered log-in.
    uint32_t failed_links() const { return failed_links_.load(); }
    bool has_timer(uint32_t id);
    // The thread that runs the packets and timers (tests wait on it to know a clock step was handled).
    auto& task_thread() { return task_thread_; }

    // ---- senders (any thread) ----
    // Any packet to the main server (the package mover's notices); false while not linked.
    [[nodiscard]] bool send_packet(const pkt::bs2bs::PacketHead& packet);
    [[nodiscard]] bool send_common_packet(const pkt::bs2bs::PacketHead& inner);
    [[nodiscard]] bool report_local_server_info_now();
    [[nodiscard]] bool report_pkg_second_path_info() override;
    [[nodiscard]] bool report_disk_type_info();
    [[nodiscard]] bool report_pkg_info2bs(const cy::dbdatacache::PkgInfo& pkg);
    [[nodiscard]] bool notify_pkg_info2bs_temp(const cy::dbdatacache::TempPkgInfo& temp,
                                               bool zero_local_version);
    [[nodiscard]] bool notify_pkg_update_info2bs(uint32_t pkg_id, uint32_t code, uint64_t bytes,
                                                 const std::string& text) override;
    [[nodiscard]] bool send_pkg_sync_progress(
        const std::vector<pkt::bs2bs::PkgSyncParamItem>& tasks) override;

    // ---- BarserverclientService, BsReportService ----
    void notify_pkg_info2bs(const cy::dbdatacache::PkgInfo& pkg) override {
        static_cast<void>(report_pkg_info2bs(pkg));
    }
    void notify_pkg_info2bs(const cy::dbdatacache::TempPkgInfo& pkg) override {
        static_cast<void>(notify_pkg_info2bs_temp(pkg, false));
    }
    [[nodiscard]] bool do_query_pkg_down_info(uint32_t pkg_id, uint32_t version, uint32_t third) override;
    void report_local_server_info() override { static_cast<void>(report_local_server_info_now()); }
    void send_common_packet(uint32_t sub_type, uint32_t first, uint32_t second) override;

    // The packet handlers, as the task thread runs them (tests and the fuzz target call it).
    void on_task_recv_pkt(const Task& task);
    void on_task_delete_pkg(const Task& task);
    // Timer 6 (tests call it after moving the clock).
    void on_timer_switch_main_server();

private:
    void do_connect_main_server();
    void do_login_main_server();
    // A link lost or refused: the next attempt armed, an outage's first failure logged.
    void on_link_closed();
    // The log-in's timers stopped and the next attempt armed.
    void relink();
    void on_packet(const std::shared_ptr<pkt::bs2bs::PacketHead>& packet);
    void on_packet_login_server_ack(const pkt::bs2bs::LoginAck& ack);
    void do_keep_alive();
    [[nodiscard]] bool send_query(uint32_t cmd_id);

    // Mirroring (BarserverclientMirror.cpp).
    void on_packet_recv_bar_base_info_ack(const pkt::bs2bs::UserInfoAck& body);
    void on_packet_recv_bar_param_info_ack(const pkt::bs2bs::BarParamInfoAck& body);
    void on_packet_recv_down_speed_info_ack(const pkt::bs2bs::QuerySpeedSetAck& body);
    // Takes the texts out of the decoded answer.
    void on_packet_recv_pkg_info_ack(pkt::bs2bs::PkgInfoAck& body);
    void on_packet_recv_menu_info_ack(const pkt::bs2bs::MenuInfoAck& body);
    void on_packet_recv_menu_assoc_pkg_info_ack(const pkt::bs2bs::MenuAssocPkgIdInfoAck& body);
    void on_packet_recv_mini_menu_info_ack(const pkt::bs2bs::MiniMenuInfoAck& body);
    void on_packet_recv_client_info_ack(const pkt::bs2bs::QueryClientInforAck& body);
    void on_packet_recv_client_group_info_ack(const pkt::bs2bs::QueryGroupListAck& body);
    void on_packet_recv_bar_task_info_ack(const pkt::bs2bs::QueryAutoRunTaskInfoAck& body);
    void on_packet_recv_bar_shortcut_info_ack(const pkt::bs2bs::QueryDeskTopShortCutInfoAck& body);
    void on_packet_recv_pkg_down_attribute_ack(const pkt::bs2bs::QueryPkgDownAttributeInfoAck& body);
    void on_packet_recv_pkg_down_info_ack(const pkt::bs2bs::QueryPkgDownInfoAck& body);

    // Commands (BarserverclientCommands.cpp).
    void on_packet_recv_pkg_sync_option_info(const pkt::bs2bs::UpdatePkgSyncOptionInfo& body,
                                             const std::shared_ptr<pkt::bs2bs::PacketHead>& packet);
    void on_packet_recv_pkg_sync_option_info_ex(const pkt::bs2bs::UpdatePkgSyncOptionInfo& body,
                                                const std::shared_ptr<pkt::bs2bs::PacketHead>& packet);
    void on_packet_recv_notify_common_info(const pkt::bs2bs::CommonPacket& body);
    void on_packet_recv_notify_local_server_info(const pkt::bs2bs::NotifyLocalServerInfo& body);
    void process_delete_pkg(const pkt::bs2bs::UpdatePkgSyncOptionInfo& body);
    void process_delete_pkg_ex(const pkt::bs2bs::UpdatePkgSyncOptionInfo& body);
    void process_switch_main_server(const pkt::bs2bs::SwitchMainServerInfo& body);
    void write_main_server(uint32_t address);
    bool restart_main_server();
    // A folder named by the main server, confined to a game drive of this server and never a
    // drive root; false (logged) when it is not.
    bool confine_to_game_roots(const std::string& path, std::string& confined);
    // The same for a folder of package pkg_id (a download or sync folder), which is also refused
    // (logged, naming the package) when it is, holds or lies inside another package's folder here.
    // Either refusal is told to the main server's consoles as a failed sync of the package.
    bool folder_for_pkg(uint32_t pkg_id, const std::string& path, std::string& confined);
    std::string game_roots();
    // Deletes a package's folder as the main server asked (13), but what another package here
    // uses; logged as who, and what was kept told to the main server's consoles as notes.
    bool delete_pkg_folder(uint32_t pkg_id, const std::string& folder, const char* who);

    cy::dbdatacache::DbDataCache& cache_;
    BarServerList& servers_;
    ClientManager* registry_;
    const std::string program_dir_;
    BarserverclientHooks hooks_;
    std::string bind_address_ = "0.0.0.0";
    std::function<void(int)> exit_;
    platform::DriveMap* drives_ = nullptr;  // null: platform::DriveMap::instance()

    ustd::detail::TaskThreadImpl<Task> task_thread_;
    ustd::detail::TaskThreadImpl<Task> delete_thread_;
    Bsconnector connector_;

    std::mutex main_lock_;
    std::string main_server_ip_;  // guarded by main_lock_
    std::atomic<bool> started_{false};
    std::atomic<bool> logged_in_{false};
    std::atomic<uint32_t> keep_alive_count_{0};
    std::atomic<uint32_t> failed_links_{0};
    std::mutex switch_lock_;
    uint32_t pending_main_server_ip_ = 0;  // guarded by switch_lock_
};

}  // namespace cybs::bs
