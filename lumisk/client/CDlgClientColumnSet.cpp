/*
 * Lets the user tick which columns to show, working on its own copy of the descriptors. The
 * constructor makes one checkable item per descriptor, and accept copies the ticks back into that
 * copy, which the caller then reads through columns(). Closing without accept leaves the flags as
 * they came.
 */
#include "client/CDlgClientColumnSet.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/DialogButtons.h"
#include "controls/GbkText.h"

namespace lumisk::client {

using controls::gbk::toQString;

CDlgClientColumnSet::CDlgClientColumnSet(std::vector<ClientColumnDesc> columns, QWidget* parent)
    : QDialog(parent), columns_(std::move(columns)), checks_(new QListWidget(this)) {
    setWindowTitle(toQString("选择显示列"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(checks_);
    for (const ClientColumnDesc& desc : columns_) {
        auto* item = new QListWidgetItem(toQString(desc.caption), checks_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(desc.visible ? Qt::Checked : Qt::Unchecked);
        // The item carries the column's own index, so accept pairs items with descriptors by that
        // value and not by their position in the list.
        item->setData(Qt::UserRole, desc.index);
    }
    layout->addWidget(DialogButtons(this, " 确定"));
    resize(220, 420);
}

void CDlgClientColumnSet::accept() {
    for (int i = 0; i < checks_->count(); ++i) {
        const QListWidgetItem* item = checks_->item(i);
        const uint32_t index = item->data(Qt::UserRole).toUInt();
        for (ClientColumnDesc& desc : columns_) {
            if (desc.index == index) desc.visible = item->checkState() == Qt::Checked ? 1 : 0;
        }
    }
    QDialog::accept();
}

}  // namespace lumisk::client
