/*
 * Asks for a deliberate tick before a merge that deletes other configurations or restore points.
 * The check box drives the OK button, and the dialog reports the choice through its accepted or
 * rejected result without merging anything itself.
 */
#include "Dlg/DlgDisklessModule/DlgImageMergeWarn.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Dlg/DlgDisklessModule/ImageDialogHelpers.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

// Kind 0 selects the texts for merging configurations, and any other value those for merging
// restore points.
DlgImageMergeWarn::DlgImageMergeWarn(int kind, const std::string& images_dir, QWidget* parent)
    : QDialog(parent), box_(new QCheckBox(this)) {
    PaintWhite(this);
    setWindowTitle(toQString(kind == 0 ? "合并配置提示" : "合并还原点提示"));
    auto* warning = new QLabel(toQString(kind == 0 ? "请注意：合并配置操作将删除该镜像下的其他配置，并导致所有客户机出现异常！"
                                                   : "请注意：合并还原点操作将会把该配置下的其他所有还原点删除！"),
                               this);
    SetTextColor(warning, QColor(255, 0, 0));
    box_->setText(toQString(kind == 0 ? "确定对该镜像下的配置进行合并操作" : "确定对该配置下的还原点进行合并操作"));
    ok_ = SkinButton(this, images_dir, "btn3_bkg.bmp", "确定", 80);
    auto* cancel = SkinButton(this, images_dir, "btn3_bkg.bmp", "取消", 80);
    // Matches the box, which starts unticked. The toggled signal fires only on a change, so the
    // initial state has to be set here.
    ok_->EnableButton(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(warning);
    layout->addWidget(box_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(box_, &QCheckBox::toggled, this, [this](bool on) { ok_->EnableButton(on); });
    connect(ok_, &QAbstractButton::clicked, this, [this] {
        // Accepting depends on the tick itself and not just on the button's enabled state.
        if (box_->isChecked()) accept();
    });
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
}

bool DlgImageMergeWarn::okEnabled() const {
    return ok_->isEnabled();
}

}  // namespace lumisk::diskless
