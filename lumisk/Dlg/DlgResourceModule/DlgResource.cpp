/*
 * Joins a tree, three page slots and a log list. Each tree item has its kind in an item role and a
 * TreeData in node_data_; when the current item changes, onSelectionChanged finds the slot for
 * that kind, swaps the visible page and asks the node's data for its value. Bus messages enter
 * through handle_notify, which rebuilds the class nodes from the model, adds a log line or clears
 * the log. New log lines are also posted to the model when there is one. The constructor depends
 * on its order: slots are filled before the first selection, and subscriptions come last.
 */
#include "Dlg/DlgResourceModule/DlgResource.h"

#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeWidget>

#include <list>

#include "Dlg/DlgResourceModule/DlgResourceIdc.h"
#include "Dlg/DlgResourceModule/DlgResourceLocal.h"
#include "Dlg/DlgResourceModule/DlgResourceUpdate.h"
#include "Dlg/DlgResourceModule/LogListMenu.h"
#include "Dlg/DlgResourceModule/ResourceRules.h"
#include "base/day_count.h"
#include "common/formatters.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "controls/MaskedBitmap.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"

namespace lumisk::resource {

using controls::gbk::toQString;

namespace {

// Item role that findNode searches. An item created without it would read as kind 0, the kind of
// the first top node, so code that adds items must set it.
constexpr int kKindRole = Qt::UserRole + 1;
constexpr uint32_t kNotifyMenuClasses = 25648;
constexpr uint32_t kNotifyUpdateEvent = 25670;
constexpr uint32_t kNotifyResourceMenu = 25645;
constexpr uint32_t kNotifyStatusBar = 25646;
constexpr int kClassImage = 9;

// One list for the constructor and the destructor, so that what is subscribed is also
// unsubscribed. An id added here needs its case in handle_notify.
const uint32_t kSubscribed[] = {kNotifyMenuClasses, kNotifyUpdateEvent, kNotifyUpdateLogCleared, kNotifyUserAction};

}  // namespace

DlgResource::DlgResource(ResourceContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), tree_(new QTreeWidget(this)),
      log_(new controls::CXListCtrl(this)) {
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Qt::white);
    setPalette(ground);
    // Set before the sub-pages are built from context_, since the centre page and addLogLine call
    // now() without testing it.
    if (!context_.now) context_.now = [] { return base::unix_now(); };

    // 1. The update log and its stored lines.
    log_->SetRowHeight(15);
    log_->InsertColumn(0, "时间", Qt::AlignLeft, 150);
    log_->InsertColumn(1, "信息", Qt::AlignLeft, 700);
    log_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log_, &QWidget::customContextMenuRequested, this, [this]() { logMenu()->popup(QCursor::pos()); });
    loadStoredLog();

    // 2. The sub-pages: the local list and the update queue stand empty until their module sets them.
    local_ = new DlgResourceLocal(context_, this);
    local_slot_.page = local_;
    local_slot_.callback = [this](int kind, int id) { local_->OnTreeSelect(kind, id); };
    centre_ = new DlgResourceIdc(context_, this);
    centre_slot_.page = centre_;
    centre_slot_.callback = [this](int kind, int id) { centre_->OnTreeSelect(kind, id); };
    update_ = new DlgResourceUpdate(context_, this);
    update_slot_.page = update_;
    update_slot_.callback = [this](int kind, int id) { update_->OnTreeSelect(kind, id); };
    // Qt shows child widgets together with their parent unless they were hidden explicitly;
    // without this the three pages would appear on top of each other.
    for (Slot* slot : {&local_slot_, &centre_slot_, &update_slot_}) slot->page->hide();

    // 3 to 5. The tree, the first view, the class nodes.
    buildTree();
    // Needs the filled slots and the signal connected in buildTree: the resulting
    // onSelectionChanged sets shown_ and calls show() on that slot's page.
    SelectNodeByKind(5);
    rebuildClassNodes();

    // 6.
    if (context_.bus) {
        for (uint32_t id : kSubscribed) context_.bus->subscribe(id, this);
    }
    layoutChildren();
}

// The tree is a child widget, deleted by the QWidget destructor after this class's members are
// gone. The disconnect keeps a selection change signalled during that teardown from reaching
// onSelectionChanged and the destroyed node_data_.
DlgResource::~DlgResource() {
    if (context_.bus) {
        for (uint32_t id : kSubscribed) context_.bus->unsubscribe(id, this);
    }
    // The tree goes with its items; the item data with them.
    disconnect(tree_, nullptr, this, nullptr);
    node_data_.clear();
}

