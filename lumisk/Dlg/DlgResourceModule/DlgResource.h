#pragma once
// The resource management page: the tree of resource views on the left, the sub-page of the
// selected view on the right (the centre list, the update queue, the local package list), and
// below it the update log, newest line on top, at most 1,000 lines. It follows the game menu
// classes (25648), the server's update events (25670), the operators' actions (25671) and the
// log viewer's clear (25672). UI thread only.
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

#include "Dlg/DlgResourceModule/ResourceContext.h"
#include "app/TreeData.h"
#include "msg/Observer.h"

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace lumisk::controls {
class CXListCtrl;
}

namespace lumisk::resource {

class DlgResourceIdc;
class DlgResourceLocal;
class DlgResourceUpdate;

class DlgResource : public QWidget, public cy::msg::Observer {
    Q_OBJECT
public:
    static constexpr int kMaxLogRows = 1000;
    // Called with the node kind and its id (a class id, or 0).
    using TreeCallback = std::function<void(int kind, int id)>;

    explicit DlgResource(ResourceContext context, QWidget* parent = nullptr);
    ~DlgResource() override;

    // The update queue page (kinds 5, 6), and another local package list (kinds 7 to 11) than
    // this module's; until set, an empty update page stands in. The page becomes this page's child.
    void SetUpdatePage(QWidget* page, TreeCallback callback);
    void SetLocalPage(QWidget* page, TreeCallback callback);

    // Selects the first node of that kind (depth first) and shows its view.
    void SelectNodeByKind(int kind);
    int viewId() const { return view_id_; }
    int currentKind() const { return current_kind_; }
    QWidget* shownPage() const { return shown_; }
    DlgResourceIdc& centrePage() { return *centre_; }
    DlgResourceLocal& localPage() { return *local_; }
    DlgResourceUpdate& updatePage() { return *update_; }
    QTreeWidget& tree() { return *tree_; }
    controls::CXListCtrl& updateLog() { return *log_; }
    // The first node of a kind, depth first; nullptr when none.
    QTreeWidgetItem* findNode(int kind) const;
    // The update log's context menu as it would open now.
    QMenu* logMenu();
    void onLogCommand(int command);

    // cy::msg::Observer, on the UI thread.
    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Slot {
        QWidget* page = nullptr;
        TreeCallback callback;
    };
    void loadStoredLog();
    void buildTree();
    void rebuildClassNodes();
    void rebuildClassNodes(int parent_kind, int child_kind);
    void onSelectionChanged();
    void addLogLine(const std::string& message, uint32_t abnormal);
    void clearLog();
    Slot& slotOfKind(int kind);
    app::TreeData::Callback nodeCallback();
    void replaceSlot(Slot& slot, QWidget* page, TreeCallback callback);
    QTreeWidgetItem* addNode(QTreeWidgetItem* parent, const char* text, int image, int kind);
    void setNodeData(QTreeWidgetItem* item, std::unique_ptr<app::TreeData> data);
    app::TreeData* nodeData(QTreeWidgetItem* item) const;
    void layoutChildren();

    ResourceContext context_;
    QTreeWidget* tree_;
    controls::CXListCtrl* log_;
    DlgResourceIdc* centre_;
    DlgResourceLocal* local_;
    DlgResourceUpdate* update_;
    Slot centre_slot_, update_slot_, local_slot_;
    std::map<QTreeWidgetItem*, std::unique_ptr<app::TreeData>> node_data_;
    std::vector<QPixmap> tree_images_;
    QWidget* shown_ = nullptr;
    int current_kind_ = -1;
    int view_id_ = 0;
    QMenu* log_menu_ = nullptr;
};

}  // namespace lumisk::resource
