#pragma once
// The console's model of everything the bar server tells it. The dispatcher stores each answer
// here and only then notifies; pages copy the data back out when notified and write their own
// changes into it at once. Nothing here talks to the network; only the update and sync logs
// touch files (on the worker thread).
//
// Every collection has its own mutex; each call takes the lock of the collection it touches and
// releases it before returning. Setters copy in; getters copy out: a getter of a whole map
// replaces the caller's map, a getter of a selection adds to the caller's collection, and a
// look-up returns found and leaves its output alone otherwise. Nested locks, always in this
// order: pkg_link_lock_ before pkg_class_lock_; pkg_class_lock_ before menu_lock_. Every public
// method may be called from any thread.
#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datamgr/DataModelTypes.h"
#include "datamgr/DeskTopShortCutStore.h"
#include "datamgr/LogInfoFile.h"
#include "ustd/task_thread_impl.h"

namespace cy::bv {

class DataMgr {
public:
    // One entry of the update log (kind 0) or of a server's sync log (any other kind).
    struct Task {
        uint32_t kind = 0;
        uint32_t server = 0;
        uint32_t time = 0;   // seconds since 1970
        uint32_t error = 0;  // 1 for a failure entry
        std::string message;
        int32_t row = 0;     // written, not read back
        bool operator==(const Task&) const = default;
    };

    // Connection states (the main group's state field).
    enum ConnectionState : uint32_t {
        kLinkDown = 0,
        kLinkUp = 1,
        kWrongPassword = 2,
        kNotMainServer = 3,
        kLoginNotSupported = 4,
        kLoggedIn = 5,
    };

    // The console's one model, created on first call and never destroyed.
    static DataMgr* instance();

    DataMgr();
    ~DataMgr();
    DataMgr(const DataMgr&) = delete;
    DataMgr& operator=(const DataMgr&) = delete;

    // Starts the log worker. Start-up thread, once.
    bool start();
    // Writes every queued log entry, then ends the worker. Shut-down thread; not the worker.
    void stop();
    // Returns once every log entry posted before the call has been handled. Not the worker.
    void flush_logs();
    // The folder whose "data" subfolder holds the log files; the program's folder unless set.
    // Before the first log access.
    void set_data_dir(const std::string& folder);
    // Replaces the writer of the log files (tests inject failing writes).
    void set_log_writer(LogInfoFile::Writer writer);

    // ---- main group (main_lock_) ----
    void set_connection_state(uint32_t state);
    uint32_t get_connection_state();
    void set_local_console_flag(uint32_t flag);
    uint32_t is_local_console();
    void set_login_ack_info(const std::string& text1, const std::string& text2);
    void get_login_ack_info(std::string& text1, std::string& text2);
    void set_server_address(const std::string& address, const std::string& password);
    void get_server_address(std::string& address, std::string& password);
    void set_bar_param_info(const pkt::bsbv::BarParamInfoAck& params);
    pkt::bsbv::BarParamInfoAck get_bar_param_info();  // a copy
    void set_user_info(const pkt::bsbv::UserInfoAck& info);
    pkt::bsbv::UserInfoAck get_user_info();
    void set_ssn_port(uint32_t port);
    uint32_t get_ssn_port();
    void set_barclient_param_info(const std::vector<pkt::bsbv::BarclientParamItem>& params);
    // The first entry whose key equals `key` byte for byte gets the value; else it is appended.
    void set_barclient_param(const std::string& key, const std::string& value);
    // The first entry whose key equals `key` ignoring ASCII case.
    bool get_barclient_param(const std::string& key, std::string& value);
    void get_barclient_params(std::vector<pkt::bsbv::BarclientParamItem>& out);

    // ---- speed parameters: entries {table = type, value = up_speed, item = down_speed} ----
    void set_speed_params(const std::vector<pkt::bsbv::SpeedParamItem>& entries);
    void get_speed_params(uint32_t table, std::vector<pkt::bsbv::SpeedParamItem>& out);
    // The value of the last entry with that table and item; 0 when none.
    uint32_t get_speed_param_value(uint32_t table, uint32_t item);

    // ---- main server's disks ----
    void set_bar_server_disk_info(const std::vector<pkt::bsbv::BarServerDiskItem>& disks);
    void get_bar_server_disk_info(std::vector<pkt::bsbv::BarServerDiskItem>& out);

