/*
 * Renames one system image. The constructor puts the image's present name into the edit box; OnOK
 * converts the typed text to GBK, runs it through the name check and sends it with the image's id.
 * The new name is not written to the data model here.
 */
#include "Dlg/DlgDisklessModule/DlgDiskLessSystemImageModify.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Dlg/DlgDisklessModule/ImageDialogHelpers.h"
#include "Dlg/DlgDisklessModule/ImageRequests.h"
#include "Dlg/DlgDisklessModule/ImageRules.h"
#include "controls/CTextEdit.h"
#include "datamgr/DataMgr.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

DlgDiskLessSystemImageModify::DlgDiskLessSystemImageModify(ImageContext& context, uint32_t image_id, QWidget* parent)
    : QDialog(parent), context_(context), image_id_(image_id), edit_(new controls::CTextEdit(this)) {
    setWindowTitle(toQString("修改镜像"));
    PaintWhite(this);
    edit_->m_nMaxBytes = 250;
    cy::bv::ImageInfo image;
    // An id the model does not know leaves the box empty.
    if (context_.model->get_image(image_id, image)) edit_->setText(toQString(image.name));
    auto* layout = new QVBoxLayout(this);
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(toQString("镜像名称："), this));
    line->addWidget(edit_, 1);
    layout->addLayout(line);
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

void DlgDiskLessSystemImageModify::OnOK() {
    const std::string text = controls::gbk::fromQString(edit_->text()).value_or("");
    // The check is given the text without the image's id, so it has no means to exempt the name
    // this image already has.
    const std::string refusal = check_image_name(*context_.model, text);
    if (!refusal.empty()) {
        if (context_.inform) context_.inform("提示", refusal);
        return;
    }
    if (!context_.requests->modify_image(image_id_, text)) return;  // not sent (no link): the name stays
    // Kept for name() before the dialog closes; after a cancel it is still empty.
    name_ = text;
    accept();
}

}  // namespace lumisk::diskless
