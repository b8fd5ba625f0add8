#pragma once
// The server's one store of bar data: an in-memory copy of the tables of the database
// "qndsbsdb" (data/data.db beside the program), one lock per table or group of values.
// Loaded once at start-up on the main thread (init); afterwards any thread calls the
// operations. Getters copy out under the member's lock. Setters of the tables consoles change
// store first and change memory only when the rows are stored (a failure is logged at Error
// and returned, memory keeps the stored state); a rewrite of a whole table runs in one
// transaction, so the table holds the old or the new rows, never a part. Values always reach
// SQL as bound parameters.
//
// Lock order where two locks are held: package table, then download attributes; local sync
// records, then package table, then download attributes; speed list, then stamps; the making of a
// fresh package snapshot, then package table. No lock is taken twice by one thread (the mutexes
// are not recursive).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/db_data_cache_records.h"
#include "dbcache/db_data_cache_client_records.h"
#include "platform/path_guard.h"
#include "sqlite/DbValue.h"
#include "sqlite/RecordSet.h"

namespace platform {
class DriveMap;
}

namespace cy::dbdatacache {

// The game path of a secondary server made from its GamePath ("D;E;F"): each entry names a drive
// by its first character, written as the drive's root; one entry is followed by ';', several are
// joined by ';' with none after the last; empty entries are dropped. Pure.
std::string game_path_from_game_disks(const std::string& game_disks);

// Deletes a stored Windows-form folder below its drive's folder: never a drive root itself, never
// a game root (game_roots: ';'-separated, as game_path and GamePath hold them), never through a
// link. The path is compared after normalising ("D:\games\." is "D:\games"). Returns false with
// nothing deleted when the path is refused. The Windows-form folders of keep that lie below it
// stay with the folders on the way to them, and so does the folder itself then; everything else
// in it goes. Any thread.
bool delete_windows_folder(const std::string& windows_path, const std::string& game_roots, std::string& reason,
                           platform::DriveMap* drives = nullptr, const std::vector<std::string>& keep = {});

// Whether a stored Windows-form folder is one of the game roots (';'-separated). Pure.
bool is_game_root(const std::string& windows_path, const std::string& game_roots);

// How two Windows-form folders lie (names without ASCII case, after normalising): 0 the same
// folder, 1 a below b, 2 b below a, 3 apart, -1 when either does not parse. Pure.
int compare_windows_folders(const std::string& a, const std::string& b);

// A folder from outside (a console, the main server) confined to this server's game drives (the
// first letter of each game_roots entry): no "..", never a drive root. *confined gets the cleaned
// path; false with the reason. Pure.
bool confine_game_folder(const std::string& path, const std::string& game_roots, std::string& confined,
                         std::string& reason);

class DbDataCache {
public:
    // The database name under which start-up opens data/data.db.
    static constexpr const char* kDbName = "qndsbsdb";

    // The process-wide object, created on first call (any thread).
    static DbDataCache& instance();
    // At shut-down, after the services that use it stopped: marks the object released. It is
    // kept (not destroyed), so a late caller still reads the loaded data and instance() never
    // makes a fresh, empty cache whose defaults a straggling write could store. A call when
    // there is none does nothing.
    static void release();
    // True once release() ran on the process-wide object. Any thread.
    static bool released();

    // A cache over the database registered as db_name, with the menu images below module_dir
    // (native folder). instance() uses kDbName and the program's folder; tests make their own.
    DbDataCache(std::string db_name, std::string module_dir);
    ~DbDataCache();
    DbDataCache(const DbDataCache&) = delete;
    DbDataCache& operator=(const DbDataCache&) = delete;

    // Loads every table in the fixed order; false at the first loader that fails (the tables
    // after it stay empty). Main thread, before any service starts.
    bool init();

    // GamePath of this server's entry ("D;E;F"), from the configuration half of the server list.
    // Start-up sets it before init; the bar parameters of a secondary server take their game path
    // from it. Any thread.
    void set_local_game_path(const std::string& game_path);
    std::string get_local_game_path();

