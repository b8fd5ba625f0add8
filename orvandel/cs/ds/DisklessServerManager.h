#pragma once
// The control server's view of the café's diskless disk servers. Each disk server logs in over
// the control link; the manager registers it by address, asks it for its images, keeps one image
// list per disk server, keeps the boot-menu disk names up to date, polls every disk server every
// 5 s and relays the answers to the consoles, passes client reports to the client registry and
// feeds the sync planner. The local disk server (the one at the bar server's own address) is the
// reference: consoles see its images and the others are synced from it.
//
// Links: only a link that logged in may send anything else (other packets are dropped and
// logged); a log-in must name the peer's own address, or one of the cards of the peer's record in
// the server list, or come from an admitted peer (set_admitted_peer); a disk server on loopback
// may name the bar server's address. The named address is the link's from then on: its image
// lists and sync reports count for that server whatever their bodies say. A link that has not
// logged in within kLoginLimitS is closed. The consoles get the local server's images when they
// changed (a new list that differs, the local server leaving). When a link closes, every request
// sent on it that waits for its answer is answered as failed (result 1) to whoever waits.
//
// Threads: handlers on the TCP completion threads, several at once; the timers on the task
// pool; the look-ups (DisklessServerView) and notify_all_disk_infors on any thread. The server
// table's lock and image_mutex_ are never held together, never while sending, and never while
// the client registry is called.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cs/ds/ControlDisklessNet.h"
#include "kit/session_table.h"
#include "kit/DiskNamePrase.h"
#include "cs/sync/SyncManager.h"
#include "services/DisklessConsoleOperations.h"
#include "services/DisklessServerView.h"

namespace businiess {
class TaskThreadPool;
class WaitAckTaskManager;
}
namespace cybs::bs {
class BarServerList;
}
namespace cs {
class ClientStateService;
}

namespace businiess::ctr2dls {

class DisklessServerManager : public cs::DisklessServerView, public cs::DisklessConsoleOperations {
public:
    using PacketPtr = net::ctr2dls::ControlDisklessNet::PacketPtr;

    static constexpr uint32_t kAdminCheckMs = 2000;
    static constexpr uint32_t kPollMs = 5000;
    static constexpr int64_t kLoginLimitS = 60;
    // List types of the image-list request, echoed in the answer's head word 5.
    static constexpr uint32_t kListRefresh = 0;
    static constexpr uint32_t kListLocal = 1;
    static constexpr uint32_t kListCompare = 2;

    // The server's manager: TaskThreadPool::instance(), ControlDisklessNet::instance(), the
    // server list, fonts from the program folder.
    static DisklessServerManager& instance();

    DisklessServerManager(TaskThreadPool& pool, WaitAckTaskManager& waits, net::ctr2dls::ControlDisklessNet& net,
                          cybs::bs::BarServerList& servers, std::string program_dir);
    ~DisklessServerManager() override;
    DisklessServerManager(const DisklessServerManager&) = delete;
    DisklessServerManager& operator=(const DisklessServerManager&) = delete;

    // Installs the link's handlers and the two timers and opens the fonts; a server without
    // fonts runs on (logged) and its boot menus show no names. Start-up thread.
    bool init();
    // Removes the timers (tests; the server's manager lives until the process ends).
    void stop();
    // The registry that learns of client reports; null (the default) skips them. Before init.
    void set_client_state(cs::ClientStateService* clients) { clients_ = clients; }
    // Sends an uploader's answer (command id, result in word 4) on its link; none: the uploader
    // service is not running and nothing is sent. Before init.
    using UploaderAnswer = std::function<void(uint32_t link, uint32_t cmd_id, uint32_t result)>;
    void set_uploader_answer(UploaderAnswer answer) { uploader_answer_ = std::move(answer); }
    // Peers (host order) whose log-in may name any address: those the operator admitted by
    // address (a disk server behind address translation). None (the default): no such peer.
    // Before init.
    void set_admitted_peer(std::function<bool(uint32_t peer)> admitted) { admitted_peer_ = std::move(admitted); }

    // cs::DisklessServerView.
    bool get_local_diskless_server(uint32_t& address, uint32_t& link) override;
    bool has_complete_node(uint32_t server_ip, uint32_t image_id, uint32_t node_id) override;
    bool get_disk_name_bitmap(uint32_t image_id, uint32_t node_id, std::vector<uint8_t>& out) override;
    bool find_config_node(uint32_t image_id, uint32_t node_id, cspublic::NodeRecord& out) override;
    void get_local_disk_map(cspublic::DiskMap& out, uint32_t& address) override;

