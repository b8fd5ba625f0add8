/*
 * Shows the known images in a table and turns clicks on it into requests or callbacks. refresh()
 * fills the rows from the model, once in the constructor and again on each kNotifyImages; the
 * actions never edit the table themselves. They read the selection as image ids through
 * selectedImages() and hand those to the request object, the bus or a callback in context_.
 * Callbacks and the bus may be unset and are tested before use, while the model is used without a
 * test.
 */
#include "Dlg/DlgDisklessModule/DlgDiskSystemImageInfo.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>

#include <algorithm>

#include "Dlg/DlgDisklessModule/ImageRequests.h"
#include "Dlg/DlgDisklessModule/ImageRules.h"
#include "common/formatters.h"
#include "controls/CSkinButton.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

DlgDiskSystemImageInfo::DlgDiskSystemImageInfo(ImageContext& context, QWidget* parent)
    : QWidget(parent), context_(context), list_(new controls::CXListCtrl(this)),
      rename_(new controls::CSkinButton(this)), delete_(new controls::CSkinButton(this)) {
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Qt::white);
    setPalette(ground);
    const QString skin = QString::fromStdString(context_.images_dir + "/btn_bkg.bmp");
    int x = 5;
    // Each button is 100 wide and the step is 110, so they start at x = 5 and x = 115 with a gap
    // of 10.
    for (auto [button, caption] : {std::pair{rename_, "修改镜像"}, std::pair{delete_, "删除镜像"}}) {
        button->LoadImageFile(skin);
        button->setText(toQString(caption));
        button->setGeometry(x, 6, 100, 26);
        x += 110;
    }
    connect(rename_, &QAbstractButton::clicked, this, [this] { OnRename(); });
    connect(delete_, &QAbstractButton::clicked, this, [this] { OnDelete(); });
    list_->SetRowHeight(20);
    list_->m_bSelectAllEnabled = false;
    list_->InsertColumn(kColName, "镜像名称", Qt::AlignLeft, 135);
    list_->InsertColumn(kColCapacity, "镜像容量", Qt::AlignHCenter, 90);
    list_->InsertColumn(kColPath, "镜像文件存放路径（服务器路径）", Qt::AlignHCenter, 370);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The row's item data is the image id; the image is looked up again at the click, so one that
    // has left the model opens nothing.
    connect(list_, &controls::CXListCtrl::buttonCellClicked, this, [this](int row, int column) {
        if (column != kColPath || row < 0 || row >= list_->items().GetItemCount()) return;
        cy::bv::ImageInfo image;
        if (context_.model->get_image(list_->items().GetItemData(row), image) && context_.open_server_folder)
            context_.open_server_folder(image.list_word, image.description);
    });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { OnDoubleClick(); });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateButtons(); });
    // The first fill comes before the subscription, so the table is complete before a notice can
    // ask for another refresh.
    refresh();
    updateButtons();
    if (context_.bus) context_.bus->subscribe(cy::msg::kNotifyImages, this);
}

DlgDiskSystemImageInfo::~DlgDiskSystemImageInfo() {
    if (context_.bus) context_.bus->unsubscribe(cy::msg::kNotifyImages, this);
}

void DlgDiskSystemImageInfo::resizeEvent(QResizeEvent*) {
    // The list starts at y = 42, below the buttons, and runs to the bottom edge; a window lower
    // than 42 gives height 0 rather than a negative one.
    list_->setGeometry(5, 6 + 26 + 10, std::max(0, width() - 10), std::max(0, height() - 42));
}

// Qt gives selected rows in no promised order, so they are sorted first: picking row 3 and then
// row 1 yields the ids of rows 1 and 3, and front() is the topmost.
std::vector<uint32_t> DlgDiskSystemImageInfo::selectedImages() const {
    std::vector<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<uint32_t> ids;
    for (int row : rows) ids.push_back(list_->items().GetItemData(row));
    return ids;
}