    // ---- change stamps (data_time_info) --------------------------------------------------------
    void set_data_time_info(uint32_t kind, uint32_t value, bool write_row);
    uint32_t get_data_time(uint32_t kind);
    void rewrite_data_time_row(uint32_t kind);
    // Stamps the kind with value (in memory), then runs the setter of its data; a setter that
    // does not store puts back the stamp held before, unless another writer stamped meanwhile,
    // so that nobody is told of a change that was not stored. The setter's result.
    bool stamp_and_set(uint32_t kind, uint32_t value, const std::function<bool()>& setter);

    // ---- bar base record, bar parameters, cloud link states, upload parameters -------------------
    BarBaseInfo get_bar_base_info();
    bool set_bar_base_info(const BarBaseInfo& info);
    BarParamInfo get_bar_param_info();
    // Stores the 18 rows in one transaction, then memory and the stamp row; false (memory
    // unchanged) when the rows could not be stored.
    bool set_bar_param_info(const BarParamInfo& info);
    // Changes the bar parameters in place: change gets the record as it stands, under the lock,
    // and the 18 rows are stored before the lock is let go, then the stamp row. A writer of some
    // fields (the cloud account, the peer switches) so never undoes another thread's change of
    // the others. false (memory unchanged) when the rows could not be stored. change must not
    // call back into the cache.
    bool update_bar_param_info(const std::function<void(BarParamInfo&)>& change);
    // (data server link state, package source link state).
    std::pair<uint32_t, uint32_t> get_cloud_link_state();
    void set_cloud_link_state(CloudLink link, uint32_t value);
    LsvsParamInfo get_lsvs_param_info();
    void set_lsvs_param_info(const LsvsParamInfo& info);

    // ---- menus, associations, mini menus ---------------------------------------------------------
    void get_menu_info_list(std::vector<MenuInfo>& out);
    bool get_menu_info(uint32_t menu_id, MenuInfo& out);
    void clear_menu_map();
    bool set_menu_info(const std::vector<MenuInfo>& menus);

    void get_menu_assoc_pkg_list(uint32_t menu_id, std::vector<MenuAssocPkgIdInfo>& out);
    bool add_menu_assoc_pkg_id(const MenuAssocPkgIdInfo& entry);
    void clear_menu_assoc_pkg_map();
    bool set_menu_assoc_pkg_id_info(const std::vector<MenuAssocPkgIdInfo>& entries);

    void get_mini_menu_info_list(std::vector<MiniMenuInfo>& out);
    bool add_mini_menu_info(const MiniMenuInfo& info);
    bool set_mini_menu_info(const std::vector<MiniMenuInfo>& menus);

    // ---- shared read-only copies of the lists the agents and consoles pull ----------------------
    // Each is made on the first call after its list changed and then handed out until the next
    // change, so one pointer always stands for one content (menus and mini menus as the list
    // getters order them, associations by menu id, packages by id). Any thread.
    using MenuAssocMap = std::map<uint32_t, std::vector<MenuAssocPkgIdInfo>>;
    std::shared_ptr<const std::vector<PkgInfo>> get_pkg_info_snapshot();
    std::shared_ptr<const std::vector<MenuInfo>> get_menu_info_snapshot();
    std::shared_ptr<const MenuAssocMap> get_menu_assoc_snapshot();
    std::shared_ptr<const std::vector<MiniMenuInfo>> get_mini_menu_info_snapshot();

    // ---- speed settings and client agent parameters ---------------------------------------------
    void get_down_speed_list(std::vector<DownSpeedInfo>& out);
    bool set_down_speed_info(const std::vector<DownSpeedInfo>& list);
    void get_bc_param_list(std::vector<BcParamInfo>& out);
    bool set_bc_param_info(const std::vector<BcParamInfo>& list);

    // ---- packages ---------------------------------------------------------------------------------
    bool get_pkg_info(uint32_t pkg_id, PkgInfo& out);
    // The folder of a package whose record lets it be served (it exists, is not deleted and
    // names a folder), without a copy of the whole record; path null: only whether. Any thread.
    bool get_pkg_serve_path(uint32_t pkg_id, std::string* path);
    void get_pkg_ver_list(std::vector<PkgVerInfo>& out);
    bool get_special_pkg_info(uint32_t specialtype, PkgInfo& out);
    bool get_pkg_menu_id(uint32_t pkg_id, uint32_t& menu_id);

