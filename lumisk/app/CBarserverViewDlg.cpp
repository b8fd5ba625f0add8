#include "app/CBarserverViewDlg.h"

#include <algorithm>
#include <array>
#include <optional>

#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>
#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/OwedCloseQuestion.h"
#include "app/WorkArea.h"
#include "barserver/UnsentRequest.h"
#include "base/string_util.h"
#include "bsbv/bsbv_packet_io.h"
#include "controls/CFlatButtonEx.h"
#include "controls/GbkText.h"
#include "ustd/log.h"

namespace lumisk::app {

using controls::gbk::toQString;

namespace {

constexpr int kTimer3 = 3;  // the diskless servers' monitor refresh (armed by the server page)
constexpr int kHeaderHeight = 84;
const char* const kGroup = "MAIN_TOP_MENU_GROUP";

struct MenuItem {
    const char* text;  // nullptr: separator
    int command;
};
struct MenuDef {
    const char* title;
    std::vector<MenuItem> items;
};

const std::vector<MenuDef>& menu_table() {
    using C = CBarserverViewDlg;
    static const std::vector<MenuDef> table = {
        {"资源管理(&R)", {{"添加本地游戏", C::kCmdAddLocalPkg}, {"批量导入游戏", C::kCmdImportPkgs}, {nullptr, 0},
                          {"刷新列表", C::kCmdRefreshList}}},
        {"服务器管理(&D)", {{"镜像管理", C::kCmdImages}, {nullptr, 0}, {"网卡PNP设置", C::kCmdNicPnp}}},
        {"客户机管理(&C)", {{"分组管理", C::kCmdGroups}, {"批量添加客户机", C::kCmdAddClients}}},
        {"系统设置(&S)", {{"下载设置", C::kCmdDownloadSet}, {"同步设置", C::kCmdSyncSet}, {nullptr, 0},
                          {"游戏菜单设置", C::kCmdMenuSet}, {nullptr, 0}, {"安全设置", C::kCmdSafetySet}}},
        {"其他功能(&T)", {{"网吧业务后台", C::kCmdBackOffice}, {nullptr, 0}, {"个人磁盘", C::kCmdPersonalDisk},
                          {nullptr, 0}, {"开机启动任务", C::kCmdBootTasks}, {"桌面快捷方式", C::kCmdShortcuts},
                          {nullptr, 0}, {"安全中心", C::kCmdSafetyCentre}}},
        {"帮助(&H)", {{"每日游戏更新", C::kCmdDailyUpdates}, {nullptr, 0}, {"在线客服", C::kCmdOnlineService},
                      {"官网公告", C::kCmdNotices}, {"论坛交流", C::kCmdForum}, {nullptr, 0},
                      {"关于", C::kCmdAboutMenu}}},
    };
    return table;
}

struct NavButton {
    int command;
    const char* picture;
    const char* tooltip;
};
const NavButton kNavButtons[] = {
    {CBarserverViewDlg::kCmdResource, "resourcemgr.bmp", "资源管理"},
    {CBarserverViewDlg::kCmdServer, "disklessmgr.bmp", "服务器管理"},
    {CBarserverViewDlg::kCmdClient, "clientmgr.bmp", "客户机管理"},
    {CBarserverViewDlg::kCmdSystemSet, "systemset.bmp", "系统配置"},
    {CBarserverViewDlg::kCmdAbout, "about.bmp", "关于"},
    {CBarserverViewDlg::kCmdOnlineHelp, "onlinehelper.bmp", "在线支持"},
};

}  // namespace

CBarserverViewDlg::CBarserverViewDlg(MainWindowServices services, WindowTimers& timers, const QString& images_dir,
                                     QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)), timers_(timers), pages_(new QStackedWidget(this)) {
    setWindowTitle(toQString("岚桥下载器3.0"));
    setMinimumSize(1100, 750);
    resize(1100, 750);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget(central);
    header->setFixedHeight(kHeaderHeight);
    header->setAutoFillBackground(true);
    QPalette ground = header->palette();
    ground.setColor(QPalette::Window, controls::toQColor(controls::kWindowGround));
    header->setPalette(ground);
    for (size_t i = 0; i < std::size(kNavButtons); ++i) {
        auto* button = new controls::CFlatButtonEx(header);
        button->SetImageFile(images_dir + QLatin1Char('/') + QString::fromLatin1(kNavButtons[i].picture));
        button->setToolTip(toQString(kNavButtons[i].tooltip));
        button->setText(toQString(kNavButtons[i].tooltip));  // drawn only where the picture is missing
        button->setGeometry(13 + 96 * static_cast<int>(i), 4, 86, 74);
        if (i < 3) {
            button->m_strGroup = kGroup;
            button->m_pGroupMap = &groups_;
            button->m_bAutoCheck = true;
            groups_.AddToGroup(kGroup, button);
        }
        if (kNavButtons[i].command == kCmdServer) button->m_bShowCaption = true;
        const int command = kNavButtons[i].command;
        connect(button, &QAbstractButton::clicked, this, [this, command]() { OnCommand(command); });
        buttons_.push_back(button);
    }
    buttons_[0]->SetCheck(true);
    layout->addWidget(header);
    layout->addWidget(pages_, 1);
    setCentralWidget(central);
    for (int section : {kResourceSection, kClientSection, kServerSection}) {
        auto* placeholder = new QLabel(central);
        placeholder->setAlignment(Qt::AlignCenter);
        page_of_section_[section] = placeholder;
        pages_->addWidget(placeholder);
    }
    for (auto*& pane : panes_) {
        pane = new QLabel(this);
        statusBar()->addWidget(pane);
    }
    link_pane_ = new QLabel(this);
    statusBar()->addPermanentWidget(link_pane_);
    buildMenu();
    switchSection(kResourceSection);
    applyLinkState(0);
    refreshMenuState();
    showPageStatus();
}