// Returns 0 for an empty selection, which OnDoubleClick() takes as no image.
uint32_t DlgDiskSystemImageInfo::firstSelectedImage() const {
    const auto ids = selectedImages();
    return ids.empty() ? 0 : ids.front();
}

bool DlgDiskSystemImageInfo::renameEnabled() const {
    return selectedImages().size() == 1;
}

bool DlgDiskSystemImageInfo::deleteEnabled() const {
    return !selectedImages().empty();
}

void DlgDiskSystemImageInfo::updateButtons() {
    rename_->EnableButton(renameEnabled());
    delete_->EnableButton(deleteEnabled());
}

void DlgDiskSystemImageInfo::refresh() {
    std::map<uint32_t, cy::bv::ImageInfo> images;
    context_.model->get_image_list(images);
    auto& rows = list_->items();
    // Painting is held back while the rows are rewritten and must be switched on again afterwards,
    // or the list would stay frozen.
    list_->setUpdatesEnabled(false);
    RefreshKeyedRows(rows, images, [&rows](int row, const cy::bv::ImageInfo& image) {
        rows.SetItemText(row, kColName, image.name);
        rows.SetItemText(row, kColCapacity, cy::bv::format_size(static_cast<float>(image.value_b)));
        rows.SetButtonCell(row, kColPath, image.description, 0);
    });
    list_->setUpdatesEnabled(true);
    updateButtons();
}

void DlgDiskSystemImageInfo::OnRename() {
    const auto ids = selectedImages();
    if (ids.empty() || !context_.ask_image_name) return;
    context_.ask_image_name(ids.front());  // the dialog sends the name
}

void DlgDiskSystemImageInfo::OnDelete() {
    // The ids are taken before the question, so a refresh while the box is open does not change
    // what is deleted. A missing confirm callback counts as a no.
    const auto ids = selectedImages();
    if (ids.empty()) return;
    if (!context_.confirm || !context_.confirm("提示", "确定要删除该系统镜像？")) return;
    // Each image is decided and sent in row order: a refused one shows its message and the
    // others still go.
    for (uint32_t id : ids) {
        const DeletePlan plan = plan_image_delete(*context_.model, {id});
        for (const std::string& refusal : plan.refusals) {
            if (context_.inform) context_.inform(" 提示", refusal);
        }
        // The list changes on the server's answer; the rest is not tried once one did not leave
        // (the unsent box tells why).
        for (uint32_t send : plan.send) {
            // Leaves the whole method, not just this loop: with ids 4, 7 and 9, a failed send for
            // 7 leaves 4 requested and 9 untried.
            if (!context_.requests->delete_image(send)) return;
        }
    }
}

void DlgDiskSystemImageInfo::OnMount() {
    const auto ids = selectedImages();
    if (ids.size() == 1 && context_.open_mount) context_.open_mount(ids.front());
}

void DlgDiskSystemImageInfo::OnDoubleClick() {
    const uint32_t id = firstSelectedImage();
    if (id != 0 && context_.bus) context_.bus->notify(kNotifySelectImage, id, 0);
}

void DlgDiskSystemImageInfo::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* rename = menu.addAction(toQString("修改镜像"));
    QAction* remove = menu.addAction(toQString("删除镜像"));
    menu.addSeparator();
    QAction* mount = menu.addAction(toQString("挂载镜像"));
    const size_t n = selectedImages().size();
    rename->setEnabled(n == 1);
    remove->setEnabled(n >= 1);
    mount->setEnabled(n == 1);
    // exec() returns null when the menu is dismissed, and then none of the comparisons match.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == rename) OnRename();
    if (chosen == remove) OnDelete();
    if (chosen == mount) OnMount();
}

void DlgDiskSystemImageInfo::handle_notify(uint32_t id, uint32_t, int32_t, const cy::msg::Payload&, int32_t) {
    if (id == cy::msg::kNotifyImages) refresh();
}

}  // namespace lumisk::diskless