    bool set_map_pkg_info(const PkgInfo& info, bool& is_new);
    bool set_pkg_info(const PkgInfo& info);
    // Changes one record in place under the package table's lock and stores its row before the
    // lock is let go, so that a change another thread makes meanwhile is neither undone by a
    // stale copy nor stored out of order. `change` returns false to leave the record as it was;
    // it runs under the lock and must not call into the cache. With `create`, an unknown package
    // starts as a fresh record of that id; without it, an unknown package gives false. False also
    // when the change declined or the row could not be stored (memory keeps what was stored).
    // `stored`, when given, receives the record as it now stands.
    bool update_pkg_info(uint32_t pkg_id, const std::function<bool(PkgInfo&)>& change, PkgInfo* stored = nullptr,
                         bool create = false);
    // What became of a change asked for a package the cloud still lists.
    enum class ListedPkgChange {
        kStored,
        kNotListed,  // unknown here, or withdrawn by the cloud (left as it is)
        kNotStored,  // its row could not be stored (memory keeps what was stored)
    };
    // As update_pkg_info, for a known package that the cloud has not withdrawn.
    ListedPkgChange update_listed_pkg_info(uint32_t pkg_id, const std::function<void(PkgInfo&)>& edit,
                                           PkgInfo* stored = nullptr);
    bool erase_map_pkg_info(uint32_t pkg_id);
    bool set_pkg_globaldp(uint32_t pkg_id, uint32_t count);
    uint32_t next_sequence();
    uint32_t get_local_pkg_sequence();
    bool set_map_pkg_info_from_restart(PkgInfo info, bool update);
    // Merges the cloud's packages, then the stamp rows of the local package state and, when every
    // package was stored, of the catalogue; false when one was not (its stamp row stays, and the
    // caller puts the catalogue stamp back, so the next index answer fetches the package again).
    bool set_pkg_info_from_lsvs(const LsvsPkgMap& items);
    // false when a package could not be stored (the others are).
    bool add_map_pkg_info_from_lsvs_new(const LsvsPkgMap& items);
    // which 1: a predownload finished; otherwise an update.
    bool set_pkg_new_ver(uint32_t pkg_id, uint32_t version, uint32_t which);
    bool reset_pkg_local_state(uint32_t pkg_id, bool clear);
    // With delete_files, *kept (when given) gets one line per folder of the package that another
    // package's folder kept whole or in part (pkg_folder_kept_text), for the console that asked.
    bool delete_pkg_item_info(uint32_t pkg_id, bool delete_files, bool clear, std::vector<std::string>* kept = nullptr);
    // Another package whose folder (in the package list or a local sync record) is the folder
    // asked for, holds it or lies inside it; relation is how its folder lies against that one.
    struct PkgFolderUser {
        uint32_t pkg_id = 0;
        std::string pkg_name;
        std::string folder;
        platform::FolderRelation relation = platform::FolderRelation::kSame;
    };
    // Every such package but pkg_id itself. Any thread.
    std::vector<PkgFolderUser> pkg_folder_users(const std::string& folder, uint32_t pkg_id);
    // For a folder a console or peer gives package pkg_id (0 for a new one): empty when no other
    // package's folder is it, holds it or lies inside it; otherwise why not, naming that package,
    // for the log, and in *told, when given, as the console reads it: the folder followed by
    // pkg_folder_user_text.
    std::string pkg_folder_refusal(const std::string& folder, uint32_t pkg_id, std::string* told = nullptr);
    // How another package's folder lies against a refused one, as the console reads it after the
    // refused folder's name: "为游戏[id:name]所用", "中有游戏[id:name]的目录", "在游戏[id:name]的目录中".
    static std::string pkg_folder_user_text(const PkgFolderUser& user);
    // What a deletion of the folder named by what kept for another package, as the console reads
    // it: "<what>为游戏[id:name]所用，未删除" (its folder is the same or holds it) or
    // "<what>中游戏[id:name]的目录已保留，其余已删除" (its folder lies inside).
    static std::string pkg_folder_kept_text(const std::string& what, const PkgFolderUser& kept);
    // The update log's code of a note on a package, beside 0 to 7 (started, running, done, failed,
    // and the same for a predownload): what a deletion or a download's clean-up kept for another
    // package. Consoles that do not know it show nothing.
    static constexpr uint32_t kPkgLogNote = 8;
    // Deletes the folder of package pkg_id as delete_windows_folder does, but nothing another
    // package uses: when another's folder is the same or holds it, nothing goes; when others lie
    // inside it, those stay and all else goes. *said tells what happened (deleted, or what stayed
    // for which package), or why nothing was when false (refused or a delete failed); kept_for,
    // when given, the packages whose folders stayed. Any thread.
    bool delete_pkg_folder(uint32_t pkg_id, const std::string& windows_path, const std::string& game_roots,
                           std::string& said, platform::DriveMap* drives = nullptr,
                           std::vector<PkgFolderUser>* kept_for = nullptr);
    // disk and result in the stored Windows form ("E:\热门游戏\name").
    std::string get_pkg_default_path(uint32_t pkg_id, const std::string& disk);