void CBarserverViewDlg::buildMenu() {
    bool first = true;
    for (const MenuDef& def : menu_table()) {
        QMenu* menu = menuBar()->addMenu(toQString(def.title));
        if (first) resource_menu_ = menu;
        first = false;
        for (const MenuItem& item : def.items) {
            if (!item.text) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(toQString(item.text));
            const int command = item.command;
            connect(action, &QAction::triggered, this, [this, command]() { OnCommand(command); });
            actions_[command] = action;
        }
    }
}

QAction* CBarserverViewDlg::action(int command) const {
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

void CBarserverViewDlg::SetPage(Section section, QWidget* page) {
    QWidget* old = page_of_section_[section];
    const bool visible = pages_->currentWidget() == old;
    pages_->insertWidget(pages_->indexOf(old), page);
    pages_->removeWidget(old);
    old->deleteLater();
    page_of_section_[section] = page;
    if (visible) pages_->setCurrentWidget(page);
}

int CBarserverViewDlg::PageId() const {
    auto own = section_page_ids_.find(section_);
    if (own != section_page_ids_.end() && own->second) return own->second();
    return page_id_source_ ? page_id_source_(section_) : section_;
}

QAbstractButton* CBarserverViewDlg::navigationButton(size_t index) const {
    return index < buttons_.size() ? buttons_[index] : nullptr;
}

bool CBarserverViewDlg::navigationEnabled() const {
    for (auto* b : buttons_) {
        if (!b->isEnabled()) return false;
    }
    return true;
}

QString CBarserverViewDlg::linkStatusText() const {
    return link_pane_->text();
}

QString CBarserverViewDlg::statusPane(int i) const {
    return panes_.at(static_cast<size_t>(i))->text();
}

int CBarserverViewDlg::statusPaneWidth(int i) const {
    return panes_.at(static_cast<size_t>(i))->minimumWidth();
}

void CBarserverViewDlg::notifySelf(int id, uint32_t wparam) {
    handle_notify(id, wparam);
}

void CBarserverViewDlg::switchSection(Section section) {
    section_ = section;
    QWidget* target = page_of_section_[section];
    if (pages_->currentWidget() == target && target->isVisible()) return;
    timers_.stop(kTimer3);
    pages_->setCurrentWidget(target);
    notifySelf(25645, 0);
    notifySelf(25646, 0);
}

namespace {

// Commands that work without the bar server: the maker's web pages, the about box and the
// personal disks (a link of their own).
bool needs_server(int command) {
    using C = CBarserverViewDlg;
    switch (command) {
    case C::kCmdBackOffice:
    case C::kCmdDailyUpdates:
    case C::kCmdOnlineService:
    case C::kCmdNotices:
    case C::kCmdForum:
    case C::kCmdAboutMenu:
    case C::kCmdPersonalDisk: return false;
    default: return true;
    }
}

}  // namespace

void CBarserverViewDlg::setNavigationEnabled(bool enabled) {
    if (!buttons_.empty() && buttons_.front()->testAttribute(Qt::WA_Disabled) == enabled)
        ustd::log::print(4, __FILE__, __LINE__, __func__, "navigation buttons %s", enabled ? "enabled" : "disabled");
    for (auto* b : buttons_) b->setEnabled(enabled);
    // Without the server its commands would be lost: the pages and the menu items that send or
    // read what the log-in brings are off until the next log-in.
    pages_->setEnabled(enabled);
    if (!enabled) {
        // A dialog a page opened stays usable: the operator can still close it, and a request
        // it makes is reported as unsent rather than greyed out without a word.
        for (QWidget* child : pages_->findChildren<QWidget*>()) {
            if (child->isWindow()) child->setEnabled(true);
        }
    }
    for (auto& [command, item] : actions_) {
        if (needs_server(command)) item->setEnabled(enabled);
    }
    if (enabled) refreshMenuState();
}

bool CBarserverViewDlg::serverCommandsEnabled() const {
    return pages_->isEnabled();
}

void CBarserverViewDlg::ReportUnsentRequest(bool owed) {
    bool& shown = owed ? owed_box_shown_ : unsent_box_shown_;
    if (shown) return;  // one box of each kind for a burst of requests
    shown = true;
    if (services_.show_box)
        services_.show_box("提示", owed ? cy::bv::kOwedRequestText : cy::bv::kUnsentRequestText, kBoxWarning);
    shown = false;
}

std::vector<std::string> CBarserverViewDlg::OwedRequestNames(const std::vector<uint32_t>& owed) {
    std::vector<std::pair<uint32_t, size_t>> kinds;  // in the order first owed, with their count
    for (uint32_t id : owed) {
        auto kind = std::find_if(kinds.begin(), kinds.end(), [id](const auto& k) { return k.first == id; });
        if (kind == kinds.end()) kinds.emplace_back(id, 1);
        else ++kind->second;
    }
    std::vector<std::string> names;
    for (const auto& [id, count] : kinds) {
        std::string name = id == pkt::bsbv::kCancelMountDiskInfor   ? "通知服务器结束镜像的挂载"
                           : id == pkt::bsbv::kReloadNetCardDriver ? "通知服务器重新读取网卡驱动库"
                                                                   : base::format_to_string("请求0x%08X", id);
        if (count > 1) name += "（" + std::to_string(count) + "项）";
        names.push_back(std::move(name));
    }
    return names;
}

std::string CBarserverViewDlg::OwedCloseText(const std::vector<uint32_t>& owed) {
    std::string text = "以下操作尚未发送到服务器，控制台将在连接恢复后自动发送：\r\n";
    for (const std::string& name : OwedRequestNames(owed)) text += "    " + name + "\r\n";
    return text + "\r\n现在退出，这些操作将丢失。是否等待连接恢复、发送完毕后再退出控制台？";
}

void CBarserverViewDlg::applyLinkState(uint32_t manual_stop) {
    const LinkState state = services_.link ? services_.link->state() : LinkState::NotConnected;
    if (manual_stop != 0) {
        if (state == LinkState::LoggedIn) linkUp();
        return;
    }
    switch (state) {
    case LinkState::NotConnected:
    case LinkState::WrongPassword:
        setNavigationEnabled(false);
        connected_icon_ = false;
        // Only a link that was up can be lost; before the first log-in the dialog speaks.
        if (waiting_to_close_) setLinkStatusText(kWaitingToCloseText);
        else if (was_logged_in_) setLinkStatusText("与服务器的连接已断开，正在重新连接……");
        break;
    case LinkState::NotMainServer:
        if (isVisible()) {
            timers_.start(kQuitTimer, kQuitDelayMs, [this]() {
                timers_.stop(kQuitTimer);
                ustd::log::print(4, __FILE__, __LINE__, __func__, "自动退出控制台");
                if (services_.end_console) services_.end_console(1);
            });
            if (services_.show_box)
                services_.show_box("提示", "本地为副服务器，5s后将自动退出控制台。请在主服务器上登录控制台。",
                                   kBoxInformation);
        }
        break;
    case LinkState::LoggedIn:
        linkUp();
        break;
    default:
        break;
    }
}

void CBarserverViewDlg::linkUp() {
    setNavigationEnabled(true);
    connected_icon_ = true;
    if (!link_pane_->text().isEmpty()) setLinkStatusText("已重新连接到服务器");
    was_logged_in_ = true;
    // The connection sends what it owes before it announces the log-in: once nothing is owed
    // the window closes as the operator asked, unless a later close question is open: then his
    // answer to it decides.
    // An open box telling a request is owed says it has left once nothing is owed any more.
    if (owed_box_shown_ && (!services_.link || services_.link->owed_requests().empty())) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box != nullptr && box->isVisible() && box->text() == toQString(cy::bv::kOwedRequestText))
                box->setText(toQString(cy::bv::kOwedRequestSentText));
        }
    }
    // An open question about owed requests follows what the log-in sent: it no longer says
    // unsent what has left.
    if (asking_to_close_ && !owed_asked_.empty()) {
        const std::vector<uint32_t> owed = services_.link ? services_.link->owed_requests() : std::vector<uint32_t>{};
        if (owed != owed_asked_) {
            owed_asked_ = owed;
            RewordOpenCloseQuestion(owed.empty() ? kOwedSentCloseText : OwedCloseText(owed), owed.empty());
        }
    }
    if (waiting_to_close_ && !asking_to_close_ && (!services_.link || services_.link->owed_requests().empty())) {
        ustd::log::print(4, __FILE__, __LINE__, __func__, "what was owed to the server has left: the console closes");
        closing_confirmed_ = true;
        close();
    }
}

