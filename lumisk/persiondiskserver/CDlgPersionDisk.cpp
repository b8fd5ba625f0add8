/*
 * Shows and edits the personal-disk settings and lists the users, leaving decisions and sending to
 * page_. The constructor builds the widgets, fills them through ShowParams, opens the page and
 * loads the rows; after Subscribe, notifications arrive in handle_notify and refresh either half.
 * shown_ holds the control values as last displayed, and comparing it with ReadControls tells
 * whether the user has typed something a reload must not overwrite. unsent_ remembers that the
 * last OK failed for lack of a connection, so that the values can be offered again.
 */
#include "persiondiskserver/CDlgPersionDisk.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

#include "common/ServerDrivePaths.h"
#include "controls/CXListCtrl.h"
#include "controls/FilePicker.h"
#include "controls/XListModel.h"
#include "controls/GbkRefusal.h"
#include "controls/GbkText.h"
#include "msg/notify_ids.h"
#include "platform/drive_map.h"

namespace cy::bv {

using lumisk::controls::gbk::fromQString;
using lumisk::controls::gbk::toQString;

namespace {
const char* const kSendKeptParams = "个人磁盘的设置尚未发送到服务器。与服务器的连接已恢复，是否现在发送？";
}  // namespace

// show_box and ask may be empty; each use tests them first.
CDlgPersionDisk::CDlgPersionDisk(DataMgr& model, PdsPageLink& link,
                                 std::function<void(const std::string&, const std::string&)> show_box,
                                 std::function<bool(const std::string&, const std::string&)> ask, QWidget* parent)
    : QDialog(parent), model_(model), page_(model, link), link_(link), show_box_(std::move(show_box)),
      ask_(std::move(ask)) {
    setWindowTitle(toQString("个人磁盘"));
    auto* settings = new QGroupBox(toQString("个人磁盘设置"), this);
    enable_ = new QCheckBox(toQString("启用个人磁盘"), settings);
    drive_ = new QComboBox(settings);
    // The letter's code is stored as item data, which ShowParams searches and ReadControls
    // returns; the visible text is not parsed.
    for (char c = 'C'; c <= 'Z'; ++c) drive_->addItem(QString(QChar(c)), static_cast<int>(c));
    // Starts at Z, which stays selected when the stored letter is not in the list.
    drive_->setCurrentIndex(drive_->count() - 1);
    space_ = new QComboBox(settings);
    for (auto [text, mb] : {std::pair{"512 MB", 512}, {"1 GB", 1024}, {"2 GB", 2048}, {"4 GB", 4096}, {"8 GB", 8192}})
        space_->addItem(QString::fromLatin1(text), mb);
    folder_ = new QLineEdit(settings);
    browse_ = new QPushButton(QStringLiteral("..."), settings);
    clean_ = new QCheckBox(toQString("定期对超过"), settings);
    days_ = new QLineEdit(settings);
    // Limits what can be typed; setText in ShowParams is not checked by it.
    days_->setValidator(new QIntValidator(0, 99999, days_));
    auto* grid = new QVBoxLayout(settings);
    auto line = [&](std::initializer_list<QWidget*> widgets) {
        auto* row = new QHBoxLayout;
        for (QWidget* w : widgets) row->addWidget(w);
        row->addStretch(1);
        grid->addLayout(row);
    };
    line({enable_});
    line({new QLabel(toQString("盘符名称："), settings), drive_, new QLabel(toQString("单个用户分配空间大小："), settings), space_});
    line({new QLabel(toQString("个人磁盘服务端存放目录："), settings), folder_, browse_});
    line({clean_, days_, new QLabel(toQString("天未登录的用户进行清理"), settings)});

    auto* users = new QGroupBox(toQString("用户信息列表"), this);
    list_ = new lumisk::controls::CXListCtrl(users);
    // The column order must match cells[0] to cells[5] of the rows, which RefreshList copies by
    // index.
    list_->InsertColumn(0, "用户名称", Qt::AlignLeft, 90);
    list_->InsertColumn(1, "总空间(M)", Qt::AlignLeft, 70);
    list_->InsertColumn(2, "剩余空间(M)", Qt::AlignLeft, 75);
    list_->InsertColumn(3, "最后登录IP", Qt::AlignCenter, 100);
    list_->InsertColumn(4, "最后登录时间", Qt::AlignCenter, 120);
    list_->InsertColumn(5, "永不清理", Qt::AlignLeft, 65);
    list_->SetRowHeight(20);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Without this policy the list does not emit customContextMenuRequested, and the handler below
    // would not run.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* refresh = new QPushButton(toQString("刷新用户信息"), users);
    auto* user_box = new QVBoxLayout(users);
    user_box->addWidget(list_, 1);
    user_box->addWidget(refresh, 0, Qt::AlignRight);
    auto* ok = new QPushButton(toQString("确定"), this);
    auto* cancel = new QPushButton(toQString("取消"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(settings);
    layout->addWidget(users, 1);
    layout->addLayout(buttons);
    resize(600, 520);

    connect(ok, &QPushButton::clicked, this, &CDlgPersionDisk::accept);
    connect(cancel, &QPushButton::clicked, this, &CDlgPersionDisk::reject);
    connect(refresh, &QPushButton::clicked, this, [this] { OnRefresh(); });
    // toggled also fires when ShowParams changes a box, so the dependent controls follow loaded
    // values as well as clicks.
    connect(enable_, &QCheckBox::toggled, this, [this] { UpdateEnableStates(); });
    connect(clean_, &QCheckBox::toggled, this, [this] { UpdateEnableStates(); });
    // The default picker; it can be replaced, and OnBrowse does nothing when it is empty.
    pick_folder = [](QWidget* parent, const QString& start) {
        return lumisk::controls::PickFolder(parent, QString(), start);
    };
    connect(browse_, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        std::unique_ptr<QMenu> menu = BuildContextMenu();
        // exec returns null when the menu is closed without a choice. The chosen action belongs to
        // menu, which therefore has to live until the switch is done.
        QAction* chosen = menu->exec(list_->viewport()->mapToGlobal(at));
        if (!chosen) return;
        // The numbers are those BuildContextMenu stores in its actions; change both together.
        switch (chosen->data().toInt()) {
            case 1: OnMark(); break;
            case 2: OnUnmark(); break;
            case 3: OnDelete(); break;
            case 4: OnRefresh(); break;
            default: break;
        }
    });

    // Also sets shown_ for the first time, which handle_notify needs for its comparison.
    ShowParams();
    page_.Open();
    RefreshList();
}

// Takes the dialog off the bus so that no notification reaches a destroyed object; the bus must
// outlive the dialog.
CDlgPersionDisk::~CDlgPersionDisk() {
    if (bus_ == nullptr) return;
    bus_->unsubscribe(cy::msg::kNotifyPdsParams, this);
    bus_->unsubscribe(cy::msg::kNotifyPdsUsers, this);
}

// Call it once: only the last bus is remembered, so the destructor would not unsubscribe from an
// earlier one.
void CDlgPersionDisk::Subscribe(cy::msg::NotifyMgr& bus) {
    bus_ = &bus;
    bus.subscribe(cy::msg::kNotifyPdsParams, this);
    bus.subscribe(cy::msg::kNotifyPdsUsers, this);
}

void CDlgPersionDisk::handle_notify(uint32_t id, uint32_t, int32_t, const cy::msg::Payload&, int32_t) {
    if (id == cy::msg::kNotifyPdsParams) {
        // Equal values mean nothing was edited since the last display, so the reload may replace
        // them.
        if (ReadControls() == shown_) {
            ShowParams();
        } else if (unsent_ && !offering_ && ask_) {
            // The typed values stay; the reload came with a log-in, so they may go now.
            offering_ = true;
            // The question can let further notifications in while it is open; offering_ keeps them
            // from asking a second time. A yes takes the same path as the OK button.
            if (ask_("提示", kSendKeptParams)) accept();
            offering_ = false;
        }
    }
    if (id == cy::msg::kNotifyPdsUsers) RefreshList();
}

// Turns a folder picked on the native file system into the server's Windows path. Cancelling
// leaves the edit as it was, and a new path is merely shown until accept sends it.
void CDlgPersionDisk::OnBrowse() {
    if (server_drives == nullptr || !pick_folder) return;
    // The picker starts in the folder the edit names, when that lies on a drive the server has
    // (a drive's default folder is not created for it), else in the server's first drive.
    const std::string start =
        lumisk::common::native_path_of(*server_drives, fromQString(folder_->text()).value_or(""));
    const QStringList drive_folders = lumisk::controls::PickerPaths(lumisk::common::drive_folders(*server_drives));
    const QString picked =
        pick_folder(this, lumisk::controls::PickerStartFolder(lumisk::controls::PickerPath(start), drive_folders));
    if (picked.isEmpty()) return;
    std::string unusable;
    const std::string windows =
        lumisk::common::windows_path_of(*server_drives, QFile::encodeName(picked).toStdString(), &unusable);
    // Two causes share the empty result: unusable names a part that cannot be used, and when it is
    // empty too the folder lies on none of the server's drives.
    if (windows.empty()) {
        if (show_box_)
            show_box_("提示", unusable.empty() ? "所选目录不在服务器的磁盘上，请选择服务器磁盘上的目录！"
                                               : lumisk::common::unusable_name_text(unusable));
        return;
    }
    folder_->setText(toQString(windows));
}

void CDlgPersionDisk::UpdateEnableStates() {
    const bool on = enable_->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(drive_), static_cast<QWidget*>(space_), static_cast<QWidget*>(folder_),
                       static_cast<QWidget*>(browse_), static_cast<QWidget*>(clean_)})
        w->setEnabled(on);
    // The day count needs both boxes: cleaning ticked while personal disks are off still leaves it
    // disabled.
    days_->setEnabled(on && clean_->isChecked());
    // The button shows only while the login flag is set; calling this from ShowParams keeps it
    // current when parameters arrive.
    browse_->setVisible(model_.get_pds_login_flag() != 0);
}

