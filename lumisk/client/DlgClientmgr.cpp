/*
 * Runs the client page: a tree picks the view, a list shows its clients, a search box narrows
 * them, and a hardware panel can take the list's place. A tree selection updates the view state
 * and sends a bus notice; handling that notice rebuilds the rows, as notices of model changes do.
 * With text in the search box the rows pass through a worker first, and its callback merges those
 * it kept. Commands work on the selected rows, identified by the client key stored as item data,
 * the name and the address.
 */
#include "client/DlgClientmgr.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTreeWidget>

#include "base/net_util.h"
#include "client/CDlgClientColumnSet.h"
#include "client/CDlgClientHardWare.h"
#include "common/console_tables.h"
#include "common/formatters.h"
#include "controls/CBMPButton.h"
#include "controls/CPromptEdit.h"
#include "controls/CSkinButton.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "controls/KeyedMerge.h"
#include "controls/ListSearchWorker.h"
#include "controls/MaskedBitmap.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"

namespace lumisk::client {

using controls::gbk::toQString;

namespace {

// Sent when the view changes or the search box becomes empty; handle_notify answers it by
// rebuilding the list.
constexpr uint32_t kNotifyShowView = 25613;
constexpr int kDataRole = Qt::UserRole;
// Group children share this item data, so a group is identified by its node text. Children of the
// snapshot and server roots carry their id or address instead.
constexpr uint32_t kGroupChild = 0;

struct FixedNode {
    const char* text;
    uint32_t data;
};
// The number is both the node's item data and the view kind that ClientViewState::select stores,
// so the two must stay the same.
const FixedNode kRoots[] = {
    {"所有客户机", kViewGroups},         {"按启动镜像显示", kViewSnapshot},
    {"按系统启动服务器显示", kViewSystemServer}, {"按游戏启动服务器显示", kViewGameServer},
    {"客户机硬件信息", kViewHardware},
};

// The six row images, drawn when the picture strip is not beside the program.
std::vector<QPixmap> fallback_row_images() {
    // Six colours, because the constructor takes the picture strip only if it yields at least six
    // images. Each picture is 20 pixels wide like a strip cell: a rounded screen with a darker
    // foot.
    const QColor colours[] = {QColor(48, 166, 106), QColor(48, 106, 166), QColor(160, 160, 160),
                              QColor(120, 120, 160), QColor(255, 200, 0), QColor(200, 160, 60)};
    std::vector<QPixmap> images;
    for (const QColor& c : colours) {
        QPixmap p(20, 20);
        p.fill(Qt::transparent);
        QPainter painter(&p);
        painter.setBrush(c);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(3, 4, 14, 11, 2, 2);
        painter.fillRect(8, 15, 4, 3, c.darker());
        images.push_back(p);
    }
    return images;
}

}  // namespace

// Used by both the constructor and the destructor, so what is subscribed is also unsubscribed. A
// new id needs an entry here and a case in handle_notify.
const std::vector<uint32_t>& DlgClientmgr::notify_ids() {
    static const std::vector<uint32_t> ids = {25611, 25617, 25620, 25621, 25612, 25614, 25613, 25629, 25630,
                                              25642, 25643, 25656, cy::msg::kNotifyConnectionState};
    return ids;
}

DlgClientmgr::DlgClientmgr(ClientPageServices services, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      tree_(new QTreeWidget(this)),
      list_(new controls::CXListCtrl(this)),
      search_(new controls::CPromptEdit(this)),
      clear_search_(new controls::CBMPButton(this)),
      hardware_(new CDlgClientHardWare(*services_.model, *services_.requests, this)) {
    // These service pointers are dereferenced here and must be set. The subscriptions, the clock
    // and the two post functions are tested before use and may be left empty.
    commands_ = std::make_unique<ClientCommands>(*services_.model, *services_.requests, *services_.prompt,
                                                 *services_.bus, *services_.restore_points, *services_.viewers);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    const char* const captions[] = {"批量添加", "添加", "修改", "删除", "设置列"};
    // Runs parallel to the captions. Id 0 marks the button that opens the column chooser instead
    // of running a command.
    const int ids[] = {kCmdBatchAdd, kCmdAdd, kCmdModify, kCmdDelete, 0};
    for (size_t i = 0; i < std::size(captions); ++i) {
        auto* button = new controls::CSkinButton(this);
        button->LoadImageFile(services_.images_dir + QStringLiteral("/btn_bkg.bmp"));
        button->setText(toQString(captions[i]));
        const int id = ids[i];
        connect(button, &QAbstractButton::clicked, this, [this, id]() {
            if (id == 0) openColumnChooser();
            else RunCommand(id);
        });
        buttons_.push_back(button);
    }
    // Positions 2 and 3 are modify and delete, which need a selection. The selection handler below
    // uses the same positions, so reordering the captions means changing both places.
    buttons_[2]->setEnabled(false);
    buttons_[3]->setEnabled(false);
    search_->SetPromptText("输入客户机名称或客户机IP地址");
    clear_search_->SetBitmap(services_.images_dir + QStringLiteral("/186.bmp"));
    connect(clear_search_, &QAbstractButton::clicked, this, [this]() {
        if (!search_->text().isEmpty()) search_->clear();
    });
    connect(search_, &QLineEdit::textChanged, this, [this]() { onSearchChanged(); });

    // The list: twenty columns in index order, their sort rules, and the row images.
    auto& items = list_->items();
    // List positions must equal the column indexes, because the rest of the page addresses cells
    // by the column constants. The descriptors may be stored in another order, hence the search;
    // there must be one for each index, as the result is used directly.
    for (uint32_t index = 0; index < kClientColumnCount; ++index) {
        const auto it = std::find_if(columns_.begin(), columns_.end(), [&](const ClientColumnDesc& d) { return d.index == index; });
        list_->InsertColumn(static_cast<int>(index), ClientColumnHeader(index),
                            it->format == 2 ? Qt::AlignHCenter : Qt::AlignLeft, static_cast<int>(it->width));
        if (ClientColumnSortType(index) != 0) items.SetColumnSortType(static_cast<int>(index), ClientColumnSortType(index));
    }
    std::vector<QPixmap> images = controls::LoadBitmapStrip(services_.images_dir + QStringLiteral("/LVComputer.bmp"), 20);
    list_->SetImageList(images.size() >= 6 ? images : fallback_row_images());
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        std::unique_ptr<QMenu> menu(BuildContextMenu());
        menu->exec(list_->viewport()->mapToGlobal(at));
    });
    // A double click runs modify only while a row is selected.
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) {
        if (list_->GetCurSel() >= 0) RunCommand(kCmdModify);
    });
    connect(list_, &controls::CXListCtrl::deletePressed, this, [this]() { RunCommand(kCmdDelete); });
    // Also reports the new selection outward, so the listener follows the user's clicks as well as
    // the refreshes.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this]() {
        const bool any = list_->GetCurSel() >= 0;
        buttons_[2]->setEnabled(any);
        buttons_[3]->setEnabled(any);
        postSelection();
    });
    // A letter or digit typed into the list continues in the search box.
    connect(list_, &controls::CXListCtrl::characterTyped, this, [this](QChar c, bool*) {
        // isLetter() also accepts non-ASCII letters such as Chinese characters, so the range test
        // limits this to ASCII. The typed character replaces the old search text, and the change
        // of text starts the search.
        if (!(c.isDigit() || (c.unicode() < 128 && c.isLetter()))) return;
        search_->setFocus();
        search_->setText(QString(c));
    });

    // The worker returns just the rows that matched, and search_rows_ supplies their full
    // contents; a key no longer in that map is skipped. If the text was cleared while the search
    // ran, the result is dropped, but the pending flag is still reset and the signal still sent.
    // The callback touches widgets, so it must run on the UI thread.
    worker_ = std::make_unique<controls::ListSearchWorker>([this](std::vector<controls::MergeRow> kept) {
        std::vector<ClientRowView> rows;
        for (const controls::MergeRow& row : kept) {
            auto it = search_rows_.find(row.key);
            if (it != search_rows_.end()) rows.push_back(it->second);
        }
        if (!search_->text().isEmpty()) {
            mergeRows(rows);
            postSelection();
        }
        search_pending_ = false;
        emit searchMerged();
    });

    tree_->setHeaderHidden(true);
    // The roots must exist before the refresh calls, which use them without a null test. The
    // selection signal is connected after these calls, so filling the tree does not run
    // onTreeSelection.
    buildTree();
    hardware_->hide();
    refreshGroupNodes();
    refreshValueNodes(kViewSnapshot, true);
    refreshValueNodes(kViewSystemServer, false);
    refreshValueNodes(kViewGameServer, false);
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this]() {
        // Clears the text before the node is read: with text left in the box, refreshClientList
        // would search the new view instead of listing it.
        search_->clear();
        onTreeSelection();
    });
    // Selected clients are dragged onto a group of the tree.
    list_->setDragEnabled(true);
    // The list only gives rows away. Drops are caught by the event filter on the tree's viewport,
    // the widget that receives them in a Qt item view.
    list_->setDragDropMode(QAbstractItemView::DragOnly);
    tree_->viewport()->setAcceptDrops(true);
    tree_->viewport()->installEventFilter(this);
    SelectNode(kAllClientsText);
    // Called directly because the page subscribes to the bus just below, after the selection has
    // sent its notice.
    refreshClientList();
    if (services_.subscriptions) {
        for (uint32_t id : notify_ids()) services_.subscriptions->subscribe(id, this);
    }
    resize(1000, 600);
    // Qt holds back the resize event of a widget that is not yet shown, so the controls are placed
    // explicitly once.
    layoutControls();
}