void CBarserverViewDlg::refreshMenuState() {
    if (!resource_menu_) return;
    for (QAction* a : resource_menu_->actions()) a->setEnabled(false);
    if (!serverCommandsEnabled()) return;
    action(kCmdAddLocalPkg)->setEnabled(true);
    const int page = PageId();
    const bool refreshable = page == 1 || page == 2 || page == 6 || page == 7 || page == 8 || page == 11;
    action(kCmdRefreshList)->setEnabled(refreshable);
}

void CBarserverViewDlg::refreshStatusTexts(int page_id) {
    if (!services_.status_texts) return;
    const auto texts = services_.status_texts(page_id);
    if (page_id == 0) {
        panes_[0]->setText(toQString(texts[0]));
        panes_[1]->setText(toQString(texts[1]));
    } else {
        panes_[2]->setText(toQString(texts[2]));
        panes_[3]->setText(toQString(texts[3]));
    }
    layoutStatusPanes();  // the panes' widths follow their texts
}

void CBarserverViewDlg::showPageStatus() {
    const int page = PageId();
    if (services_.set_status_page) services_.set_status_page(page);
    notifySelf(25647, static_cast<uint32_t>(page));
    layoutStatusPanes();
}

namespace {

// Drops what the layout and those inside it keep of their items' sizes (a hidden widget's change
// of size does not reach them).
void invalidate_layouts(QLayout& layout) {
    layout.invalidate();
    for (int i = 0; i < layout.count(); ++i) {
        if (QLayout* inner = layout.itemAt(i)->layout()) invalidate_layouts(*inner);
    }
}

}  // namespace