void CDlgPersionDisk::ShowParams() {
    const PdsPageParams p = page_.ShowParams();
    enable_->setChecked(p.enabled);
    const int drive = drive_->findData(static_cast<int>(p.drive_letter));
    // A value the box does not offer leaves the current choice in place.
    if (drive >= 0) drive_->setCurrentIndex(drive);
    const int space = space_->findData(static_cast<int>(p.user_space_mb));
    if (space >= 0) space_->setCurrentIndex(space);
    folder_->setText(toQString(p.server_dir));
    clean_->setChecked(p.clean_enabled);
    days_->setText(QString::fromStdString(p.clean_days));
    UpdateEnableStates();
    // Taken from the controls, not from p: with 3000 MB stored, the box keeps one of its five
    // sizes, and comparing with p would look like an edit and block every later reload.
    shown_ = ReadControls();
}

// Rebuilds the whole list from the page's rows; user_key is stored as the row's tag so that a
// selection can be traced to its user after sorting.
void CDlgPersionDisk::RefreshList() {
    page_.RefreshRows();
    auto& items = list_->items();
    items.DeleteAllItems();
    const auto& rows = page_.Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const int r = static_cast<int>(i);
        items.InsertItem(r, rows[i].cells[0]);
        items.SetItemTag(r, rows[i].user_key);
        for (int c = 1; c < 6; ++c) items.SetItemText(r, c, rows[i].cells[c]);
        items.SetItemTextColor(r, 5, nullptr, rows[i].cells[5].empty() ? lumisk::controls::XListModel::kDefault : 0x00969600);
    }
    // Comes after the loop, which addresses rows by their insertion number.
    items.KeepSorted();
}