DlgClientmgr::~DlgClientmgr() {
    // Unsubscribes first, so that notices stop before the worker and the widgets they use are
    // taken down.
    if (services_.subscriptions) {
        for (uint32_t id : notify_ids()) services_.subscriptions->unsubscribe(id, this);
    }
    worker_.reset();  // stops and joins the search before the rows it reads go
}

void DlgClientmgr::buildTree() {
    QFont bold = tree_->font();
    bold.setBold(true);
    for (const FixedNode& node : kRoots) {
        auto* item = new QTreeWidgetItem(tree_, QStringList(toQString(node.text)));
        item->setData(0, kDataRole, node.data);
        item->setFont(0, bold);
        // The default group's node is made here, and DiffGroupNodes neither adds nor removes it.
        // Groups added later are appended behind it.
        if (node.data == kViewGroups) {
            auto* fixed = new QTreeWidgetItem(item, QStringList(toQString(cy::bv::tables::kDefaultGroupName)));
            fixed->setData(0, kDataRole, kGroupChild);
        }
    }
}

// Looks at top-level nodes only, since a child's id or address may equal the number of a root.
QTreeWidgetItem* DlgClientmgr::rootOf(uint32_t data) const {
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        if (item->data(0, kDataRole).toUInt() == data) return item;
    }
    return nullptr;
}

