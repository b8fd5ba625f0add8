/*
 * Lists the configurations of one image and offers to create, rename, delete, merge and copy them
 * or open their restore points. OnSelectImage sets the image and triggers load, which fills the
 * rows from the data model and then updates the buttons. Each row carries a packed key as item
 * data, with the image id in the upper 16 bits and the configuration id in the lower 16. The
 * commands read the keys of the selected rows and call the context's dialogs or requests; the rows
 * themselves change when a notification runs load again.
 */
#include "Dlg/DlgDisklessModule/DlgDiskSystemImageConfigNode.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>

#include <algorithm>

#include "Dlg/DlgDisklessModule/ImageRequests.h"
#include "controls/CSkinButton.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

DlgDiskSystemImageConfigNode::DlgDiskSystemImageConfigNode(ImageContext& context, QWidget* parent)
    : QWidget(parent), context_(context), list_(new controls::CXListCtrl(this)),
      create_(new controls::CSkinButton(this)), modify_(new controls::CSkinButton(this)),
      delete_(new controls::CSkinButton(this)), merge_(new controls::CSkinButton(this)),
      copy_(new controls::CSkinButton(this)) {
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Qt::white);
    setPalette(ground);
    const QString skin = QString::fromStdString(context_.images_dir + "/btn3_bkg.bmp");
    int x = 5;
    for (auto [button, caption] : {std::pair{create_, "创建配置"}, std::pair{modify_, "修改配置"},
                                   std::pair{delete_, "删除配置"}, std::pair{merge_, "合并配置"},
                                   std::pair{copy_, "复制配置"}}) {
        button->LoadImageFile(skin);
        button->setText(toQString(caption));
        button->setGeometry(x, 6, 80, 26);
        // Buttons are 80 wide with a gap of 8, which puts them at x 5, 93, 181, 269 and 357.
        x += 88;
    }
    connect(create_, &QAbstractButton::clicked, this, [this] { OnCreate(); });
    connect(modify_, &QAbstractButton::clicked, this, [this] { OnModify(); });
    connect(delete_, &QAbstractButton::clicked, this, [this] { OnDelete(); });
    connect(merge_, &QAbstractButton::clicked, this, [this] { OnMerge(); });
    connect(copy_, &QAbstractButton::clicked, this, [this] { OnCopy(); });
    list_->m_bSelectAllEnabled = false;
    list_->InsertColumn(kColName, "配置名称", Qt::AlignLeft, 250);
    list_->InsertColumn(kColTime, "修改时间", Qt::AlignHCenter, 170);
    list_->InsertColumn(kColSnapshots, "还原点操作", Qt::AlignHCenter, 170);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(list_, &controls::CXListCtrl::buttonCellClicked, this, [this](int row, int column) {
        if (column != kColSnapshots) return;
        // The dialog runs after the click has been handled, as a posted message would.
        QTimer::singleShot(0, this, [this, row] { OnSnapshots(row); });
    });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateButtons(); });
    // No image is set yet, so the page starts without configurations.
    load();
    updateButtons();
    if (context_.bus) context_.bus->subscribe(cy::msg::kNotifyConfigNodes, this);
}

DlgDiskSystemImageConfigNode::~DlgDiskSystemImageConfigNode() {
    if (context_.bus) context_.bus->unsubscribe(cy::msg::kNotifyConfigNodes, this);
}

void DlgDiskSystemImageConfigNode::resizeEvent(QResizeEvent*) {
    // The list starts below the buttons, which end at y 32, and leaves a margin of 5 on both
    // sides.
    list_->setGeometry(5, 42, std::max(0, width() - 10), std::max(0, height() - 42));
}

void DlgDiskSystemImageConfigNode::OnSelectImage(uint32_t image_id) {
    // Must be set before the notification, because load takes the image from this field.
    image_id_ = image_id;
    if (context_.bus) {
        // Sent over the bus, so other subscribers to the configuration list hear of it too; this
        // page reloads through its own handle_notify.
        context_.bus->notify(cy::msg::kNotifyConfigNodes, 0, 0);
    } else {
        load();
    }
}

std::vector<uint32_t> DlgDiskSystemImageConfigNode::selectedKeys() const {
    std::vector<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) rows.push_back(index.row());
    // selectedRows does not promise row order. Sorting makes the first key that of the topmost
    // selected row, whichever row was clicked first: rows 4 and 1 give the keys of 1, then 4.
    std::sort(rows.begin(), rows.end());
    std::vector<uint32_t> keys;
    for (int row : rows) keys.push_back(list_->items().GetItemData(row));
    return keys;
}

void DlgDiskSystemImageConfigNode::updateButtons() {
    // The rules decide from the model and the selected keys which commands apply, so this has to
    // run after either of them changes.
    buttons_ = config_buttons(*context_.model, selectedKeys());
    modify_->EnableButton(buttons_.modify);
    delete_->EnableButton(buttons_.remove);
    merge_->EnableButton(buttons_.merge);
    copy_->EnableButton(buttons_.copy);
}

