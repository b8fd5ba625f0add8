/*
 * Lists the restore points of one image and configuration pair and sends the operator's changes to
 * them. image_id_ and config_id_ choose what load() reads; after a request the table waits for
 * kNotifySnapshots, which calls load() again. Merging takes two steps: OnMerge() notes the merged
 * point in merge_target_, and a kNotifyMergeSnapshot with lparam 0 moves config_id_ to it and
 * reloads. Row keys are 32 bits wide, and some requests take just their low 16 bits.
 */
#include "Dlg/DlgDisklessModule/DlgDiskSystemImageSnapShot.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>

#include "Dlg/DlgDisklessModule/ImageDialogHelpers.h"
#include "Dlg/DlgDisklessModule/ImageRequests.h"
#include "controls/CXListCtrl.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

// merge_target_ starts equal to config_id_, which means no merge is awaited; handle_notify() then
// ignores merge notices.
DlgDiskSystemImageSnapShot::DlgDiskSystemImageSnapShot(ImageContext& context, uint32_t image_id, uint32_t config_id,
                                                       QWidget* parent)
    : QDialog(parent), context_(context), image_id_(image_id), config_id_(config_id), merge_target_(config_id),
      list_(new controls::CXListCtrl(this)) {
    setWindowTitle(toQString("还原点管理"));
    PaintWhite(this);
    resize(620, 420);
    current_ = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "选为当前应用", 80);
    modify_ = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "修改还原点", 80);
    delete_ = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "删除还原点", 80);
    merge_ = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "合并还原点", 80);
    auto* image_line = new QLabel(toQString("所属镜像：未知镜像"), this);
    auto* config_line = new QLabel(toQString("所属配置：未知镜像"), this);
    cy::bv::ImageInfo image;
    // The labels keep their unknown texts unless both ids are non-zero and the image is found; the
    // configuration name needs its own lookup to succeed as well.
    if (image_id_ != 0 && config_id_ != 0 && context_.model->get_image(image_id_, image)) {
        image_line->setText(toQString("所属镜像：" + image.name));
        cy::bv::ConfigNodeInfo node;
        if (context_.model->get_config_node(static_cast<uint16_t>(image_id_), static_cast<uint16_t>(config_id_), node))
            config_line->setText(toQString("所属配置：" + node.name));
    }
    list_->InsertColumn(kColTime, "还原点创建时间", Qt::AlignHCenter, 120);
    list_->InsertColumn(kColState, "状态", Qt::AlignHCenter, 70);
    list_->InsertColumn(kColDescription, "描述", Qt::AlignLeft, 225);
    list_->InsertColumn(kColCurrent, "是否为当前应用", Qt::AlignLeft, 120);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* layout = new QVBoxLayout(this);
    auto* heads = new QHBoxLayout;
    heads->addWidget(image_line);
    heads->addWidget(config_line);
    layout->addLayout(heads);
    auto* buttons = new QHBoxLayout;
    for (QWidget* b : {static_cast<QWidget*>(current_), static_cast<QWidget*>(modify_), static_cast<QWidget*>(delete_),
                       static_cast<QWidget*>(merge_)})
        buttons->addWidget(b);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // The stretch of 1 gives the list the extra height when the dialog grows.
    layout->addWidget(list_, 1);
    connect(current_, &QAbstractButton::clicked, this, [this] { OnMakeCurrent(); });
    connect(modify_, &QAbstractButton::clicked, this, [this] { OnModify(); });
    connect(delete_, &QAbstractButton::clicked, this, [this] { OnDelete(); });
    connect(merge_, &QAbstractButton::clicked, this, [this] { OnMerge(); });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateButtons(); });
    // load() ends in updateButtons(), so it has to follow the creation of the four buttons;
    // subscribing comes last, when the dialog can already be refilled.
    load();
    if (context_.bus) {
        context_.bus->subscribe(cy::msg::kNotifySnapshots, this);
        context_.bus->subscribe(cy::msg::kNotifyMergeSnapshot, this);
    }
}

// Both subscriptions were made with this pointer, so they are ended before the dialog is gone.
DlgDiskSystemImageSnapShot::~DlgDiskSystemImageSnapShot() {
    if (context_.bus) {
        context_.bus->unsubscribe(cy::msg::kNotifySnapshots, this);
        context_.bus->unsubscribe(cy::msg::kNotifyMergeSnapshot, this);
    }
}

// Keys come back in row order whatever the order of clicking, so keys.front() in the single-item
// actions is the topmost selected restore point.
std::vector<uint32_t> DlgDiskSystemImageSnapShot::selectedKeys() const {
    std::vector<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<uint32_t> keys;
    for (int row : rows) keys.push_back(list_->items().GetItemData(row));
    return keys;
}

