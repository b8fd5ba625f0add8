/*
 * Shows one row per diskless server and turns clicks on its button cells into requests. The row's
 * item data holds the numeric server address and links the row to the model, whatever the sort
 * order. A server list notification reconciles the rows with the model, while the monitor, card
 * and cache notifications refill just their own cells in one row. A click goes through
 * OnCellCommand() to a toggle, which reads the server's record anew, asks where needed and sends
 * the wanted state.
 */
#include "Dlg/DlgDisklessModule/DlgDisklessServer.h"

#include <map>

#include "Dlg/DlgDisklessModule/DisklessRules.h"
#include "base/net_util.h"
#include "base/string_util.h"
#include "common/formatters.h"
#include "controls/CSkinButton.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "controls/MaskedBitmap.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

namespace {

constexpr uint32_t kNotifyServers = 25621;
constexpr uint32_t kNotifyMonitor = 25623;
constexpr uint32_t kNotifyNetCards = 25624;
constexpr uint32_t kNotifyCache = 25625;
// Shared by the constructor and the destructor, so the two subscribe and unsubscribe the same ids.
const uint32_t kSubscribed[] = {kNotifyServers, kNotifyMonitor, kNotifyNetCards, kNotifyCache};
constexpr controls::ColorRef kRed = 0x0000FF;   // RGB 255, 0, 0 as COLORREF
constexpr controls::ColorRef kBlue = 0xFF0000;  // RGB 0, 0, 255

// Gives 0xFFFFFFFF for text that does not parse as an IPv4 address.
uint32_t address_of(const std::string& text) {
    uint32_t address = 0xFFFFFFFF;
    if (!base::parse_ipv4(text, &address)) address = 0xFFFFFFFF;
    return address;
}

const char* enabled_text(bool on) {
    return on ? "已启用" : "已禁用";
}

}  // namespace

DlgDisklessServer::DlgDisklessServer(cy::bv::DataMgr& model, cy::msg::NotifyMgr* bus, DisklessRequests& requests,
                                     DisklessUi ui, const std::string& images_dir, QWidget* parent)
    : QWidget(parent), model_(model), bus_(bus), requests_(requests), ui_(std::move(ui)),
      list_(new controls::CXListCtrl(this)) {
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Qt::white);
    setPalette(ground);
    const QString skin = QString::fromStdString(images_dir + "/btn_bkg.bmp");
    auto* settings = new controls::CSkinButton(this);
    auto* switcher = new controls::CSkinButton(this);
    const std::pair<controls::CSkinButton*, const char*> buttons[] = {{settings, "服务器功能设置"}, {switcher, "服务器主副切换"}};
    int x = 5;
    for (const auto& [button, caption] : buttons) {
        button->LoadImageFile(skin);
        button->setText(toQString(caption));
        button->setGeometry(x, 6, 100, 26);
        x += 110;
    }
    settings_button_ = settings;
    switch_button_ = switcher;
    connect(settings, &QAbstractButton::clicked, this, [this]() {
        if (ui_.open_settings) ui_.open_settings();
    });
    connect(switcher, &QAbstractButton::clicked, this, [this]() { OnBnClickedSwitchMain(); });

    list_->SetRowHeight(25);
    list_->SetImageList(controls::LoadBitmapStrip(QString::fromStdString(images_dir + "/LVComputer.bmp"), 20));
    struct ColumnDef {
        const char* caption;
        Qt::Alignment align;
        int width;
    };
    // The order must match the Column enum, because the position in this array becomes the column
    // index that the fill methods and OnCellCommand() use.
    const ColumnDef columns[] = {{"服务器名称", Qt::AlignLeft, 120},  {"IP地址", Qt::AlignHCenter, 120},
                                 {"开机时长", Qt::AlignHCenter, 120}, {"链接数", Qt::AlignRight, 60},
                                 {"系统命中", Qt::AlignRight, 60},   {"游戏命中", Qt::AlignRight, 60},
                                 {"DHCP功能", Qt::AlignHCenter, 75}, {"系统盘功能", Qt::AlignHCenter, 75},
                                 {"游戏盘功能", Qt::AlignHCenter, 75}, {"服务器状态", Qt::AlignHCenter, 90},
                                 {"", Qt::AlignHCenter, 100}};
    for (int i = 0; i < static_cast<int>(std::size(columns)); ++i)
        list_->InsertColumn(i, columns[i].caption, columns[i].align, columns[i].width);
    connect(list_, &controls::CXListCtrl::buttonCellClicked, this, [this](int row, int column) { OnCellCommand(row, column); });
    // The first fill reads the model directly, and later changes arrive through the subscriptions
    // made next.
    refresh_list();
    if (bus_) {
        for (uint32_t id : kSubscribed) bus_->subscribe(id, this);
    }
}