// Searches depth first in root order and takes the first match, so a text that occurs under
// several roots resolves to the topmost. Without a match the current node stays and the result is
// false.
bool DlgClientmgr::SelectNode(const std::string& text) {
    const QString wanted = toQString(text);
    std::function<QTreeWidgetItem*(QTreeWidgetItem*)> find = [&](QTreeWidgetItem* item) -> QTreeWidgetItem* {
        if (item->text(0) == wanted) return item;
        for (int i = 0; i < item->childCount(); ++i) {
            if (QTreeWidgetItem* hit = find(item->child(i))) return hit;
        }
        return nullptr;
    };
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        if (QTreeWidgetItem* hit = find(tree_->topLevelItem(i))) {
            tree_->setCurrentItem(hit);
            return true;
        }
    }
    return false;
}

// Changes just the nodes that differ, so the nodes of unchanged groups, and a selection on one of
// them, survive the refresh.
void DlgClientmgr::refreshGroupNodes() {
    QTreeWidgetItem* root = rootOf(kViewGroups);
    std::vector<std::string> groups;
    services_.model->get_group_list(groups);
    std::vector<std::string> existing;
    for (int i = 0; i < root->childCount(); ++i) existing.push_back(controls::gbk::fromQString(root->child(i)->text(0)).value_or(""));
    const GroupNodeDiff diff = DiffGroupNodes(existing, groups);
    for (const std::string& gone : diff.remove) {
        // Goes backwards because taking a child out shifts the indexes of those behind it.
        // takeChild() hands the item over to the caller, so it has to be deleted here.
        for (int i = root->childCount() - 1; i >= 0; --i) {
            if (root->child(i)->text(0) == toQString(gone)) delete root->takeChild(i);
        }
    }
    for (const std::string& name : diff.add) {
        auto* item = new QTreeWidgetItem(root, QStringList(toQString(name)));
        item->setData(0, kDataRole, kGroupChild);
    }
    root->setExpanded(true);
    // Posts the clients of the whole model under 16, whatever view is chosen; refreshClientList
    // posts the clients of the view under 15.
    if (services_.post_list) {
        ClientMap all;
        services_.model->get_client_map(all);
        std::vector<Client> list;
        for (auto& entry : all) list.push_back(entry.second);
        services_.post_list(16, list);
    }
}