    // The local disk server's images in id order (name, id, flag, number only); false when it is
    // not logged in or sent no list. The uploader service.
    bool get_local_disk_list(std::vector<cspublic::DiskInfor>& out, uint32_t& address);
    // A full copy of one image of the local disk server.
    bool get_local_disk_infor(uint32_t image_id, cspublic::DiskInfor& out);
    // The local disk server's images to every console (DiskInfors 0x8001000B).
    void notify_all_disk_infors() override;

    // cs::DisklessConsoleOperations: the console session's task thread, the uploader's threads,
    // the admin check's timer.
    [[nodiscard]] bool set_client_admin(uint32_t client_ip, uint32_t node_id, uint32_t link, uint32_t requester) override;
    [[nodiscard]] bool cancel_client_admin(uint32_t client_ip, uint8_t flag_a, uint8_t flag_b, const std::string& text,
                                           uint32_t link, uint32_t requester) override;
    [[nodiscard]] bool get_image_base_infor(uint32_t number, const std::string& text, uint32_t link, uint32_t requester) override;
    [[nodiscard]] bool delete_image(uint32_t image_id) override;
    [[nodiscard]] bool modify_image(uint32_t image_id, const std::string& text) override;
    [[nodiscard]] bool delete_snapshot(uint32_t image_id, uint32_t node_id) override;
    [[nodiscard]] bool modify_snapshot(uint32_t image_id, uint32_t node_id, const std::string& text) override;
    [[nodiscard]] bool query_hard_disk_infor(uint32_t server_ip) override;
    [[nodiscard]] bool create_config_node(uint32_t image_id, const std::string& name, uint32_t link) override;
    [[nodiscard]] bool copy_config_node(uint32_t image_id, uint32_t node_id, const std::string& name, uint32_t link) override;
    [[nodiscard]] bool modify_config_node(uint32_t image_id, uint32_t node_id, const std::string& name, uint32_t link) override;
    [[nodiscard]] bool delete_config_node(uint32_t image_id, uint32_t node_id, uint32_t link) override;
    [[nodiscard]] bool merge_config_node(uint32_t image_id, uint32_t node_id, uint32_t link) override;
    [[nodiscard]] bool merge_snapshot_node(uint32_t image_id, uint32_t node_id, uint32_t link) override;
    [[nodiscard]] bool mount_disk(uint32_t image_id, uint32_t node_id, uint32_t link) override;
    [[nodiscard]] bool cancel_mount_disk(uint32_t a, uint32_t b, const std::string& text, uint32_t link) override;
    [[nodiscard]] bool query_hardware_monitor(uint32_t server_ip, uint32_t link) override;
    [[nodiscard]] bool query_net_card_infor(uint32_t server_ip, uint32_t link) override;
    [[nodiscard]] bool query_cache_infor(uint32_t server_ip, uint32_t link) override;
    [[nodiscard]] bool modify_current_snapshot_id(uint32_t a, uint32_t b, uint32_t c) override;
    [[nodiscard]] bool send_disk_all_infor(const pkt::bsbv::DiskAllInfor& body) override;

    // Link callbacks (public for tests and the fuzz target). TCP completion threads.
    void on_packet(uint32_t link, PacketPtr& packet);
    void on_diskless_server_closed(uint32_t link);
    // Registers a disk server whose log-in was accepted, asks it for its images (list type 1 when
    // address is local_ip) and answers the log-in, whether or not the transport knows the link.
    // Tests and the fuzz target.
    void add_logged_in_server(uint32_t link, uint32_t address, uint32_t local_ip);
    // Timer actions (public for tests). Task pool.
    void on_admin_check_timer();
    void on_state_poll_timer();

    SyncManager& sync_manager() { return sync_; }
    // Addresses of the logged-in disk servers (tests).
    std::vector<uint32_t> server_addresses();

private:
    struct Server {
        uint32_t address = 0;
        uint32_t link = 0;
    };

    void on_diskless_server_login(uint32_t link, PacketPtr& packet);
    void on_diskless_server_get_img_infor_ack(uint32_t link, PacketPtr& packet);
    void on_diskless_report_sync_state(uint32_t link, PacketPtr& packet);
    void on_diskless_uploader_commit(uint32_t link);
    void on_diskless_client_offline(PacketPtr& packet);
    void on_diskless_online_clients(PacketPtr& packet);
    void on_diskless_network_card_change(PacketPtr& packet);
    void on_diskless_hard_disk_infors(PacketPtr& packet);
    void on_diskless_net_card_infor(uint32_t link, PacketPtr& packet);
    void on_diskless_client_current_infor(PacketPtr& packet);

