/*
 * Shows one disk server in four lists (general values, network cards, caches, disks) and lets the
 * operator change a disk's role or type from a context menu. Bus notifications say only what
 * changed; each refresh then reads the data again from the model for server_. Disks take a longer
 * way: roleSource() gathers the model's data, build_disk_rows() turns it into disk_rows_, and
 * showDiskRows() brings the list in line with it. Menu commands edit disk_rows_ first, send a
 * request made from it, and update the model only after the request left; if it did not leave, the
 * edit is undone.
 */
#include "Dlg/DlgDisklessModule/DlgDiskLessServerInfo.h"

#include <QLabel>
#include <QMenu>
#include <QCursor>
#include <QPushButton>

#include <map>
#include <algorithm>
#include <set>

#include "Dlg/DlgDisklessModule/DisklessRules.h"
#include "base/net_util.h"
#include "base/string_util.h"
#include "common/formatters.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

namespace {

constexpr uint32_t kNotifyServers = 25621;
constexpr uint32_t kNotifyCurrentServer = 25622;
constexpr uint32_t kNotifyMonitor = 25623;
constexpr uint32_t kNotifyNetCards = 25624;
constexpr uint32_t kNotifyCache = 25625;
constexpr uint32_t kNotifyDisks = 25627;
constexpr uint32_t kNotifyDiskTypes = 25628;
// One table serves both subscribe and unsubscribe, so an id added here is also released in the
// destructor. It needs a case in handle_notify() as well.
const uint32_t kSubscribed[] = {kNotifyServers, kNotifyCurrentServer, kNotifyMonitor, kNotifyNetCards,
                                kNotifyCache,   kNotifyDisks,         kNotifyDiskTypes};
constexpr controls::ColorRef kRed = 0x0000FF;
constexpr int kCmdImageDisk = 1332, kCmdWriteBack = 1333, kCmdNoRole = 1334, kCmdOpenDisk = 1335, kCmdSsd = 1337,
              kCmdNormal = 1338;

// Columns are numbered in the order given, and the refresh methods address them by those plain
// numbers. Moving a column here means changing the numbers there too.
controls::CXListCtrl* make_list(QWidget* parent, const std::vector<std::tuple<const char*, Qt::Alignment, int>>& columns) {
    auto* list = new controls::CXListCtrl(parent);
    list->SetRowHeight(18);
    int index = 0;
    for (const auto& [caption, align, width] : columns) list->InsertColumn(index++, caption, align, width);
    return list;
}

// Reads the leading number of a text; an empty or non-numeric text gives 0, so a missing speed is
// shown as zero instead of failing.
double number_of(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

DlgDiskLessServerInfo::DlgDiskLessServerInfo(cy::bv::DataMgr& model, cy::msg::NotifyMgr* bus, DisklessRequests& requests,
                                             Ui ui, QWidget* parent)
    : QWidget(parent), model_(model), bus_(bus), requests_(requests), ui_(std::move(ui)), caption_(new QLabel(this)) {
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Qt::white);
    setPalette(ground);
    const Qt::Alignment left = Qt::AlignLeft, right = Qt::AlignRight, centre = Qt::AlignHCenter;
    info_ = make_list(this, {{"", left, 120}, {"", left, 600}});
    cards_ = make_list(this, {{"网卡IP地址", centre, 110}, {"网卡速率", right, 95}, {"镜像盘链接", right, 95},
                              {"游戏盘链接", right, 95}, {"发送速度", right, 100}, {"发送峰值", right, 100},
                              {"接收速度", right, 100}, {"接收峰值", right, 100}});
    caches_ = make_list(this, {{"缓存类型", left, 100}, {"缓存大小", right, 100}, {"缓存命中率", right, 100}});
    disks_ = make_list(this, {{"盘符", left, 50}, {"总空间", right, 90}, {"剩余空间", right, 90}, {"磁盘用途", left, 100},
                              {"磁盘类型", left, 55}, {"磁盘压力", right, 90}, {"读取速度", right, 100},
                              {"写入速度", left, 100}, {"使用情况", centre, 200}});
    // The order of these captions is fixed by their users: refresh_monitor() writes rows 0, 1, 2
    // and 4, and refresh_header() writes row 3.
    for (const char* caption : {"运行时长：", "CPU使用率：", "内存使用率：", "产品版本：", "其他信息"})
        info_->items().InsertItem(info_->items().GetItemCount(), caption);
    auto* cache_button = new QPushButton(toQString("缓存大小设置"), this);
    cache_button_ = cache_button;
    connect(cache_button, &QPushButton::clicked, this, [this]() {
        if (server_ != 0 && ui_.open_cache_settings) ui_.open_cache_settings(server_);
    });
    auto* cards_button = new QPushButton(toQString("网卡分流设置"), this);
    cards_button_ = cards_button;
    connect(cards_button, &QPushButton::clicked, this, [this]() {
        if (server_ != 0 && ui_.open_net_cards) ui_.open_net_cards(server_);
    });
    auto* types_button = new QPushButton(toQString("磁盘信息设置"), this);
    types_button_ = types_button;
    connect(types_button, &QPushButton::clicked, this, [this]() {
        if (ui_.open_disk_types) ui_.open_disk_types(server_);
    });
    // The link counts are buttons that open the clients behind them.
    connect(cards_, &controls::CXListCtrl::buttonCellClicked, this, [this](int, int column) {
        // Column 2 holds the image disk links and asks for kind 1; column 3 holds the game disk
        // links and asks for kind 2.
        if (server_ == 0 || !ui_.open_bound_clients) return;
        if (column == 2) ui_.open_bound_clients(1, server_);
        if (column == 3) ui_.open_bound_clients(2, server_);
    });
    disks_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(disks_, &QWidget::customContextMenuRequested, this, [this]() {
        const int row = disks_->GetCurSel();
        // popup() returns at once, unlike exec(), so notifications go on arriving while the menu
        // is open. That is why diskMenu() ties its actions to a drive letter.
        if (QMenu* popup = diskMenu(row)) popup->popup(QCursor::pos());
    });
    // The lists are filled directly once, because notifications sent before the subscription below
    // never reach this widget.
    refresh_header();
    refresh_monitor();
    refresh_net_cards();
    refresh_cache();
    refresh_disks();
    if (bus_) {
        for (uint32_t id : kSubscribed) bus_->subscribe(id, this);
    }
}

DlgDiskLessServerInfo::~DlgDiskLessServerInfo() {
    if (bus_) {
        // The bus holds a plain pointer to this widget, so each subscription has to end here. The
        // bus must therefore outlive the widget.
        for (uint32_t id : kSubscribed) bus_->unsubscribe(id, this);
    }
}

// Switches the view without refreshing it directly: the new address is stored first, then the
// notifications lead back to handle_notify(), which reads the model for the new server. Choosing
// the same server again does nothing.
void DlgDiskLessServerInfo::set_server(uint32_t address) {
    if (address == server_) return;
    server_ = address;
    if (bus_) {
        // wparam 0 passes the filter in handle_notify() for whichever server is shown.
        // kNotifyServers is left out because it leads to the same refresh as kNotifyCurrentServer.
        for (uint32_t id : {kNotifyCurrentServer, kNotifyMonitor, kNotifyNetCards, kNotifyCache, kNotifyDisks, kNotifyDiskTypes})
            bus_->notify(id, 0, 0);
    }
}

void DlgDiskLessServerInfo::refresh_header() {
    cy::bv::DataMgr::ServerItem record;
    // The result is not checked here; an empty server_ip in the record is what selects the text
    // with dashes below.
    model_.get_diskless_server(base::format_ipv4(server_), record);
    const char* state = record.server_state == 2 ? "启用" : "禁用";
    const std::string text =
        record.server_ip.empty()
            ? base::format_to_string("服务器名称:---（%s）", state)
            : base::format_to_string("   服务器名称：%s（%s）（%s）", record.host_name.empty() ? "---" : record.host_name.c_str(),
                                     record.server_ip.c_str(), state);
    caption_->setText(toQString(text));
    info_->items().SetItemText(3, 1, record.product_version + "   " + record.file_version);
}

void DlgDiskLessServerInfo::refresh_monitor() {
    pkt::bsbv::HardwareMonitorInfor monitor;
    model_.get_hardware_monitor(server_, monitor);
    auto& rows = info_->items();
    rows.SetItemText(0, 1, "(服务运行时长)" + cy::bv::format_duration(monitor.service_minutes) + " | (机器运行时长)" +
                               cy::bv::format_duration(monitor.machine_minutes));
    rows.SetItemText(1, 1, base::format_to_string("%u%%  |  %u 核", monitor.cpu_load, monitor.cpu_cores));
    rows.SetItemText(2, 1, "总 " + cy::bv::format_size(static_cast<float>(monitor.total_memory_mb)) + "  剩余 " +
                               cy::bv::format_size(static_cast<float>(monitor.free_memory_mb)) +
                               base::format_to_string("  |  占用率 %u%%", usage_percent(monitor.total_memory_mb, monitor.free_memory_mb)));
    rows.SetItemText(4, 1, cpu_remark(monitor.cpu_load));
}

// Updates the rows in place by card address: rows whose card is gone are removed, known ones
// rewritten and new ones appended. The address in the item data is the key.
void DlgDiskLessServerInfo::refresh_net_cards() {
    std::map<uint32_t, pkt::bsbv::NetCardInforItem> cards;
    model_.get_net_card_list(server_, cards);
    auto& rows = cards_->items();
    std::vector<int> gone;
    std::map<uint32_t, int> kept;
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        if (cards.count(rows.GetItemData(row))) kept[rows.GetItemData(row)] = row;
        else gone.push_back(row);
    }
    rows.DeleteItems(gone);
    for (const auto& [address, card] : cards) {
        int row = -1;
        // The row is searched afresh for each card, since the deletion above and earlier
        // insertions can shift row numbers.
        for (int i = 0; i < rows.GetItemCount(); ++i) {
            if (rows.GetItemData(i) == address) row = i;
        }
        if (row < 0) {
            row = rows.InsertItem(rows.GetItemCount(), base::format_ipv4(address));
            rows.SetItemData(row, address);
        }
        const uint32_t mbps = link_speed_mbps(card.link_rate);
        const std::string speed = base::format_to_string("%u Mbps", mbps);
        // Links up to 999 Mbps are drawn in red: 100 Mbps is red, 1000 Mbps has the normal text
        // colour.
        rows.SetItemTextColor(row, 1, &speed, mbps <= 999 ? kRed : rows.windowText());
        rows.SetButtonCell(row, 2, base::format_to_string("%u 台", card.image_links), 1);
        rows.SetButtonCell(row, 3, base::format_to_string("%u 台", card.game_links), 1);
        rows.SetItemText(row, 4, cy::bv::format_speed_mb(number_of(card.send_speed)));
        rows.SetItemText(row, 5, cy::bv::format_speed_mb(number_of(card.send_peak)));
        rows.SetItemText(row, 6, cy::bv::format_speed_mb(number_of(card.receive_speed)));
        rows.SetItemText(row, 7, cy::bv::format_speed_mb(number_of(card.receive_peak)));
    }
}

