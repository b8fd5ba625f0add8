#pragma once
// The console's connection manager: connects to the bar server and logs in on its command
// thread, reconnects every 5000 ms after a loss and sends a keep-alive every 5000 ms while
// logged in (timers on ustd::Clock), passes every packet but the log-in answer to the
// dispatcher, sends the query burst after each log-in, and offers the request senders.
// The connection state lives in DataMgr; each change is announced as notification 25600, whose
// payload (msg::LinkStateNote) carries the state and the link it is about.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Dispatch/PktProcessHelper.h"
#include "barserver/CNetConnectProxy.h"
#include "bsbv/bsbv_packet_io.h"
#include "ustd/task_thread_impl.h"

namespace cy::msg {
class Notifier;
}

namespace cy::bv {

class DataMgr;

enum class CCommand : uint32_t { kNone = 0, kConnect = 1, kLogin = 2 };

using BsbvProxy = cy::tcphelper::CNetConnectProxy<pkt::bsbv::PacketHead, pkt::bsbv::PacketIo, 0>;

// Sends the dispatcher's follow-up requests on the proxy's link. Any thread.
class BsbvProxySink : public RequestSink {
public:
    explicit BsbvProxySink(BsbvProxy& proxy) : proxy_(proxy) {}
    [[nodiscard]] bool send(const pkt::bsbv::PacketHead& packet) override { return proxy_.send(packet); }

private:
    BsbvProxy& proxy_;
};

class Tcppktmgr : public RequestSink {
public:
    static constexpr uint32_t kReconnectTimer = 1;
    static constexpr uint32_t kKeepAliveTimer = 2;
    static constexpr uint32_t kTimerPeriodMs = 5000;

    // Where and how the console connects; a setting of the console (tests use free ports).
    struct Settings {
        uint16_t port = 8808;
        std::string bind_address = "0.0.0.0";
    };

    // The console's one manager over the process-wide model, bus, stores and proxy.
    static Tcppktmgr& instance();
    // The remote viewer that instance()'s dispatcher starts; its program is a console setting.
    static ProgramViewerLauncher& viewer();

    Tcppktmgr(DataMgr& model, msg::Notifier& bus, PktProcessHelper& dispatcher, BsbvProxy& proxy);
    ~Tcppktmgr() override;

    // Binds the proxy's callbacks and starts the command thread; does not connect. Start-up.
    bool start_module();
    // Closes the link and ends the command thread. Shut-down thread.
    void stop_module();
    void set_settings(const Settings& settings);  // before the first connect

    // Queues a connect; manual_stop: a failure of this attempt is not answered by a reconnect.
    // Any thread.
    void reconnect(bool manual_stop);
    // Closes the link (a close asked for by the console: no reconnect). Any thread.
    void close_link();

    uint32_t link_id() const { return proxy_.link_id(); }
    bool manual_stop() const { return manual_stop_.load(); }

    // Called, on the sending thread, with the command id of every request of the console that
    // could not be sent (no logged-in link to the server), and whether the connection owes it
    // (it then goes by itself after the next log-in); nullptr: none. Any thread.
    void set_unsent_report(std::function<void(uint32_t cmd_id, bool owed)> report);

    // Requests of the console leave only on a link whose log-in the server accepted: the server
    // drops what comes before it, or on a link whose log-in it refused.
    // RequestSink: sends on the link; a failure is reported as above. Any thread.
    [[nodiscard]] bool send(const pkt::bsbv::PacketHead& packet) override;
    // As send; the id of the link the request left on (a request answered on its own link
    // belongs to it), 0 when it did not leave. Any thread.
    [[nodiscard]] uint32_t send_on_link(const pkt::bsbv::PacketHead& packet);
    // A request the console makes by itself (a page's poll), or one whose dialog tells the
    // operator itself what a missing link means for it: sent like the others, but a missing
    // link is not reported. Any thread.
    [[nodiscard]] bool send_quietly(const pkt::bsbv::PacketHead& packet);

