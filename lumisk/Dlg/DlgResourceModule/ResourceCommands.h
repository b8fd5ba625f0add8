#pragma once
// The commands of the resource centre list: download to the default or chosen places, removal
// with or without the files, update mode, open folder, refresh and the import tool, and which
// of them the context menu offers for a selection. They read the console's data model and
// progress store, change the model where the result is foreseeable, send their requests and
// post their notifications; boxes, the path dialog and the desktop go through CommandUi so a
// test answers them. UI thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Dlg/DlgResourceModule/ResourceRequests.h"

namespace cy::bv {
class DataMgr;
class PkgProgressStore;
}  // namespace cy::bv
namespace cy::msg {
class Notifier;
}

namespace lumisk::resource {

// The payload of notification 25671: an operator's action for the update log (log kind 0) or
// for a server's sync log (1). Shared read-only by every receiver.
struct UserActionLogItem {
    uint32_t pkg_id = 0;
    uint32_t server_key = 0;
    uint32_t log_kind = 0;
    std::string text;  // GBK
};

inline constexpr uint32_t kNotifyUpdateQueueChanged = 25605;
inline constexpr uint32_t kNotifyLocalReload = 25607;
inline constexpr uint32_t kNotifyPkgRecordChanged = 25610;
inline constexpr uint32_t kNotifyUserAction = 25671;
inline constexpr uint32_t kNotifyUpdateLogCleared = 25672;

// Context menu entries of the centre list.
enum CentreCommand : int {
    kCmdDownloadChosen = 1280,
    kCmdDownloadDefault = 1281,
    kCmdOpenFolder = 1282,
    kCmdRefreshList = 1283,
    kCmdRemoveFromList = 1295,
    kCmdRemoveWithFiles = 1296,
    kCmdAutoUpdate = 1368,
    kCmdManualUpdate = 1369,
    // The local package list's own entries.
    kCmdLocalOpenFolder = 1291,
    kCmdLocalUpdate = 1297,
    kCmdLocalRepair = 1298,
    kCmdLocalRefresh = 1299,
    kCmdLocalAdd = 1293,
    kCmdLocalModify = 1294,
    kCmdLocalSetPath = 1292,
    kCmdLocalMove = 1366,
    kCmdLocalCopy = 1367,
};

// What the path dialog gives back after OK.
struct PathChoice {
    std::string down_path;    // "自动配置": the main server chooses
    std::string main_path;    // for the main server's universal disk; empty: none
    std::vector<std::pair<uint32_t, std::string>> servers;  // server key, path (empty: its choice)
};

// The sends a dialog makes on OK; false: the request did not leave (no link).
using SendLocalPkg = std::function<bool(const pkt::bsbv::PkgInfoItem&)>;
using SendGamePath = std::function<bool(const std::string&)>;

struct CommandUi {
    // An information box (caption, text), GBK.
    std::function<void(const std::string&, const std::string&)> inform;
    // A Yes/No question; true for Yes.
    std::function<bool(const std::string&, const std::string&)> confirm;
    // The package path dialog for these ids; nullopt when cancelled.
    std::function<std::optional<PathChoice>(const std::vector<uint32_t>&)> choose_paths;
    // Opens a Windows-form folder of the server on this machine; false when it cannot.
    std::function<bool(const std::string& windows_path)> open_folder;
    // Starts a program in its own folder; 0, or the error number when it does not start.
    std::function<int(const std::string& program)> start_program;
    // The local package editor for a package (0: a new one). On OK it hands the filled record
    // to send and closes only when send says the request left; the record sent, nullopt when
    // cancelled.
    std::function<std::optional<pkt::bsbv::PkgInfoItem>(uint32_t pkg_id, const SendLocalPkg& send)> edit_local_pkg;
    // "游戏路径设置" on a package's current folder; on OK the new folder goes to send, and the
    // dialog closes only when it left; the folder sent, nullopt when cancelled.
    std::function<std::optional<std::string>(const std::string& current, const SendGamePath& send)> edit_game_path;
    // The move (true) or copy dialog for these packages, run to its end; server 0 for this
    // server's packages, else the address of the café's server that holds them.
    std::function<void(const std::vector<uint32_t>& ids, bool move, uint32_t server)> move_packages;
};

struct SelectedRow {
    uint32_t pkg_id = 0;
    std::string status_text;  // column 3 (GBK)
};

struct MenuState {
    bool download = false;  // 1280, 1281
    bool remove = false;    // 1295, 1296
    bool open_folder = false;
    bool operator==(const MenuState&) const = default;
};

class ResourceCommands {
public:
    // import_program: the native path of the import tool (a console setting).
    ResourceCommands(cy::bv::DataMgr& model, cy::bv::PkgProgressStore& progress, ResourceRequests& requests,
                     cy::msg::Notifier& bus, CommandUi ui, std::string import_program = {});

    MenuState menu_state(const std::vector<SelectedRow>& rows);
    // Runs a context-menu command on the selected packages (in row order).
    void run(int command, const std::vector<uint32_t>& ids);

    void download_default(const std::vector<uint32_t>& ids);
    void download_chosen(const std::vector<uint32_t>& ids);
    void remove(const std::vector<uint32_t>& ids, bool with_files);
    // The local package list: update (option 3) or repair by file comparison (option 5) of the
    // cloud packages; a single withdrawn package is refused with a box. Then 25607.
    void update_packages(const std::vector<uint32_t>& ids, bool compare_files);
    // The local package list's removals: a local package also leaves the data model at once.
    void remove_on_local_page(const std::vector<uint32_t>& ids, bool with_files);
    // Stores the mode once the request left; false when it did not (no link).
    [[nodiscard]] bool set_update_mode(const std::vector<uint32_t>& ids, bool automatic);
    void open_folder(const std::vector<uint32_t>& ids);
    void refresh();
    void import_tool();
    // The package editor for pkg_id (0: a new package); at OK the record goes to the main
    // server, added (option 1) or changed (option 2).
    void edit_local_pkg(uint32_t pkg_id);
    // "设置游戏路径": the path dialog on the package's folder (an unknown package gives an
    // empty one); at OK the new folder goes to the main server and, once sent, to the log.
    void set_pkg_path(uint32_t pkg_id);
    // "移动游戏" and "复制游戏" of this server's packages.
    void move_packages(const std::vector<uint32_t>& ids, bool move);

    // path_join(path_join(base, class text), name).
    std::string joined_download_path(const std::string& base, const pkt::bsbv::PkgInfoItem& pkg);

    // false, with the operator told, when neither the main server has a game disk nor universal
    // disks are in use: nothing can be downloaded.
    bool check_download_disk();

private:
    // Asks the server to download and marks the package downloading; false (nothing marked) when
    // the request did not leave.
    bool start_download(const pkt::bsbv::PkgInfoItem& pkg, const std::string& path);
    [[nodiscard]] bool send_sync(uint32_t server, const pkt::bsbv::PkgInfoItem& pkg, const std::string& path);
    void log_action(uint32_t pkg_id, const std::string& text);

    cy::bv::DataMgr& model_;
    cy::bv::PkgProgressStore& progress_;
    ResourceRequests& requests_;
    cy::msg::Notifier& bus_;
    CommandUi ui_;
    std::string import_program_;
};

}  // namespace lumisk::resource