// root_data picks the set of values, and snapshot picks how a value is written: as a snapshot text
// or as an IPv4 address. The two arguments must match, with true for the snapshot root.
void DlgClientmgr::refreshValueNodes(uint32_t root_data, bool snapshot) {
    QTreeWidgetItem* root = rootOf(root_data);
    ClientMap all;
    services_.model->get_client_map(all);
    const std::set<uint32_t> wanted = root_data == kViewSnapshot       ? SnapshotIds(all)
                                      : root_data == kViewSystemServer ? SystemServers(all)
                                                                       : GameServers(all);
    std::vector<uint32_t> existing;
    for (int i = 0; i < root->childCount(); ++i) existing.push_back(root->child(i)->data(0, kDataRole).toUInt());
    const ValueNodeDiff diff = DiffValueNodes(existing, wanted);
    auto text_of = [&](uint32_t value) {
        return toQString(snapshot ? SnapshotText(*services_.model, value) : base::format_ipv4(value));
    };
    // Runs backwards, since removal shifts later children. Kept nodes get their text again,
    // because the text behind a snapshot id can change while the id stays.
    for (int i = root->childCount() - 1; i >= 0; --i) {
        const uint32_t value = root->child(i)->data(0, kDataRole).toUInt();
        if (std::find(diff.remove.begin(), diff.remove.end(), value) != diff.remove.end()) delete root->takeChild(i);
        else root->child(i)->setText(0, text_of(value));
    }
    for (uint32_t value : diff.add) {
        auto* item = new QTreeWidgetItem(root, QStringList(text_of(value)));
        item->setData(0, kDataRole, value);
    }
    root->setExpanded(true);
}

void DlgClientmgr::onTreeSelection() {
    QTreeWidgetItem* node = tree_->currentItem();
    ClientViewState::Change change;
    if (!node) {
        change = view_.select_none();
    } else {
        const uint32_t data = node->data(0, kDataRole).toUInt();
        // The parent test matters: a child may carry the same number as the hardware root, for
        // instance a snapshot with id 22. This branch swaps the list for the hardware panel and
        // leaves view_ alone.
        if (!node->parent() && data == kViewHardware) {
            list_->hide();
            search_->hide();
            clear_search_->hide();
            for (auto* b : buttons_) b->hide();
            hardware_->show();
            return;
        }
        const std::string text = controls::gbk::fromQString(node->text(0)).value_or("");
        change = view_.select(data, node->parent() != nullptr,
                              node->parent() ? node->parent()->data(0, kDataRole).toUInt() : 0, text);
    }
    // Undoes the hardware branch. It runs on other selections too, where the controls are already
    // visible and the calls change nothing.
    hardware_->hide();
    list_->show();
    search_->show();
    clear_search_->show();
    for (auto* b : buttons_) b->show();
    // Widths follow the view kind, so moving from one group to another does not set them again.
    if (change.kind_changed) ApplyColumnVisibility();
    if (change.changed) services_.bus->notify(kNotifyShowView, 0, 0);
}