    // ---- package list from the server-to-server link --------------------------------------------
    void set_pkg_info_from_main_server(const std::vector<PkgInfo>& list);
    bool set_map_pkg_info_from_main_server(const PkgInfo& main, PkgInfo& merged, uint32_t& status);
    void set_pkg_info_from_main_server_ex(const std::vector<PkgInfo>& list);

    // ---- local sync records -----------------------------------------------------------------------
    bool get_temp_pkg_info(uint32_t pkg_id, TempPkgInfo& out);
    bool set_map_temp_pkg_info(const TempPkgInfo& info);
    bool set_temp_pkg_info(const TempPkgInfo& info);
    // As update_pkg_info, for a local sync record (never created here).
    bool update_temp_pkg_info(uint32_t pkg_id, const std::function<bool(TempPkgInfo&)>& change,
                              TempPkgInfo* stored = nullptr);
    bool set_temp_pkg_state(uint32_t pkg_id, uint32_t version);
    bool delete_temp_pkg_info(uint32_t pkg_id);

    // ---- download attributes ----------------------------------------------------------------------
    void get_pkg_down_attribute_map(std::map<uint32_t, PkgDownAttributeInfo>& out);
    bool get_pkg_down_attribute_info(uint32_t pkg_id, PkgDownAttributeInfo& out);
    bool set_pkg_down_attribute_info(const std::vector<PkgDownAttributeInfo>& list);

    // ---- menu images (files below the program's folder) -----------------------------------------
    std::string read_menu_image(const MenuInfo& menu);
    std::string read_mini_menu_image(const MiniMenuInfo& menu);
    bool write_menu_image(const MenuInfo& menu);
    bool write_mini_menu_image(const MiniMenuInfo& menu);
    void clear_menu_images();
    void clear_mini_menu_images();
    std::string menu_image_dir() const;
    std::string mini_menu_image_dir() const;

    // ---- loaders (init runs them in this order; public for tests of single tables) ---------------
    bool init_data_time_info();
    bool init_bar_base_info();
    bool init_bar_param_info();
    bool init_pkg_down_attribute_info();
    bool init_pkg_info();
    bool init_temp_pkg_info();
    bool init_menu_info();
    bool init_mini_menu_info();
    bool init_menu_assoc_pkg_id_info();
    bool init_down_speed_info();
    bool init_bc_param_info();

