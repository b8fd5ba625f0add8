/*
 * Keeps a tree on the left in step with the data model's server map and shows the page of the
 * selected node on the right. A slot pairs a page with a callback, and the nodes of different
 * servers share one slot, so a selection first shows the slot's page and then passes the node's
 * data on. node_data_ is keyed by tree item pointer and must change together with the tree. A
 * server list notification adds, renames, marks or removes nodes, while a click on a dialog node
 * runs an opener function and leaves the page alone.
 */
#include "Dlg/DlgDisklessModule/DlgDisklessMgr.h"

#include <QTreeWidget>

#include "base/net_util.h"
#include "controls/GbkText.h"
#include "controls/MaskedBitmap.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

namespace {

// Item data roles on column 0: the node kind, the numeric server address (0 for nodes without a
// server) and the link-lost flag.
constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kServerRole = Qt::UserRole + 2;
constexpr int kGoneRole = Qt::UserRole + 3;  // a server node kept shown after its server left the list
constexpr uint32_t kNotifyServers = 25621;

}  // namespace

DlgDisklessMgr::DlgDisklessMgr(cy::bv::DataMgr& model, cy::msg::NotifyMgr* bus, const std::string& images_dir,
                               QWidget* parent)
    : QWidget(parent), model_(model), bus_(bus), tree_(new QTreeWidget(this)) {
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Qt::white);
    setPalette(ground);
    images_ = controls::LoadBitmapStrip(QString::fromStdString(images_dir + "/tree_view_image_list.bmp"));
    for (Slot* slot : {&list_, &detail_, &sync_}) {
        slot->page = new QWidget(this);
        slot->page->hide();
    }
    tree_->setHeaderHidden(true);
    QTreeWidgetItem* all = addNode(nullptr, -1, "全部无盘服务器", 12, kAllServers, 0);
    addNode(nullptr, -1, "镜像管理", 14, kImages, 0);
    all->setExpanded(true);
    // Connected after the fixed nodes are built, so adding them does not run the selection
    // handler.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this]() { onSelectionChanged(); });
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { OnClickNode(item); });
    setPageKind(13);
    update_server_nodes();
    if (bus_) bus_->subscribe(kNotifyServers, this);
}

DlgDisklessMgr::~DlgDisklessMgr() {
    if (bus_) bus_->unsubscribe(kNotifyServers, this);
    // The tree is a child widget and is destroyed by the QWidget base after this class's members
    // are gone. Without the disconnect, a selection change during that teardown would reach dead
    // members.
    disconnect(tree_, nullptr, this, nullptr);
    node_data_.clear();
}

// A negative index appends, and a null parent makes a bold top-level node. An image index outside
// the loaded strip leaves the node without an icon.
QTreeWidgetItem* DlgDisklessMgr::addNode(QTreeWidgetItem* parent, int index, const std::string& text, int image,
                                         int kind, uint32_t server) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, toQString(text));
    item->setData(0, kKindRole, kind);
    item->setData(0, kServerRole, server);
    if (image >= 0 && static_cast<size_t>(image) < images_.size()) item->setIcon(0, images_[static_cast<size_t>(image)]);
    if (!parent) {
        QFont bold = item->font(0);
        bold.setBold(true);
        item->setFont(0, bold);
        if (index < 0) tree_->addTopLevelItem(item);
        else tree_->insertTopLevelItem(index, item);
    } else if (index < 0) {
        parent->addChild(item);
    } else {
        parent->insertChild(index, item);
    }
    // The slot is looked up when the callback runs, not when the node is made, so nodes created
    // before a Set...Page call still reach the callback set later.
    auto callback = [this](int node_kind, int second) {
        if (Slot* slot = slotOfKind(node_kind); slot && slot->callback) slot->callback(node_kind, static_cast<uint32_t>(second));
        return 0;
    };
    node_data_[item] = std::make_unique<app::DiskLessServerTreeData>(kind, kind, static_cast<int>(server), callback);
    return item;
}

