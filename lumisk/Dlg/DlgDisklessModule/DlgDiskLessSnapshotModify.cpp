/*
 * Lets the operator retype the description of one restore point. The constructor looks the record
 * up in the data model by its key and fills the time line and the edit box. OnOK turns the box's
 * text into GBK, has the rules check it, hands it to the request object and then closes the
 * dialog. The context is held by reference, so it must outlive the dialog.
 */
#include "Dlg/DlgDisklessModule/DlgDiskLessSnapshotModify.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Dlg/DlgDisklessModule/ImageDialogHelpers.h"
#include "Dlg/DlgDisklessModule/ImageRequests.h"
#include "Dlg/DlgDisklessModule/ImageRules.h"
#include "controls/CTextEdit.h"
#include "datamgr/DataMgr.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

DlgDiskLessSnapshotModify::DlgDiskLessSnapshotModify(ImageContext& context, uint32_t snapshot_key, QWidget* parent)
    : QDialog(parent), context_(context), key_(snapshot_key), edit_(new controls::CTextEdit(this)) {
    setWindowTitle(toQString("还原点修改"));
    PaintWhite(this);
    edit_->m_nMaxBytes = 250;
    edit_->setBoxName("还原点描述");  // the group's title names the whole record, not this box
    auto* group = new QGroupBox(toQString("还原点信息"), this);
    QPalette teal = group->palette();
    teal.setColor(QPalette::WindowText, QColor(0, 150, 150));
    group->setPalette(teal);
    // This text stays when the model has no record for the key; the edit box is then left empty
    // too.
    auto* time = new QLabel(toQString("还原点创建时间: 未知"), group);
    cy::bv::SnapshotInfo snap;
    if (context_.model->get_snapshot(key_, snap)) {
        time->setText(toQString("还原点创建时间： " + snapshot_time_text_padded(snap.time)));
        edit_->setText(toQString(snapshot_description(snap)));
    }
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(time);
    inner->addWidget(new QLabel(toQString("还原点类型： 普通类型"), group));
    inner->addWidget(edit_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "确定", 80);
    auto* cancel = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "取消", 80);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
}

void DlgDiskLessSnapshotModify::OnOK() {
    const std::string text = controls::gbk::fromQString(edit_->text()).value_or("");
    cy::bv::SnapshotInfo snap;
    context_.model->get_snapshot(key_, snap);
    // The key packs two 16-bit ids: 0x00030007 splits into 3 (key_ >> 16) and 7 (key_ & 0xFFFF).
    // The record is read again here because the check also needs its node_id.
    const std::string refusal = check_snapshot_description(*context_.model, key_ >> 16, snap.node_id, text);
    if (!refusal.empty()) {
        if (context_.inform) context_.inform("提示", refusal);
        return;
    }
    // Not sent (no link): the dialog stays open with the typed description.
    if (!context_.requests->modify_snapshot(key_ >> 16, key_ & 0xFFFF, text)) return;
    // Stored once the request has left, so description() stays empty after a cancel.
    description_ = text;
    accept();
}

}  // namespace lumisk::diskless
