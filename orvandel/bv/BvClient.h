#pragma once
// The session of one logged-in console. on_packet is the single entry through which every
// request of that console reaches its handler; it runs on the console service's task thread,
// one request at a time, and answers on the session's link.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bsbv/bsbv_packet_io.h"
#include "common/db_data_cache_records.h"

namespace cybs::bv {

class BvClientMgr;

class BvClient {
public:
    using PacketPtr = std::shared_ptr<pkt::bsbv::PacketHead>;

    // credential: the password the console sent (kept only in memory, never logged).
    BvClient(BvClientMgr& mgr, uint32_t link, std::string credential, std::string login_text);

    uint32_t link() const { return link_; }

    // Dispatches one request. Task thread only.
    void on_packet(const PacketPtr& packet);

    // Runs the restart script beside the program; false when it is missing or cannot be
    // started (logged). Task thread.
    bool restart_main_server();

private:
    [[nodiscard]] bool send(const pkt::bsbv::PacketHead& packet);

    // the server list and this server's drives (BvClientServers.cpp); true when handled
    bool on_packet_servers(const PacketPtr& p);

    // reading requests
    void on_packet_keep_alive(const PacketPtr& p);
    void on_packet_user_info(const PacketPtr& p);
    void on_packet_bar_param_info(const PacketPtr& p);
    void on_packet_pkg_info_index(const PacketPtr& p);
    void on_packet_pkg_info(const PacketPtr& p);
    void on_packet_query_pkg_down_load_param_info(const PacketPtr& p);
    void on_packet_idc_status_info(const PacketPtr& p);
    void on_packet_login_idc(const PacketPtr& p);
    void on_packet_refresh_pkg_info(const PacketPtr& p);
    void on_packet_notify_p2p_nat_test_ex(const PacketPtr& p);
    void on_packet_query_ssn_port_info(const PacketPtr& p);
    void on_packet_query_group_list(const PacketPtr& p);
    void on_packet_query_speed_param_index(const PacketPtr& p);
    void on_packet_query_speed_param_info(const PacketPtr& p);
    void on_packet_query_barclient_param_info(const PacketPtr& p);
    void on_packet_menu_info(const PacketPtr& p);
    void on_packet_menu_assoc_pkg_id_info(const PacketPtr& p);
    void on_packet_query_pkg_down_attribute_info(const PacketPtr& p);
    void on_packet_query_auto_run_task_info(const PacketPtr& p);
    void on_packet_query_desk_top_short_cut_info(const PacketPtr& p);
    void on_packet_query_process_safe_info(const PacketPtr& p);
    void on_packet_query_client_hardware_info(const PacketPtr& p);
    void on_packet_query_client_infor(const PacketPtr& p);

    // change requests
    void on_packet_update_local_pkg_info(const PacketPtr& p);
    void on_packet_update_pkg_down_load_option_info(const PacketPtr& p);
    void on_packet_bar_param_info_ack(const PacketPtr& p);
    void on_packet_notify_p2p_nat_test(const PacketPtr& p);
    void on_packet_modify_barclient_param_info(const PacketPtr& p);
    void on_packet_update_group_info(const PacketPtr& p);
    void on_packet_update_auto_run_task_info(const PacketPtr& p);
    void on_packet_delete_auto_run_task(const PacketPtr& p);
    void on_packet_update_desk_top_short_cut_info(const PacketPtr& p);
    void on_packet_update_process_safe_info(const PacketPtr& p);
    void on_packet_confirm_client_hardware_change(const PacketPtr& p);
    void on_packet_update_pkg_path(const PacketPtr& p);
    void on_packet_update_pkg_path_ex(const PacketPtr& p);
    // The diskless client registry: add, delete, modify; each ends by pushing the whole list.
    void on_packet_client_infor(const PacketPtr& p);
    void on_packet_delete_client_infors(const PacketPtr& p);
    void on_packet_modify_client_infor(const PacketPtr& p);
    // The diskless requests: failure answers where an answer is promised (BvClientDiskless.cpp).
    void on_packet_diskless(const PacketPtr& p);
    // Requests for the other servers of the café, through the server-to-server listener
    // (BvClientServerLink.cpp).
    void on_packet_server_link(const PacketPtr& p);
    // true when the packet was a move or cancel for this server's own mover.
    bool on_packet_local_move(const PacketPtr& p);
    void on_packet_diskless_not_running(const PacketPtr& p);
    // Stops serving the package's blocks to peers and drops it from the block cache.
    void relay_pkg_deletion(uint32_t pkg_id, uint32_t option);
    // Deletes the package's record (and with_files its folders, but what another package uses) and
    // tells this console, as notes of the update log, what was kept for another package.
    void delete_pkg(uint32_t pkg_id, bool with_files);
    // Whether folder is, holds or lies inside the folder of a package other than pkg_id: such a
    // folder is refused, as deleting one package would delete the other's files. The refusal is
    // logged and told to this console as a failed update of pkg_id, "<what><folder>" and how the
    // other package's folder lies.
    bool folder_of_another_pkg(uint32_t pkg_id, const std::string& folder, const char* what);
    void release_pkg_blocks(uint32_t pkg_id);

    // A request whose service is not part of this server build: logged, no effect.
    void not_available(const PacketPtr& p, const char* what);
    // A request for another server that is not logged in here or whose link closed: logged, not
    // passed on.
    void not_logged_in(const PacketPtr& p, uint32_t server_ip);
    // Ends a move list that never reached its server as the server would end a failed one: each
    // package's row says why, and the end counts them all as failed.
    void move_not_passed_on(const pkt::bsbv::PkgMoveInfo& request);
    // Whether a download task runs for the package.
    static bool downloading(uint32_t pkg_id);
    // Queues the package's update of its cloud version (status 1, type 0).
    void queue_update(const PacketPtr& p, const cy::dbdatacache::PkgInfo& pkg);

    void start_update_pkg(uint32_t pkg_id, const std::string& path, bool kind_two);
    void start_update_pkg_now(uint32_t pkg_id);
    void stop_update_pkg(uint32_t pkg_id);
    // Edits a package that is not withdrawn, in place in the cache; `stored` gets the record as
    // it stands. False (logged with `refusal` when unknown or withdrawn) when nothing was stored.
    bool change_pkg(uint32_t pkg_id, cy::dbdatacache::PkgInfo& stored, const char* refusal,
                    const std::function<void(cy::dbdatacache::PkgInfo&)>& edit);
    // After a store failed: the stored bar parameters to every console again.
    void push_stored_bar_param();
    // A text from this console that its column cannot hold: logged, the request refused.
    bool text_too_long(const std::string& text, size_t limit, const char* what);

    BvClientMgr& mgr_;
    uint32_t link_ = 0;
    std::string reserved_;
    std::string credential_;
    std::string login_text_;
};

}  // namespace cybs::bv
