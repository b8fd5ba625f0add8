/*
 * Offers the three ways of taking over the template as buttons in a row; each stores its number in
 * result_ and then ends the dialog. A new dialog closed by Esc or its frame still answers 2, the
 * initial value.
 */
#include "policy/CDlgEnableTemplateSetWarn.h"

#include <QHBoxLayout>
#include <QPalette>

#include "controls/CSkinButton.h"
#include "controls/GbkText.h"

namespace lumisk::policy {

namespace {

// The caption goes in twice, as source bytes in m_astrCaptions and as converted text on the Qt
// button.
controls::CSkinButton* skinned(const char* caption, const QString& images, QWidget* parent) {
    auto* button = new controls::CSkinButton(parent);
    button->LoadImageFile(images + QStringLiteral("/btn2_bkg.bmp"));
    button->m_astrCaptions = {caption};
    button->setText(controls::gbk::toQString(caption));
    button->setFixedSize(120, 26);
    return button;
}

}  // namespace

CDlgEnableTemplateSetWarn::CDlgEnableTemplateSetWarn(const QString& images, QWidget* parent) : QDialog(parent) {
    setWindowTitle(controls::gbk::toQString("选择使用方式"));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    keep_ = skinned("保留当前分组设置", images, this);
    overwrite_ = skinned("覆盖当前分组设置", images, this);
    give_up_ = skinned("放弃使用", images, this);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(keep_);
    layout->addWidget(overwrite_);
    layout->addWidget(give_up_);
    layout->setContentsMargins(20, 24, 20, 24);
    connect(keep_, &QAbstractButton::clicked, this, [this] {
        // Stored before accept(), which ends the dialog and lets the caller read the choice.
        result_ = 0;
        accept();
    });
    connect(overwrite_, &QAbstractButton::clicked, this, [this] {
        result_ = 1;
        accept();
    });
    connect(give_up_, &QAbstractButton::clicked, this, [this] {
        result_ = 2;
        reject();
    });
}

}  // namespace lumisk::policy
