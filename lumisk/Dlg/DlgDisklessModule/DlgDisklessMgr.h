#pragma once
// The diskless management page: a tree of the café's servers on the left ("全部无盘服务器", one
// node per server with its "游戏同步管理" child, "镜像管理", and "网卡PNP设置" only while the
// console runs on the server's machine), and the child page of the selected node on the right:
// the server list, the detail page of one server, or the server's game sync list. The server
// nodes follow the data model's server map (25621); the page kind (12 to 14) tells the main
// window which menu and status bar to show (25645, 25646). UI thread only.
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

#include "app/TreeData.h"
#include "msg/Observer.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace cy::bv {
class DataMgr;
}
namespace cy::msg {
class NotifyMgr;
}

namespace lumisk::diskless {

class DlgDisklessMgr : public QWidget, public cy::msg::Observer {
    Q_OBJECT
public:
    enum Kind { kAllServers = 12, kServer = 13, kSync = 14, kImages = 15, kNicPnp = 17 };
    // Added to the name of a shown server that left the list (its link dropped).
    static constexpr const char* kLinkLostMark = "（连接已断开）";
    // A child page's node callback: the node kind and the server address (0 for the list).
    using NodeCallback = std::function<void(int kind, uint32_t server)>;

    DlgDisklessMgr(cy::bv::DataMgr& model, cy::msg::NotifyMgr* bus, const std::string& images_dir,
                   QWidget* parent = nullptr);
    ~DlgDisklessMgr() override;

    // The child pages, made by their own modules; until set an empty page stands in. A page
    // becomes this page's child.
    void SetListPage(QWidget* page, NodeCallback callback);
    void SetDetailPage(QWidget* page, NodeCallback callback);
    void SetSyncPage(QWidget* page, NodeCallback callback);
    // The modal pages that "镜像管理" and "网卡PNP设置" open.
    void SetImagePageOpener(std::function<void()> open) { open_images_ = std::move(open); }
    void SetNicPageOpener(std::function<void()> open) { open_nic_ = std::move(open); }

    int pageKind() const { return page_kind_; }
    QWidget* shownPage() const { return shown_; }
    QTreeWidget& tree() { return *tree_; }
    QTreeWidgetItem* findNode(int kind) const;
    // The server node of an address; nullptr when none.
    QTreeWidgetItem* serverNode(uint32_t address) const;
    void update_server_nodes();
    // A click on a node (the image and NIC nodes open their dialogs).
    void OnClickNode(QTreeWidgetItem* item);

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Slot {
        QWidget* page = nullptr;
        NodeCallback callback;
    };
    void replaceSlot(Slot& slot, QWidget* page, NodeCallback callback);
    Slot* slotOfKind(int kind);
    QTreeWidgetItem* addNode(QTreeWidgetItem* parent, int index, const std::string& text, int image, int kind,
                             uint32_t server);
    void refreshNicNode();
    void onSelectionChanged();
    void setPageKind(int kind);

    cy::bv::DataMgr& model_;
    cy::msg::NotifyMgr* bus_;
    QTreeWidget* tree_;
    std::vector<QPixmap> images_;
    Slot list_, detail_, sync_;
    std::map<QTreeWidgetItem*, std::unique_ptr<app::TreeData>> node_data_;
    std::function<void()> open_images_, open_nic_;
    QWidget* shown_ = nullptr;
    int shown_kind_ = -1;
    int page_kind_ = 13;
};

}  // namespace lumisk::diskless