    // ---- personal-disk server ----
    void set_pds_link_state(uint32_t state);
    uint32_t get_pds_link_state();
    void set_pds_login_flag(uint32_t word);
    uint32_t get_pds_login_flag();  // the browse flag of the last log-in answer
    void set_pds_info(const std::string& text1, const std::string& text2);
    void get_pds_info(std::string& text1, std::string& text2);
    void set_pds_param_info(const PdsParamInfo& params);
    PdsParamInfo get_pds_param_info();
    // Merges: each user replaces the entry of its key, others stay (a push).
    void set_pds_user_list(const std::vector<PdsUserInfo>& users);
    // Replaces the whole map (the answer to a user query lists every user the server keeps).
    void replace_pds_user_list(const std::vector<PdsUserInfo>& users);
    void get_pds_user_map(std::map<std::string, PdsUserInfo>& out);
    bool get_pds_user(const std::string& name, PdsUserInfo& out);
    void update_pds_user_clear_type(const std::vector<PdsUserClearType>& changes);
    void delete_pds_users(const std::vector<std::string>& names);

    // ---- shortcuts ----
    DeskTopShortCutStore& shortcut_store() { return shortcuts_; }
    // An item with id 0 gets the highest id seen plus 1; the item is then filed.
    void alloc_shortcut_id(ShortCutItem& item);

    // ---- packages (DataMgrPkg.cpp) ----
    void set_pkg_info_list(const std::vector<pkt::bsbv::PkgInfoItem>& pkgs);
    void update_pkg_info(const pkt::bsbv::PkgInfoItem& pkg);
    void get_pkg_info_map(std::map<uint32_t, pkt::bsbv::PkgInfoItem>& out);
    bool get_pkg_info(uint32_t id, pkt::bsbv::PkgInfoItem& out);
    bool get_special_pkg(pkt::bsbv::PkgInfoItem& out);
    bool delete_pkg_info(uint32_t id);
    void set_pkg_down_attribute_info(const std::vector<pkt::bsbv::PkgDownAttributeItem>& items);
    void update_pkg_down_attributes(const PkgDownAttributeUpdate& request);
    // The record update_pkg_down_attributes would store for one package, the model unchanged.
    pkt::bsbv::PkgDownAttributeItem updated_down_attribute(uint32_t id, uint8_t flag);
    bool get_pkg_down_attribute(uint32_t id, pkt::bsbv::PkgDownAttributeItem& out);
    bool is_pkg_auto_update(uint32_t id);
    void set_menu_info(const std::vector<pkt::bsbv::MenuInfoItem>& menus);
    void get_menu_info(std::map<uint32_t, pkt::bsbv::MenuInfoItem>& out, bool include_hidden, bool add_builtin);
    bool get_menu_class(uint32_t class_id, pkt::bsbv::MenuInfoItem& out);
    void set_menu_assoc_pkg_ids(const std::map<uint32_t, std::vector<uint32_t>>& links);
    void set_pkg_class_paths(uint32_t class_id, const std::vector<uint32_t>& pkg_ids);
    bool get_menu_assoc_pkg_ids(uint32_t class_id, std::vector<uint32_t>& out);
    bool is_pkg_in_class(uint32_t class_id, uint32_t pkg_id);
    std::string get_pkg_class_name(const pkt::bsbv::PkgInfoItem& pkg);
    void set_sync_pkg_list(uint32_t server, const std::vector<pkt::bsbv::PkgInfoItem>& pkgs);
    void update_sync_pkg_state(uint32_t server, const pkt::bsbv::PkgInfoItem& pkg);
    void delete_sync_pkg(uint32_t server, uint32_t pkg_id);
    bool get_sync_pkg_map(uint32_t server, std::map<uint32_t, pkt::bsbv::PkgInfoItem>& out);
    bool get_sync_pkg(uint32_t server, uint32_t pkg_id, pkt::bsbv::PkgInfoItem& out);