DlgDisklessServer::~DlgDisklessServer() {
    if (bus_) {
        for (uint32_t id : kSubscribed) bus_->unsubscribe(id, this);
    }
}

// Finds the row by its item data, since sorting and deletion move rows. Returns -1 when the server
// has no row.
int DlgDisklessServer::rowOf(uint32_t server) const {
    for (int row = 0; row < list_->items().GetItemCount(); ++row) {
        if (list_->items().GetItemData(row) == server) return row;
    }
    return -1;
}

// Updates rows of known servers in place, removes rows whose server is gone and appends the rest.
// Matched entries are erased from the local map, so what is left in it has no row yet.
void DlgDisklessServer::refresh_list() {
    std::map<std::string, cy::bv::DataMgr::ServerItem> servers;
    model_.get_diskless_server_map(servers);
    auto& rows = list_->items();
    // Leaves before repainting is switched off, so this early return needs no matching switch back
    // on.
    if (servers.empty()) {
        rows.DeleteAllItems();
        if (ui_.post_statistics) ui_.post_statistics();
        return;
    }
    list_->setUpdatesEnabled(false);
    // Row numbers are gathered during the walk and deleted together after it, so they stay valid
    // while the loop runs.
    std::vector<int> gone;
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        auto found = servers.find(base::format_ipv4(rows.GetItemData(row)));
        if (found == servers.end()) {
            gone.push_back(row);
        } else {
            fill_row(row, found->second);
            servers.erase(found);
        }
    }
    rows.DeleteItems(gone);
    for (const auto& [key, server] : servers) {
        const int row = rows.InsertItem(rows.GetItemCount(), key);
        // The address must be stored before fill_row(), which reads it back from the row to look
        // up the monitor, card and cache records.
        rows.SetItemData(row, address_of(key));
        fill_row(row, server);
    }
    list_->setUpdatesEnabled(true);
    // Sorting waits until the cells are filled, because it would otherwise order the rows by old
    // or empty values.
    if (rows.m_bSortEnabled && rows.NeedSort()) rows.SortItems();
    if (ui_.post_statistics) ui_.post_statistics();
}

void DlgDisklessServer::fillRunTime(int row, uint32_t server) {
    pkt::bsbv::HardwareMonitorInfor monitor;
    model_.get_hardware_monitor(server, monitor);
    list_->items().SetItemText(row, kColRunTime, cy::bv::format_duration(monitor.machine_minutes));
}

// Shows the larger of the two counts rather than their sum: 12 game and 15 image links give "15
// 台".
void DlgDisklessServer::fillLinks(int row, uint32_t server) {
    uint32_t game = 0, image = 0;
    model_.get_net_card_counts(server, game, image);
    list_->items().SetButtonCell(row, kColLinks, base::format_to_string("%u 台", std::max(game, image)), 1);
}

void DlgDisklessServer::fillHitRates(int row, uint32_t server) {
    // The cache records are told apart by their kind.
    std::map<uint32_t, pkt::bsbv::CacheInforItem> caches;
    model_.get_cache_info(server, caches);
    // A kind without a record shows 0%. If several records share a kind, the last one in key order
    // wins, and kinds other than 0 and 1 are ignored.
    uint32_t image = 0, game = 0;
    for (const auto& [key, cache] : caches) {
        if (cache.kind == 0) image = cache.hit_rate;
        if (cache.kind == 1) game = cache.hit_rate;
    }
    list_->items().SetItemText(row, kColImageHit, base::format_to_string("%u%%", image));
    list_->items().SetItemText(row, kColGameHit, base::format_to_string("%u%%", game));
}

