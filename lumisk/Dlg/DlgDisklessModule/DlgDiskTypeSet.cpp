/*
 * Edits what the disks of one server are used for and which of them count as SSD. fill() reads the
 * model into rows_ and the list; from then on roles and client letters live in rows_, while the
 * SSD ticks live in the list until save() copies them over. Menu commands change rows_ through
 * applyCommand(), and show_row() rewrites the two role columns. List rows and rows_ are matched by
 * drive letter, not by index, because sorting can move the list's rows. save() sends the server
 * record first and the SSD letters second.
 */
#include "Dlg/DlgDisklessModule/DlgDiskTypeSet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "base/net_util.h"
#include "base/string_util.h"
#include "common/formatters.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "msg/Observer.h"
#include "msg/notify_ids.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

namespace {

// Any other role gives an empty text, so the use column stays blank.
const char* role_name(uint32_t role) {
    switch (role) {
    case kRoleGame: return "游戏盘";
    case kRoleImage: return "镜像盘";
    case kRoleWriteBack: return "回写盘";
    default: return "";
    }
}

}  // namespace

DlgDiskTypeSet::DlgDiskTypeSet(cy::bv::DataMgr& model, cy::msg::Notifier* bus, DisklessRequests& requests,
                               uint32_t server, std::function<void(const std::string&, const std::string&)> inform,
                               QWidget* parent)
    : QDialog(parent), model_(model), bus_(bus), requests_(requests), server_(server), inform_(std::move(inform)) {
    setWindowTitle(toQString("磁盘信息设置"));
    list_ = new controls::CXListCtrl(this);
    list_->InsertColumn(0, "盘符", Qt::AlignLeft, 60);
    list_->InsertColumn(1, "SSD", Qt::AlignLeft, 55);
    list_->InsertColumn(2, "总空间", Qt::AlignHCenter, 130);
    list_->InsertColumn(3, "剩余空间", Qt::AlignHCenter, 130);
    list_->InsertColumn(4, "磁盘用途", Qt::AlignHCenter, 110);
    list_->InsertColumn(5, "备注", Qt::AlignHCenter, 100);
    list_->SetRowHeight(18);
    list_->m_bSelectAllEnabled = false;
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* note = new QLabel(toQString("说明: ‘√’选中为SSD，反之则为普通盘;可右键修改磁盘类型。"), this);
    auto* save_button = new QPushButton(toQString("保存设置"), this);
    auto* cancel = new QPushButton(toQString("取消"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(note, 1);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(640, 320);
    connect(save_button, &QPushButton::clicked, this, [this] {
        if (save()) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The menu belongs to the list's current row; without one roleMenu() returns null and
        // nothing opens.
        if (QMenu* menu = roleMenu(list_->GetCurSel())) menu->exec(list_->viewport()->mapToGlobal(at));
    });
    fill();
}

// Appends to rows_ and the list without clearing either, so it suits the single call from the
// constructor. An early return leaves rows_ empty, and save() then has nothing to send and reports
// true.
void DlgDiskTypeSet::fill() {
    std::map<char, pkt::bsbv::DiskInfoItem> disks;
    if (server_ == 0 || !model_.get_server_disk_info(server_, disks)) return;
    std::vector<uint32_t> ssd;
    model_.get_disk_type_info(server_, ssd);
    DiskRoleSource source;
    std::vector<cy::bv::GameDiskPair> pairs;
    model_.get_server_pkg_disks(server_, pairs);
    for (const auto& pair : pairs) source.game_pairs.emplace_back(pair.server_drive, pair.client_drive);
    model_.get_writeback_disks(server_, source.writebacks);
    model_.get_image_disk(server_, source.image);
    for (const auto& [key, disk] : disks) {
        DiskRow row;
        row.letter = key;
        row.disk = disk;
        row.reported = true;
        // A disk without a drive text gets no role decided but is still listed.
        if (!disk.drive.empty()) {
            decide_role(row, source);
        } else {
            row.client_letter.clear();
        }
        // The cast keeps a signed char from turning negative in the comparison: 'D' is compared as
        // 68.
        const bool is_ssd = std::find(ssd.begin(), ssd.end(), static_cast<unsigned char>(key)) != ssd.end();
        row.type_text = is_ssd ? "SSD盘" : "普通盘";
        rows_.push_back(row);
        auto& items = list_->items();
        const int r = items.InsertItem(items.GetItemCount(), disk.drive);
        items.SetItemData(r, static_cast<unsigned char>(key));  // the row's own disk, wherever a sort puts it
        items.SetCheckbox(r, 1, is_ssd ? 1 : 0);
        items.SetItemText(r, 2, cy::bv::format_size64(static_cast<float>(disk.total_bytes)));
        items.SetItemText(r, 3, cy::bv::format_size64(static_cast<float>(disk.free_bytes)));
        // show_row() finds the list row by its item data, so SetItemData() has to come first.
        show_row(row);
    }
}

// The pointer aims into rows_ and stays good as long as rows_ does not grow or shrink.
DiskRow* DlgDiskTypeSet::diskOfRow(int r) {
    if (r < 0 || r >= list_->items().GetItemCount()) return nullptr;
    const uint32_t letter = list_->items().GetItemData(r);
    for (DiskRow& row : rows_)
        if (static_cast<unsigned char>(row.letter) == letter) return &row;
    return nullptr;
}

void DlgDiskTypeSet::show_row(const DiskRow& row) {
    const int r = list_->items().FindItemByData(static_cast<unsigned char>(row.letter));
    if (r < 0) return;
    list_->items().SetItemText(r, 4, role_name(row.role));
    // A client letter shows just for a game disk; after a change to image disk the letter stays in
    // the row but is hidden. A client_letter starting with D gives "=>D".
    const bool lettered = row.role == kRoleGame && !row.client_letter.empty();
    list_->items().SetItemText(r, 5, lettered ? "=>" + row.client_letter.substr(0, 1) : "");
}

// Returns null when there is no server or no disk behind the row. The menu stays owned by the
// dialog and the next successful call deletes it, so a caller must not keep the pointer.
QMenu* DlgDiskTypeSet::roleMenu(int r) {
    const DiskRow* chosen = diskOfRow(r);
    if (server_ == 0 || !chosen) return nullptr;
    const DiskRow& row = *chosen;
    const char letter = row.letter;
    std::set<char> in_use;
    for (const DiskRow& other : rows_) {
        // The row's own letter counts as taken too: it shows checked and greyed.
        if (other.role == kRoleGame && !other.client_letter.empty()) in_use.insert(other.client_letter[0]);
    }
    std::string image;
    model_.get_image_disk(server_, image);
    const DiskMenu state = disk_menu(row, row.disk.value7, image, in_use, false);
    delete menu_;
    menu_ = new QMenu(this);
    // The action captures the drive letter rather than a row or pointer, so the command finds its
    // disk again when triggered, even after a sort.
    auto add = [this, letter](QMenu* into, const char* text, int command, bool enabled) {
        QAction* action = into->addAction(toQString(text));
        action->setData(command);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, [this, letter, command] { applyCommand(letter, command); });
        return action;
    };
    if (state.game_submenu) {
        QMenu* letters = menu_->addMenu(toQString("游戏盘"));
        for (const auto& [letter, flags] : state.letters) {
            const std::string text(1, letter);
            // The command number carries the client letter: 'D' is 68, so its command is 1780,
            // which applyCommand() turns back into a letter.
            QAction* action = add(letters, text.c_str(), 1712 + letter, flags.first);
            action->setCheckable(flags.second);
            action->setChecked(flags.second);
        }
    } else {
        add(menu_, "游戏盘", kCmdPlainGame, false);
    }
    add(menu_, "镜像盘", kCmdImage, state.image);
    add(menu_, "回写盘", kCmdWriteBack, state.writeback);
    menu_->addSeparator();
    add(menu_, "取消用途", kCmdNoRole, state.cancel && row.role != kRoleNone);
    return menu_;
}

void DlgDiskTypeSet::onCommand(int r, int command) {
    if (const DiskRow* row = diskOfRow(r)) applyCommand(row->letter, command);
}

// Changes rows_ and the display; nothing is sent until save(). An unknown disk or command leaves
// the row as it was.
void DlgDiskTypeSet::applyCommand(char letter, int command) {
    auto found = std::find_if(rows_.begin(), rows_.end(), [letter](const DiskRow& d) { return d.letter == letter; });
    if (server_ == 0 || found == rows_.end()) return;
    DiskRow& row = *found;
    // This letter is the client drive and hides the parameter, which names the server's disk.
    if (const std::optional<char> letter = client_letter_of_command(command)) {
        row.role = kRoleGame;
        row.client_letter = std::string(1, *letter);
    } else if (command == kCmdPlainGame) {
        row.role = kRoleGame;
    } else if (command == kCmdImage) {
        row.role = kRoleImage;
    } else if (command == kCmdWriteBack) {
        row.role = kRoleWriteBack;
    } else if (command == kCmdNoRole) {
        row.role = kRoleNone;
    } else {
        return;  // letters past 'Z' name no client drive
    }
    show_row(row);
}

// True lets the dialog close, also when there was nothing to send; false keeps it open.
bool DlgDiskTypeSet::save() {
    if (server_ == 0 || rows_.empty()) return true;
    // The ticks are copied first because both save_disk_roles() and ssd_letters() are given rows_.
    for (DiskRow& row : rows_) {
        const int r = list_->items().FindItemByData(static_cast<unsigned char>(row.letter));
        row.type_text = list_->items().GetCheckbox(r, 1) == 1 ? "SSD盘" : "普通盘";
    }
    cy::bv::DataMgr::ServerItem stored;
    std::optional<pkt::bsbv::DisklessServerInfoItem> record;
    // record stays empty when the model has no entry for this server, and save_disk_roles()
    // receives that absence.
    if (model_.get_diskless_server(base::format_ipv4(server_), stored)) record = stored;
    const SaveOutcome outcome = save_disk_roles(record, rows_);
    if (outcome.kind == SaveOutcome::kMissingClientLetter || outcome.kind == SaveOutcome::kBadClientLetter) {
        if (inform_)
            inform_("无盘服务器设置提示",
                    base::format_to_string("%c:\\ 盘启用为游戏盘，需选择对应的客户机出盘盘符，请设置完成后再进行保存！",
                                           outcome.letter));
        return false;  // the operator chooses the letter and saves again
    }
    if (outcome.kind != SaveOutcome::kSaved) return true;  // the record is gone: nothing to send
    // Not sent (no link): nothing changes here and the dialog stays with its entries.
    if (!requests_.server_record(outcome.record)) return false;
    model_.set_diskless_server(outcome.record);
    const std::vector<uint32_t> ssd = ssd_letters(rows_);
    model_.set_disk_type_info(server_, ssd);
    if (!requests_.disk_types(server_, ssd)) return false;
    // Reached after both requests have gone out, so listeners are not told of a half-sent save.
    if (bus_) bus_->notify(cy::msg::kNotifyDiskTypes, server_, 0);
    return true;
}

}  // namespace lumisk::diskless