void DlgDiskLessServerInfo::refresh_cache() {
    std::map<uint32_t, pkt::bsbv::CacheInforItem> caches;
    model_.get_cache_info(server_, caches);
    auto& rows = caches_->items();
    // Unlike the card and disk lists, this one is emptied and rebuilt on each refresh, so a
    // selected row is not carried over.
    rows.DeleteAllItems();
    static const char* const kTypes[] = {"镜像缓存", "游戏缓存"};
    for (const auto& [key, cache] : caches) {
        // The check also guards the lookup below, as kTypes has entries for 0 and 1 only.
        if (cache.kind > 1) continue;  // only the two known cache types have a name
        const int row = rows.InsertItem(rows.GetItemCount(), kTypes[cache.kind]);
        rows.SetItemData(row, cache.kind);
        rows.SetItemText(row, 1, cy::bv::format_size(static_cast<float>(cache.size_mb)));
        rows.SetItemText(row, 2, base::format_to_string("%u%%", cache.hit_rate));
    }
}

// Collects what build_disk_rows() needs in one place: reported disks, game disk pairs (server
// drive, client drive), write-back disks, the image disk and the SSD letters. types_known records
// whether the model had type information, which an empty letter list alone could not tell.
DiskRoleSource DlgDiskLessServerInfo::roleSource() {
    DiskRoleSource source;
    std::map<char, pkt::bsbv::DiskInfoItem> disks;
    model_.get_server_disk_info(server_, disks);
    for (const auto& [letter, disk] : disks) source.reported.push_back(disk);
    std::vector<cy::bv::GameDiskPair> pairs;
    model_.get_server_pkg_disks(server_, pairs);
    for (const auto& pair : pairs) source.game_pairs.emplace_back(pair.server_drive, pair.client_drive);
    model_.get_writeback_disks(server_, source.writebacks);
    model_.get_image_disk(server_, source.image);
    source.types_known = model_.get_disk_type_info(server_, source.ssd_letters);
    return source;
}