// Fills all cells of a row whose item data is already set. The enable_server bits are 1 for DHCP,
// 2 for the system disk and 4 for the game disk, so a value of 6 shows DHCP off and both disks on.
void DlgDisklessServer::fill_row(int row, const pkt::bsbv::DisklessServerInfoItem& server) {
    auto& rows = list_->items();
    const uint32_t address = rows.GetItemData(row);
    rows.SetItemText(row, kColName, server.host_name);
    rows.SetItemText(row, kColAddress, server.server_ip);
    fillRunTime(row, address);
    fillLinks(row, address);
    fillHitRates(row, address);
    // DHCP reads as enabled only on a server of type 1. With any other type the cell shows "已禁用"
    // even when bit 1 is set.
    rows.SetButtonCell(row, kColDhcp, enabled_text(server.type == 1 && (server.enable_server & 1) != 0), 1);
    rows.SetButtonCell(row, kColSystemDisk, enabled_text((server.enable_server & 2) != 0), 1);
    rows.SetButtonCell(row, kColGameDisk, enabled_text((server.enable_server & 4) != 0), 1);
    // Set for every state, with an empty text where there is no reason, so a row that recovers
    // does not keep the old one.
    const std::string reason = server.server_state == kServerStateNotReported ? kNotReportedReason : "";
    rows.SetItemToolTipText(row, kColState, &reason);
    // A server that has not reported gets a blank action cell and a disabled row. The other two
    // branches enable the row again, which a recovered server needs.
    if (server.server_state == kServerStateNotReported) {
        const std::string text = "异常";
        rows.SetItemTextColor(row, kColState, &text, kRed);
        rows.SetButtonCell(row, kColLoad, "", 1);
        rows.SetEnabled(row, false);
    } else if (server.server_state == 2) {
        const std::string text = "启用";
        rows.SetItemTextColor(row, kColState, &text, kBlue);
        rows.SetButtonCell(row, kColLoad, "点此禁用服务器", 1);
        rows.SetEnabled(row, true);
    } else {
        const std::string text = "禁用";
        rows.SetItemTextColor(row, kColState, &text, kRed);
        rows.SetButtonCell(row, kColLoad, "点此启用服务器", 1);
        rows.SetEnabled(row, true);
    }
}

// Row and column come from the click, so the row is checked against the current count. Plain text
// columns fall through to the default and do nothing.
void DlgDisklessServer::OnCellCommand(int row, int column) {
    if (row < 0 || row >= list_->items().GetItemCount() || column == 0) return;
    const uint32_t server = list_->items().GetItemData(row);
    switch (column) {
    case kColLinks:
        if (ui_.show_linked_clients) ui_.show_linked_clients(server);
        break;
    case kColDhcp: toggle_dhcp(server); break;
    case kColSystemDisk: toggle_disk(server, 2); break;
    case kColGameDisk: toggle_disk(server, 4); break;
    case kColLoad: toggle_load(server); break;
    default: break;
    }
}

// State 2 means in use: from there the request is for state 1 and needs a confirmation, while from
// any other state it is for 2 and goes out without a question. Without a confirm callback nothing
// is disabled.
void DlgDisklessServer::toggle_load(uint32_t server) {
    cy::bv::DataMgr::ServerItem record;
    // The model is read again instead of trusting the row's text. A server that has left the model
    // ends the action.
    if (!model_.get_diskless_server(base::format_ipv4(server), record)) return;
    if (record.server_state == 2) {
        if (ui_.confirm && ui_.confirm("提示", "禁用负载，则客户机不再连接此无盘服务器！是否确认禁用负载？"))
            static_cast<void>(requests_.server_state(server, 1));
        return;
    }
    // The row changes on the server's answer; the unsent box tells a request that did not leave.
    static_cast<void>(requests_.server_state(server, 2));
}