    // ---- row writers (true on success; a failure is logged with its table) -----------------------
    bool db_delete_data_time_info_item(uint32_t kind);
    bool db_insert_data_time_info(uint32_t kind, uint32_t stamp);
    bool db_delete_bar_base_info();
    bool db_insert_bar_base_info(const BarBaseInfo& info);
    bool db_delete_bar_param_info();
    bool db_insert_bar_param_info(const std::string& key, const std::string& value);
    bool db_delete_item_pkg_info(uint32_t pkg_id);
    bool db_insert_pkg_info(const PkgInfo& info);
    bool db_update_pkg_info(const PkgInfo& info);
    bool db_delete_item_temp_pkg_info(uint32_t pkg_id);
    bool db_insert_temp_pkg_info(const TempPkgInfo& info);
    bool db_update_temp_pkg_info(const TempPkgInfo& info);
    bool db_insert_pkg_down_attribute_info(const PkgDownAttributeInfo& info);
    bool db_update_pkg_down_attribute_info(const PkgDownAttributeInfo& info);
    bool db_delete_menu_assoc_pkg_id_info();
    bool db_insert_menu_assoc_pkg_id_info(const MenuAssocPkgIdInfo& info);
    bool db_delete_menu_info();
    bool db_insert_menu_info(const MenuInfo& menu);
    bool db_delete_mini_menu_info();
    bool db_insert_mini_menu_info(const MiniMenuInfo& menu);
    bool db_delete_down_speed_info();
    bool db_insert_down_speed_info(const DownSpeedInfo& info);
    bool db_delete_bc_param_info();
    bool db_insert_bc_param_info(const BcParamInfo& info);
    bool db_alter_pkg_info();
    bool db_create_temp_pkg_info();
    bool db_create_pkg_down_attribute_info();

    // ==== CLIENT-SIDE TABLES: public declarations ==================================================
    // Boot tasks, diskless clients, groups, desktop shortcuts, hardware, and the services round
    // the cache (conversion, backup, publication, index maker, second paths, icons) declare their
    // operations here; they are defined in their own files (db_data_cache_client*.cpp, ...).
    // init() calls these two loaders as its steps 11 and 14.
    bool init_autorun_task_info();
    bool init_client_hardware_info();

    // Boot tasks (auto_run_task_info, auto_run_task_group), cached in autorun_task_map_.
    // Appends a copy of every task in ascending id. Any thread.
    void get_autorun_task_list(std::vector<AutoRunTaskInfo>& out);
    // Stores the task and replaces its rows; the result is that of the task row's insert.
    bool set_autorun_task_info(const AutoRunTaskInfo& info);
    bool set_map_autorun_task_info(const AutoRunTaskInfo& info);
    bool erase_map_autorun_task_info(uint32_t task_id);
    void clear_map_autorun_task_info();
    bool db_select_autorun_task_info(std::shared_ptr<cybs::db::RecordSet>& rs);
    bool db_delete_map_autorun_task_info();
    bool db_delete_item_autorun_task_info(uint32_t task_id);
    bool db_insert_autorun_task_info(const AutoRunTaskInfo& info);
    bool db_select_autorun_task_group(uint32_t task_id, std::shared_ptr<cybs::db::RecordSet>& rs);
    bool db_delete_map_autorun_task_group();
    bool db_delete_item_autorun_task_group(uint32_t task_id);
    bool db_insert_autorun_task_group(uint32_t task_id, const std::string& group);

    // Replaces every boot task (rows of both tables in one transaction, then memory); false
    // with memory and tables unchanged when the rows could not be stored. Any thread.
    bool replace_autorun_task_info(const std::vector<AutoRunTaskInfo>& tasks);
    // Deletes one boot task: its rows first, memory only when they are gone. Any thread.
    bool delete_autorun_task_info(uint32_t task_id);

    // Client group names (cs_group_info), not cached. Any thread.
    bool get_cs_group_info(std::vector<std::string>& out);
    // Replaces every group name in one transaction.
    bool set_cs_group_info(const std::vector<std::string>& names);
    bool db_delete_cs_group_info();
    bool db_insert_cs_group_info(const std::string& name);

    // Desktop shortcuts and shortcut groups, not cached: getters read the table, setters
    // replace it. Any thread.
    bool get_desktop_shutcut_info(std::vector<DeskTopShortCutInfo>& out);
    bool get_desktop_shutcutandgroup_info(std::vector<DeskTopShortCutGroupInfo>& out);
    bool set_desktop_shutcut_info(const std::vector<DeskTopShortCutInfo>& list);
    bool set_desktop_shutcutandgroup_info(const std::vector<DeskTopShortCutGroupInfo>& list);
    // Replaces both tables in one transaction: both stored or neither.
    bool set_desktop_shortcuts(const std::vector<DeskTopShortCutInfo>& shortcuts,
                               const std::vector<DeskTopShortCutGroupInfo>& groups);
    bool db_delete_desktop_shutcut_info();
    bool db_insert_desktop_shutcut_info(const DeskTopShortCutInfo& info);
    bool db_delete_desktop_shutcutandgroup_info();
    bool db_insert_desktop_shutcutandgroup_info(const DeskTopShortCutGroupInfo& info);