void CBarserverViewDlg::layoutStatusPanes() {
    const int page = PageId();
    int widths[4] = {28, 14, 40, 24};
    if (page == 6 || page == 7) {
        widths[2] = 30;
        widths[3] = 34;
    } else if (page >= 12 && page <= 16) {
        widths[2] = 44;
        widths[3] = 20;
    }
    // The shares add up to more than the bar; they divide what the bar has beside everything else
    // it holds: its margins and spacing, the size grip and the link's word (shown while the link
    // is lost, just back, or while the window waits to close), as the bar's own layout measures
    // them with the panes empty. The word is shown whole, never over the panes, whatever its
    // length and the style's spacing.
    for (QLabel* pane : panes_) {
        pane->setMinimumWidth(0);
        pane->setMaximumWidth(0);
    }
    int room = width() - kStatusBarMargin;
    if (QLayout* bar = statusBar()->layout()) {
        invalidate_layouts(*bar);
        room = width() - bar->minimumSize().width();
    } else if (!link_pane_->text().isEmpty()) {
        room -= link_pane_->sizeHint().width() + kStatusBarMargin;
    }
    // A pane's share never cuts its counters: it is at least as wide as its text, and what the
    // wider panes give up comes out of the room the others' shares leave beside their texts.
    // Only a bar too narrow for every text cuts them, each in proportion.
    room = std::max(0, room);
    const int total = widths[0] + widths[1] + widths[2] + widths[3];
    std::array<int, 4> need{}, size{};
    int needed = 0, sized = 0;
    for (size_t i = 0; i < 4; ++i) {
        need[i] = panes_[i]->text().isEmpty() ? 0 : panes_[i]->sizeHint().width();
        size[i] = std::max(widths[i] * room / total, need[i]);
        needed += need[i];
        sized += size[i];
    }
    if (needed > room) {
        for (size_t i = 0; i < 4; ++i) size[i] = need[i] * room / needed;
    } else if (sized > room) {
        const int over = sized - room;
        int slack = 0;
        for (size_t i = 0; i < 4; ++i) slack += size[i] - need[i];
        for (size_t i = 0; i < 4; ++i) {
            // Rounded up, so the panes together fit; never below the pane's text.
            size[i] -= std::min(size[i] - need[i], ((size[i] - need[i]) * over + slack - 1) / slack);
        }
    }
    for (size_t i = 0; i < 4; ++i) {
        panes_[i]->setMinimumWidth(size[i]);
        panes_[i]->setMaximumWidth(size[i]);
    }
}