DlgDisklessMgr::Slot* DlgDisklessMgr::slotOfKind(int kind) {
    switch (kind) {
    case kAllServers: return &list_;
    case kServer: return &detail_;
    case kSync: return &sync_;
    default: return nullptr;
    }
}

// Swaps a page in place. If the old page was the shown one, the new page takes over as shown_ and
// becomes visible, otherwise it stays hidden. The new callback is not run here, so the page hears
// of a server at the next selection.
void DlgDisklessMgr::replaceSlot(Slot& slot, QWidget* page, NodeCallback callback) {
    QWidget* old = slot.page;
    page->setParent(this);
    slot = Slot{page, std::move(callback)};
    if (shown_ == old) shown_ = page;
    old->deleteLater();
    page->setVisible(shown_ == page);
    resizeEvent(nullptr);
}

void DlgDisklessMgr::SetListPage(QWidget* page, NodeCallback callback) {
    replaceSlot(list_, page, std::move(callback));
}

void DlgDisklessMgr::SetDetailPage(QWidget* page, NodeCallback callback) {
    replaceSlot(detail_, page, std::move(callback));
}

void DlgDisklessMgr::SetSyncPage(QWidget* page, NodeCallback callback) {
    replaceSlot(sync_, page, std::move(callback));
}

// Depth-first search for the first node of a kind. For kServer or kSync that is just the topmost
// match, so use serverNode() to reach a particular server.
QTreeWidgetItem* DlgDisklessMgr::findNode(int kind) const {
    std::function<QTreeWidgetItem*(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) -> QTreeWidgetItem* {
        if (item->data(0, kKindRole).toInt() == kind) return item;
        for (int i = 0; i < item->childCount(); ++i) {
            if (QTreeWidgetItem* found = walk(item->child(i))) return found;
        }
        return nullptr;
    };
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        if (QTreeWidgetItem* found = walk(tree_->topLevelItem(i))) return found;
    }
    return nullptr;
}

QTreeWidgetItem* DlgDisklessMgr::serverNode(uint32_t address) const {
    QTreeWidgetItem* all = findNode(kAllServers);
    for (int i = 0; all && i < all->childCount(); ++i) {
        if (all->child(i)->data(0, kServerRole).toUInt() == address) return all->child(i);
    }
    return nullptr;
}

// Works on its own copy of the server map: entries that match an existing node are erased, and
// what remains afterwards is new.
void DlgDisklessMgr::update_server_nodes() {
    std::map<std::string, cy::bv::DataMgr::ServerItem> servers;
    model_.get_diskless_server_map(servers);
    QTreeWidgetItem* all = findNode(kAllServers);
    if (all) {
        // Collected first and deleted later, because deleting inside the loop would shift the
        // child indexes.
        std::vector<QTreeWidgetItem*> gone;
        for (int i = 0; i < all->childCount(); ++i) {
            QTreeWidgetItem* node = all->child(i);
            auto found = servers.find(base::format_ipv4(node->data(0, kServerRole).toUInt()));
            if (found == servers.end()) {
                gone.push_back(node);
            } else {
                // Setting the plain host name also removes a link-lost mark from a server that has
                // returned.
                node->setText(0, toQString(found->second.host_name));
                node->setData(0, kGoneRole, false);
                servers.erase(found);
            }
        }
        for (QTreeWidgetItem* node : gone) {
            // A server leaves the list when its link to the main server drops, often to come
            // back: the one the operator looks at stays shown, marked, until it returns or the
            // operator looks elsewhere (the next list then takes it away).
            QTreeWidgetItem* current = tree_->currentItem();
            // The server counts as looked at when either its own node or its sync child is
            // selected.
            if (current && (current == node || current->parent() == node)) {
                // The flag keeps the mark from being appended again at each further update while
                // the server is away.
                if (!node->data(0, kGoneRole).toBool()) {
                    node->setData(0, kGoneRole, true);
                    node->setText(0, node->text(0) + toQString(kLinkLostMark));
                }
                continue;
            }
            // The data entries go before the node, since the child pointers used as keys can be
            // read only while the node lives.
            node_data_.erase(node);
            for (int i = 0; i < node->childCount(); ++i) node_data_.erase(node->child(i));
            delete node;
        }
        // Each new server goes first, so several new ones stand in reverse key order.
        for (const auto& [key, server] : servers) {
            uint32_t address = 0xFFFFFFFF;
            if (!base::parse_ipv4(key, &address)) address = 0xFFFFFFFF;
            QTreeWidgetItem* node = addNode(all, 0, server.host_name, 13, kServer, address);
            addNode(node, -1, "游戏同步管理", 17, kSync, address);
            node->setExpanded(true);
        }
        all->setExpanded(true);
    }
    refreshNicNode();
}