// Replaces disk_rows_ as a whole from the model, so a local edit that was not stored there is
// dropped, and pointers or references to old rows must not be used afterwards.
void DlgDiskLessServerInfo::refresh_disks() {
    disk_rows_ = build_disk_rows(roleSource());
    showDiskRows();
}

void DlgDiskLessServerInfo::showDiskRows() {
    // Rows are updated in place by drive letter, so a report keeps the operator's selection,
    // the sort order and an open menu's disk.
    auto& rows = disks_->items();
    std::vector<int> gone;
    // The item data is the drive letter, and a row goes when disk_rows_ no longer has that letter.
    // The rows are collected first and deleted together, so the indexes stay right during the
    // loop.
    for (int row = 0; row < rows.GetItemCount(); ++row)
        if (!diskOfLetter(static_cast<char>(rows.GetItemData(row)))) gone.push_back(row);
    rows.DeleteItems(gone);
    for (const DiskRow& disk : disk_rows_) {
        // The letter goes through unsigned char here and wherever it is stored, so that the stored
        // and the searched value are widened alike.
        int row = rows.FindItemByData(static_cast<unsigned char>(disk.letter));
        if (row < 0) {
            row = rows.InsertItem(rows.GetItemCount(), disk.disk.drive);
            rows.SetItemData(row, static_cast<unsigned char>(disk.letter));
        }
        rows.SetItemText(row, 0, disk.disk.drive);
        rows.SetItemText(row, 1, cy::bv::format_size64(static_cast<float>(disk.disk.total_bytes)));
        rows.SetItemText(row, 2, cy::bv::format_size64(static_cast<float>(disk.disk.free_bytes)));
        rows.SetItemText(row, 3, disk.role_text);
        rows.SetItemText(row, 4, disk.type_text);
        // A disk can be in disk_rows_ without having been reported by the server; the load column
        // then says so instead of showing a percentage.
        rows.SetItemText(row, 5, disk.reported ? base::format_to_string("%.0f%%", number_of(disk.disk.load)) : "磁盘异常");
        rows.SetItemText(row, 6, cy::bv::format_speed_mb(number_of(disk.disk.read_speed)));
        rows.SetItemText(row, 7, cy::bv::format_speed_mb(number_of(disk.disk.write_speed)));
        const uint64_t total = disk.disk.total_bytes, free = disk.disk.free_bytes;
        // Used share in percent: total 500 and free 125 give 375 * 100 / 500 = 75. A total of 0
        // would divide by zero, and free above total would wrap round in unsigned arithmetic, so
        // both show 0.
        rows.SetProgress(row, 8, total == 0 || free > total ? 0 : static_cast<int>((total - free) * 100 / total));
    }
    // Comes after the loop because the new cell values and appended rows may have broken the
    // chosen sort order.
    rows.KeepSorted();
}

