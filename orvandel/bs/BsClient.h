#pragma once
// The main server's view of one logged-in server over pkt::bs2bs: answers that server's queries
// with this server's data (the same answers the manager's broadcasts push), answers the package
// index query that starts a package copy from this server, stores what the server reports
// (packages, second paths, disk types), relays its notices to the consoles tagged with its
// address, forwards the consoles' commands to it and converts package paths onto its drives.
//
// Threads: on_packet and the report handlers run on the manager's worker; the answers and
// senders also run on the threads that call the manager's broadcasts and on console threads;
// the conversions on client agent threads. Each store has its own lock, held only while it is
// copied or replaced; no lock of the session is held while sending or relaying.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bs/BsLinkContext.h"
#include "bs2bs/bs2bs_packet_io.h"
#include "bsbv/bsbv_packet_io.h"

namespace cybs::bs {

class BsClient {
public:
    using PacketPtr = std::shared_ptr<pkt::bs2bs::PacketHead>;

    BsClient(BsLinkContext& ctx, uint32_t link, std::string file_version, std::string product_version, uint32_t ip);
    // Takes the server out of the server list (never this server's own record) and sends the
    // list to the consoles, unless the session was replaced by a newer log-in of that server.
    ~BsClient();
    BsClient(const BsClient&) = delete;
    BsClient& operator=(const BsClient&) = delete;

    uint32_t link() const { return link_; }
    uint32_t ip() const { return ip_; }
    // The server logged in again on another link, whose session now speaks for it. Any thread.
    void set_replaced() { replaced_.store(true); }
    const std::string& file_version() const { return file_version_; }
    const std::string& product_version() const { return product_version_; }

    // Dispatch by command id; unknown ids are ignored. Manager's worker.
    void on_packet(const PacketPtr& packet);

    // ---- answers (each sends one packet on the link) ----
    void on_packet_keep_alive();
    void notify_bar_base_info_to_bs();
    void notify_bar_param_info_to_bs();
    void notify_menu_info_to_bs();
    void notify_pkg_info_to_bs();
    void notify_menu_assoc_pkg_info_to_bs();
    void notify_mini_menu_info_to_bs();
    void notify_client_info_to_bs();
    void notify_group_info_to_bs();
    void notify_autotask_info_to_bs();
    void notify_desktop_shortcut_info_to_bs();
    void on_packet_query_speed_set();
    void on_packet_query_pkg_idx_info(const pkt::bs2bs::QueryPkgDownInfo& request);

    // ---- path conversion (client agent threads) ----
    bool convert_client_path(uint32_t pkg_id, std::string& path);
    bool convert_client_path_ex(std::string& path);
    void get_pkg_second_path_info(std::map<uint32_t, std::string>& out);
    std::vector<uint32_t> disk_types();

    // ---- commands to this server (callers' threads); each returns whether it left ----
    [[nodiscard]] bool send_pkg_sync_option_info(const pkt::bsbv::UpdatePkgSyncOptionInfo& request);
    [[nodiscard]] bool send_pkg_move_info(const pkt::bsbv::PkgMoveInfo& request);
    [[nodiscard]] bool send_pkg_move_stop(const pkt::bsbv::PkgMoveCancel& request);
    // One of the three above by the request's command id; other ids send nothing (false).
    [[nodiscard]] bool forward_bv_request(const pkt::bsbv::PacketHead& request);
    void send_update_disk_type_info(const pkt::bsbv::UpdateDiskTypeInfo& request);
    void send_pkg_down_attribute_info(const pkt::bsbv::UpdatePkgDownAttributeInfo& request);
    void send_switch_main_server_info(const pkt::bsbv::SwitchMainServerInfo& request);
    // Sends only when the request's address is this session's.
    void send_reset_cache_data_info(const pkt::bsbv::ResetCacheDataInfo& request);
    void notify_local_server_info(uint32_t ip);
    void notify_sync_pkg_info_to_bv();
    [[nodiscard]] bool send_common_packet(const pkt::bs2bs::PacketHead& inner);

private:
    std::atomic<bool> replaced_{false};
    void on_packet_report_local_server_info(const pkt::bs2bs::ReportLocalServerInfo& report);
    // The reported cards without this machine's addresses and those of the other records.
    std::vector<uint32_t> cards_of_its_own(const std::vector<uint32_t>& reported);
    void on_packet_notify_pkg_info(const pkt::bs2bs::PkgInfoItem& item);
    void on_packet_pkg_move_option_end(const pkt::bs2bs::PkgMoveOptionEnd& body);
    void on_packet_notify_common_packet_info(const pkt::bs2bs::CommonPacket& body);
    void on_packet_report_pkg_second_path_info(const pkt::bs2bs::ReportPkgSecondPathInfo& body);
    void on_packet_query_pkg_sync_param_info_ack(const pkt::bs2bs::QueryPkgSyncParamInfoAck& body);
    void on_packet_pkg_move_info_ack(const pkt::bs2bs::PkgMoveInfoAck& body);
    void on_packet_report_disk_type_info(const pkt::bs2bs::ReportDiskTypeInfo& body);
    void on_packet_query_pkg_down_attribute_info();
    void on_packet_notify_pkg_update_log_info(const pkt::bs2bs::NotifyPkgUpdateLogInfo& body);
    void on_packet_reset_cache_data_info_ack(const pkt::bs2bs::ResetCacheDataInfoAck& body);

    [[nodiscard]] bool send(const pkt::bs2bs::PacketHead& packet);
    void relay(const pkt::bsbv::PacketHead& packet);
    void send_server_list_to_consoles();
    bool convert_path(const std::string& source, std::string& path);

    BsLinkContext& ctx_;
    const uint32_t link_;
    const std::string file_version_;
    const std::string product_version_;
    const uint32_t ip_;

    std::mutex pkg_lock_;
    std::map<uint32_t, pkt::bs2bs::PkgInfoItem> reported_pkgs_;  // guarded by pkg_lock_
    std::mutex second_path_lock_;
    std::map<uint32_t, std::string> second_paths_;  // guarded by second_path_lock_
    std::mutex disk_type_lock_;
    std::vector<uint32_t> disk_types_;  // guarded by disk_type_lock_
};

}  // namespace cybs::bs