void DlgResource::loadStoredLog() {
    if (!context_.model) return;
    std::list<cy::bv::DataMgr::Task> stored;
    context_.model->read_update_log(stored);
    // The newest lines, newest on top, as new lines arrive.
    const std::vector<cy::bv::DataMgr::Task> oldest_first(stored.begin(), stored.end());
    log_->setUpdatesEnabled(false);
    for (const auto& entry : newest_first(oldest_first, kMaxLogRows)) {
        // Appends, which keeps the newest-first order of the loop; addLogLine inserts at row 0
        // instead. These lines are not posted to the model, as they came from it.
        const int row = log_->items().InsertItem(log_->items().GetItemCount(),
                                                 cy::bv::format_time_text(entry.time, "-", ":"));
        log_->items().SetItemData(row, entry.time);
        log_->items().SetItemText(row, 1, entry.message);
    }
    log_->setUpdatesEnabled(true);
}

QTreeWidgetItem* DlgResource::addNode(QTreeWidgetItem* parent, const char* text, int image, int kind) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setText(0, toQString(text));
    item->setData(0, kKindRole, kind);
    if (image >= 0 && static_cast<size_t>(image) < tree_images_.size()) item->setIcon(0, tree_images_[image]);
    if (!parent) {
        QFont bold = item->font(0);
        bold.setBold(true);
        item->setFont(0, bold);
    }
    setNodeData(item, std::make_unique<app::TreeData>(kind, kind, nodeCallback()));
    return item;
}

// node_data_ owns the data, while the tree owns the item. Setting data for an item again frees the
// earlier object.
void DlgResource::setNodeData(QTreeWidgetItem* item, std::unique_ptr<app::TreeData> data) {
    node_data_[item] = std::move(data);
}

app::TreeData* DlgResource::nodeData(QTreeWidgetItem* item) const {
    auto found = node_data_.find(item);
    return found == node_data_.end() ? nullptr : found->second.get();
}

// Kinds 2 and 9 are absent here: they are the class nodes that rebuildClassNodes puts under kinds
// 1 and 8. The signal is connected last, so building the tree runs no selection handling.
void DlgResource::buildTree() {
    tree_->setHeaderHidden(true);
    tree_images_ = controls::LoadBitmapStrip(QString::fromStdString(context_.images_dir + "/tree_view_image_list.bmp"));
    QTreeWidgetItem* centre = addNode(nullptr, "资源下载中心", 0, 0);
    addNode(centre, "未下载资源", 1, 1);
    addNode(centre, "施工工具", 10, 3);
    addNode(centre, "近期新增资源", 2, 4);
    QTreeWidgetItem* queue = addNode(nullptr, "网吧正在下载", 3, 5);
    addNode(queue, "暂停下载", 4, 6);
    QTreeWidgetItem* local = addNode(nullptr, "网吧已有资源", 5, 7);
    addNode(local, "已更新资源", 6, 8);
    addNode(local, "施工工具", 10, 10);
    addNode(local, "本地添加资源", 8, 11);
    for (QTreeWidgetItem* top : {centre, queue, local}) top->setExpanded(true);
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this]() { onSelectionChanged(); });
}

// Kinds 0 to 4 give the centre slot, 5 and 6 the update slot, and any other value, negative ones
// included, the local slot. So class nodes of kind 2 go to the centre page and those of kind 9 to
// the local page.
DlgResource::Slot& DlgResource::slotOfKind(int kind) {
    if (kind >= 0 && kind <= 4) return centre_slot_;
    if (kind == 5 || kind == 6) return update_slot_;
    return local_slot_;
}

app::TreeData::Callback DlgResource::nodeCallback() {
    // The slot is looked up at each call: a module may set its page after the tree was built.
    return [this](int node_kind, int second) {
        Slot& slot = slotOfKind(node_kind);
        if (slot.callback) slot.callback(node_kind, second);
        return 0;
    };
}

// Puts page, which must not be null, in place of the slot's old one. If the old page was on view,
// shown_ moves to the new one, so the same view stays open. setParent hides a widget, so
// setVisible has to come after it. The old page is deleted only when control returns to the event
// loop, and the new callback is not run here.
void DlgResource::replaceSlot(Slot& slot, QWidget* page, TreeCallback callback) {
    QWidget* old = slot.page;
    page->setParent(this);
    slot = Slot{page, std::move(callback)};
    if (shown_ == old) shown_ = page;
    old->deleteLater();
    page->setVisible(shown_ == page);
    layoutChildren();
}

