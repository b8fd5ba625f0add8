/*
 * Builds the four pages of the system settings and saves what they hold. Each build function loads
 * values from the model into widgets and gives its page a save function that reads the widgets
 * back and passes them on; the security page also gets a check of its entries. The download, sync
 * and security pages each keep a copy of the bar parameters taken when the page is built and hand
 * it to their save. A change made elsewhere while the dialog is open is therefore not in that
 * copy, which is why the P2P button refreshes two of its fields.
 */
#include "policy/CDlgSystemSetMgr.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "controls/CNumEdit.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkLineEdit.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"

namespace lumisk::policy {

using controls::gbk::toQString;

namespace {
// Selects the entry whose data equals the value, the last one if several match, and the first
// entry if none does. With entries 0 and 1, a stored 7 shows entry 0, and saving the page then
// sends 0.
void select_value(QComboBox& combo, uint32_t value) {
    int index = 0;
    for (int i = 0; i < combo.count(); ++i) {
        if (combo.itemData(i).toUInt() == value) index = i;
    }
    combo.setCurrentIndex(index);
}
// A page whose "确定" runs the container's save of its fields.
class SettingsPage : public controls::TabPage {
public:
    using TabPage::TabPage;
    // A page without a check, or without a save, counts as having passed it.
    bool check() override { return !check_entries || check_entries(); }
    bool apply() override { return !save || save(); }
    std::function<bool()> check_entries;
    std::function<bool()> save;
};
controls::GbkLineEdit* password_box(QWidget* parent) {
    auto* box = new controls::GbkLineEdit(parent);
    box->setEchoMode(QLineEdit::Password);
    return box;
}
}  // namespace

CDlgSystemSetMgr::CDlgSystemSetMgr(cy::bv::DataMgr& model, PolicyRequests& requests, cy::msg::Notifier& bus, int tab,
                                   QWidget* parent)
    : CTabConfigDlg(toQString("系统设置"), 450, 520, parent), model_(model), requests_(requests), bus_(bus) {
    questions.show = [this](const std::string& text) {
        QMessageBox::information(this, toQString("提示"), toQString(text));
    };
    // Anything but Yes, closing the box included, counts as a no.
    questions.yes_no = [this](const std::string& text) {
        return QMessageBox::question(this, toQString("提示"), toQString(text), QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    questions.yes_no_cancel = [this](const std::string& text) {
        const auto answer = QMessageBox::question(this, toQString("提示"), toQString(text),
                                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // The answer is a number: 0 for yes, 1 for no, 2 for cancel. Closing the box with Esc
        // gives Cancel and so 2.
        return answer == QMessageBox::Yes ? 0 : answer == QMessageBox::No ? 1 : 2;
    };
    AddPage(toQString("下载设置"), buildDownload());
    AddPage(toQString("同步设置"), buildSync());
    AddPage(toQString("游戏菜单设置"), buildGameMenu());
    AddPage(toQString("安全设置"), buildSecurity());
    // Opened without a chosen tab, the dialog shows its first one.
    ShowFirstTab(tab < 0 ? kDownloadTab : tab);
}

// QDialog would turn Esc into a reject and Enter into a click on its default button; returning
// without the base call prevents both. Other keys keep the container's handling.
void CDlgSystemSetMgr::keyPressEvent(QKeyEvent* event) {
    // Like the main window's other dialogs it closes only by its buttons.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    CTabConfigDlg::keyPressEvent(event);
}

controls::TabPage* CDlgSystemSetMgr::buildDownload() {
    // Taken before any widget is made, because the network type, speed, task count and disk switch
    // are filled from it, and the save is handed the same copy.
    download_copy_ = model_.get_bar_param_info();
    auto* page = new SettingsPage(this);
    auto* layout = new QVBoxLayout(page);
    auto* net = new QGroupBox(toQString("网络接入"), page);
    auto* net_layout = new QHBoxLayout(net);
    fibre_ = new QRadioButton(toQString("光纤"), net);
    adsl_ = new QRadioButton(toQString("ADSL"), net);
    (download_copy_.net_type != 0 ? adsl_ : fibre_)->setChecked(true);
    net_layout->addWidget(fibre_);
    net_layout->addWidget(adsl_);
    layout->addWidget(net);
    auto* speed = new QGroupBox(toQString("下载速度"), page);
    auto* speed_layout = new QHBoxLayout(speed);
    down_speed_ = new QComboBox(speed);
    // The radio buttons have to be set by now, since this fills the box according to adsl_. The
    // box is still empty, so the call leaves index 0 and the next statement picks the stored
    // speed.
    fillDownloadSpeeds();
    down_speed_->setCurrentIndex(DownloadSpeedIndex(DownloadSpeedChoices(model_, download_copy_.net_type),
                                                    download_copy_.down_load_speed));
    connect(fibre_, &QRadioButton::clicked, this, [this]() { fillDownloadSpeeds(); });
    connect(adsl_, &QRadioButton::clicked, this, [this]() { fillDownloadSpeeds(); });
    speed_layout->addWidget(down_speed_);
    layout->addWidget(speed);
    auto* tasks = new QGroupBox(toQString("下载任务(同时下载任务最大为：5)"), page);
    auto* tasks_layout = new QHBoxLayout(tasks);
    down_tasks_ = new controls::CNumEdit(tasks);
    // A stored count of 0 is shown as 5, any other as it is: 0 gives 5, 3 gives 3.
    down_tasks_->setText(QString::number(download_copy_.down_task_count == 0 ? 5 : download_copy_.down_task_count));
    // textEdited is emitted for typing and not for setText(), so writing the clamped number back
    // does not call this handler again.
    connect(down_tasks_, &QLineEdit::textEdited, this, [this]() {
        down_tasks_->setText(QString::number(ClampTaskCount(down_tasks_->GetWindowText())));
    });
    tasks_layout->addWidget(new QLabel(toQString("最多同时下载"), tasks));
    tasks_layout->addWidget(down_tasks_);
    tasks_layout->addWidget(new QLabel(toQString("个任务"), tasks));
    tasks_layout->addStretch();
    layout->addWidget(tasks);
    auto* p2p = new QGroupBox(toQString("P2P"), page);
    auto* p2p_layout = new QHBoxLayout(p2p);
    p2p_button_ = new QPushButton(toQString("P2P下载设置"), p2p);
    connect(p2p_button_, &QPushButton::clicked, this, [this] {
        if (!open_p2p_settings) return;
        // The parameters are read again as soon as this returns, so the callback has to run the
        // P2P dialog to its end before returning; otherwise the copy would take the values from
        // before the change.
        open_p2p_settings();
        // The P2P dialog stores its own fields; this page's later save must not undo them.
        const pkt::bsbv::BarParamInfoAck now = model_.get_bar_param_info();
        download_copy_.p2p_enable = now.p2p_enable;
        download_copy_.p2p_nat_type = now.p2p_nat_type;
    });
    p2p_layout->addWidget(p2p_button_, 0, Qt::AlignLeft);
    layout->addWidget(p2p);
    auto* universal = new QGroupBox(toQString("万能盘设置"), page);
    auto* universal_layout = new QVBoxLayout(universal);
    auto* row = new QHBoxLayout;
    // Radio buttons exclude each other among the children of one parent. This pair needs its own
    // box, or choosing a disk option would clear the network type.
    universal_on_ = new QRadioButton(toQString("启用"), universal);
    universal_off_ = new QRadioButton(toQString("不启用"), universal);
    row->addWidget(universal_on_);
    row->addWidget(universal_off_);
    universal_layout->addLayout(row);
    disks_ = new controls::CXListCtrl(universal);
    // The columns are addressed by number further down: the save reads the drive from column 0 and
    // its tick from column 4. A column inserted before the last one moves the tick and needs those
    // numbers changed.
    const std::pair<const char*, int> columns[] = {{"盘符", 40}, {"总空间", 80}, {"剩余空间", 90}, {"类型", 40}, {"启用", 30}};
    int index = 0;
    for (const auto& [caption, width] : columns) disks_->InsertColumn(index++, caption, Qt::AlignLeft, width);
    for (const UniversalDiskRow& disk : UniversalDiskRows(model_)) {
        const int r = disks_->items().InsertItem(disks_->items().GetItemCount(), disk.drive);
        disks_->items().SetItemText(r, 1, disk.total);
        disks_->items().SetItemText(r, 2, disk.free);
        disks_->items().SetItemText(r, 3, disk.kind);
        disks_->items().SetCheckbox(r, 4, disk.checked ? 1 : 0);
    }
    universal_layout->addWidget(disks_);
    // Only the value 1 counts as enabled, whereas for the network type above any value but 0 means
    // ADSL.
    const bool on = download_copy_.universal_disk_enable == 1;
    (on ? universal_on_ : universal_off_)->setChecked(true);
    disks_->setVisible(on);
    // toggled also fires when the other button takes the check away, and it carries the new state,
    // so this one connection both shows and hides the list.
    connect(universal_on_, &QRadioButton::toggled, disks_, &QWidget::setVisible);
    layout->addWidget(universal);
    layout->addStretch();
    // A refusal, a declined question or a request that did not leave keeps the container open,
    // with no later page saved.
    page->save = [this] {
        DownloadEntries download;
        // The same mapping as in fillDownloadSpeeds, 1 for ADSL and 0 for fibre, so the speed read
        // next comes from the list offered for this type.
        download.net_type = adsl_->isChecked() ? 1 : 0;
        // If the box had no entries, currentData() would be invalid and read as 0.
        download.speed = down_speed_->currentData().toUInt();
        // Clamped once more, because the typing handler does not see text that was set by code.
        download.task_count = ClampTaskCount(down_tasks_->GetWindowText());
        download.universal = universal_on_->isChecked();
        // The ticks are collected even with the disks switched off: hiding the list does not clear
        // them, and download.universal carries the switch separately.
        for (int r = 0; r < disks_->items().GetItemCount(); ++r) {
            if (disks_->items().GetCheckbox(r, 4) == 1) download.ticked_drives.push_back(disks_->items().GetItemText(r, 0));
        }
        return SaveDownloadSettings(model_, requests_, bus_, download_copy_, download, questions);
    };
    return page;
}

// Refills the speed box for the chosen network type and tries to keep the selected speed. The
// value, not the index, is remembered, because the choices depend on the type and the same speed
// may stand elsewhere in the new list. It has to be read before clear(); -1 marks a box that was
// still empty, which then starts at its first entry.
void CDlgSystemSetMgr::fillDownloadSpeeds() {
    const int kept = down_speed_->currentIndex() < 0 ? -1 : static_cast<int>(down_speed_->currentData().toUInt());
    down_speed_->clear();
    const auto choices = DownloadSpeedChoices(model_, adsl_->isChecked() ? 1 : 0);
    for (const auto& [text, value] : choices) down_speed_->addItem(toQString(text), value);
    down_speed_->setCurrentIndex(kept < 0 ? 0 : DownloadSpeedIndex(choices, static_cast<uint32_t>(kept)));
}

controls::TabPage* CDlgSystemSetMgr::buildSync() {
    sync_copy_ = model_.get_bar_param_info();
    const SyncValues values = LoadSync(sync_copy_);
    auto* page = new SettingsPage(this);
    auto* layout = new QVBoxLayout(page);
    auto* speed_box = new QGroupBox(toQString("同步速度"), page);
    auto* speed_layout = new QVBoxLayout(speed_box);
    sync_speed_ = new QComboBox(speed_box);
    for (const auto& [text, value] : SyncSpeedChoices()) sync_speed_->addItem(toQString(text), value);
    // The loaded speed is turned into a position in the list, so the entries have to be in the box
    // before this.
    sync_speed_->setCurrentIndex(SyncSpeedIndex(values.speed));
    speed_layout->addWidget(sync_speed_);
    layout->addWidget(speed_box);
    auto* task_box = new QGroupBox(toQString("同步任务(同时同步任务最大为：5)"), page);
    auto* task_layout = new QHBoxLayout(task_box);
    sync_tasks_ = new controls::CNumEdit(task_box);
    sync_tasks_->setText(QString::number(values.task_count));
    connect(sync_tasks_, &QLineEdit::textEdited, this, [this]() {
        sync_tasks_->setText(QString::number(ClampTaskCount(sync_tasks_->GetWindowText())));
    });
    task_layout->addWidget(new QLabel(toQString("最多同时同步"), task_box));
    task_layout->addWidget(sync_tasks_);
    task_layout->addWidget(new QLabel(toQString("个任务"), task_box));
    layout->addWidget(task_box);
    // The switch stays in the page but hidden, as the operator does not choose it.
    sync_allow_ = new QRadioButton(toQString("更新的同时允许同步"), page);
    auto* sync_deny = new QRadioButton(toQString("更新的同时不允许同步"), page);
    (values.allow_while_updating ? sync_allow_ : sync_deny)->setChecked(true);
    // A hidden button keeps its state. The save reads sync_allow_, so the choice loaded from the
    // parameters goes back as it came.
    sync_allow_->hide();
    sync_deny->hide();
    layout->addStretch();
    page->save = [this] {
        SyncValues sync;
        sync.speed = sync_speed_->currentData().toUInt();
        // Clamped as on the download page, so the number sent follows the same rule as the number
        // shown while typing.
        sync.task_count = ClampTaskCount(sync_tasks_->GetWindowText());
        sync.allow_while_updating = sync_allow_->isChecked();
        return SaveSync(model_, requests_, sync_copy_, sync);
    };
    return page;
}

// Keeps no copy of the bar parameters: SaveGameMenu gets only what the save function fills in from
// the widgets. A field added to GameMenuValues therefore has to be both loaded into a widget here
// and read back below, or it is sent with its default.
controls::TabPage* CDlgSystemSetMgr::buildGameMenu() {
    const GameMenuValues v = LoadGameMenu(model_);
    auto* page = new SettingsPage(this);
    auto* layout = new QVBoxLayout(page);
    auto* menu_box = new QGroupBox(toQString("客户端游戏菜单"), page);
    auto* menu_layout = new QFormLayout(menu_box);
    start_menu_ = new QRadioButton(toQString("启动游戏菜单"), menu_box);
    no_menu_ = new QRadioButton(toQString("不启动游戏菜单"), menu_box);
    (v.start_menu ? start_menu_ : no_menu_)->setChecked(true);
    menu_layout->addRow(start_menu_, no_menu_);
    default_show_ = new QComboBox(menu_box);
    default_show_->addItem(toQString("显示迷你菜单"), 0u);
    default_show_->addItem(toQString("显示主菜单"), 1u);
    select_value(*default_show_, v.default_show);
    menu_layout->addRow(toQString("默认显示："), default_show_);
    layout->addWidget(menu_box);
    auto* bkg_box = new QGroupBox(toQString("菜单背景"), page);
    auto* bkg_layout = new QVBoxLayout(bkg_box);
    background_ = new QComboBox(bkg_box);
    for (const auto& [text, value] : BackgroundChoices()) background_->addItem(toQString(text), value);
    select_value(*background_, v.background);
    random_background_ = new QCheckBox(toQString("随机背景"), bkg_box);
    random_background_->setChecked(v.random_background);
    bkg_layout->addWidget(background_);
    bkg_layout->addWidget(random_background_);
    layout->addWidget(bkg_box);
    auto* other = new QGroupBox(toQString("其他设置"), page);
    auto* other_layout = new QVBoxLayout(other);
    run_as_admin_ = new QCheckBox(toQString("超管下运行游戏菜单"), other);
    hide_shortcut_ = new QCheckBox(toQString("桌面不显示游戏菜单图标"), other);
    sync_time_ = new QCheckBox(toQString("客户机时间与网吧服务器时间进行同步"), other);
    run_as_admin_->setChecked(v.run_as_admin);
    hide_shortcut_->setChecked(v.hide_shortcut);
    sync_time_->setChecked(v.sync_time);
    for (QCheckBox* box : {run_as_admin_, hide_shortcut_, sync_time_}) other_layout->addWidget(box);
    layout->addWidget(other);
    layout->addStretch();
    page->save = [this] {
        GameMenuValues menu;
        // The two buttons exclude each other, so this is true exactly when start_menu_ is checked.
        menu.start_menu = !no_menu_->isChecked();
        menu.default_show = default_show_->currentData().toUInt();
        menu.run_as_admin = run_as_admin_->isChecked();
        menu.hide_shortcut = hide_shortcut_->isChecked();
        menu.random_background = random_background_->isChecked();
        menu.background = background_->currentData().toUInt();
        menu.sync_time = sync_time_->isChecked();
        return SaveGameMenu(model_, requests_, menu);
    };
    return page;
}

controls::TabPage* CDlgSystemSetMgr::buildSecurity() {
    // Has to be set before the first applyRemote() below, which takes the remote password from it.
    security_copy_ = model_.get_bar_param_info();
    const SecurityValues v = LoadSecurity(model_, security_copy_);
    auto* page = new SettingsPage(this);
    auto* layout = new QVBoxLayout(page);
    auto* remote = new QGroupBox(toQString("远程设置"), page);
    auto* remote_layout = new QFormLayout(remote);
    allow_ = new QCheckBox(toQString("允许"), remote);
    deny_ = new QCheckBox(toQString("禁止"), remote);
    allow_->setChecked(v.remote_login);
    deny_->setChecked(!v.remote_login);
    remote_layout->addRow(allow_, deny_);
    remote_pwd_ = password_box(remote);
    remote_pwd_->SetWindowText(v.remote_password);
    remote_layout->addRow(toQString("控制台远程登录服务端密码："), remote_pwd_);
    // Two check boxes act as one switch: each click gives the other box the opposite state.
    // Clicking a ticked "允许" unticks it and ticks "禁止", so one of them is ticked at all times.
    // setChecked() emits no clicked, so the two handlers do not call each other.
    connect(allow_, &QCheckBox::clicked, this, [this]() {
        deny_->setChecked(!allow_->isChecked());
        applyRemote();
    });
    connect(deny_, &QCheckBox::clicked, this, [this]() {
        allow_->setChecked(!deny_->isChecked());
        applyRemote();
    });
    // Sets the password box's first state. It comes after the loaded password was put in, because
    // with remote login allowed it replaces that text.
    applyRemote();
    layout->addWidget(remote);
    auto* admin = new QGroupBox(toQString("超管设置"), page);
    auto* admin_layout = new QFormLayout(admin);
    admin_pwd_ = password_box(admin);
    admin_pwd_->SetWindowText(v.admin_password);
    admin_layout->addRow(toQString("无盘超管密码："), admin_pwd_);
    layout->addWidget(admin);
    auto* lock = new QGroupBox(toQString("挂机锁设置"), page);
    auto* lock_layout = new QFormLayout(lock);
    lock_pwd_ = password_box(lock);
    lock_pwd_->SetWindowText(v.lock_password);
    lock_layout->addRow(toQString("解锁超级密码："), lock_pwd_);
    layout->addWidget(lock);
    layout->addStretch();
    // Shared by the check and the save, so that both see the same reading of the boxes. The two
    // functions capture it by copy, since this local is gone when they run.
    const auto entered = [this] {
        SecurityValues security;
        security.remote_login = allow_->isChecked();
        security.remote_password = remote_pwd_->GetWindowText();
        security.admin_password = admin_pwd_->GetWindowText();
        security.lock_password = lock_pwd_->GetWindowText();
        return security;
    };
    // An empty fault text means that the entries fit. A fault refuses the page even when no show
    // callback is set; only the message is then missing.
    page->check_entries = [this, entered] {
        const std::string fault = SecurityTooLong(entered());
        if (!fault.empty() && questions.show) questions.show(fault);
        return fault.empty();
    };
    page->save = [this, entered] { return SaveSecurity(model_, requests_, security_copy_, entered()); };
    return page;
}

// Allowing remote login enables the password box and puts the stored password back into it;
// forbidding it disables the box but leaves its text, which the save still reads. After typing
// 1234, a click on "禁止" keeps 1234 in the disabled box, and a click on "允许" then replaces it with
// the stored password.
void CDlgSystemSetMgr::applyRemote() {
    remote_pwd_->setEnabled(allow_->isChecked());
    if (allow_->isChecked()) remote_pwd_->SetWindowText(security_copy_.user_local_password);
}

}  // namespace lumisk::policy