void CBarserverViewDlg::setLinkStatusText(const char* text) {
    link_pane_->setText(toQString(text));
    layoutStatusPanes();
}

void CBarserverViewDlg::handle_notify(int id, uint32_t wparam, const std::string* text, uint32_t result) {
    if (id == kNotifyLinkState) {
        applyLinkState(wparam);
    } else if (id == 25645) {
        refreshMenuState();
    } else if (id == 25646) {
        showPageStatus();
    } else if (id == 25647) {
        refreshStatusTexts(static_cast<int>(wparam));
    } else if (id >= 25655 && id <= 25667) {
        if (result != 0 && text && !text->empty() && services_.show_box) services_.show_box("错误提示", *text, kBoxError);
    }
}

void CBarserverViewDlg::OnCommand(int command) {
    auto open = [this](int key) {
        auto it = openers_.find(key);
        if (it != openers_.end() && it->second) it->second();
    };
    auto web = [this](const char* path) {
        if (services_.open_web_page) services_.open_web_page(path);
    };
    switch (command) {
    case kCmdResource: switchSection(kResourceSection); return;
    case kCmdServer: switchSection(kServerSection); return;
    case kCmdClient: switchSection(kClientSection); return;
    case kCmdAbout:
    case kCmdAboutMenu: open(kCmdAbout); return;
    case kCmdOnlineHelp:
    case kCmdOnlineService:
    case kCmdForum: web("/forum.php"); return;
    case kCmdDailyUpdates: web("/gameUpdate.jsp"); return;
    case kCmdNotices: web("/"); return;
    case kCmdBackOffice: web("/bar/login.jsp"); return;
    case kCmdSystemSet:
    case kCmdDownloadSet:
    case kCmdSyncSet:
    case kCmdMenuSet:
    case kCmdSafetySet:
        if (settings_opener_) settings_opener_(command == kCmdSystemSet ? -1 : command - kCmdDownloadSet);
        return;
    case kCmdRefreshList:
        // Nothing here changes before the server's new list arrives; a request that did not leave
        // is told by the unsent-request box.
        if (section_ == kResourceSection && services_.link) static_cast<void>(services_.link->refresh_pkg_info());
        return;
    case kCmdNicPnp:
        if (services_.is_local_console && !services_.is_local_console()) {
            if (services_.show_box)
                services_.show_box("", "需要在运行了澄屿服务端的机器上登录控制台，才可使用“网卡PNP设置”功能！",
                                   kBoxInformation);
            return;
        }
        open(command);
        return;
    case kCmdPersonalDisk: {
        const int state = services_.personal_disk_state ? services_.personal_disk_state() : 0;
        if (state == 3) {
            open(command);
        } else if (services_.show_box) {
            services_.show_box("提示",
                               state == 0 ? "与澄屿大师个人磁盘服务器无法正常建立连接，请确认是否在局域网内运行了个人磁盘服务端程序！"
                                          : "登录澄屿大师个人磁盘服务器失败，请确认个人磁盘服务端程序是否正确启动或者重启控制台！",
                               kBoxWarning);
        }
        return;
    }
    default: open(command); return;
    }
}