void DlgDiskSystemImageConfigNode::load() {
    std::map<uint32_t, cy::bv::ConfigNodeInfo> nodes;
    // Id 0 skips the query and leaves the map empty.
    if (image_id_ != 0) context_.model->get_config_node_list(image_id_, nodes);
    auto& rows = list_->items();
    // Painting is held back while the rows change, so that a long list is not redrawn cell by
    // cell.
    list_->setUpdatesEnabled(false);
    RefreshKeyedRows(rows, nodes, [&rows](int row, const cy::bv::ConfigNodeInfo& node) {
        rows.SetItemText(row, kColName, node.name);
        rows.SetItemText(row, kColTime, config_time_text(node.time));
        rows.SetButtonCell(row, kColSnapshots, "还原点设置", 1);
    });
    list_->setUpdatesEnabled(true);
    // New data can change which commands are allowed even when the selection stays the same and
    // raises no signal.
    updateButtons();
}

void DlgDiskSystemImageConfigNode::OnCreate() {
    // The first argument is the dialog's mode, 0 for create, 1 for rename and 2 for copy; a new
    // configuration has no id yet, hence the last 0.
    if (context_.open_config_dialog) context_.open_config_dialog(0, image_id_, 0);
}

void DlgDiskSystemImageConfigNode::OnModify() {
    const auto keys = selectedKeys();
    if (keys.empty() || !context_.open_config_dialog) return;
    // With several rows selected the topmost one is used. A key of 0x00050002 opens the dialog for
    // image 5, configuration 2.
    context_.open_config_dialog(1, keys.front() >> 16, keys.front() & 0xFFFF);
}

void DlgDiskSystemImageConfigNode::OnCopy() {
    const auto keys = selectedKeys();
    if (keys.empty() || !context_.open_config_dialog) return;
    context_.open_config_dialog(2, keys.front() >> 16, keys.front() & 0xFFFF);
}

// The lists change on the server's answers; a request that did not leave is told by the unsent
// box, and the rest of a batch is not tried.
void DlgDiskSystemImageConfigNode::OnMerge() {
    const auto keys = selectedKeys();
    // Both halves of the key must be set: a zero image or configuration id names nothing to merge.
    if (keys.empty() || (keys.front() >> 16) == 0 || (keys.front() & 0xFFFF) == 0) return;
    // The operator has to accept the warning; a context without that callback counts as a refusal.
    if (!context_.merge_warning || !context_.merge_warning(0)) return;
    static_cast<void>(context_.requests->merge_config(image_id_, keys.front() & 0xFFFF));
}

void DlgDiskSystemImageConfigNode::OnDelete() {
    const auto keys = selectedKeys();
    if (keys.empty()) return;
    if (!context_.confirm || !context_.confirm("提示", "确定要删除选中的镜像配置？")) return;
    // The plan splits the selection into texts to show and ids to send, so refused configurations
    // do not keep the others from being deleted. It also gets the number of rows in the list, not
    // just the selected keys.
    const DeletePlan plan = plan_config_delete(*context_.model, keys, list_->items().GetItemCount());
    for (const std::string& refusal : plan.refusals) {
        if (context_.inform) context_.inform("提示", refusal);
    }
    for (uint32_t id : plan.send) {
        if (!context_.requests->delete_config(image_id_, id)) return;
    }
}

void DlgDiskSystemImageConfigNode::OnSnapshots(int row) {
    if (row < 0 || row >= list_->items().GetItemCount() || !context_.open_snapshots) return;
    // The lower half of the row's key is the configuration id; the image is the one the page
    // shows.
    context_.open_snapshots(image_id_, list_->items().GetItemData(row) & 0xFFFF);
}

void DlgDiskSystemImageConfigNode::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* create = menu.addAction(toQString("创建配置"));
    QAction* modify = menu.addAction(toQString("修改配置"));
    QAction* remove = menu.addAction(toQString("删除配置"));
    menu.addSeparator();
    QAction* merge = menu.addAction(toQString("合并配置"));
    QAction* copy = menu.addAction(toQString("复制配置"));
    // Worked out afresh for the menu from the present model and selection.
    const ConfigButtons b = config_buttons(*context_.model, selectedKeys());
    modify->setEnabled(b.modify);
    merge->setEnabled(b.merge);
    copy->setEnabled(b.copy);
    // Blocks until the menu closes; dismissing it returns null, which matches none of the actions
    // below.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == create) OnCreate();
    if (chosen == modify) OnModify();
    if (chosen == remove) OnDelete();
    if (chosen == merge) OnMerge();
    if (chosen == copy) OnCopy();
}

void DlgDiskSystemImageConfigNode::handle_notify(uint32_t id, uint32_t, int32_t, const cy::msg::Payload&, int32_t) {
    // Reloads whatever the notification's arguments are, because load asks the model for the shown
    // image anyway.
    if (id == cy::msg::kNotifyConfigNodes) load();
}

}  // namespace lumisk::diskless