void DlgResource::SetUpdatePage(QWidget* page, TreeCallback callback) {
    replaceSlot(update_slot_, page, std::move(callback));
}

void DlgResource::SetLocalPage(QWidget* page, TreeCallback callback) {
    replaceSlot(local_slot_, page, std::move(callback));
}

// Tests a node before its children. Class nodes share one kind, so asking for 2 or 9 gives the
// first class under that parent, not a particular one.
QTreeWidgetItem* DlgResource::findNode(int kind) const {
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

void DlgResource::SelectNodeByKind(int kind) {
    QTreeWidgetItem* item = findNode(kind);
    if (!item) return;
    view_id_ = view_id_of_kind(kind, view_id_);
    tree_->setCurrentItem(item);  // runs the selection handling when the node changes
    // Sent even if the node was already current, when setCurrentItem signals nothing. After a real
    // change onSelectionChanged has sent them as well.
    if (context_.bus) {
        context_.bus->notify(kNotifyResourceMenu, 0, 0);
        context_.bus->notify(kNotifyStatusBar, 0, 0);
    }
}

void DlgResource::onSelectionChanged() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item) return;
    app::TreeData* data = nodeData(item);
    if (!data) return;
    Slot& slot = slotOfKind(data->kind());
    // Pages are hidden only when the slot differs: going from kind 1 to 3 keeps the centre page
    // visible, going from 5 to 7 hides the update page first.
    if (shown_ && data->kind() != current_kind_ && shown_ != slot.page) shown_->hide();
    shown_ = slot.page;
    current_kind_ = data->kind();
    view_id_ = view_id_of_kind(current_kind_, view_id_);
    if (context_.bus) {
        context_.bus->notify(kNotifyResourceMenu, 0, 0);
        context_.bus->notify(kNotifyStatusBar, 0, 0);
    }
    shown_->show();
    // Comes last, when shown_, current_kind_ and view_id_ already describe the new node. It also
    // runs between two class nodes of the same kind, where only the class id differs.
    data->value();
}

void DlgResource::rebuildClassNodes() {
    rebuildClassNodes(1, 2);
    rebuildClassNodes(8, 9);
}

// Brings the class nodes under one parent in line with the model's menus. plan_class_nodes
// compares the ids now in the tree with the wanted names, and only the differences are applied, so
// nodes that stay keep their item and with it the selection.
void DlgResource::rebuildClassNodes(int parent_kind, int child_kind) {
    QTreeWidgetItem* parent = findNode(parent_kind);
    if (!parent || !context_.model) return;
    std::map<uint32_t, pkt::bsbv::MenuInfoItem> menus;
    context_.model->get_menu_info(menus, false, false);
    std::map<uint32_t, std::string> classes;
    for (const auto& [id, menu] : menus) classes[id] = menu.menu_name;
    std::vector<uint32_t> child_ids;
    for (int i = 0; i < parent->childCount(); ++i) {
        auto* data = dynamic_cast<app::IDCPkgClassTreeData*>(nodeData(parent->child(i)));
        // A child without class data still gets an entry, so that positions in child_ids remain
        // equal to child indexes, which the plan's renames and removals use.
        child_ids.push_back(data ? static_cast<uint32_t>(data->second()) : 0xFFFFFFFF);
    }
    const ClassNodePlan plan = plan_class_nodes(child_ids, classes);
    for (const auto& [index, name] : plan.renames) parent->child(index)->setText(0, toQString(name));
    // Runs from the back because each deletion shifts the later children down: with removals 1 and
    // 3, deleting 1 first would turn 3 into 2. Renames come before this for the same reason, and
    // appends after it.
    for (auto it = plan.removals.rbegin(); it != plan.removals.rend(); ++it) {
        QTreeWidgetItem* child = parent->child(*it);
        // Deleting the item does not touch node_data_, so its entry, keyed by the raw pointer, has
        // to be erased with it.
        node_data_.erase(child);
        delete child;
    }
    for (const auto& [id, name] : plan.appends) {
        auto* item = new QTreeWidgetItem(parent);
        item->setText(0, toQString(name));
        item->setData(0, kKindRole, child_kind);
        if (static_cast<size_t>(kClassImage) < tree_images_.size()) item->setIcon(0, tree_images_[kClassImage]);
        // Carries the class id that the next rebuild reads back through second(); addNode would
        // attach plain TreeData without it.
        setNodeData(item, std::make_unique<app::IDCPkgClassTreeData>(child_kind, child_kind, static_cast<int>(id),
                                                                      nodeCallback()));
    }
    parent->setExpanded(true);
}