// Run when the view kind changes and after the column chooser, the two inputs the widths are
// computed from.
void DlgClientmgr::ApplyColumnVisibility() {
    const auto widths = ClientColumnWidths(view_.kind, columns_);
    for (int i = 0; i < kClientColumnCount; ++i) list_->FitColumnWidth(i, widths[static_cast<size_t>(i)]);
}

// While there is search text, a refresh repeats the search over the current view; merging the
// whole view here would undo the filter. Otherwise the rows are merged, and the clients and the
// selection are posted.
void DlgClientmgr::refreshClientList() {
    if (!search_->text().isEmpty()) {
        startSearch();
        return;
    }
    const ClientMap map = CollectViewClients(*services_.model, view_);
    std::vector<ClientRowView> rows;
    std::vector<Client> clients;
    for (const auto& [name, client] : map) {
        rows.push_back(MakeClientRow(*services_.model, client));
        clients.push_back(client);
    }
    mergeRows(rows);
    if (services_.post_list) services_.post_list(15, clients);
    postSelection();
}

// Reads the model here and gives the worker just key, name and address text. The full rows wait in
// search_rows_, which a new search replaces; a late result can therefore name keys that are gone,
// and the callback skips them.
void DlgClientmgr::startSearch() {
    const ClientMap map = CollectViewClients(*services_.model, view_);
    std::vector<controls::ListSearchWorker::Row> rows;
    search_rows_.clear();
    for (const auto& [name, client] : map) {
        ClientRowView view = MakeClientRow(*services_.model, client);
        controls::ListSearchWorker::Row row;
        row.row.key = name;
        row.name = client.client_name;
        row.second = base::format_ipv4(client.client_ip);
        rows.push_back(std::move(row));
        search_rows_.emplace(name, std::move(view));
    }
    // Set before the request, because the callback resets it when the result arrives.
    search_pending_ = true;
    worker_->Request(std::move(rows), controls::gbk::fromQString(search_->text()).value_or(""));
}

// Runs for typing as well as for clear() and setText(). Emptying the box returns to the full view
// through the bus notice; any other change starts a new search.
void DlgClientmgr::onSearchChanged() {
    clear_search_->SetBitmap(services_.images_dir + (search_->text().isEmpty() ? QStringLiteral("/186.bmp")
                                                                                 : QStringLiteral("/206.bmp")));
    if (search_->text().isEmpty()) services_.bus->notify(kNotifyShowView, 0, 0);
    else startSearch();
}

// Updates the list in place, matched by client name, instead of refilling it. An empty result
// clears it at once.
void DlgClientmgr::mergeRows(const std::vector<ClientRowView>& rows) {
    auto& items = list_->items();
    if (rows.empty()) {
        items.DeleteAllItems();
        return;
    }
    // Holds pointers into rows, valid for the length of this call. Names have to be unique, as a
    // repeated one would leave just the last row here.
    std::map<std::string, const ClientRowView*> by_name;
    std::vector<controls::MergeRow> merge;
    for (const ClientRowView& row : rows) {
        by_name[row.name] = &row;
        controls::MergeRow m;
        m.key = row.name;
        for (int col = 0; col <= kColNicSpeed; ++col) m.cells.push_back(row.cells[static_cast<size_t>(col)].text);
        merge.push_back(std::move(m));
    }
    // Painting is off during the merge to avoid a redraw per cell. It must be switched on again
    // below, so an early return must not be added in between.
    list_->setUpdatesEnabled(false);
    controls::MergeRows(items, kColName, merge, [&](controls::XListModel& model, int r, const controls::MergeRow& m) {
        const ClientRowView& view = *by_name.at(m.key);
        // The key follows the record: after an address change every command names the new one.
        model.SetItemData(r, view.key);
        model.SetItemImage(r, view.image);
        for (int col = 0; col < kClientColumnCount; ++col) {
            const RowCell& cell = view.cells[static_cast<size_t>(col)];
            // A cell marked keep stays as the list has it, so a refresh does not wipe a value
            // written there by other means.
            if (cell.keep) continue;
            // kListTextColor is a marker for the default and is replaced by the model's window
            // text colour; other colours are used as given.
            model.SetItemTextColor(r, col, &cell.text, cell.color == kListTextColor ? model.windowText() : cell.color);
        }
    });
    list_->setUpdatesEnabled(true);
}