    // ---- clients (DataMgrClient.cpp) ----
    using ClientInfor = pkt::bsbv::ClientInfor;
    using ClientMap = std::map<std::string, ClientInfor>;
    void set_group_list(const std::vector<std::string>& names);
    void get_group_list(std::vector<std::string>& out);
    bool get_group_by_name(const std::string& name, std::string& out);
    void delete_group(const std::string& name);
    void set_client_list(const std::vector<ClientInfor>& clients);
    void update_client(const ClientInfor& client);
    void get_client_map(ClientMap& out);
    bool get_client(const std::string& name, ClientInfor& out);
    bool find_client_by_ip(uint32_t address, ClientInfor& out);
    bool find_client_by_mac(const std::string& text, ClientInfor& out);
    void get_clients_by_system_server(uint32_t server, ClientMap& out);
    void get_clients_by_game_server(uint32_t server, ClientMap& out);
    void get_clients_by_startup_system(uint32_t snapshot_key, ClientMap& out);
    void get_clients_by_groups(ClientMap& out, const std::string& group);
    void set_client_group_name(const std::string& client, const std::string& group);
    void delete_client(const std::string& name);
    uint8_t is_snapshot_in_use(uint32_t snapshot_key, ClientInfor& out);
    uint8_t is_image_in_use(uint32_t image_id, ClientInfor& out);
    uint8_t is_config_node_in_use(uint32_t image_id, uint32_t node_id, ClientInfor& out);
    bool check_client_state(ClientInfor& client);
    void set_client_current_info(uint32_t key, const std::vector<pkt::bsbv::ClientCurrentItem>& items);
    void get_client_current_info(uint32_t key, std::vector<pkt::bsbv::ClientCurrentItem>& out);
    void set_net_card_speed(uint32_t address, const pkt::bsbv::ReportNetCardCurSpeed& record);
    bool get_net_card_speed(uint32_t address, pkt::bsbv::ReportNetCardCurSpeed& out);
    void set_client_hardware(const std::vector<pkt::bsbv::ClientHardwareItem>& records);
    void set_client_hardware_change(const pkt::bsbv::ClientHardwareItem& record);
    void get_client_hardware(std::vector<pkt::bsbv::ClientHardwareItem>& out);
    bool get_client_hardware_change(const std::string& key, pkt::bsbv::ClientHardwareItem& out);
    void set_client_pnp_info(const std::vector<pkt::bsbv::ClientPnpItem>& items);
    void get_client_pnp_info(std::vector<pkt::bsbv::ClientPnpItem>& out);
    void set_autorun_task_list(const std::vector<pkt::bsbv::AutoRunTaskItem>& tasks);
    void get_autorun_tasks(std::map<uint32_t, pkt::bsbv::AutoRunTaskItem>& out);
    void set_process_safe_info(const pkt::bsbv::QueryProcessSafeItemInfoAck& body);
    void set_process_safe_items(const std::map<uint32_t, std::vector<std::string>>& rules);
    void get_process_safe_items(std::map<uint32_t, std::vector<std::string>>& out);
    uint32_t get_process_safe_options();

    // ---- diskless servers and images (DataMgrDiskless.cpp) ----
    using ServerItem = pkt::bsbv::DisklessServerInfoItem;
    void set_diskless_server_list(const std::vector<ServerItem>& servers);
    void set_diskless_server(const ServerItem& server);
    void get_diskless_server_map(std::map<std::string, ServerItem>& out);
    void get_diskless_server_ips(std::vector<uint32_t>& out);
    bool get_diskless_server(const std::string& address, ServerItem& out);
    bool get_main_diskless_server(ServerItem& out);
    bool get_server_pkg_disks(uint32_t server, std::vector<GameDiskPair>& out);
    bool get_server_disk_by_letter(uint32_t server, char letter, GameDiskPair& out);
    bool get_server_disk_list(uint32_t server, std::vector<char>& out);
    bool get_writeback_disks(uint32_t server, std::vector<std::string>& out);
    bool get_writeback_disk(uint32_t server, char letter, std::string& out);
    bool get_image_disk(uint32_t server, std::string& out);
    bool get_server_value(uint32_t server, uint32_t& out);
    void set_hardware_monitor(uint32_t server, const pkt::bsbv::HardwareMonitorInfor& record);
    bool get_hardware_monitor(uint32_t server, pkt::bsbv::HardwareMonitorInfor& out);
    void set_net_card_list(uint32_t server, const std::vector<pkt::bsbv::NetCardInforItem>& cards);
    bool get_net_card_list(uint32_t server, std::map<uint32_t, pkt::bsbv::NetCardInforItem>& out);
    bool get_net_card_counts(uint32_t server, uint32_t& a, uint32_t& b);
    void set_cache_info(uint32_t server, const std::vector<pkt::bsbv::CacheInforItem>& items);
    bool get_cache_info(uint32_t server, std::map<uint32_t, pkt::bsbv::CacheInforItem>& out);
    bool get_cache_size(uint32_t server, uint32_t word, pkt::bsbv::CacheInforItem& out);
    void set_server_disk_info(uint32_t server, const std::vector<pkt::bsbv::DiskInfoItem>& disks);
    bool get_server_disk_info(uint32_t server, std::map<char, pkt::bsbv::DiskInfoItem>& out);
    bool get_server_disk_info_by_letter(uint32_t server, char letter, pkt::bsbv::DiskInfoItem& out);
    void set_disk_type_info(uint32_t server, const std::vector<uint32_t>& letters);
    bool get_disk_type_info(uint32_t server, std::vector<uint32_t>& out);
    bool is_disk_type(uint32_t server, uint32_t letter);
    void set_disk_infors(const pkt::bsbv::DiskInfors& body);
    void set_image_base_info(const ImageInfo& image);
    bool is_image_name_used(const std::string& name);
    void get_image_list(std::map<uint32_t, ImageInfo>& out);
    bool get_image(uint32_t image_id, ImageInfo& out);
    void get_config_node_list(uint32_t image_id, std::map<uint32_t, ConfigNodeInfo>& out);
    bool get_config_node(uint16_t image_id, uint16_t node_id, ConfigNodeInfo& out);
    bool get_config_node_by_key(uint32_t key, ConfigNodeInfo& out);
    bool is_config_node_name_used(uint32_t image_id, const std::string& name);
    bool get_current_snapshot(uint16_t image_id, uint16_t node_id, SnapshotInfo& out);
    bool get_snapshot_list(uint32_t image_id, uint32_t node_id, std::vector<uint32_t>& out);
    bool get_snapshots(uint32_t image_id, uint32_t node_id, std::map<uint32_t, SnapshotInfo>& out);
    bool get_snapshot(uint32_t key, SnapshotInfo& out);
    bool is_snapshot_name_used(uint32_t image_id, uint32_t node_id, const std::string& name);