// The result points into disk_rows_ and is valid only until refresh_disks() replaces that list.
// Null means no disk has this letter.
DiskRow* DlgDiskLessServerInfo::diskOfLetter(char letter) {
    for (DiskRow& disk : disk_rows_)
        if (disk.letter == letter) return &disk;
    return nullptr;
}

// Returns 0 for a row outside the list, for instance when nothing is selected; callers pass it on
// to diskOfLetter() and give up when that finds no disk.
char DlgDiskLessServerInfo::letterOfRow(int row) const {
    if (row < 0 || row >= disks_->items().GetItemCount()) return 0;
    return static_cast<char>(disks_->items().GetItemData(row));
}

// Builds the menu for one disk row, or returns null without a server or a matching disk. The
// widget keeps the menu in menu_, and the next menu built deletes it, so callers must not keep or
// delete the pointer.
QMenu* DlgDiskLessServerInfo::diskMenu(int row) {
    const char letter = letterOfRow(row);
    const DiskRow* chosen = diskOfLetter(letter);
    if (server_ == 0 || !chosen) return nullptr;
    const DiskRow& disk = *chosen;
    std::set<char> in_use;
    for (const DiskRow& other : disk_rows_) {
        // Collects the client letters held by game disks, including the chosen disk's own. An
        // empty letter or "0" counts as none assigned.
        if (other.role == kRoleGame && !other.client_letter.empty() && other.client_letter != "0")
            in_use.insert(other.client_letter[0]);
    }
    std::string image;
    model_.get_image_disk(server_, image);
    // Without the is_local_server callback the server counts as remote.
    const bool local = ui_.is_local_server && ui_.is_local_server(server_);
    const DiskMenu state = disk_menu(disk, disk.disk.value7, image, in_use, local);
    delete menu_;
    menu_ = new QMenu(this);
    // The menu is bound to the disk, not to its row: reports may rebuild the rows while it is open.
    auto add = [this, letter](QMenu* into, const char* text, int command, bool enabled) {
        QAction* action = into->addAction(toQString(text));
        action->setData(command);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, [this, letter, command]() { applyDiskCommand(letter, command); });
        return action;
    };
    if (state.game_submenu) {
        QMenu* letters = menu_->addMenu(toQString("游戏盘"));
        // The loop's letter is the client drive and hides the outer one. The add lambda captured
        // the outer letter earlier, so the command still applies to the server disk the menu was
        // opened for.
        for (const auto& [letter, flags] : state.letters) {
            const std::string text(1, letter);
            // The client letter is encoded in the command number: D is 1780, E is 1781 and Z is
            // 1802. applyDiskCommand() gets it back through client_letter_of_command(). In flags,
            // first enables the entry and second ticks it.
            QAction* action = add(letters, text.c_str(), 1780 + (letter - 'D'), flags.first);
            action->setCheckable(flags.second);
            action->setChecked(flags.second);
        }
    } else {
        // Only a greyed entry standing in for the submenu, so its number needs no case in
        // applyDiskCommand().
        add(menu_, "游戏盘", 1331, false);
    }
    add(menu_, "镜像盘", kCmdImageDisk, state.image);
    add(menu_, "回写盘", kCmdWriteBack, state.writeback);
    QMenu* types = menu_->addMenu(toQString("设置磁盘类型"));
    types->setEnabled(state.types);
    add(types, "SSD盘", kCmdSsd, state.types);
    add(types, "普通盘", kCmdNormal, state.types);
    menu_->addSeparator();
    add(menu_, "取消用途", kCmdNoRole, state.cancel);
    if (state.open_folder_shown) {
        menu_->addSeparator();
        add(menu_, "打开目录", kCmdOpenDisk, true);
    }
    return menu_;
}