// Writes the summed figures of one server's clients straight into their rows, without rebuilding
// the list. With search text present the search is run again instead.
void DlgClientmgr::updateCurrentInfo(uint32_t server) {
    if (!search_->text().isEmpty()) {
        startSearch();
        return;
    }
    std::vector<pkt::bsbv::ClientCurrentItem> items;
    services_.model->get_client_current_info(server, items);
    auto sums = SumCurrentInfo(items);
    const uint32_t now = services_.now ? services_.now() : 0;
    auto& model = list_->items();
    // A matched client is erased from the sums, and the loop ends when none are left: with three
    // clients reported, it stops at the third match however long the list is.
    for (int row = 0; row < model.GetItemCount() && !sums.empty(); ++row) {
        auto it = sums.find(model.GetItemData(row));
        if (it == sums.end()) continue;
        for (const auto& [col, text] : CurrentCells(it->second, now)) {
            // Skips cells whose text is already right, sparing the model a needless change.
            if (model.GetItemText(row, col) != text) model.SetItemText(row, col, text);
        }
        sums.erase(it);
    }
    postSelection();
}

// Touches the two speed cells of one client and stops at its row, as a key is expected once in the
// list. If the model has no speed for the client, the row keeps its old text.
void DlgClientmgr::updateNetCardSpeed(uint32_t client) {
    if (!search_->text().isEmpty()) {
        startSearch();
        return;
    }
    pkt::bsbv::ReportNetCardCurSpeed speed;
    if (!services_.model->get_net_card_speed(client, speed)) return;
    auto& model = list_->items();
    for (int row = 0; row < model.GetItemCount(); ++row) {
        if (model.GetItemData(row) != client) continue;
        model.SetItemText(row, kColDownSpeed, cy::bv::format_speed(static_cast<float>(speed.down_speed)));
        model.SetItemText(row, kColUpSpeed, cy::bv::format_speed(static_cast<float>(speed.up_speed)));
        break;
    }
    postSelection();
}

// Qt does not promise an order for the selected rows, so they are sorted: clicking 7, 2, 5 gives
// 2, 5, 7, and commands get the clients from top to bottom.
std::vector<SelectedRow> DlgClientmgr::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<SelectedRow> out;
    const auto& model = list_->items();
    for (int row : rows) out.push_back({model.GetItemData(row), model.GetItemText(row, kColName), model.GetItemText(row, kColIp)});
    return out;
}

// An empty selection is posted too, so the listener learns that nothing is selected any more.
void DlgClientmgr::postSelection() {
    if (!services_.post_select) return;
    std::vector<uint32_t> keys;
    for (const SelectedRow& row : SelectedRows()) keys.push_back(row.key);
    services_.post_select(keys);
}