    // ---- update and sync logs (DataMgrLog.cpp) ----
    // Queues the entry for the worker. Any thread.
    void post_log_info(const Task& task);
    bool read_update_log(std::list<Task>& out);
    bool read_sync_log(uint32_t server, std::list<Task>& out);
    void clear_update_log();
    void clear_sync_log(uint32_t server);

    // The line of an entry (without its line break) and its parse; the parse fills every field
    // but row and kind. Pure; any thread.
    static std::string format_log_line(const Task& task);
    static bool parse_log_line(std::string_view line, Task& out);
    // Appends the entries of a log file's content in file order (kind 0, or 1 for any other
    // kind); lines that do not parse and an unfinished last line are skipped. Pure.
    static void parse_log_text(std::string_view content, uint32_t kind, std::list<Task>& out);

private:
    // One queued job of the worker: an entry to write, or a marker that flush_logs waits on.
    struct LogJob {
        Task task;
        std::shared_ptr<std::promise<void>> done;
    };

    void on_task(const LogJob& job);
    void write_update_log(const Task& task);
    void write_sync_log(uint32_t server, const Task& task);
    bool write_log_info_to_file(const Task& task, LogInfoFile& file);
    bool read_log_info_from_file(std::list<Task>& out, LogInfoFile& file, uint32_t kind);
    std::string log_path(uint32_t kind, uint32_t server);

    static bool parse_server_key(const std::string& text, uint32_t& key);
    void collect_node_snapshot_keys(uint32_t image_id, uint32_t node_id, std::vector<uint32_t>& keys);

    std::mutex main_lock_;
    uint32_t connection_state_ = 0;       // guarded by main_lock_
    uint32_t local_console_flag_ = 0;     // guarded by main_lock_
    std::string version_text1_;           // guarded by main_lock_
    std::string version_text2_;           // guarded by main_lock_
    std::string server_address_;          // guarded by main_lock_
    std::string server_password_;         // guarded by main_lock_
    pkt::bsbv::BarParamInfoAck bar_params_;  // guarded by main_lock_
    pkt::bsbv::UserInfoAck user_info_;       // guarded by main_lock_
    uint32_t ssn_port_ = 0;                  // guarded by main_lock_
    std::vector<pkt::bsbv::BarclientParamItem> barclient_params_;  // guarded by main_lock_

    std::mutex speed_lock_;
    std::vector<pkt::bsbv::SpeedParamItem> speed_params_;  // guarded by speed_lock_
    std::mutex server_disk_lock_;
    std::vector<pkt::bsbv::BarServerDiskItem> bar_server_disks_;  // guarded by server_disk_lock_
    std::mutex pds_lock_;
    PdsInfo pds_info_;  // guarded by pds_lock_
    std::mutex pds_param_lock_;
    PdsParamInfo pds_params_;  // guarded by pds_param_lock_
    std::mutex pds_user_lock_;
    std::map<std::string, PdsUserInfo> pds_users_;  // guarded by pds_user_lock_
    DeskTopShortCutStore shortcuts_;  // its own locks