// Flips one bit, 2 for the system disk or 4 for the game disk, and leaves the others alone: flags
// 7 with bit 2 become 5, and a second toggle gives 7 again.
void DlgDisklessServer::toggle_disk(uint32_t server, uint32_t bit) {
    cy::bv::DataMgr::ServerItem record;
    if (!model_.get_diskless_server(base::format_ipv4(server), record)) return;
    const uint32_t flags = record.enable_server ^ bit;
    // The bit is clear after the flip, so this is a switch-off. Switching on skips the questions.
    if ((flags & bit) == 0) {
        const char* question = bit == 2 ? "禁止服务器提供系统盘服务，则服务器不提供客户机启动功能！是否确认禁用？"
                                        : "禁止服务器提供游戏盘服务，则服务器不提供客户机出盘！是否确认禁用？";
        if (!ui_.confirm || !ui_.confirm("提示", question)) return;
        cy::bv::DataMgr::ClientMap clients;
        model_.get_client_map(clients);
        // One assigned client is enough for the second question, so the search stops at the first
        // match.
        bool used = false;
        for (const auto& [name, client] : clients) {
            // The server a client is assigned to, not the one it last booted from.
            const uint32_t chosen = bit == 2 ? client.ds_server_ip : client.gs_server_ip;
            if (chosen == server) {
                used = true;
                break;
            }
        }
        // ui_.confirm is known to be set here, because the first question returned without it.
        if (used && !ui_.confirm("提示", "有客户指定了从此服务器出游戏盘，禁用将导致客户机启动后没有游戏盘，是否确认禁用？"))
            return;
    }
    // The row changes on the server's answer; the unsent box tells a request that did not leave.
    static_cast<void>(requests_.application_state(server, flags, record.server_state));
}

// A server whose type is not 1 gets the question in both directions. On a type 1 server only
// switching off asks, and switching on is sent at once.
void DlgDisklessServer::toggle_dhcp(uint32_t server) {
    cy::bv::DataMgr::ServerItem record;
    if (!model_.get_diskless_server(base::format_ipv4(server), record)) return;
    const uint32_t flags = record.enable_server ^ 1;
    if (record.type != 1) {
        if (!ui_.confirm || !ui_.confirm("提示", "副服务器不提供DHCP服务，只有主服务出现异常时才提供DHCP服务！")) return;
    } else if ((flags & 1) == 0) {
        if (!ui_.confirm || !ui_.confirm("提示", "禁止服务器提供DHCP服务，则服务器不提供客户机启动！是否确认禁用？")) return;
    }
    static_cast<void>(requests_.application_state(server, flags, record.server_state));
}

void DlgDisklessServer::OnBnClickedSwitchMain() {
    // Counts the rows of the list, not the model's servers, so the answer matches what the
    // operator sees.
    if (list_->items().GetItemCount() <= 1) {
        if (ui_.inform) ui_.inform("提示", "只有在存在多个服务器的情况下可以切换。");
        return;
    }
    if (ui_.open_switch) ui_.open_switch();
}

void DlgDisklessServer::handle_notify(uint32_t id, uint32_t wparam, int32_t, const cy::msg::Payload&, int32_t) {
    if (id == kNotifyServers) {
        refresh_list();
        return;
    }
    // For the remaining ids wparam is the server address. Zero names no server, and a server
    // without a row is skipped until a list refresh adds it.
    if (wparam == 0) return;
    const int row = rowOf(wparam);
    if (row < 0) return;
    if (id == kNotifyMonitor) fillRunTime(row, wparam);
    if (id == kNotifyNetCards) fillLinks(row, wparam);
    if (id == kNotifyCache) fillHitRates(row, wparam);
}

void DlgDisklessServer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Starts below the buttons, which end at y 32, and keeps a margin of 5 at the sides and
    // bottom: an 800 by 600 page gives a list of 790 by 557.
    list_->setGeometry(5, 38, width() - 10, height() - 43);
}

}  // namespace lumisk::diskless