// Builds a new menu on each call, with the page as parent. The right-click handler deletes it
// after use; another caller has to do the same or it stays until the page goes.
QMenu* DlgClientmgr::BuildContextMenu() {
    const std::vector<SelectedRow> rows = SelectedRows();
    const ClientMenu state = commands_->Menu(rows);
    auto* menu = new QMenu(this);
    auto add = [&](const char* text, int id) {
        QAction* action = menu->addAction(toQString(text));
        action->setData(id);
        // An id that the command state does not list is shown disabled.
        auto it = state.enabled.find(id);
        action->setEnabled(it != state.enabled.end() && it->second);
        connect(action, &QAction::triggered, this, [this, id]() { RunCommand(id); });
    };
    add("分组管理", kCmdGroupMgr);
    menu->addSeparator();
    add("批量添加客户机", kCmdBatchAdd);
    menu->addSeparator();
    add("添加客户机", kCmdAdd);
    add("修改客户机", kCmdModify);
    add("删除客户机", kCmdDelete);
    add("清除MAC地址", kCmdClearMac);
    menu->addSeparator();
    add("重启", kCmdRestart);
    add("唤醒", kCmdWakeup);
    add("关机", kCmdShutdown);
    menu->addSeparator();
    add("远程控制", kCmdRemoteControl);
    add("远程查看", kCmdRemoteView);
    menu->addSeparator();
    // One entry serves both directions: the id chosen by the command state decides the caption as
    // well as the command that runs.
    add(state.admin_entry == kCmdCancelAdmin ? "取消超管" : "开启超管", state.admin_entry);
    add("启用", kCmdEnable);
    add("禁用", kCmdDisable);
    menu->addSeparator();
    QMenu* move = menu->addMenu(toQString("移动客户机到分组"));
    move_menu_.clear();
    // Entries count from 1 and get the id 1480 + n, so the second group has 1482 and is stored in
    // move_menu_ under 2. The action captures its group by value and does not depend on that map.
    for (size_t n = 1; n <= state.move_groups.size(); ++n) {
        const std::string group = state.move_groups[n - 1];
        move_menu_[static_cast<int>(n)] = group;
        QAction* action = move->addAction(toQString(group));
        action->setData(1480 + static_cast<int>(n));
        action->setEnabled(!rows.empty());
        connect(action, &QAction::triggered, this, [this, group]() { MoveSelectionToGroup(group); });
    }
    return menu;
}

// Reads the selection when the move happens, so the menu and a drop on the tree act on the rows
// selected at that moment.
void DlgClientmgr::MoveSelectionToGroup(const std::string& group) {
    commands_->MoveToGroup(SelectedRows(), group);
}

void DlgClientmgr::DropOnTreeNode(QTreeWidgetItem* node) {
    if (!node) return;
    MoveSelectionToGroup(controls::gbk::fromQString(node->text(0)).value_or(""));
}

// Returning true ends the handling here, so the tree's own drag code does not see the event; false
// lets other viewport events through.
bool DlgClientmgr::eventFilter(QObject* watched, QEvent* event) {
    if (watched != tree_->viewport()) return QWidget::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    // Qt derives the drag enter and drag move events from QDropEvent, so one cast covers the three
    // types.
    auto* drop = static_cast<QDropEvent*>(event);
    // Only rows of this page's client list are taken.
    const QStringList formats = list_->model()->mimeTypes();
    const bool ours = (!drop->source() || drop->source() == list_) && !formats.isEmpty() &&
                      drop->mimeData()->hasFormat(formats.front());
    if (!ours) {
        drop->ignore();
        return true;
    }
    // Qt sends move and drop events only after the enter was accepted, so it is accepted before
    // looking for a node. Positions without a node are turned down below.
    if (type == QEvent::DragEnter) {
        drop->acceptProposedAction();
        return true;
    }
    QTreeWidgetItem* node = tree_->itemAt(drop->position().toPoint());
    if (!node) {
        drop->ignore();
        return true;
    }
    drop->acceptProposedAction();
    if (type == QEvent::Drop) DropOnTreeNode(node);
    return true;
}

// The common entry for the buttons, the context menu, a double click and the Delete key. The
// selection is read once, and the dialog openers are optional: without one the command does
// nothing.
void DlgClientmgr::RunCommand(int id) {
    const std::vector<SelectedRow> rows = SelectedRows();
    switch (id) {
    case kCmdGroupMgr: if (open_group_manager) open_group_manager(); return;
    case kCmdBatchAdd: if (open_batch_add) open_batch_add(); return;
    case kCmdAdd: if (open_add_client) open_add_client(); return;
    case kCmdModify: {
        // The command object narrows the rows to the clients that may be modified. One name opens
        // the single editor, several open the batch editor, none opens nothing.
        const std::vector<std::string> names = commands_->ModifyTargets(rows);
        if (names.size() == 1 && open_modify_client) open_modify_client(names.front());
        else if (names.size() > 1 && open_modify_clients) open_modify_clients(names);
        return;
    }
    case kCmdDelete: commands_->Delete(rows); return;
    case kCmdClearMac: commands_->ClearMac(rows); return;
    case kCmdRestart: commands_->Restart(rows); return;
    case kCmdWakeup: commands_->Wakeup(rows); return;
    case kCmdShutdown: commands_->Shutdown(rows); return;
    case kCmdRemoteControl: commands_->Remote(rows, 0); return;
    case kCmdRemoteView: commands_->Remote(rows, 1); return;
    case kCmdSetAdmin: commands_->SetAdmin(rows); return;
    case kCmdCancelAdmin: commands_->CancelAdmin(rows); return;
    case kCmdEnable: commands_->Enable(rows); return;
    case kCmdDisable: commands_->Disable(rows); return;
    default: return;
    }
}

