/*
 * Shows the clients' hardware in a list and sends confirmations of changes through ClientRequests.
 * Notifications drive the list: handle_notify fetches records from the model, MakeHardwareRow
 * turns them into cells, and writeRow puts them in the row that rowOfMac finds or in a new one at
 * the end. The MAC column is the key throughout, both for merging and for the confirmations. A
 * double click opens DlgHardwareInfo, which reads the record of that MAC from the model again and
 * confirms it from its own accept.
 */
#include "client/CDlgClientHardWare.h"

#include <QDialogButtonBox>
#include <QMenu>
#include <QVBoxLayout>

#include "client/DialogButtons.h"
#include "common/formatters.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "platform/gbk_scan.h"

namespace lumisk::client {

using controls::gbk::toQString;

namespace {
constexpr controls::ColorRef kRed = controls::RGBRef(255, 0, 0);
constexpr int kMacColumn = 1;
}  // namespace

CDlgClientHardWare::CDlgClientHardWare(cy::bv::DataMgr& model, ClientRequests& requests, QWidget* parent)
    : QWidget(parent), model_(model), requests_(requests), list_(new controls::CXListCtrl(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    const std::pair<const char*, int> columns[] = {{"机器名称", 100}, {"MAC", 100}, {"主板", 100}, {"CPU", 150},
                                                   {"内存", 80},      {"显卡", 160}, {"网卡", 160}};
    int index = 0;
    for (const auto& [caption, width] : columns) list_->InsertColumn(index++, caption, Qt::AlignLeft, width);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        QAction* confirm = menu.addAction(toQString("确认硬件变更"));
        // exec returns null when the menu is dismissed, which never equals confirm, so nothing is
        // sent then.
        if (menu.exec(list_->viewport()->mapToGlobal(at)) == confirm) ConfirmSelected();
    });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { OpenDetails(list_->GetCurSel()); });
    // Fills the list at once from what the model already holds, by the same path as a later
    // notification. It comes last because it needs the columns to exist.
    handle_notify(25642, nullptr);
}

// Compares without regard to case, so the same MAC spelled with other letter case still finds its
// row and is not inserted twice. Gives -1 when no row has it.
int CDlgClientHardWare::rowOfMac(const std::string& mac) const {
    const auto& items = list_->items();
    for (int row = 0; row < items.GetItemCount(); ++row) {
        if (platform::gbk::iequals(items.GetItemText(row, kMacColumn), mac)) return row;
    }
    return -1;
}

void CDlgClientHardWare::writeRow(int row, const HardwareRow& values) {
    auto& items = list_->items();
    items.SetItemText(row, kMacColumn, values.mac);
    for (size_t i = 0; i < values.cells.size(); ++i) {
        // Cell i belongs in column i + 2, after the name and the MAC. The normal colour is written
        // for unchanged cells too, so a cell that was red loses the red once its change is gone.
        const HardwareCell& cell = values.cells[i];
        items.SetItemTextColor(row, static_cast<int>(i) + 2, &cell.text, cell.changed ? kRed : items.windowText());
    }
}

void CDlgClientHardWare::handle_notify(uint32_t id, const std::string* mac) {
    std::vector<pkt::bsbv::ClientHardwareItem> records;
    if (id == 25642) {
        model_.get_client_hardware(records);
    } else if (id == 25643 && mac) {
        pkt::bsbv::ClientHardwareItem record;
        // The MAC is normalized before the lookup. A client the model has no record for leaves the
        // list as it is.
        if (!model_.get_client_hardware_change(cy::bv::normalize_mac_text(mac->c_str()), record)) return;
        records.push_back(record);
    } else {
        return;
    }
    // Records merge into the rows by MAC: a list that already has rows still takes new clients
    // and new values.
    list_->setUpdatesEnabled(false);
    for (const auto& record : records) {
        const auto values = MakeHardwareRow(model_, record);
        // A record that yields no row is skipped, and the remaining records are still merged.
        if (!values) continue;
        int row = rowOfMac(values->mac);
        // A new client goes to the end with its name in column 0; writeRow then fills the other
        // columns, for new and known rows alike.
        if (row < 0) row = list_->items().InsertItem(list_->items().GetItemCount(), values->name);
        writeRow(row, *values);
    }
    list_->setUpdatesEnabled(true);
}

void CDlgClientHardWare::ConfirmSelected() {
    // The rows go when the server answers; the rest is not tried once one did not leave.
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
        if (!requests_.confirm_hardware(list_->items().GetItemText(index.row(), kMacColumn))) return;
    }
}

void CDlgClientHardWare::OpenDetails(int row) {
    // Without a current row there is no MAC to open the details for.
    if (row < 0) return;
    // The details dialog sends the one confirmation itself.
    DlgHardwareInfo details(model_, requests_, list_->items().GetItemText(row, kMacColumn), this);
    details.exec();
}

// Keeps the MAC for the confirmation in accept, but the model only for the one lookup here: the
// values shown are those at opening and do not follow later notifications.
DlgHardwareInfo::DlgHardwareInfo(cy::bv::DataMgr& model, ClientRequests& requests, std::string mac, QWidget* parent)
    : QDialog(parent), requests_(requests), mac_(std::move(mac)), list_(new controls::CXListCtrl(this)) {
    setWindowTitle(toQString("硬件详细信息"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    list_->InsertColumn(0, "名称", Qt::AlignLeft, 100);
    list_->InsertColumn(1, "原信息", Qt::AlignLeft, 240);
    list_->InsertColumn(2, "现信息", Qt::AlignLeft, 240);
    pkt::bsbv::ClientHardwareItem record;
    // Without a record the dialog still opens, with an empty list.
    if (model.get_client_hardware_change(cy::bv::normalize_mac_text(mac_.c_str()), record)) {
        auto& items = list_->items();
        for (const HardwareDetail& d : HardwareDetails(record)) {
            const int row = items.InsertItem(items.GetItemCount(), d.name);
            items.SetItemText(row, 1, d.value);
            // Only the reported value is coloured; the confirmed one beside it keeps the normal
            // colour for comparison.
            items.SetItemTextColor(row, 2, &d.new_value, d.changed ? kRed : items.windowText());
        }
    }
    layout->addWidget(DialogButtons(this, "确定硬件变更"));
    resize(620, 300);
}

void DlgHardwareInfo::accept() {
    if (!requests_.confirm_hardware(mac_)) return;  // not sent (no link): the dialog stays
    QDialog::accept();
}

}  // namespace lumisk::client
