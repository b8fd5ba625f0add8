/*
 * Asks for a restore point's description and closes as accepted only once the check passes. OnOK
 * hands the typed text to check_snapshot_description, where an empty answer means no objection;
 * otherwise the dialog stays open for another try. The caller reads description() after
 * acceptance, and it stays empty on cancel.
 */
#include "Dlg/DlgDisklessModule/CDlgAddSnapshot.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Dlg/DlgDisklessModule/ImageDialogHelpers.h"
#include "Dlg/DlgDisklessModule/ImageRules.h"
#include "controls/CTextEdit.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

CDlgAddSnapshot::CDlgAddSnapshot(ImageContext& context, uint32_t image_id, uint32_t config_id, QWidget* parent)
    : QDialog(parent), context_(context), image_id_(image_id), config_id_(config_id),
      edit_(new controls::CTextEdit(this)) {
    setWindowTitle(toQString("输入还原点名称"));
    PaintWhite(this);
    edit_->m_nMaxBytes = 250;
    edit_->setBoxName("还原点名称");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edit_);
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

void CDlgAddSnapshot::OnOK() {
    // Text that cannot be converted becomes empty and goes through the same check.
    const std::string text = controls::gbk::fromQString(edit_->text()).value_or("");
    const std::string refusal = check_snapshot_description(*context_.model, image_id_, config_id_, text);
    if (!refusal.empty()) {
        // Without an inform callback the refusal is silent, but still blocks closing.
        if (context_.inform) context_.inform("提示", refusal);
        return;
    }
    // Stored before accept(), so handlers of its signals already see the description.
    description_ = text;
    accept();
}

}  // namespace lumisk::diskless