    std::mutex pkg_lock_;
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs_;  // guarded by pkg_lock_
    std::mutex pkg_attr_lock_;
    std::map<uint32_t, pkt::bsbv::PkgDownAttributeItem> pkg_attrs_;  // guarded by pkg_attr_lock_
    std::mutex menu_lock_;
    std::map<uint32_t, pkt::bsbv::MenuInfoItem> menus_;  // guarded by menu_lock_
    std::mutex pkg_link_lock_;
    std::map<uint32_t, std::vector<uint32_t>> class_links_;  // guarded by pkg_link_lock_
    std::mutex pkg_class_lock_;
    std::map<uint32_t, std::vector<uint32_t>> pkg_classes_;  // guarded by pkg_class_lock_
    std::mutex sync_pkg_lock_;
    std::map<uint32_t, std::map<uint32_t, pkt::bsbv::PkgInfoItem>> sync_pkgs_;  // guarded by sync_pkg_lock_

    std::mutex group_lock_;
    std::map<std::string, std::string> groups_;  // guarded by group_lock_
    std::mutex client_lock_;
    ClientMap clients_;  // guarded by client_lock_
    std::mutex client_current_lock_;
    std::map<uint32_t, std::vector<pkt::bsbv::ClientCurrentItem>> client_current_;  // guarded by client_current_lock_
    std::mutex net_speed_lock_;
    std::map<uint32_t, pkt::bsbv::ReportNetCardCurSpeed> net_speeds_;  // guarded by net_speed_lock_
    std::mutex hardware_lock_;
    std::map<std::string, pkt::bsbv::ClientHardwareItem> hardware_;  // guarded by hardware_lock_
    std::mutex pnp_lock_;
    std::vector<pkt::bsbv::ClientPnpItem> pnp_items_;  // guarded by pnp_lock_
    std::mutex autorun_lock_;
    std::vector<pkt::bsbv::AutoRunTaskItem> autorun_tasks_;  // guarded by autorun_lock_
    std::mutex safe_lock_;
    std::map<uint32_t, std::vector<std::string>> safe_rules_;  // guarded by safe_lock_
    uint32_t safe_options_ = 0;                                // guarded by safe_lock_

    std::mutex server_group_lock_;
    std::map<std::string, ServerItem> servers_;                     // guarded by server_group_lock_
    std::map<uint32_t, std::vector<GameDiskPair>> game_disks_;      // guarded by server_group_lock_
    std::map<uint32_t, std::vector<std::string>> writeback_disks_;  // guarded by server_group_lock_
    std::map<uint32_t, std::string> image_disks_;                   // guarded by server_group_lock_
    std::map<uint32_t, uint32_t> server_roles_;                     // guarded by server_group_lock_
    std::mutex monitor_lock_;
    std::map<uint32_t, pkt::bsbv::HardwareMonitorInfor> monitors_;  // guarded by monitor_lock_
    std::mutex net_card_lock_;
    std::map<uint32_t, std::vector<pkt::bsbv::NetCardInforItem>> net_cards_;  // guarded by net_card_lock_
    std::mutex cache_lock_;
    std::map<uint32_t, std::vector<pkt::bsbv::CacheInforItem>> caches_;  // guarded by cache_lock_
    std::mutex server_disk_info_lock_;
    std::map<uint32_t, std::vector<pkt::bsbv::DiskInfoItem>> server_disks_;  // guarded by server_disk_info_lock_
    std::mutex disk_type_lock_;
    std::map<uint32_t, std::vector<uint32_t>> disk_types_;  // guarded by disk_type_lock_
    std::mutex image_lock_;
    std::map<uint32_t, ImageInfo> images_;          // guarded by image_lock_
    std::map<uint32_t, ConfigNodeInfo> nodes_;      // guarded by image_lock_
    std::map<uint32_t, SnapshotInfo> snapshots_;    // guarded by image_lock_

    std::mutex data_dir_lock_;
    std::string data_dir_;           // guarded by data_dir_lock_
    LogInfoFile::Writer log_writer_;  // guarded by data_dir_lock_
    std::mutex update_log_lock_;
    LogInfoFile update_log_;  // guarded by update_log_lock_
    std::mutex sync_log_lock_;
    std::map<uint32_t, std::unique_ptr<LogInfoFile>> sync_logs_;  // guarded by sync_log_lock_
    ustd::detail::TaskThreadImpl<LogJob> worker_;
};

}  // namespace cy::bv