// Adds the node once or removes it, so it can be called after any server update.
void DlgDisklessMgr::refreshNicNode() {
    // The PnP settings touch the server's own folders: offered only on the server's machine.
    QTreeWidgetItem* nic = findNode(kNicPnp);
    const bool local = model_.is_local_console() != 0;
    if (local && !nic) {
        addNode(nullptr, -1, "网卡PNP设置", 16, kNicPnp, 0);
    } else if (!local && nic) {
        node_data_.erase(nic);
        delete nic;
    }
}

void DlgDisklessMgr::setPageKind(int kind) {
    // A kind outside 12 to 14 keeps the previous value, but both notifications are still sent.
    if (kind >= 12 && kind <= 14) page_kind_ = kind;
    if (bus_) {
        bus_->notify(25645, 0, 0);
        bus_->notify(25646, 0, 0);
    }
}

// Shows the page for the current node. Nodes without a data entry or a slot leave the shown page
// and the page kind as they are.
void DlgDisklessMgr::onSelectionChanged() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item) return;
    auto found = node_data_.find(item);
    if (found == node_data_.end()) return;
    const int kind = found->second->kind();
    Slot* slot = slotOfKind(kind);
    if (!slot) return;  // the image and NIC nodes open dialogs on a click
    // Going from one server to another keeps the same page up, and only a change to a different
    // page hides the old one.
    if (shown_ && kind != shown_kind_ && shown_ != slot->page) shown_->hide();
    shown_ = slot->page;
    shown_kind_ = kind;
    shown_->show();
    // The result is dropped: the call is made for its effect, after the page is visible.
    found->second->value();
    setPageKind(kind);
}

// Runs on every click, so a dialog can be reopened from a node that is already selected. The
// local-console condition is tested again here because it may have changed since the node was
// added.
void DlgDisklessMgr::OnClickNode(QTreeWidgetItem* item) {
    if (!item) return;
    const int kind = item->data(0, kKindRole).toInt();
    if (kind == kImages && open_images_) open_images_();
    if (kind == kNicPnp && model_.is_local_console() != 0 && open_nic_) open_nic_();
}

void DlgDisklessMgr::handle_notify(uint32_t id, uint32_t, int32_t, const cy::msg::Payload&, int32_t) {
    if (id == kNotifyServers) update_server_nodes();
}

// A null event means layout only, as replaceSlot() uses it. In a 1000 by 600 page the tree is 185
// by 595 at y 5 and the child pages are 815 by 593 at x 185, y 7.
void DlgDisklessMgr::resizeEvent(QResizeEvent* event) {
    if (event) QWidget::resizeEvent(event);
    const QRect r = rect();
    tree_->setGeometry(r.left(), r.top() + 5, 185, r.height() - 5);
    for (Slot* slot : {&list_, &detail_, &sync_}) {
        if (slot->page) slot->page->setGeometry(185, r.top() + 7, r.width() - 185, r.height() - 7);
    }
}

}  // namespace lumisk::diskless
