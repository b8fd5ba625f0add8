#include "Dlg/DlgDisklessModule/DlgMountMonitor.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Dlg/DlgDisklessModule/ImageDialogHelpers.h"
#include "Dlg/DlgDisklessModule/ImageRequests.h"
#include "Dlg/DlgDisklessModule/ImageRules.h"
#include "app/PopupStack.h"
#include "base/string_util.h"
#include "datamgr/DataMgr.h"
#include "mountmgr/VDSVolManager.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

DlgMountMonitor::DlgMountMonitor(ImageContext& context, app::PopupStack& stack, const MountChoice& choice)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), context_(context),
      stack_(stack), choice_(choice), drive_(new QLabel(this)) {
    setWindowTitle(toQString("挂载磁盘监控"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    PaintWhite(this);
    cy::bv::ImageInfo image;
    context_.model->get_image(choice.image_id, image);
    cy::bv::ConfigNodeInfo node;
    context_.model->get_config_node(static_cast<uint16_t>(choice.image_id), static_cast<uint16_t>(choice.config_id), node);
    cy::bv::SnapshotInfo snap;
    context_.model->get_snapshot(cy::bv::make_disk_key(choice.image_id, choice.snapshot_id), snap);
    drive_->setText(driveText());
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(toQString("挂载磁盘监控"), this);
    layout->addWidget(title);
    auto* grid = new QGridLayout;
    const std::pair<const char*, QWidget*> rows[] = {
        {"挂载镜像：", new QLabel(toQString(image.name), this)},
        {"配置点：", new QLabel(toQString(node.name), this)},
        {"还原点：", new QLabel(toQString(snapshot_description(snap)), this)},
        {"挂在盘符：", drive_}};
    int r = 0;
    for (const auto& [label, value] : rows) {
        grid->addWidget(new QLabel(toQString(label), this), r, 0);
        grid->addWidget(value, r++, 1);
    }
    layout->addLayout(grid);
    auto* note = new QLabel(toQString("*注:挂载期间请勿关闭无盘服务和当前控制台程序，\r\n\r\n否则会造成数据丢失！"), this);
    SetTextColor(note, QColor(255, 0, 0));
    layout->addWidget(note);
    auto* buttons = new QHBoxLayout;
    auto* save = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "保存", 80);
    auto* leave = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "不保存退出", 80);
    buttons->addWidget(save);
    buttons->addWidget(leave);
    layout->addLayout(buttons);
    connect(save, &QAbstractButton::clicked, this, [this] { OnSave(); });
    connect(leave, &QAbstractButton::clicked, this, [this] { OnLeave(); });
    adjustSize();
}

QString DlgMountMonitor::driveText() const {
    return toQString(base::format_to_string("%c 盘", choice_.letter));
}

void DlgMountMonitor::ShowNotice() {
    const QRect place = stack_.place(size());
    setGeometry(place.x() - 10, place.y(), width(), place.height());
    stack_.push(this);
    show();
}

bool DlgMountMonitor::refusedWithoutLink() {
    if (context_.model->get_connection_state() != cy::bv::DataMgr::kLinkDown) return false;
    if (context_.inform) context_.inform("提示", kNoLink);
    return true;
}

void DlgMountMonitor::end(uint32_t keep, const std::string& text) {
    // The volume goes first, so its last writes have reached the disk server before the server
    // keeps or drops them; with no link the mount is left as it is.
    if (refusedWithoutLink()) return;
    if (context_.volumes) context_.volumes->RemoveVolume(choice_.letter);
    // Not sent after all (the link just went): the volume is gone, and the connection owes the
    // request and sends it after the next log-in (the unsent box says it did not leave), so the
    // notice has nothing left to end and a press after the log-in would send it twice.
    static_cast<void>(context_.requests->cancel_mount(choice_.image_id, keep, text));
    stack_.remove(this);  // closes and deletes this notice
}

void DlgMountMonitor::OnSave() {
    if (!context_.ask_new_snapshot || refusedWithoutLink()) return;
    const auto text = context_.ask_new_snapshot(choice_.image_id, choice_.config_id);
    if (text) end(1, *text);
}

void DlgMountMonitor::OnLeave() {
    end(0, "");
}

}  // namespace lumisk::diskless
