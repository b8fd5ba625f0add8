/*
 * Fills a check-box list from the data model's server map and turns the ticks back into one state
 * request per server. Saving runs in two passes: the first looks up the record of each row and
 * counts the DHCP ticks, the second builds flags and state from those records and sends them.
 * Because the checks come first, a missing record or a second DHCP tick ends the save before a
 * request goes out. The dialog is accepted only after the last row was sent.
 */
#include "Dlg/DlgDisklessModule/DlgDiskLessServerCfg.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

#include "Dlg/DlgDisklessModule/DisklessRules.h"
#include "base/net_util.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

namespace {

constexpr int kChecked = 1;

}  // namespace

DlgDiskLessServerCfg::DlgDiskLessServerCfg(cy::bv::DataMgr& model, DisklessRequests& requests, Inform inform,
                                           QWidget* parent)
    : QDialog(parent), model_(model), requests_(requests), inform_(std::move(inform)),
      list_(new controls::CXListCtrl(this)) {
    setWindowTitle(toQString("服务器功能设置"));
    resize(720, 360);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(toQString("保存设置"), this);
    auto* quit = new QPushButton(toQString("退出"), this);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(quit);
    layout->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, [this]() { save_settings(); });
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);
    list_->SetRowHeight(18);
    list_->InsertColumn(kColName, "服务器名称", Qt::AlignLeft, 170);
    list_->InsertColumn(kColAddress, "IP地址", Qt::AlignHCenter, 120);
    list_->InsertColumn(kColDhcp, "启用DHCP", Qt::AlignHCenter, 70);
    list_->InsertColumn(kColSystemDisk, "启用系统盘", Qt::AlignRight, 70);
    list_->InsertColumn(kColGameDisk, "启用游戏盘", Qt::AlignRight, 70);
    list_->InsertColumn(kColEnabled, "启用服务器", Qt::AlignHCenter, 70);
    fill_list();
}

void DlgDiskLessServerCfg::fill_list() {
    std::map<std::string, cy::bv::DataMgr::ServerItem> servers;
    model_.get_diskless_server_map(servers);
    auto& rows = list_->items();
    for (const auto& [key, server] : servers) {
        const int row = rows.InsertItem(rows.GetItemCount(), server.host_name);
        // The numeric address is kept as item data, since the save passes it to the request. A key
        // that doesn't parse is stored as 0xFFFFFFFF.
        uint32_t address = 0xFFFFFFFF;
        if (!base::parse_ipv4(key, &address)) address = 0xFFFFFFFF;
        rows.SetItemData(row, address);
        rows.SetItemText(row, kColAddress, key);
        // Bits of enable_server: 1 is DHCP, 2 the system disk, 4 the game disk. The DHCP tick also
        // needs type 1, so a record with type 2 and flags 7 shows the two disk ticks only.
        rows.SetCheckbox(row, kColDhcp, server.type == 1 && (server.enable_server & 1) ? kChecked : 0);
        rows.SetCheckbox(row, kColSystemDisk, server.enable_server & 2 ? kChecked : 0);
        rows.SetCheckbox(row, kColGameDisk, server.enable_server & 4 ? kChecked : 0);
        if (server.server_state == kServerStateNotReported) {
            rows.SetItemText(row, kColEnabled, "异常");
            const std::string reason = kNotReportedReason;
            rows.SetItemToolTipText(row, kColEnabled, &reason);
        } else {
            rows.SetCheckbox(row, kColEnabled, server.server_state == 2 ? kChecked : 0);
        }
    }
}

void DlgDiskLessServerCfg::save_settings() {
    auto& rows = list_->items();
    // The records as they stand now; every request below is made from this one snapshot.
    std::vector<cy::bv::DataMgr::ServerItem> records;
    int dhcp = 0;
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        cy::bv::DataMgr::ServerItem record;
        // Rows are matched to records by the address text. One server without a record ends the
        // save silently, before the first request.
        if (!model_.get_diskless_server(rows.GetItemText(row, kColAddress), record)) return;
        records.push_back(record);
        if (rows.GetCheckbox(row, kColDhcp) == kChecked) ++dhcp;
    }
    if (dhcp > 1) {
        if (inform_) inform_("提示", "只允许启用一个DHCP服务功能");
        return;
    }
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        const cy::bv::DataMgr::ServerItem& record = records[static_cast<size_t>(row)];
        // Starts with all three functions on and clears a bit for each missing tick. For type 1
        // with only the game disk ticked, 7 loses 1 and 2 and becomes 4.
        uint32_t flags = 7;
        if (record.type == 1 && rows.GetCheckbox(row, kColDhcp) != kChecked) flags &= ~1u;
        if (rows.GetCheckbox(row, kColGameDisk) != kChecked) flags &= ~4u;
        if (rows.GetCheckbox(row, kColSystemDisk) != kChecked) flags &= ~2u;
        // State 3 is sent back unchanged whatever the tick says; otherwise a tick gives 2 and no
        // tick gives 1.
        const uint32_t state = record.server_state == 3 ? 3 : rows.GetCheckbox(row, kColEnabled) == kChecked ? 2 : 1;
        // Not sent (no link): the dialog stays with its ticks.
        if (!requests_.application_state(rows.GetItemData(row), flags, state)) return;
    }
    accept();
}

}  // namespace lumisk::diskless