// The chosen columns take effect on accept only, and the widths are then applied to the view on
// show.
void DlgClientmgr::openColumnChooser() {
    CDlgClientColumnSet chooser(columns_, this);
    if (chooser.exec() != QDialog::Accepted) return;
    columns_ = chooser.columns();
    ApplyColumnVisibility();
}

void DlgClientmgr::handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                                 int32_t) {
    switch (id) {
    case 25611: refreshGroupNodes(); break;
    // A client change can bring in or retire a snapshot or server, so the three value roots are
    // brought up to date along with the list.
    case 25612:
    case 25614:
        refreshValueNodes(kViewSnapshot, true);
        refreshValueNodes(kViewSystemServer, false);
        refreshValueNodes(kViewGameServer, false);
        refreshClientList();
        break;
    case kNotifyShowView: refreshClientList(); break;
    case 25617:
    case 25620: refreshValueNodes(kViewSnapshot, true); break;
    case 25621:
        refreshValueNodes(kViewSystemServer, false);
        refreshValueNodes(kViewGameServer, false);
        break;
    case 25629:
        // Live figures are skipped while the page is hidden. wparam is the server here and the
        // client in the speed notice below.
        if (isVisible()) updateCurrentInfo(wparam);
        break;
    case 25630:
        if (isVisible()) updateNetCardSpeed(wparam);
        break;
    case 25642: hardware_->handle_notify(id, nullptr); break;
    case 25643: hardware_->handle_notify(id, cy::msg::payload_as<std::string>(payload)); break;
    case 25656: commands_->OnCancelAdminAnswer(lparam); break;
    case cy::msg::kNotifyConnectionState:
        // Acts only when the link goes down; other states, or a payload of another type, are
        // ignored.
        if (const auto* note = cy::msg::payload_as<cy::msg::LinkStateNote>(payload);
            note != nullptr && note->state == cy::bv::DataMgr::kLinkDown)
            commands_->OnLinkLost();
        break;
    default: break;
    }
}

// Returning without the base call leaves the event accepted, so these keys do not travel on to the
// parent window.
void DlgClientmgr::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    QWidget::keyPressEvent(event);
}

void DlgClientmgr::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
}

// Places the controls by fixed offsets from the page's edges; the constructor and each resize run
// it.
void DlgClientmgr::layoutControls() {
    const QRect r = rect();
    tree_->setGeometry(r.left(), r.top() + 5, 185, r.height() - 5);
    for (size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setGeometry(r.left() + 200 + 110 * static_cast<int>(i), r.top() + 10, 100, 26);
    // The last button ends near 740, so 760 is the leftmost place for the search box. A page 1000
    // wide gives max(760, 739) = 760, and one 1400 wide gives 1139.
    const int search_left = std::max(r.left() + 760, r.right() - 260);
    search_->setGeometry(search_left, r.top() + 12, 220, 22);
    clear_search_->move(search_left + 222, r.top() + 13);
    // The list and the hardware panel share the space right of the tree and are not shown
    // together. The panel starts higher, as the button row is hidden with the list.
    list_->setGeometry(190, r.top() + 46, r.width() - 195, r.height() - 46);
    hardware_->setGeometry(190, r.top() + 5, r.width() - 190, r.height() - 5);
}

}  // namespace lumisk::client
