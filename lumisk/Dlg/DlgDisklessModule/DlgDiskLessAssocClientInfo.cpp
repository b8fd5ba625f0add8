/*
 * Shows the clients tied to one server as a table taken from a copy of the data model's client
 * map. assoc_client_rows picks the clients by mode and server and supplies the cell texts; the
 * code here puts them into the list, colours them and writes their number into the title. The
 * dialog subscribes to no notifications, so the table stays as it was until the refresh button
 * fills it again.
 */
#include "Dlg/DlgDisklessModule/DlgDiskLessAssocClientInfo.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Dlg/DlgDisklessModule/AssocClients.h"
#include "controls/CXListCtrl.h"
#include "controls/ColorRef.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

DlgDiskLessAssocClientInfo::DlgDiskLessAssocClientInfo(cy::bv::DataMgr& model, uint32_t mode, uint32_t server,
                                                       QWidget* parent)
    : QDialog(parent), model_(model), mode_(mode), server_(server) {
    setWindowTitle(toQString("客户机信息"));
    list_ = new controls::CXListCtrl(this);
    list_->InsertColumn(0, "IP地址", Qt::AlignHCenter, 120);
    list_->InsertColumn(1, "名称", Qt::AlignLeft, 60);
    list_->InsertColumn(2, "MAC地址", Qt::AlignHCenter, 140);
    list_->InsertColumn(3, "分组", Qt::AlignHCenter, 80);
    list_->InsertColumn(4, "网卡速率", Qt::AlignHCenter, 110);
    list_->SetRowHeight(18);
    list_->m_bSelectAllEnabled = false;
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* refresh = new QPushButton(toQString("刷新"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(refresh);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(560, 360);
    connect(refresh, &QPushButton::clicked, this, [this] { fill_list(); });
    // With server 0 the dialog opens with an empty table and the plain title; fill_list leaves the
    // title alone in that case too.
    if (server_ != 0) fill_list();
}

void DlgDiskLessAssocClientInfo::fill_list() {
    auto& items = list_->items();
    // Cleared first so that a refresh replaces the rows instead of adding them a second time.
    items.DeleteAllItems();
    cy::bv::DataMgr::ClientMap clients;
    model_.get_client_map(clients);
    // Only whether the group exists matters here; the text the lookup writes to found is dropped.
    const auto rows = assoc_client_rows(clients, mode_, server_, [this](const std::string& group) {
        std::string found;
        return model_.get_group_by_name(group, found);
    });
    constexpr controls::ColorRef kRed = controls::RGBRef(255, 0, 0);
    for (const AssocClientRow& row : rows) {
        const int r = items.InsertItem(items.GetItemCount(), row.cells[0]);
        items.SetItemData(r, row.address);
        items.SetItemText(r, 1, row.cells[1]);
        items.SetItemText(r, 2, row.cells[2]);
        // Red marks a client whose group the data model does not know, and in the next column a
        // slow network card.
        items.SetItemTextColor(r, 3, &row.cells[3], row.group_missing ? kRed : controls::XListModel::kDefault);
        items.SetItemTextColor(r, 4, &row.cells[4], row.slow ? kRed : controls::XListModel::kDefault);
    }
    if (server_ != 0) setWindowTitle(toQString(assoc_caption(rows.size())));
}

}  // namespace lumisk::diskless