    // ---- request senders; any thread; they never wait; false (and reported) when unsent ----
    [[nodiscard]] bool send_refresh_pkg_info();
    [[nodiscard]] bool send_bar_param_info(const pkt::bsbv::BarParamInfoAck& params);
    [[nodiscard]] bool send_modify_barclient_param_info(const std::vector<pkt::bsbv::BarclientParamItem>& params);
    [[nodiscard]] bool send_update_pkg_down_attribute_info(const std::vector<pkt::bsbv::PkgDownAttributeItem>& items);
    [[nodiscard]] bool send_update_pkg_download_option_info(uint32_t pkg_id, uint32_t unused, uint32_t operation,
                                              const std::string& text);
    [[nodiscard]] bool send_update_pkg_path(const std::vector<pkt::bsbv::PkgPathItem>& items);
    [[nodiscard]] bool send_update_local_pkg_info(uint32_t operation, const pkt::bsbv::PkgInfoItem& pkg);
    [[nodiscard]] bool send_pkg_move_info(const pkt::bsbv::PkgMoveInfo& request);
    [[nodiscard]] bool send_pkg_move_cancel(uint32_t remote, uint32_t server);
    [[nodiscard]] bool send_client_command(const std::vector<uint32_t>& clients, const std::string& command);
    [[nodiscard]] bool send_add_client_infos(const std::vector<pkt::bsbv::ClientInfor>& clients);
    [[nodiscard]] bool send_delete_client_infos(const std::vector<uint32_t>& clients);
    [[nodiscard]] bool send_modify_client_infos(const std::vector<pkt::bsbv::ModifyClientInforItem>& clients);
    [[nodiscard]] bool send_set_client_admin(uint32_t client, uint32_t value);
    [[nodiscard]] bool send_cancel_client_admin(const pkt::bsbv::CancelClientAdminInfor& record);
    [[nodiscard]] bool send_update_group_info(const std::vector<std::string>& groups);
    [[nodiscard]] bool send_image_base_info(uint32_t unused, const std::string& text, uint32_t word);
    [[nodiscard]] bool send_modify_disk_info(uint32_t disk, const std::string& name);
    [[nodiscard]] bool send_create_config_info(const pkt::bsbv::CreateConfigInfor& record);
    [[nodiscard]] bool send_delete_config_node(uint32_t disk, const std::vector<uint32_t>& nodes);
    [[nodiscard]] bool send_modify_config_node(uint32_t disk, uint32_t node, const std::string& name);
    [[nodiscard]] bool send_merge_config_node(uint32_t disk, uint32_t node);
    [[nodiscard]] bool send_copy_config_node(uint32_t disk, uint32_t node, const std::string& name);
    [[nodiscard]] bool send_delete_snapshot(uint32_t disk, const std::vector<uint32_t>& snapshots);
    [[nodiscard]] bool send_modify_snapshot(uint32_t disk, uint32_t snapshot, const std::string& text);
    [[nodiscard]] bool send_merge_snapshot(uint32_t disk, uint32_t snapshot);
    [[nodiscard]] bool send_diskless_server_info_item(const pkt::bsbv::DisklessServerInfoItem& server);
    [[nodiscard]] bool send_modify_server_application_state(uint32_t server, uint32_t enable, uint32_t state);
    [[nodiscard]] bool send_query_hardware_monitor(const std::vector<uint32_t>& servers);
    [[nodiscard]] bool send_query_net_card(const std::vector<uint32_t>& servers);
    [[nodiscard]] bool send_query_cache(const std::vector<uint32_t>& servers);
    [[nodiscard]] bool send_query_disk_info(const std::vector<uint32_t>& servers);
    [[nodiscard]] bool send_query_sync_pkg_info(const std::vector<uint32_t>& servers);
    [[nodiscard]] bool send_update_disk_type_info(const std::map<uint32_t, std::vector<uint32_t>>& roles);
    [[nodiscard]] bool send_update_pkg_sync_option_info(const pkt::bsbv::UpdatePkgSyncOptionInfo& record);
    // The server reads its driver stores again. The stores' files are already written when this
    // is asked, so the server is owed it: one that does not leave (false, reported) is kept by
    // the connection, whoever asked, and sent after the next log-in.
    [[nodiscard]] bool send_request_1001e();
    // Requests the server is owed (command ids), in the order they were first owed. Any thread.
    std::vector<uint32_t> owed_requests();
    [[nodiscard]] bool send_p2p_nat_test_ex(uint32_t unused, uint32_t word, uint16_t port);
    [[nodiscard]] bool send_update_autorun_task_info(const std::vector<pkt::bsbv::AutoRunTaskItem>& tasks);
    [[nodiscard]] bool send_update_desktop_shortcut_info(const std::vector<pkt::bsbv::DeskTopShortCutItem>& items);
    // The server ends the console's mount of image `first` (second: 1 keeps the changes as a
    // restore point named `text`, 0 drops them). No volume of the console stands for the mount
    // when this is asked, so the server is owed it: one that does not leave (false, reported) is kept by
    // the connection, in place of one kept for the same image, and sent after the next log-in.
    [[nodiscard]] bool send_cancel_mount_disk(uint32_t first, uint32_t second, const std::string& text);
    // As send_cancel_mount_disk(image, 0, ""), for a mount the console discards by itself (a
    // request lost with its link, an answer nobody waits for): owed the same way when it does not
    // leave, but not reported, as the operator has nothing to do about it.
    [[nodiscard]] bool send_discard_mount_disk(uint32_t image);
    [[nodiscard]] bool send_query_session_info(uint32_t client, uint32_t view_only);
    [[nodiscard]] bool send_switch_main_server(uint32_t word);
    [[nodiscard]] bool send_confirm_client_hardware_change(const std::string& key);