void DlgDiskLessServerInfo::onDiskCommand(int row, int command) {
    applyDiskCommand(letterOfRow(row), command);
}

// Carries out a menu command on the disk with this letter. The disk is looked up again at this
// point because the rows may have been rebuilt since the menu opened; if the disk has gone
// meanwhile, the command is dropped.
void DlgDiskLessServerInfo::applyDiskCommand(char letter, int command) {
    DiskRow* found = diskOfLetter(letter);
    if (server_ == 0 || !found) return;
    DiskRow& disk = *found;
    // A role whose record did not leave goes back to what the server has.
    const DiskRow before = disk;
    // Client letters are tried first, since they form a range of numbers and not a single case.
    // Picking one sets both the game role and the client letter, so before has to restore the
    // whole row.
    if (const std::optional<char> letter = client_letter_of_command(command)) {
        disk.role = kRoleGame;
        disk.client_letter = std::string(1, *letter);
        if (!save_disk_roles()) disk = before;
        return;
    }
    switch (command) {
    case kCmdImageDisk: disk.role = kRoleImage; if (!save_disk_roles()) disk = before; break;
    case kCmdWriteBack: disk.role = kRoleWriteBack; if (!save_disk_roles()) disk = before; break;
    case kCmdNoRole: disk.role = kRoleNone; if (!save_disk_roles()) disk = before; break;
    case kCmdSsd: set_disk_type(disk, "SSD盘"); break;
    case kCmdNormal: set_disk_type(disk, "普通盘"); break;
    case kCmdOpenDisk:
        if (ui_.open_folder && ui_.is_local_server && ui_.is_local_server(server_))
            ui_.open_folder(std::string(1, disk.letter) + ":\\");
        break;
    default: break;  // letters outside D to Z name no client drive
    }
}