void DlgDiskSystemImageSnapShot::load() {
    std::map<uint32_t, cy::bv::SnapshotInfo> snapshots;
    // With either id 0 the map stays empty, and the refresh then runs with no restore points
    // instead of asking the model.
    if (image_id_ != 0 && config_id_ != 0) context_.model->get_snapshots(image_id_, config_id_, snapshots);
    auto& rows = list_->items();
    list_->setUpdatesEnabled(false);
    RefreshKeyedRows(rows, snapshots, [&rows](int row, const cy::bv::SnapshotInfo& s) {
        rows.SetItemText(row, kColTime, config_time_text(s.time));
        rows.SetItemText(row, kColState, snapshot_available(s) ? "可用" : "不可用");
        rows.SetItemText(row, kColDescription,
                         snapshot_description(s) + (snapshot_is_own_entry(s) ? "（镜像配置）" : ""));
        rows.SetItemText(row, kColCurrent, snapshot_is_current(s) ? "当前应用" : "");
    });
    list_->setUpdatesEnabled(true);
    updateButtons();
}

void DlgDiskSystemImageSnapShot::updateButtons() {
    // The last argument is false for the button row and true for the context menu, so the two may
    // enable different actions; this result is also what buttons() reports.
    buttons_ = snapshot_buttons(*context_.model, selectedKeys(), list_->items().GetItemCount(), false);
    current_->EnableButton(buttons_.make_current);
    modify_->EnableButton(buttons_.modify);
    delete_->EnableButton(buttons_.remove);
    merge_->EnableButton(buttons_.merge);
}

// The lists change on the server's answers; a request that did not leave is told by the unsent
// box, and the rest of a batch is not tried.
void DlgDiskSystemImageSnapShot::OnMakeCurrent() {
    const auto keys = selectedKeys();
    if (keys.empty()) return;
    // The request carries the low 16 bits of the key: 0x00030007 goes out as 7. Nothing here
    // depends on the send, so its result is dropped.
    static_cast<void>(context_.requests->make_snapshot_current(image_id_, config_id_, keys.front() & 0xFFFF));
}

void DlgDiskSystemImageSnapShot::OnModify() {
    const auto keys = selectedKeys();
    if (keys.empty() || !context_.ask_snapshot_description) return;
    context_.ask_snapshot_description(keys.front());  // the dialog sends the description
}

void DlgDiskSystemImageSnapShot::OnDelete() {
    const auto keys = selectedKeys();
    if (keys.empty()) return;
    if (!context_.confirm || !context_.confirm("提示", "确定要删除选中的还原点？")) return;
    // The whole selection is planned at once, so the refusals are shown before the first request
    // leaves.
    const DeletePlan plan = plan_snapshot_delete(*context_.model, keys);
    for (const std::string& refusal : plan.refusals) {
        if (context_.inform) context_.inform("提示", refusal);
    }
    for (uint32_t id : plan.send) {
        if (!context_.requests->delete_snapshot(image_id_, id)) return;
    }
}

void DlgDiskSystemImageSnapShot::OnMerge() {
    const auto keys = selectedKeys();
    if (keys.empty()) return;
    cy::bv::SnapshotInfo snap;
    // Checked against the model at the click, not against buttons_: a point that is gone or not
    // current is not merged, and the warning is not shown.
    if (!context_.model->get_snapshot(keys.front(), snap) || !snapshot_is_current(snap)) return;
    if (!context_.merge_warning || !context_.merge_warning(1)) return;
    // The merge's answer is awaited only for a request that left.
    if (!context_.requests->merge_snapshot(image_id_, keys.front() & 0xFFFF)) return;
    merge_target_ = keys.front() & 0xFFFF;
}

void DlgDiskSystemImageSnapShot::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* current = menu.addAction(toQString("选为当前应用"));
    menu.addSeparator();
    QAction* modify = menu.addAction(toQString("修改还原点"));
    QAction* remove = menu.addAction(toQString("删除还原点"));
    menu.addSeparator();
    QAction* merge = menu.addAction(toQString("合并还原点"));
    // Kept in a local, so opening the menu leaves buttons_ as the button row set it.
    const SnapshotButtons b = snapshot_buttons(*context_.model, selectedKeys(), list_->items().GetItemCount(), true);
    current->setEnabled(b.make_current);
    modify->setEnabled(b.modify);
    remove->setEnabled(b.remove);
    merge->setEnabled(b.merge);
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == current) OnMakeCurrent();
    if (chosen == modify) OnModify();
    if (chosen == remove) OnDelete();
    if (chosen == merge) OnMerge();
}

void DlgDiskSystemImageSnapShot::handle_notify(uint32_t id, uint32_t, int32_t lparam, const cy::msg::Payload&,
                                               int32_t) {
    if (id == cy::msg::kNotifySnapshots) load();
    // lparam 0 with a differing target is a merge to follow: from configuration 1, a merged key of
    // 0x00010003 sets the target to 3, and this answer moves config_id_ to 3. The two are then
    // equal, so a repeated notice does nothing.
    if (id == cy::msg::kNotifyMergeSnapshot && lparam == 0 && merge_target_ != config_id_) {
        config_id_ = merge_target_;
        load();
    }
}

}  // namespace lumisk::diskless