    // Acknowledgements of the operations (DisklessServerOperations.cpp).
    void on_diskless_set_admin_ack(PacketPtr& packet);
    void on_diskless_cancel_admin_ack(uint32_t link, PacketPtr& packet);
    void on_diskless_sync_client_admin_ack(PacketPtr& packet);
    void on_diskless_cancel_mount_disk_ack(uint32_t link, PacketPtr& packet);
    void on_diskless_image_base_ack(uint32_t link, PacketPtr& packet);
    void on_diskless_refresh_ack(uint32_t link, PacketPtr& packet);
    void on_diskless_config_node_ack(uint32_t link, PacketPtr& packet);
    void on_diskless_hardware_monitor_ack(PacketPtr& packet);
    void on_diskless_cache_ack(PacketPtr& packet);
    // Answers every wait of a request sent on that link with a failure (the link closed).
    void fail_waits_of_link(uint32_t link);
    // Registers a wait for the request; its id.
    uint32_t add_wait(uint32_t server_ip, uint32_t client_ip, uint32_t link, uint32_t requester, uint32_t value);
    // Sends one request to the server of that address under a wait; false (wait taken back) when
    // the server is not logged in or the send fails, unless the link's close answered it already.
    template <class P>
    [[nodiscard]] bool send_with_wait(const Server& server, P& request, uint32_t wait_id);
    // Sends to every logged-in server; whether at least one took it (changes of images and
    // restore points are answered at once whoever took them, and ignore it).
    template <class P>
    [[nodiscard]] bool send_to_all(P& request);
    // The same under one wait, taken back when no server took the request.
    template <class P>
    [[nodiscard]] bool send_to_all_with_wait(P& request, uint32_t wait_id);
    // A merge to every server under one wait; false while the image is being synced.
    template <class P>
    [[nodiscard]] bool merge_node(uint32_t image_id, uint32_t node_id, uint32_t link);
    // A query to the server of that address under a wait; true without sending when it is not
    // logged in.
    template <class P>
    [[nodiscard]] bool query_by_address(uint32_t server_ip, uint32_t link);
    bool find_server(uint32_t address, Server& out);
    bool login_address_allowed(uint32_t peer, uint32_t named, uint32_t local_ip);
    // As add_logged_in_server; with only_open (a log-in's own link) nothing is entered for a link
    // that has closed meanwhile. TCP completion threads.
    void enter_server(uint32_t link, uint32_t address, uint32_t local_ip, bool only_open);
    // The address a link logged in with; 0 when it has not.
    uint32_t link_address(uint32_t link);

    // Whether the link logged in (it may have been replaced by a later log-in of its address).
    bool is_logged_in_link(uint32_t link);
    bool is_logged_in_address(uint32_t address);
    std::vector<Server> servers_copy();
    uint32_t local_address();
    cspublic::DiskMapPtr disk_map_of(uint32_t address);
    void send_image_list_request(uint32_t link, uint32_t type);
    // Sends a head-only request with word 5 = 0; whether it left.
    template <uint32_t Id>
    [[nodiscard]] static bool send_request(uint32_t link) {
        return net::ctr2dls::ControlDisklessNet::send_packet(link, pkt::ctr2dls::Packet<pkt::ctr2dls::NoBody, Id>());
    }
    // The head-only requests Ids, each to every logged-in server in turn.
    template <uint32_t... Ids>
    void poll_all();
    void query_remote_img_infor(uint32_t address);

    TaskThreadPool& pool_;
    net::ctr2dls::ControlDisklessNet& net_;
    cybs::bs::BarServerList& servers_;
    const std::string program_dir_;
    WaitAckTaskManager& waits_;
    cs::ClientStateService* clients_ = nullptr;  // set before init
    UploaderAnswer uploader_answer_;             // set before init
    std::function<bool(uint32_t)> admitted_peer_;  // set before init

    // Logged-in link -> the address it logged in with; beside it, the servers by that address
    // (the latest link of each).
    using ServerTable = std::map<uint32_t, Server>;
    cs::SessionTable<uint32_t, ServerTable> servers_by_link_;

    std::recursive_mutex image_mutex_;
    std::map<uint32_t, cspublic::DiskMapPtr> image_table_;  // guarded by image_mutex_
    cspublic::DiskMap pushed_images_;                       // guarded by image_mutex_; the consoles' last list

    SyncManager sync_;
    cs::DiskNamePrase names_;
    uint32_t admin_timer_id_ = 0;
    uint32_t poll_timer_id_ = 0;
};

}  // namespace businiess::ctr2dls