// Sends the server record with the roles from disk_rows_ worked in. False means only that the
// request did not leave, which makes the caller undo its edit. The other outcomes return true and
// leave the edit in the row, so after the message about a client letter the operator can go on
// from there.
bool DlgDiskLessServerInfo::save_disk_roles() {
    cy::bv::DataMgr::ServerItem record;
    std::optional<pkt::bsbv::DisklessServerInfoItem> stored;
    // stored stays empty when the model has no record, which lets the rule function tell that case
    // from a record with default values.
    if (model_.get_diskless_server(base::format_ipv4(server_), record)) stored = record;
    // The namespace is needed: inside the class the bare name would find this member function, not
    // the free one.
    const SaveOutcome outcome = diskless::save_disk_roles(stored, disk_rows_);
    if (outcome.kind == SaveOutcome::kMissingClientLetter || outcome.kind == SaveOutcome::kBadClientLetter) {
        if (ui_.inform)
            ui_.inform("无盘服务器设置提示",
                       base::format_to_string("%c:\\ 盘启用为游戏盘，需选择对应的客户机出盘盘符，请设置完成后再进行保存！",
                                              outcome.letter));
        return true;
    }
    if (outcome.kind != SaveOutcome::kSaved) return true;  // no record: nothing that could wipe the server's settings
    // Stored only once it left; the unsent box tells the operator otherwise.
    if (!requests_.server_record(outcome.record)) return false;
    model_.set_diskless_server(outcome.record);
    return true;
}

// Sends the complete list of SSD letters, not just the change to one disk. The new text must
// therefore be in the row before ssd_letters() reads the rows, and is put back if sending fails.
void DlgDiskLessServerInfo::set_disk_type(DiskRow& disk, const std::string& text) {
    const std::string before = disk.type_text;
    disk.type_text = text;
    const std::vector<uint32_t> letters = ssd_letters(disk_rows_);
    // The row and the model change only once the request left.
    if (!requests_.disk_types(server_, letters)) {
        disk.type_text = before;
        return;
    }
    disks_->items().SetItemText(disks_->items().FindItemByData(static_cast<unsigned char>(disk.letter)), 4, text);
    model_.set_disk_type_info(server_, letters);
}

void DlgDiskLessServerInfo::handle_notify(uint32_t id, uint32_t wparam, int32_t, const cy::msg::Payload&, int32_t) {
    // wparam names the server concerned, with 0 meaning whichever is shown; news about other
    // servers is ignored.
    if (wparam != 0 && wparam != server_) return;
    switch (id) {
    case kNotifyServers:
    case kNotifyCurrentServer:
        refresh_header();
        // The disk list is rebuilt along with the header for both of these notifications, so it
        // does not lag behind a changed server record.
        refresh_disks();
        break;
    case kNotifyMonitor: refresh_monitor(); break;
    case kNotifyNetCards: refresh_net_cards(); break;
    case kNotifyCache: refresh_cache(); break;
    case kNotifyDisks: refresh_disks(); break;
    // Only the type text is renewed, in the rows and on screen, without rebuilding disk_rows_. The
    // letters are character codes: a list with just 68 marks D as SSD and the other disks as
    // normal.
    case kNotifyDiskTypes: {
        std::vector<uint32_t> ssd;
        model_.get_disk_type_info(server_, ssd);
        for (DiskRow& disk : disk_rows_) {
            const unsigned char letter = static_cast<unsigned char>(disk.letter);
            disk.type_text = std::find(ssd.begin(), ssd.end(), letter) != ssd.end() ? "SSD盘" : "普通盘";
            disks_->items().SetItemText(disks_->items().FindItemByData(letter), 4, disk.type_text);
        }
        break;
    }
    default: break;
    }
}

void DlgDiskLessServerInfo::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width(), h = height();
    caption_->setGeometry(15, 4, w - 30, 20);
    // Room for the five rows of 18 pixels set in make_list(), plus 6 for the frame: 96 in all, the
    // figure used again below.
    info_->setGeometry(15, 26, w - 30, 5 * 18 + 6);
    // Height left for the card and disk lists after the fixed parts, which take 281. With h = 700
    // it is 419: the cards get 419 * 33 / 90 = 153 and the disks 419 * 55 / 90 = 256. In a low
    // window it stops at 0, so that no list gets a negative height.
    const int rest = std::max(0, h - 26 - 96 - 3 * 30 - 59 - 10);
    // y is the top of the current section: its button sits at y + 2 and its list at y + 26. Each
    // step below adds 26 plus the height of the list just placed, so the two must change together.
    int y = 26 + 96 + 4;
    cards_button_->setGeometry(w - 150, y + 2, 100, 22);
    cards_->setGeometry(15, y + 26, w - 30, rest * 33 / 90);
    y += 26 + rest * 33 / 90;
    cache_button_->setGeometry(w - 150, y + 2, 100, 22);
    caches_->setGeometry(15, y + 26, w - 30, 59);
    y += 26 + 59;
    types_button_->setGeometry(w - 150, y + 2, 100, 22);
    disks_->setGeometry(15, y + 26, w - 30, rest * 55 / 90);
}

}  // namespace lumisk::diskless