    // Client hardware (client_hardware), cached in client_hardware_map_ by canonical MAC
    // (normalize_hardware_mac: any text form of one card is one client). Any thread.
    // Merges a report; true when something is new or changed, and then out holds the record.
    bool set_client_hardware_info(const std::string& mac, const std::vector<ClientHardwareItem>& items,
                                  ClientHardwareInfo& out);
    void get_client_hardware_info(std::vector<ClientHardwareInfo>& out);
    bool get_client_hardware_item(const std::string& mac, ClientHardwareInfo& out);
    // Confirms the waiting changes of one client (value takes new_value).
    void update_client_hardware_info(const std::string& mac);
    bool db_create_client_hardware_info();
    bool db_insert_client_hardware_info(const std::string& mac, const ClientHardwareItem& item);
    bool db_update_client_hardware_info(const std::string& mac, const ClientHardwareItem& item);

    // Start-up conversion between package folders and local sync records (ConverType 1: the
    // universal disk was switched on, 2: off). True at once on a secondary server and for type 0.
    // Main thread at start-up, after init and before any service starts.
    bool conver_pkg_data_to_db(uint32_t type);
    bool conver_pkg_data_to_db_temp_pkg_info_table();
    bool conver_pkg_data_to_db_pkg_info_table();
    // ==== END CLIENT-SIDE TABLES: public declarations ==============================================

private:
    // Runs `rows` (the statements of one table rewrite) in one transaction; true when they
    // are committed, else logged at Error with the table and rolled back.
    bool store_in_transaction(const char* table, const std::function<bool()>& rows);
    // Runs a statement with bound values on this cache's database; logs `what` at Error on failure.
    bool exec(const char* sql, const cybs::db::Params& params, const char* what);
    // A select of a whole table; on a failed select, create_sql (when given) creates the table
    // and the loader goes on with nothing loaded (*created true).
    bool select_table(const char* table, const char* fail_msg, const char* empty_msg,
                      std::shared_ptr<cybs::db::RecordSet>& rs, const char* create_sql, bool* created);
    bool insert_or_update_pkg_row(const PkgInfo& info, bool is_new);
    // The rows of each shortcut table replaced, inside the caller's transaction.
    bool write_desktop_shutcut_rows(const std::vector<DeskTopShortCutInfo>& list);
    bool write_desktop_shutcutandgroup_rows(const std::vector<DeskTopShortCutGroupInfo>& list);
    // A card whose hardware rows the loader rewrites: the stored MAC texts other than its
    // canonical one, and whether some item was stored twice.
    struct HardwareRewrite {
        std::set<std::string> texts;
        bool item_twice = false;
    };
    // The rows of those cards under their canonical MAC; inside the caller's transaction.
    bool rewrite_hardware_rows(const std::map<std::string, HardwareRewrite>& rewrite,
                               const std::map<std::string, ClientHardwareInfo>& loaded);
    // Queues the work a restart leaves pending; package table lock held.
    void queue_pending_locked(const PkgInfo& info);
    bool store_bar_param_rows(const BarParamInfo& info);
    // Adds an association unless the same one is there; menu_assoc_mutex_ held.
    void add_menu_assoc_pkg_id_locked(const MenuAssocPkgIdInfo& entry);
    // The whole boot-task rows of one task (task row and group rows).
    bool insert_autorun_task_rows(const AutoRunTaskInfo& info);
    bool write_image(const std::string& dir, uint32_t id, const std::string& type, const std::string& bytes);
    std::string read_image(const std::string& dir, uint32_t id, const std::string& type);
    void delete_pkg_folders(const PkgInfo& info, std::vector<std::string>* kept);

    const std::string db_name_;
    const std::string module_dir_;  // native, without a trailing '/'

    std::mutex game_path_mutex_;
    std::string local_game_path_;  // guarded by game_path_mutex_

