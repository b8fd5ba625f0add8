/*
 * Lists the network cards of one server with a check box each and sends the server's record back
 * with the ticked cards. The constructor wires the signals and then fills the list, which also
 * stores the record found in the data model. That stored record decides whether saving is possible
 * and is the base of what is sent. A check-box click recomputes the button state, and a save
 * closes the dialog only when the request has left.
 */
#include "Dlg/DlgDisklessModule/CDlgDiskLessNetCardSet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Dlg/DlgDisklessModule/NetCardSelection.h"
#include "base/net_util.h"
#include "controls/CXListCtrl.h"
#include "controls/ColorRef.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

CDlgDiskLessNetCardSet::CDlgDiskLessNetCardSet(cy::bv::DataMgr& model, DisklessRequests& requests, uint32_t server,
                                               QWidget* parent)
    : QDialog(parent), model_(model), requests_(requests), server_(server) {
    setWindowTitle(toQString("网卡分流设置"));
    list_ = new controls::CXListCtrl(this);
    list_->InsertColumn(0, "IP地址", Qt::AlignLeft, 130);
    list_->InsertColumn(1, "网卡速率", Qt::AlignHCenter, 110);
    list_->InsertColumn(2, "启用", Qt::AlignHCenter, 110);
    list_->SetRowHeight(25);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    save_ = new QPushButton(toQString("保存"), this);
    auto* cancel = new QPushButton(toQString("取消"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(400, 300);
    connect(save_, &QPushButton::clicked, this, [this] { save_selection(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &controls::CXListCtrl::checkboxClicked, this, [this](int, int) { update_save_state(); });
    // Runs last because it writes rows into list_ and disables save_, so both must exist by then.
    fill_list();
}

void CDlgDiskLessNetCardSet::fill_list() {
    cy::bv::DataMgr::ServerItem record;
    // On a failed lookup record_ stays empty. The rows are then built against a default record, so
    // the cards can still be looked at but not saved.
    if (model_.get_diskless_server(base::format_ipv4(server_), record)) record_ = record;
    std::map<uint32_t, pkt::bsbv::NetCardInforItem> cards;
    model_.get_net_card_list(server_, cards);
    auto& rows = list_->items();
    for (const NetCardRow& card : net_card_rows(cards, record_.value_or(pkt::bsbv::DisklessServerInfoItem{}))) {
        const int row = rows.InsertItem(rows.GetItemCount(), card.address_text);
        rows.SetItemTextColor(row, 1, &card.speed_text,
                              card.slow ? controls::RGBRef(255, 0, 0) : controls::XListModel::kDefault);
        rows.SetCheckbox(row, 2, card.checked ? 1 : 0);
    }
    // The button starts disabled even when cards are already ticked; it takes a check-box click to
    // enable it.
    save_->setEnabled(false);
}

void CDlgDiskLessNetCardSet::update_save_state() {
    save_->setEnabled(record_.has_value() && list_->items().CountCheckedItems(2) > 0);
}

void CDlgDiskLessNetCardSet::save_selection() {
    if (!record_) return;  // no record to carry the cards: sending would wipe the server's settings
    std::vector<std::string> ticked;
    const auto& rows = list_->items();
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        // A card is identified by its address text in column 0, so that column must keep the plain
        // address.
        if (rows.GetCheckbox(row, 2) == 1) ticked.push_back(rows.GetItemText(row, 0));
    }
    if (!requests_.server_record(with_net_cards(*record_, ticked))) return;  // not sent: the ticks stay
    accept();
}

}  // namespace lumisk::diskless