void DlgResource::addLogLine(const std::string& message, uint32_t abnormal) {
    auto& rows = log_->items();
    // Drops the bottom, oldest row before inserting: with 1000 rows, row 999 goes and the new line
    // brings the count back to 1000.
    if (rows.GetItemCount() > kMaxLogRows - 1) rows.DeleteItem(rows.GetItemCount() - 1);
    const uint32_t now = static_cast<uint32_t>(context_.now());
    const int row = rows.InsertItem(0, cy::bv::format_time_text(now, "-", ":"));
    rows.SetItemData(row, now);
    rows.SetItemText(row, 1, message);
    if (context_.model) {
        cy::bv::DataMgr::Task entry;
        entry.kind = 0;
        entry.server = 0;
        entry.time = now;
        entry.error = abnormal;
        entry.message = message;
        entry.row = row;
        context_.model->post_log_info(entry);
    }
}

void DlgResource::handle_notify(uint32_t id, uint32_t /*wparam*/, int32_t /*lparam*/, const cy::msg::Payload& payload,
                                int32_t /*user*/) {
    switch (id) {
    case kNotifyMenuClasses: rebuildClassNodes(); break;
    case kNotifyUpdateEvent: {
        const auto* event = cy::msg::payload_as<pkt::bsbv::NotifyPkgUpdateLogInfo>(payload);
        pkt::bsbv::PkgInfoItem pkg;
        if (!event || event->value2 != 0 || !context_.model) break;
        // A note may be on a package just deleted, which it names itself.
        if (!context_.model->get_pkg_info(event->pkg_id, pkg) && event->kind != kUpdateEventNote) break;
        std::string message;
        uint32_t abnormal = 0;
        // Events for which update_event_message returns false leave no line.
        if (update_event_message(*event, pkg.pkg_name, message, abnormal)) addLogLine(message, abnormal);
        break;
    }
    case kNotifyUserAction: {
        const auto* item = cy::msg::payload_as<UserActionLogItem>(payload);
        pkt::bsbv::PkgInfoItem pkg;
        if (!item || item->log_kind != 0 || !context_.model || !context_.model->get_pkg_info(item->pkg_id, pkg)) break;
        std::string line = "[";
        // Package 12 named "Foo" with the text "bar" gives "[12:Foo]bar".
        line.append(std::to_string(item->pkg_id)).append(":").append(pkg.pkg_name).append("]").append(item->text);
        addLogLine(line, 0);
        break;
    }
    case kNotifyUpdateLogCleared: clearLog(); break;
    default: break;
    }
}

// Runs for the menu command and for kNotifyUpdateLogCleared, so it must not send that notification
// itself. Without a model only the visible rows go.
void DlgResource::clearLog() {
    log_->items().DeleteAllItems();
    if (!context_.model) return;
    // Lines handed to the writer before the clear must not come back after it.
    context_.model->flush_logs();
    context_.model->clear_update_log();
}

QMenu* DlgResource::logMenu() {
    return log_list_menu(log_menu_, this, log_->items().GetItemCount() > 0,
                         [this](int command) { onLogCommand(command); });
}

void DlgResource::onLogCommand(int command) {
    if (command == kLogClear) clearLog();
    else open_log_viewer(context_, 0, 0, command == kLogViewErrors, this);
}

// Fixed margins around a 185 pixel tree. On a 1000 by 700 page the sub-pages get x 185, y 7, 815
// by 563, and the log starts at x 190, y 569, since QRect::bottom() is 699. All three slots are
// sized, hidden pages included, so switching views needs no new layout.
void DlgResource::layoutChildren() {
    const QRect r = rect();
    tree_->setGeometry(r.left(), r.top() + 5, 185, r.height() - 5);
    for (Slot* slot : {&local_slot_, &centre_slot_, &update_slot_}) {
        if (slot->page) slot->page->setGeometry(185, r.top() + 7, r.width() - 185, r.height() - 137);
    }
    log_->setGeometry(190, r.bottom() - 130, r.width() - 187, 137);
}

void DlgResource::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void DlgResource::keyPressEvent(QKeyEvent* event) {
    // Neither Escape nor Enter closes or triggers anything on the page.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepting the key stops Qt from passing it on to the parent widget, where a dialog would
        // react to it.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace lumisk::resource