    // Stamps of kinds 1..9 (index = kind; 0 and 8 unused).
    std::mutex data_times_mutex_;
    std::array<uint32_t, 10> data_times_{};  // guarded by data_times_mutex_
    // A stamp row's writes, with the stamp they store; taken before data_times_mutex_.
    std::mutex data_time_rows_mutex_;

    std::mutex bar_base_mutex_;
    BarBaseInfo bar_base_info_;  // guarded by bar_base_mutex_

    std::mutex bar_param_mutex_;
    BarParamInfo bar_param_info_;  // guarded by bar_param_mutex_

    std::mutex menu_assoc_mutex_;
    std::map<uint32_t, std::vector<MenuAssocPkgIdInfo>> menu_assoc_pkg_map_;  // guarded
    // The snapshots: guarded by their list's lock, emptied by every change of the list.
    std::shared_ptr<const MenuAssocMap> menu_assoc_snapshot_;

    std::mutex menu_mutex_;
    std::map<uint32_t, MenuInfo> menu_map_;  // guarded by menu_mutex_
    std::shared_ptr<const std::vector<MenuInfo>> menu_snapshot_;  // guarded by menu_mutex_

    std::mutex mini_menu_mutex_;
    std::vector<MiniMenuInfo> mini_menu_list_;  // guarded by mini_menu_mutex_
    std::shared_ptr<const std::vector<MiniMenuInfo>> mini_menu_snapshot_;  // guarded by mini_menu_mutex_

    std::mutex pkg_mutex_;
    std::map<uint32_t, PkgInfo> pkg_map_;  // guarded by pkg_mutex_
    // Makes pkg_snapshot_ in a kept copy no reader holds, else in fresh (when given); false when
    // neither was at hand. Holds pkg_mutex_.
    bool fill_pkg_snapshot_locked(std::shared_ptr<std::vector<PkgInfo>> fresh);
    std::shared_ptr<const std::vector<PkgInfo>> pkg_snapshot_;  // guarded by pkg_mutex_
    // Held by the one reader that makes a snapshot in fresh room; taken before pkg_mutex_.
    std::mutex pkg_snapshot_making_mutex_;
    // The last copies made, kept so that one no reader holds any longer is written over in place.
    std::array<std::shared_ptr<std::vector<PkgInfo>>, 2> pkg_snapshot_rooms_;  // guarded by pkg_mutex_
    size_t next_pkg_snapshot_room_ = 0;                                        // guarded by pkg_mutex_

    std::mutex temp_pkg_mutex_;
    std::map<uint32_t, TempPkgInfo> temp_pkg_map_;  // guarded by temp_pkg_mutex_

    std::mutex cloud_link_mutex_;
    uint32_t cloud_link_state_[2] = {kCloudLinkNotConnected, kCloudLinkNotConnected};  // guarded

    std::mutex sequence_mutex_;
    uint32_t local_pkg_sequence_ = 0;  // guarded by sequence_mutex_

    std::mutex down_speed_mutex_;
    std::vector<DownSpeedInfo> down_speed_list_;  // guarded by down_speed_mutex_

    std::mutex bc_param_mutex_;
    std::vector<BcParamInfo> bc_param_list_;  // guarded by bc_param_mutex_

    std::mutex down_attribute_mutex_;
    std::map<uint32_t, PkgDownAttributeInfo> pkg_down_attribute_map_;  // guarded

    std::mutex lsvs_param_mutex_;
    LsvsParamInfo lsvs_param_info_;  // guarded by lsvs_param_mutex_

    // ==== CLIENT-SIDE TABLES: private members ======================================================
    // autorun_task_map, client_hardware_map and their locks go here, each with its own mutex.
    std::mutex autorun_task_mutex_;
    std::map<uint32_t, AutoRunTaskInfo> autorun_task_map_;  // guarded by autorun_task_mutex_

    std::mutex client_hardware_mutex_;
    std::map<std::string, ClientHardwareInfo> client_hardware_map_;  // guarded by client_hardware_mutex_
    // ==== END CLIENT-SIDE TABLES: private members ==================================================
};

}  // namespace cy::dbdatacache