std::vector<std::string> CDlgPersionDisk::SelectedKeys() const {
    // Each row carries its user's key: the list may be sorted by any column.
    std::vector<std::string> keys;
    for (int row : list_->GetSelectedRows()) keys.push_back(list_->items().GetItemTag(row));
    return keys;
}

// The page decides from the selected users whether marking, unmarking or both are offered. User
// entries are greyed without a selection, while refreshing is possible at any time. The menu has
// no parent; the caller owns it.
std::unique_ptr<QMenu> CDlgPersionDisk::BuildContextMenu() {
    const std::vector<std::string> keys = SelectedKeys();
    const PdsMenuOffer offer = page_.MenuFor(keys);
    auto menu = std::make_unique<QMenu>();
    auto add = [&](int id, const char* text, bool enabled) {
        QAction* a = menu->addAction(toQString(text));
        a->setData(id);
        a->setEnabled(enabled);
    };
    if (offer.mark) add(1, "永不清理", offer.selection);
    if (offer.unmark) add(2, "取消永不清理", offer.selection);
    menu->addSeparator();
    add(3, "删除用户", offer.selection);
    menu->addSeparator();
    add(4, "刷新用户信息", true);
    return menu;
}

// The list is rebuilt only when the page reports success.
void CDlgPersionDisk::OnMark() {
    if (page_.Mark(SelectedKeys())) RefreshList();
}

