#pragma once
// "游戏同步管理" of one server of the café: the packages of that server's sync queue with their
// progress, and the server's sync log. The page is re-targeted, not re-made, when another
// server's node is chosen. Its commands go through SyncListCommands; the search runs on the
// page's own worker, which is stopped and joined before the page goes. UI thread only.
#include <QWidget>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "Dlg/DlgResourceModule/ResourceContext.h"
#include "Dlg/DlgResourceModule/SyncListCommands.h"
#include "datamgr/DataModelTypes.h"
#include "msg/Observer.h"

class QMenu;

namespace lumisk::controls {
class CPromptEdit;
class CSkinButton;
class CXListCtrl;
class ListSearchWorker;
struct MergeRow;
}  // namespace lumisk::controls

namespace lumisk::resource {

class DlgDiskPkgInfoList : public QWidget, public cy::msg::Observer {
    Q_OBJECT
public:
    enum Column { kColId = 0, kColName, kColProgress, kColState, kColNeed, kColLeft, kColSpeed, kColPath, kColTime,
                  kColMessage, kColumns };
    enum Button { kButtonStart = 0, kButtonPause, kButtonRemove, kButtonPath, kButtonConfig, kButtonAll, kButtons };

    explicit DlgDiskPkgInfoList(ResourceContext context, QWidget* parent = nullptr);
    ~DlgDiskPkgInfoList() override;

    // The server's "游戏同步管理" node was chosen.
    void OnTreeItemSelect(uint32_t server);
    uint32_t server() const { return server_; }

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

    QMenu* contextMenu();
    void onCommand(int command);
    // The sync log's menu as it would show now (each entry greyed on an empty log) and its
    // commands (LogListCommand): the log viewer on every entry or on the failures only, and "清空".
    QMenu* logMenu();
    void onLogCommand(int command);
    // "游戏同步配置": the disk-assignment dialog for the shown server.
    void openSyncConfig();
    // A click in the sync list: the buttons follow the selection.
    void onSelectionChanged();
    std::vector<uint32_t> selectedIds() const;

    controls::CXListCtrl& syncList() { return *sync_list_; }
    controls::CXListCtrl& logList() { return *log_list_; }
    controls::CPromptEdit& searchEdit() { return *search_; }
    controls::CSkinButton& button(int index) { return *buttons_[index]; }
    SyncListCommands& commands() { return commands_; }
    // True while a search result is awaited (tests wait for it).
    bool searching() const { return searching_; }

private:
    void updateButtonsForServer();
    void progressPass();
    void stateChange(uint32_t pkg_id);
    int rowOf(uint32_t pkg_id) const;
    void fillFromProgress(int row, const cy::bv::PkgProgressInfo& record);
    // Fills a row from the server's sync record; false when the row is to go. Outside a search a
    // record in state 0 or 4 also drops the console's copy of it; a search only filters, and on
    // the main server keeps the rows of state-0 records.
    bool fillFromRecord(int row, uint32_t pkg_id, bool searching = false);
    void startSearch();
    void applySearch(const std::vector<controls::MergeRow>& kept);
    void showWholeList();
    // Moves the rows of these packages (in this order) to the top or the bottom, and marks them.
    void moveRows(const std::vector<uint32_t>& ids, bool top);
    void loadLog();
    void addLogLine(uint32_t pkg_id, const std::string& message, uint32_t error, size_t limit);
    // Writes a line to a server's sync log, and shows it on top when that server is shown.
    void writeLogLine(uint32_t server, const std::string& message, uint32_t error, size_t limit);
    // A server that leaves the list has lost its link to the main server (its syncs stop); one
    // that comes back has it again: both go to that server's sync log.
    void serversChanged();

    ResourceContext context_;
    SyncListCommands commands_;
    uint32_t server_ = 0;
    controls::CXListCtrl* sync_list_;
    controls::CXListCtrl* log_list_;
    controls::CPromptEdit* search_;
    std::vector<controls::CSkinButton*> buttons_;
    QMenu* menu_ = nullptr;
    QMenu* log_menu_ = nullptr;
    bool searching_ = false;
    bool search_active_ = false;       // the box holds a text
    std::set<uint32_t> search_base_;   // the rows shown when the text was typed: a search adds no other
    std::unique_ptr<controls::ListSearchWorker> worker_;
    std::map<uint32_t, std::string> listed_servers_;  // address → dotted text, of the last list
    std::set<uint32_t> lost_servers_;                 // left the list since the page was made
};

}  // namespace lumisk::resource