    // The seventeen queries after a log-in, in order; false at the first that did not leave (the
    // link went: its close is the report). Any thread.
    [[nodiscard]] bool query_all();
    static const std::vector<uint32_t>& query_burst_ids();

private:
    void handle_command(CCommand command);
    void handle_timer(uint32_t id);
    bool connect();
    void login();
    void set_timer(uint32_t id);
    void kill_timer(uint32_t id);
    // Stores the state and announces it with the link it is about.
    void set_login_state(uint32_t state, uint32_t link);
    void send_keep_alive();
    void on_connected(uint32_t link);
    void on_closed(uint32_t link);
    void on_packet(const std::shared_ptr<pkt::bsbv::PacketHead>& packet);
    [[nodiscard]] bool send_head_only(uint32_t id);
    // Sends a request the server is owed (send_it sends it with send_logged_in, true when it
    // left); one that does not leave stays owed, in place of one owed with the same id and key,
    // and is reported when `reported`.
    [[nodiscard]] bool send_owed(uint32_t id, uint32_t key, std::function<bool()> send_it, bool reported = true);
    [[nodiscard]] bool send_cancel_mount(uint32_t first, uint32_t second, const std::string& text, bool reported);
    // Logs a request that did not leave and hands it to the unsent report.
    void report_unsent(uint32_t cmd_id, bool owed);
    // After a log-in: every owed request, in order, until one does not leave. order_lock_ held.
    void send_owed_requests();
    // Sends on the logged-in link; the link, or 0 when there is none or the packet did not leave.
    // order_lock_ held.
    [[nodiscard]] uint32_t send_logged_in(const pkt::bsbv::PacketHead& packet);
    template <class Body, uint32_t Id>
    [[nodiscard]] bool send_body(const Body& body);
    // One request whose body holds `value` in `field` (a list or a text) and defaults elsewhere.
    template <class Body, uint32_t Id, class Field, class Value>
    [[nodiscard]] bool send_field(Field field, const Value& value);
    // One request per value, each body made of that value alone; false (the rest not sent) at
    // the first that did not leave.
    template <class Body, uint32_t Id>
    [[nodiscard]] bool send_each(const std::vector<uint32_t>& values);

    DataMgr& model_;
    msg::Notifier& bus_;
    PktProcessHelper& dispatcher_;
    BsbvProxy& proxy_;
    Settings settings_;  // written before the first connect
    std::atomic<bool> manual_stop_{false};
    // The loss of the link has been logged as Info since the last connect; the closes of the
    // retries after it are Debug.
    std::atomic<bool> outage_reported_{false};
    std::mutex report_lock_;
    std::function<void(uint32_t, bool)> unsent_report_;  // guarded by report_lock_
    // The link whose log-in the server accepted; 0 while there is none (connecting, refused).
    std::atomic<uint32_t> logged_in_link_{0};
    // A request owed to the server: its id, what a later one of the same id replaces it for (an
    // image; 0 when any later one does), and how it is sent again.
    struct OwedRequest {
        uint32_t id = 0;
        uint32_t key = 0;
        std::function<bool()> send;
    };
    // Held while a request of the console is sent, and while the log-in marks its link and
    // sends what is owed: a log-in on the link's thread and a sender on another never both miss
    // (or both send) an owed request, and nothing sent on a new log-in overtakes what was owed.
    std::mutex order_lock_;
    std::vector<OwedRequest> owed_;  // guarded by order_lock_
    ustd::detail::TaskThreadImpl<CCommand> commands_;
};

}  // namespace cy::bv