void CBarserverViewDlg::bringToFront() {
    showNormal();
    raise();
    activateWindow();
}

bool CBarserverViewDlg::confirmClose() {
    // The question runs its own event loop: what happens meanwhile (the link coming back and
    // sending what was owed) never closes the window under it; the answer is read against what
    // is owed once it is given.
    asking_to_close_ = true;
    const std::vector<uint32_t> asked = services_.link ? services_.link->owed_requests() : std::vector<uint32_t>{};
    std::optional<OwedCloseChoice> choice;
    bool confirmed = false;
    if (asked.empty() || !services_.ask_close_with_owed) {
        confirmed = !services_.confirm_close || services_.confirm_close();
    } else {
        owed_asked_ = asked;
        choice = services_.ask_close_with_owed(OwedCloseText(asked));
        owed_asked_.clear();
    }
    asking_to_close_ = false;
    const std::vector<uint32_t> owed = services_.link ? services_.link->owed_requests() : std::vector<uint32_t>{};
    const bool logged_in = services_.link && services_.link->state() == LinkState::LoggedIn;
    if (!choice) {
        if (!confirmed) {
            stopWaitingToClose();
            return false;
        }
        ustd::log::print(4, __FILE__, __LINE__, __func__, "the operator closes the console");
        return true;
    }
    switch (*choice) {
    case OwedCloseChoice::kCloseNow:
        if (owed.empty()) {
            ustd::log::print(4, __FILE__, __LINE__, __func__,
                             "the operator closes the console; what was owed to the server has left meanwhile");
        } else {
            ustd::log::print(8, __FILE__, __LINE__, __func__,
                             "the console closes with %zu request(s) owed to the server: they are not sent",
                             owed.size());
        }
        return true;
    case OwedCloseChoice::kWait:
        if (owed.empty() && logged_in) {
            ustd::log::print(4, __FILE__, __LINE__, __func__,
                             "the operator waits for what is owed, which has left: the console closes");
            return true;
        }
        ustd::log::print(4, __FILE__, __LINE__, __func__,
                         "the console closes once the %zu request(s) owed to the server have left", owed.size());
        waiting_to_close_ = true;
        setLinkStatusText(kWaitingToCloseText);
        return false;
    default:
        stopWaitingToClose();
        return false;
    }
}

void CBarserverViewDlg::stopWaitingToClose() {
    if (!waiting_to_close_) return;
    ustd::log::print(4, __FILE__, __LINE__, __func__, "the operator stays: the console no longer closes at the log-in");
    waiting_to_close_ = false;
    const bool logged_in = services_.link && services_.link->state() == LinkState::LoggedIn;
    setLinkStatusText(logged_in ? "已重新连接到服务器" : "与服务器的连接已断开，正在重新连接……");
}

void CBarserverViewDlg::closeEvent(QCloseEvent* event) {
    // A close asked for while the question is open waits for its answer.
    if (!closing_confirmed_ && (asking_to_close_ || !confirmClose())) {
        event->ignore();
        return;
    }
    waiting_to_close_ = false;
    timers_.stop(kTimer3);
    if (services_.volumes) services_.volumes->UnmountAll();
    event->accept();
}

void CBarserverViewDlg::FitToWorkArea(const QRect& work) {
    if (work.width() < minimumWidth() || work.height() < minimumHeight()) {
        showMaximized();
        return;
    }
    if (isMaximized()) return;
    move(FitIntoWorkArea(frameGeometry(), work).topLeft());
}

void CBarserverViewDlg::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (screen_watched_ || !windowHandle()) return;
    screen_watched_ = true;
    auto fit = [this]() { FitToWorkArea(MonitorWorkArea(this)); };
    auto watch = [this, fit](QScreen* screen) {
        if (screen) connect(screen, &QScreen::availableGeometryChanged, this, fit);
    };
    watch(screen());
    connect(windowHandle(), &QWindow::screenChanged, this, [fit, watch](QScreen* screen) {
        watch(screen);
        fit();
    });
}

void CBarserverViewDlg::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    layoutStatusPanes();
}

}  // namespace lumisk::app
