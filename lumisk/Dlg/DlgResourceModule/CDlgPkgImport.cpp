/*
 * Lays out a search line, a result group and OK and Cancel buttons, with the two buttons ending
 * the dialog through the usual accept and reject.
 */
#include "Dlg/DlgResourceModule/CDlgPkgImport.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/GbkText.h"

namespace lumisk::resource {

using controls::gbk::toQString;

// Both fields get the dialog as parent, so Qt deletes them with it.
CDlgPkgImport::CDlgPkgImport(QWidget* parent)
    : QDialog(parent), folder_(new QLineEdit(this)), depth_(new QComboBox(this)) {
    setWindowTitle(toQString("游戏导入"));
    resize(660, 570);
    auto* layout = new QVBoxLayout(this);
    // Created without a parent: addLayout below hands it to the main layout, which then owns it.
    auto* search = new QHBoxLayout;
    search->addWidget(new QLabel(toQString("搜索路径："), this));
    search->addWidget(folder_, 1);
    search->addWidget(new QPushButton(QStringLiteral("..."), this));
    search->addWidget(new QLabel(toQString("目录深度："), this));
    search->addWidget(depth_);
    search->addWidget(new QPushButton(QStringLiteral("Button2"), this));
    layout->addLayout(search);
    // The stretch of 1 gives the result group the spare height.
    layout->addWidget(new QGroupBox(toQString("搜索结果"), this), 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

}  // namespace lumisk::resource