void CDlgPersionDisk::OnUnmark() {
    if (page_.Unmark(SelectedKeys())) RefreshList();
}

void CDlgPersionDisk::OnDelete() {
    const std::vector<std::string> keys = SelectedKeys();  // one snapshot of the selection
    // A notification may rebuild the list while the question is open, which is why the keys were
    // read before it. Without ask_ the deletion goes ahead unasked.
    if (ask_ && !ask_("提示", "是否确定删除选中的个人磁盘用户数据？\r\n[如果该用户正在使用个人磁盘，则删除最终不会执行成功！]")) return;
    if (page_.Delete(keys)) RefreshList();
}

// Used both for sending and for detecting edits, so a new setting has to be added here and in
// ShowParams.
PdsPageParams CDlgPersionDisk::ReadControls() const {
    PdsPageParams p;
    p.enabled = enable_->isChecked();
    p.drive_letter = static_cast<uint32_t>(drive_->currentData().toInt());
    p.user_space_mb = static_cast<uint32_t>(space_->currentData().toInt());
    // Text that GBK cannot hold becomes an empty folder here; accept refuses such text before it
    // gets this far.
    p.server_dir = fromQString(folder_->text()).value_or("");
    p.clean_enabled = clean_->isChecked();
    p.clean_days = days_->text().toStdString();
    return p;
}

// kClosed is the result without a message. The list is not redrawn here but when kNotifyPdsUsers
// arrives.
void CDlgPersionDisk::OnRefresh() {
    const CDlgPersionDiskModel::OkResult result = page_.Refresh();
    if (result != CDlgPersionDiskModel::OkResult::kClosed && show_box_)
        show_box_("提示", CDlgPersionDiskModel::MessageOf(result));
}

// Replaces QDialog::accept, so OK closes the dialog only when the page answers kClosed; any other
// result shows its message and keeps the typed values.
void CDlgPersionDisk::accept() {
    // The folder is stored as GBK: one with a character GBK has no form for is refused, naming it.
    if (const std::string refusal = lumisk::controls::gbk::unencodable_refusal("个人磁盘服务端存放目录", folder_->text());
        !refusal.empty()) {
        if (show_box_) show_box_("提示", refusal);
        folder_->setFocus();
        return;
    }
    const CDlgPersionDiskModel::OkResult result = page_.Ok(ReadControls());
    // Assigned on each attempt, so a later one that gets through, or fails for another reason,
    // withdraws the offer to resend.
    unsent_ = result == CDlgPersionDiskModel::OkResult::kNotConnected;
    if (result == CDlgPersionDiskModel::OkResult::kClosed) {
        QDialog::accept();
        return;
    }
    if (show_box_) show_box_("提示", CDlgPersionDiskModel::MessageOf(result));
    if (result == CDlgPersionDiskModel::OkResult::kFolderEmpty || result == CDlgPersionDiskModel::OkResult::kFolderMalformed)
        folder_->setFocus();
}

}  // namespace cy::bv
