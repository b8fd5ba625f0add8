#pragma once
// The client management page of the main window: a tree of views on the left (all clients
// and the groups, by boot restore point, by system and game boot server, the hardware page), the
// client list with five buttons and a search box on the right. It reads copies from the data
// model, redraws on the bus's notifications (delivered on the UI thread) and runs the commands
// of ClientCommands on the selected rows. The search runs on the page's own worker, which is
// stopped and joined with the page. UI thread only.
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "client/ClientCommands.h"
#include "client/ClientRows.h"
#include "client/ClientView.h"
#include "msg/Observer.h"

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace cy::msg {
class NotifyMgr;
}
namespace lumisk::controls {
class CXListCtrl;
class CPromptEdit;
class CBMPButton;
class CSkinButton;
class ListSearchWorker;
}

namespace lumisk::client {

class CDlgClientHardWare;

struct ClientPageServices {
    cy::bv::DataMgr* model = nullptr;
    ClientRequests* requests = nullptr;
    cy::msg::Notifier* bus = nullptr;         // what the page posts (25612, 25613)
    cy::msg::NotifyMgr* subscriptions = nullptr;  // where the page subscribes; null: the caller delivers
    ClientPrompt* prompt = nullptr;
    RestorePointDialogs* restore_points = nullptr;
    RemoteViewers* viewers = nullptr;
    // Status counters: (page id, clients) after a refresh, and the selected row keys.
    std::function<void(uint32_t page, const std::vector<Client>& clients)> post_list;
    std::function<void(const std::vector<uint32_t>& keys)> post_select;
    // Seconds since 1970 for the online time (the console clock).
    std::function<uint32_t()> now;
    QString images_dir;
};

class DlgClientmgr : public QWidget, public cy::msg::Observer {
    Q_OBJECT
public:
    static const std::vector<uint32_t>& notify_ids();

    explicit DlgClientmgr(ClientPageServices services, QWidget* parent = nullptr);
    ~DlgClientmgr() override;

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

    // The menu and button commands on the current selection (ids of ClientCommandId).
    void RunCommand(int id);
    // The context menu as it would open now (the caller owns it).
    QMenu* BuildContextMenu();
    void MoveSelectionToGroup(const std::string& group);
    // Dropping the dragged clients on a tree node: they move to the group of that name (a node
    // that is no group gets the invalid-group message).
    void DropOnTreeNode(QTreeWidgetItem* node);
    // Dialog openers; tests replace them to script the dialogs.
    std::function<void()> open_add_client, open_batch_add, open_group_manager;
    std::function<void(const std::string& name)> open_modify_client;
    std::function<void(const std::vector<std::string>& names)> open_modify_clients;

    controls::CXListCtrl& list() { return *list_; }
    QTreeWidget& tree() { return *tree_; }
    controls::CPromptEdit& searchBox() { return *search_; }
    CDlgClientHardWare& hardwarePage() { return *hardware_; }
    const ClientViewState& view() const { return view_; }
    std::vector<SelectedRow> SelectedRows() const;
    // Selects the tree node with this text (depth first); false when none has it.
    bool SelectNode(const std::string& text);
    // Waits for the search worker's answer to be merged (tests).
    bool searchPending() const { return search_pending_; }
    std::vector<ClientColumnDesc>& columns() { return columns_; }
    void ApplyColumnVisibility();

signals:
    void searchMerged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTree();
    void refreshGroupNodes();
    void refreshValueNodes(uint32_t root, bool snapshot);
    void refreshClientList();
    void startSearch();
    void mergeRows(const std::vector<ClientRowView>& rows);
    void updateCurrentInfo(uint32_t server);
    void updateNetCardSpeed(uint32_t client);
    void postSelection();
    void onTreeSelection();
    void layoutControls();
    void onSearchChanged();
    void openColumnChooser();
    QTreeWidgetItem* rootOf(uint32_t data) const;

    ClientPageServices services_;
    std::unique_ptr<ClientCommands> commands_;
    ClientViewState view_;
    std::vector<ClientColumnDesc> columns_ = DefaultClientColumns();
    QTreeWidget* tree_;
    controls::CXListCtrl* list_;
    std::vector<controls::CSkinButton*> buttons_;
    controls::CPromptEdit* search_;
    controls::CBMPButton* clear_search_;
    CDlgClientHardWare* hardware_;
    std::unique_ptr<controls::ListSearchWorker> worker_;
    std::map<std::string, ClientRowView> search_rows_;  // the rows of the latest search request
    bool search_pending_ = false;
    std::map<int, std::string> move_menu_;  // submenu number -> group name
};

}  // namespace lumisk::client
