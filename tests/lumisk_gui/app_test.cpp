// The console shell's windows against stand-ins of the connection, the timers and the log
// files: log-in states, the remembered address, the popup stack and the log viewer.
#include <gtest/gtest.h>

// Before Qt, whose "emit" would stand for nothing in the log's own header.
#include "lumisk_core/log_capture.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTranslator>
#include <QPainter>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "app/CBarserverViewDlg.h"
#include "app/CDialogLogIn.h"
#include "app/CDlgAbout.h"
#include "app/OwedCloseQuestion.h"
#include "barserver/UnsentRequest.h"
#include "bsbv/bsbv_packet_io.h"
#include "controls/CTabConfigDlg.h"
#include "app/TreeData.h"
#include "app/WorkArea.h"
#include "app/PkgOptionLogInfoDlg.h"
#include "app/PopupStack.h"
#include "app/QtTranslations.h"
#include "datamgr/DataMgr.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkLineEdit.h"
#include "controls/GbkText.h"
#include "gui_test_support.h"
#include "gui_wait.h"
#include "modal_probe.h"
#include "ustd/log.h"

namespace bsbv = pkt::bsbv;

using namespace lumisk::app;
using lumisk::controls::CTabConfigDlg;
using lumisk::controls::TabPage;
using lumisk::controls::gbk::toQString;

namespace {

struct FakeLink : ConsoleLink {
    void set_server_address(const std::string& a, const std::string& p) override {
        address = a;
        password = p;
    }
    void close_link() override { ++closes; }
    void connect() override { ++connects; }
    LinkState state() const override { return current; }
    bool refresh_pkg_info() override {
        ++refreshes;
        return true;
    }
    std::vector<uint32_t> owed_requests() const override { return owed; }
    std::vector<uint32_t> owed;
    std::string address, password;
    int closes = 0, connects = 0, refreshes = 0;
    LinkState current = LinkState::NotConnected;
};

// Timers that fire when the test advances them.
struct ManualTimers : WindowTimers {
    struct Timer {
        int period, left;
        std::function<void()> callback;
    };
    void start(int id, int period, std::function<void()> callback) override { timers[id] = {period, period, callback}; }
    void stop(int id) override { timers.erase(id); }
    bool running(int id) const override { return timers.count(id) != 0; }
    void advance(int ms) {
        for (int t = 0; t < ms; ++t) {
            for (auto it = timers.begin(); it != timers.end();) {
                auto next = std::next(it);
                if (--it->second.left == 0) {
                    it->second.left = it->second.period;
                    auto callback = it->second.callback;
                    callback();
                }
                it = next;
            }
        }
    }
    std::map<int, Timer> timers;
};

struct LogInFixture {
    QTemporaryDir dir;
    FakeLink link;
    ManualTimers timers;
    CredentialStore credentials{dir.filePath(QStringLiteral("lumisk.ini"))};
    CDialogLogIn dialog{link, timers, credentials, QStringLiteral("http://localhost/join.jsp")};
    void state(LinkState s, uint32_t manual_stop) {
        link.current = s;
        dialog.handle_notify(kNotifyLinkState, manual_stop);
    }
    QString ini() {
        QFile file(dir.filePath(QStringLiteral("lumisk.ini")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

}  // namespace

// The automatic attempt needs no input: 127.0.0.1 with an empty password.
TEST(LogInDialog, automatic_local_attempt_logs_in_and_remembers_only_the_address) {
    LogInFixture f;
    EXPECT_EQ(f.link.address, "127.0.0.1");
    EXPECT_EQ(f.link.password, "");
    EXPECT_EQ(f.link.connects, 1);
    EXPECT_FALSE(f.dialog.inputsEnabled());
    EXPECT_EQ(f.dialog.buttonText(), toQString("正在初始化登录设置..."));
    f.dialog.show();
    lumisk_test::SaveScreenshot(f.dialog, QStringLiteral("login_connecting"));
    f.state(LinkState::LoggingIn, 1);
    EXPECT_EQ(f.dialog.buttonText(), toQString("正在登录..."));
    f.state(LinkState::LoggedIn, 0);
    EXPECT_EQ(f.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(f.dialog.statusText(), toQString("登陆成功！"));
    EXPECT_EQ(f.dialog.statusColor(), 0x009600u);
    EXPECT_EQ(f.credentials.load_address(), "127.0.0.1");
    QSettings settings(f.dir.filePath(QStringLiteral("lumisk.ini")), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("Software/cycfg/barviewmgr/username")).toString(), QStringLiteral("2130706433"));
    // A state change queued behind the log-in no longer touches the finished dialog.
    f.state(LinkState::NotConnected, 0);
    EXPECT_EQ(f.dialog.statusText(), toQString("登陆成功！"));
    EXPECT_FALSE(f.dialog.inputsEnabled());
}

// Each refusal shows its text in red and gives the inputs back.
TEST(LogInDialog, state_texts) {
    struct Case {
        LinkState state;
        const char* text;
        const char* shot;
    } cases[] = {
        {LinkState::NotConnected, "连接不到指定IP的服务器！", "login_not_connected"},
        {LinkState::WrongPassword, "登录失败：密码错误！", "login_wrong_password"},
        {LinkState::NotMainServer, "登录失败：非主服务！", "login_not_main_server"},
        {LinkState::NotSupported, "登录失败：不支持登录！", "login_not_supported"},
    };
    for (const auto& c : cases) {
        LogInFixture f;
        f.dialog.show();
        f.state(c.state, 0);
        EXPECT_EQ(f.dialog.statusText(), toQString(c.text));
        EXPECT_EQ(f.dialog.statusColor(), 0x0000FFu);
        EXPECT_EQ(f.dialog.buttonText(), toQString("登录"));
        EXPECT_TRUE(f.dialog.inputsEnabled());
        EXPECT_NE(f.dialog.result(), QDialog::Accepted);
        QApplication::processEvents();
        lumisk_test::SaveScreenshot(f.dialog, QString::fromLatin1(c.shot));
    }
}

// A link that closes during the attempt resets the dialog 500 ms later with the remembered
// address; Enter logs in with what the operator typed.
TEST(LogInDialog, reset_after_close_and_enter_logs_in) {
    LogInFixture f;
    f.credentials.save_address("192.168.1.9");
    f.state(LinkState::NotConnected, 1);
    f.timers.advance(499);
    EXPECT_FALSE(f.dialog.inputsEnabled());
    f.timers.advance(1);
    EXPECT_TRUE(f.dialog.inputsEnabled());
    EXPECT_FALSE(f.timers.running(CDialogLogIn::kResetTimer));
    EXPECT_EQ(f.dialog.addressEdit().text(), QStringLiteral("192.168.1.9"));
    EXPECT_EQ(f.dialog.statusText(), QString());
    f.dialog.passwordEdit().SetWindowText("secret");
    f.dialog.show();
    QTest::keyClick(&f.dialog.passwordEdit(), Qt::Key_Return);
    EXPECT_EQ(f.link.address, "192.168.1.9");
    EXPECT_EQ(f.link.password, "secret");
    EXPECT_EQ(f.link.closes, 1);
    EXPECT_EQ(f.link.connects, 2);
    EXPECT_EQ(f.dialog.buttonText(), toQString("正在登陆..."));
    f.state(LinkState::LoggedIn, 0);
    EXPECT_FALSE(f.ini().contains(QStringLiteral("secret")));  // no password in the settings
}

TEST(CredentialStore, address_numbers_and_old_passwords) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("c.ini"));
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Software/cycfg/barviewmgr/username"), QStringLiteral("not a number"));
        settings.setValue(QStringLiteral("Software/cycfg/barviewmgr/userpwd"), QStringLiteral("0123abcd"));
    }
    CredentialStore store(file);
    EXPECT_EQ(store.load_address(), "0.0.0.0");
    QSettings after(file, QSettings::IniFormat);
    EXPECT_FALSE(after.contains(QStringLiteral("Software/cycfg/barviewmgr/userpwd")));
    EXPECT_EQ(CredentialStore::address_number("10.0.0.1"), 0x0A000001u);
    EXPECT_EQ(CredentialStore::address_number("10.0.0"), 0xFFFFFFFFu);
    EXPECT_EQ(CredentialStore::address_number("300.0.0.1"), 0xFFFFFFFFu);
    EXPECT_FALSE(CredentialStore(dir.filePath(QStringLiteral("none.ini"))).load_address());
}

namespace {

std::unique_ptr<QWidget> notice(PopupStack& stack, QSize size) {
    auto w = std::make_unique<QWidget>();
    w->setGeometry(stack.place(size));
    stack.push(w.get());
    return w;
}

}  // namespace

// Notices line up along the bottom, then go above at the right edge; closing one moves the
// younger ones into the freed places; two notices recorded together both stay.
TEST(PopupStack, placement_and_closing) {
    PopupStack stack([] { return QRect(0, 0, 700, 500); });
    const QSize size(300, 100);
    auto first = notice(stack, size);
    EXPECT_EQ(first->geometry(), QRect(400, 400, 300, 100));
    auto second = notice(stack, size);
    EXPECT_EQ(second->geometry(), QRect(100, 400, 300, 100));
    auto third = notice(stack, size);  // no room left of the second: above it, at the right edge
    EXPECT_EQ(third->geometry(), QRect(400, 300, 300, 100));
    EXPECT_EQ(stack.size(), 3u);
    const QRect first_place = first->geometry(), second_place = second->geometry();
    stack.remove(first.release());  // the stack deletes it
    EXPECT_EQ(second->geometry(), first_place);
    EXPECT_EQ(third->geometry(), second_place);
    // Closing the youngest moves nothing.
    stack.remove(third.release());
    EXPECT_EQ(second->geometry(), first_place);
    // A notice destroyed elsewhere is dropped at the next remove.
    second.reset();
    auto fourth = notice(stack, size);
    stack.remove(fourth.release());
    EXPECT_EQ(stack.size(), 0u);
    QApplication::processEvents();
}

namespace {

struct FakeLogs : ConsoleLogStore {
    std::vector<ConsoleLogEntry> update, sync;
    std::vector<ConsoleLogEntry> read_update_log() override { return update; }
    std::vector<ConsoleLogEntry> read_sync_log(uint32_t key) override { return key == 7 ? sync : std::vector<ConsoleLogEntry>{}; }
    void clear_update_log() override { update.clear(); }
    void clear_sync_log(uint32_t) override { sync.clear(); }
};

}  // namespace

TEST(LogViewer, rows_titles_and_clear) {
    FakeLogs logs;
    logs.update = {{1700000000, 0, "[10023:英雄联盟]更新完成"}, {1700000100, 5, "[10024:DOTA2]下载失败"},
                   {1700000200, 0, "[10025:CS]更新完成"}};
    std::vector<std::tuple<int, uint32_t, uint32_t>> notices;
    auto notify = [&](int id, uint32_t w, uint32_t l) { notices.emplace_back(id, w, l); };
    {
        PkgOptionLogInfoDlg all(logs, notify, 0, 0, false);
        EXPECT_EQ(all.list().items().GetItemCount(), 3);
        EXPECT_EQ(all.list().items().GetItemText(0, 0), "0");  // numbered from 0
        EXPECT_EQ(all.list().items().GetItemText(1, 2), "[10024:DOTA2]下载失败");
        EXPECT_EQ(all.windowTitle(), toQString("全部日志信息(3条)"));
        all.show();
        lumisk_test::SaveScreenshot(all, QStringLiteral("log_viewer"));
        EXPECT_TRUE(all.contextMenu()->actions().front()->isEnabled());
        all.on_clear();
        EXPECT_EQ(all.list().items().GetItemCount(), 0);
        EXPECT_FALSE(all.contextMenu()->actions().front()->isEnabled());
    }
    EXPECT_TRUE(logs.update.empty());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], std::make_tuple(25672, 0u, 0u));

    logs.sync = {{1700000000, 0, "ok"}};
    PkgOptionLogInfoDlg errors(logs, notify, 1, 7, true);
    EXPECT_EQ(errors.list().items().GetItemCount(), 0);
    EXPECT_EQ(errors.windowTitle(), toQString("全部异常信息(0)条"));
    errors.on_clear();
    EXPECT_EQ(notices.back(), std::make_tuple(25673, 7u, 0u));
    PkgOptionLogInfoDlg no_server(logs, notify, 1, 0, false);
    EXPECT_EQ(no_server.windowTitle(), toQString("日志信息"));
}

TEST(AboutBox, version_lines) {
    EXPECT_EQ(CDlgAbout::VersionsText({"1.0.0.0", "1.0.0.1"}, {"", ""}, {"2.0", ""}),
              "三层更新服务程序版本：1.0.0.0   1.0.0.1\r\n\r\n个人磁盘服务程序版本：版本未知\r\n\r\n"
              "当前的控制台程序版本：2.0");
    CDlgAbout about({"1.0.0.0", "1.0.0.1"}, {}, {ORV_PRODUCT_VERSION, ORV_FILE_VERSION}, QStringLiteral("http://localhost/"),
                    QStringLiteral("http://localhost/"));
    EXPECT_EQ(about.windowTitle(), toQString("关于岚桥下载器3.0"));
    EXPECT_TRUE(about.versionsLabel().contains(toQString("版本未知")));
    about.show();
    lumisk_test::SaveScreenshot(about, QStringLiteral("about_box"));
}

namespace {

struct RecordingPage : TabPage {
    RecordingPage(std::vector<std::string>& log, std::string name, bool accepts)
        : log_(log), name_(std::move(name)), accepts_(accepts) {}
    void before_ok() override { log_.push_back(name_ + ".before"); }
    bool apply() override {
        log_.push_back(name_ + ".apply");
        return accepts_;
    }
    void cancel() override { log_.push_back(name_ + ".cancel"); }
    std::vector<std::string>& log_;
    std::string name_;
    bool accepts_;
};

}  // namespace

// A page that refuses its values keeps the container open; Escape asks first.
TEST(TabContainer, ok_veto_cancel_and_escape_question) {
    std::vector<std::string> log;
    int questions = 0;
    bool answer = false;
    CTabConfigDlg dialog(toQString("系统设置"), 500, 360, nullptr, [&] {
        ++questions;
        return answer;
    });
    dialog.AddPage(toQString("常规"), new RecordingPage(log, "a", true));
    dialog.AddPage(toQString("下载设置"), new RecordingPage(log, "download", false));
    dialog.AddPage(toQString("其它"), new RecordingPage(log, "c", true));
    dialog.ShowFirstTab(-1);
    EXPECT_EQ(dialog.currentTab(), -1);
    dialog.ShowFirstTab(1);
    dialog.show();
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("tab_container"));
    dialog.accept();
    EXPECT_EQ(log, (std::vector<std::string>{"a.before", "a.apply", "download.before", "download.apply"}));
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(dialog.isVisible());
    answer = true;
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(log.back(), "c.cancel");
}

TEST(TreeData, values_and_deletion_through_the_base) {
    std::unique_ptr<TreeData> plain = std::make_unique<TreeData>(1, 42);
    EXPECT_EQ(plain->value(), 42);
    std::unique_ptr<TreeData> server = std::make_unique<DiskLessServerTreeData>(2, 5, 0x0A000001);
    EXPECT_EQ(server->value(), 0x0A000001);
    std::unique_ptr<TreeData> with_callback =
        std::make_unique<LocalPkgClassTreeData>(3, 7, 9, [](int id, int second) { return id * 100 + second; });
    EXPECT_EQ(with_callback->value(), 709);
    EXPECT_EQ(TreeData(1, 4, [](int id, int second) { return id + second + 1; }).value(), 5);
}

TEST(WorkArea, fit_rules) {
    const QRect work(0, 0, 1000, 700);
    struct Case {
        QRect in, out;
    } cases[] = {
        {QRect(900, 100, 200, 100), QRect(799, 100, 200, 100)},  // right: overlap plus one
        {QRect(100, 650, 200, 100), QRect(100, 600, 200, 100)},  // bottom: exactly the overlap
        {QRect(-20, -5, 200, 100), QRect(0, 0, 200, 100)},
        {QRect(10, 10, 200, 100), QRect(10, 10, 200, 100)},
    };
    for (const auto& c : cases) EXPECT_EQ(FitIntoWorkArea(c.in, work), c.out);
}

namespace {

struct FakeVolumes : VolumeManager {
    void UnmountAll() override { ++unmounts; }
    int unmounts = 0;
};

struct MainFixture {
    FakeLink link;
    FakeVolumes volumes;
    ManualTimers timers;
    std::vector<std::pair<std::string, std::string>> boxes;
    std::vector<std::string> pages;
    std::vector<int> ended;
    std::vector<int> status_pages;
    bool local = true;
    int personal_disk = 0;
    bool confirm = false;
    int confirms = 0;
    OwedCloseChoice owed_choice = OwedCloseChoice::kStay;
    std::vector<std::string> owed_questions;
    std::function<void()> while_asked;  // runs while a close question is open
    bool ask_close_with_owed_box = false;  // the close question about owed requests is the program's box
    bool real_boxes = false;  // show_box opens the program's message box
    std::array<std::string, 4> status_texts{"客户机总数:3", "在线:1", "", "选中:0"};  // [2] "": the page's id
    int page_id = 0;
    std::unique_ptr<CBarserverViewDlg> window;
    MainFixture() {
        MainWindowServices s;
        s.link = &link;
        s.volumes = &volumes;
        s.is_local_console = [this] { return local; };
        s.personal_disk_state = [this] { return personal_disk; };
        s.set_status_page = [this](int page) { status_pages.push_back(page); };
        s.status_texts = [this](int page) {
            std::array<std::string, 4> texts = status_texts;
            if (texts[2].empty()) texts[2] = "页" + std::to_string(page);
            return texts;
        };
        s.open_web_page = [this](const std::string& path) { pages.push_back(path); };
        s.show_box = [this](const std::string& caption, const std::string& text, int) {
            if (real_boxes) QMessageBox::warning(window.get(), toQString(caption), toQString(text));  // as the program
            boxes.emplace_back(caption, text);
        };
        s.confirm_close = [this] {
            ++confirms;
            if (while_asked) while_asked();
            return confirm;
        };
        s.ask_close_with_owed = [this](const std::string& text) {
            if (ask_close_with_owed_box) return AskCloseWithOwed(window.get(), text);  // the program's box
            owed_questions.push_back(text);
            if (while_asked) while_asked();
            return owed_choice;
        };
        s.end_console = [this](int status) { ended.push_back(status); };
        // Navigation pictures: five frames of 72 x 56 side by side.
        for (const char* name : {"resourcemgr", "disklessmgr", "clientmgr", "systemset", "about", "onlinehelper"}) {
            QImage strip(5 * 72, 56, QImage::Format_RGB32);
            strip.fill(Qt::black);
            QPainter p(&strip);
            const QColor frames[] = {QColor(60, 140, 90), QColor(106, 166, 48), QColor(40, 100, 30), QColor(30, 120, 200),
                                     Qt::gray};
            for (int i = 0; i < 5; ++i) p.fillRect(i * 72 + 14, 4, 44, 44, frames[i]);
            p.end();
            strip.save(lumisk_test::PictureDir() + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".bmp"));
        }
        window = std::make_unique<CBarserverViewDlg>(std::move(s), timers, lumisk_test::PictureDir());
    }
};

}  // namespace

// Not connected at start: navigation off; a log-in turns it on; state 3 with the window shown
// ends the console after 5 s with status 1.
TEST(MainWindow, connection_states) {
    MainFixture f;
    EXPECT_FALSE(f.window->navigationEnabled());
    f.link.current = LinkState::LoggedIn;
    f.window->handle_notify(kNotifyLinkState, 1);
    EXPECT_TRUE(f.window->navigationEnabled());
    EXPECT_TRUE(f.window->connectedIcon());
    f.link.current = LinkState::NotConnected;
    f.window->handle_notify(kNotifyLinkState, 1);  // the log-in dialog drives: ignored
    EXPECT_TRUE(f.window->navigationEnabled());
    f.window->handle_notify(kNotifyLinkState, 0);
    EXPECT_FALSE(f.window->navigationEnabled());
    f.link.current = LinkState::NotMainServer;
    f.window->handle_notify(kNotifyLinkState, 0);  // not visible yet: nothing
    EXPECT_FALSE(f.timers.running(CBarserverViewDlg::kQuitTimer));
    f.window->show();
    f.window->handle_notify(kNotifyLinkState, 0);
    ASSERT_EQ(f.boxes.size(), 1u);
    f.timers.advance(4999);
    EXPECT_TRUE(f.ended.empty());
    f.timers.advance(1);
    EXPECT_EQ(f.ended, std::vector<int>{1});
}

TEST(MainWindow, sections_menu_and_status_panes) {
    MainFixture f;
    f.link.current = LinkState::LoggedIn;
    f.window->handle_notify(kNotifyLinkState, 0);
    f.window->SetPageIdSource([&](int section) { return section == 1 ? 4 : section; });
    f.window->OnCommand(CBarserverViewDlg::kCmdServer);
    EXPECT_EQ(f.window->currentSection(), 12);
    EXPECT_EQ(f.window->PageId(), 12);
    EXPECT_EQ(f.window->statusPane(2), QStringLiteral("%1").arg(toQString("页12")));
    EXPECT_NEAR(double(f.window->statusPaneWidth(2)) / f.window->statusPaneWidth(3), 44.0 / 20.0, 0.05);
    EXPECT_FALSE(f.window->action(CBarserverViewDlg::kCmdRefreshList)->isEnabled());
    EXPECT_TRUE(f.window->action(CBarserverViewDlg::kCmdAddLocalPkg)->isEnabled());
    EXPECT_FALSE(f.window->action(CBarserverViewDlg::kCmdImportPkgs)->isEnabled());
    f.window->OnCommand(CBarserverViewDlg::kCmdRefreshList);
    EXPECT_EQ(f.link.refreshes, 0);  // only on the resource page
    f.window->OnCommand(CBarserverViewDlg::kCmdResource);
    f.window->OnCommand(CBarserverViewDlg::kCmdRefreshList);
    EXPECT_EQ(f.link.refreshes, 1);
    f.window->handle_notify(25647, 0);
    EXPECT_EQ(f.window->statusPane(0), toQString("客户机总数:3"));
    f.window->show();
    QApplication::processEvents();
    lumisk_test::SaveScreenshot(*f.window, QStringLiteral("main_window"));
}

TEST(MainWindow, guarded_commands_web_pages_and_error_texts) {
    MainFixture f;
    bool nic_opened = false, disk_opened = false;
    f.window->SetDialogOpener(CBarserverViewDlg::kCmdNicPnp, [&] { nic_opened = true; });
    f.window->SetDialogOpener(CBarserverViewDlg::kCmdPersonalDisk, [&] { disk_opened = true; });
    f.local = false;
    f.window->OnCommand(CBarserverViewDlg::kCmdNicPnp);
    EXPECT_FALSE(nic_opened);
    ASSERT_EQ(f.boxes.size(), 1u);
    f.local = true;
    f.window->OnCommand(CBarserverViewDlg::kCmdNicPnp);
    EXPECT_TRUE(nic_opened);
    f.personal_disk = 1;
    f.window->OnCommand(CBarserverViewDlg::kCmdPersonalDisk);
    EXPECT_EQ(f.boxes.back().second, "登录澄屿大师个人磁盘服务器失败，请确认个人磁盘服务端程序是否正确启动或者重启控制台！");
    f.personal_disk = 3;
    f.window->OnCommand(CBarserverViewDlg::kCmdPersonalDisk);
    EXPECT_TRUE(disk_opened);
    f.window->OnCommand(CBarserverViewDlg::kCmdOnlineHelp);
    f.window->OnCommand(CBarserverViewDlg::kCmdDailyUpdates);
    f.window->OnCommand(CBarserverViewDlg::kCmdNotices);
    f.window->OnCommand(CBarserverViewDlg::kCmdBackOffice);
    EXPECT_EQ(f.pages, (std::vector<std::string>{"/forum.php", "/gameUpdate.jsp", "/", "/bar/login.jsp"}));
    const size_t before = f.boxes.size();
    const std::string text = "镜像不存在";
    f.window->handle_notify(25660, 0, &text, 0);   // result 0: nothing
    f.window->handle_notify(25660, 0, nullptr, 1);  // no text: nothing
    f.window->handle_notify(25660, 0, &text, 1);
    ASSERT_EQ(f.boxes.size(), before + 1);
    EXPECT_EQ(f.boxes.back(), std::make_pair(std::string("错误提示"), text));
}

// Cancel in the close question leaves everything; OK removes the mounted volumes.
TEST(MainWindow, close_question) {
    MainFixture f;
    f.window->show();
    f.window->close();
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_EQ(f.volumes.unmounts, 0);
    f.confirm = true;
    f.window->close();
    EXPECT_FALSE(f.window->isVisible());
    EXPECT_EQ(f.volumes.unmounts, 1);
}

// While not logged in the pages and every menu command that needs the server are off (a
// request made then would be lost); the web pages and the about box stay on.
TEST(MainWindow, server_commands_follow_the_link) {
    MainFixture f;
    using C = CBarserverViewDlg;
    EXPECT_FALSE(f.window->serverCommandsEnabled());
    for (int command : {C::kCmdAddLocalPkg, C::kCmdImages, C::kCmdNicPnp, C::kCmdGroups, C::kCmdAddClients,
                        C::kCmdDownloadSet, C::kCmdSafetySet, C::kCmdBootTasks, C::kCmdShortcuts, C::kCmdSafetyCentre})
        EXPECT_FALSE(f.window->action(command)->isEnabled()) << command;
    for (int command : {C::kCmdForum, C::kCmdAboutMenu, C::kCmdBackOffice, C::kCmdDailyUpdates, C::kCmdPersonalDisk})
        EXPECT_TRUE(f.window->action(command)->isEnabled()) << command;
    f.window->OnCommand(C::kCmdClient);  // a page switch does not turn the resource menu back on
    f.window->OnCommand(C::kCmdResource);
    EXPECT_FALSE(f.window->action(C::kCmdAddLocalPkg)->isEnabled());
    f.link.current = LinkState::LoggedIn;
    f.window->handle_notify(kNotifyLinkState, 0);
    EXPECT_TRUE(f.window->serverCommandsEnabled());
    EXPECT_TRUE(f.window->action(C::kCmdGroups)->isEnabled());
    EXPECT_TRUE(f.window->action(C::kCmdAddLocalPkg)->isEnabled());
    EXPECT_FALSE(f.window->action(C::kCmdImportPkgs)->isEnabled());
    f.link.current = LinkState::NotConnected;
    f.window->handle_notify(kNotifyLinkState, 0);
    EXPECT_FALSE(f.window->serverCommandsEnabled());
    EXPECT_FALSE(f.window->action(C::kCmdGroups)->isEnabled());
}

// A lost link is told in the status bar, and so is its return. The pages are off meanwhile, but
// a dialog a page had open stays usable (its "取消" closes it); a button the dialog itself had
// turned off stays off.
TEST(MainWindow, lost_link_is_told_and_open_dialogs_stay_usable) {
    MainFixture f;
    auto* page = new QWidget;
    f.window->SetPage(CBarserverViewDlg::kResourceSection, page);
    f.link.current = LinkState::LoggedIn;
    f.window->handle_notify(kNotifyLinkState, 0);
    f.window->show();
    auto status_texts = [&] {
        QStringList texts;
        for (QLabel* label : f.window->statusBar()->findChildren<QLabel*>()) texts << label->text();
        return texts.join(QLatin1Char('|'));
    };
    EXPECT_FALSE(status_texts().contains(toQString("断开")));
    QDialog dialog(page);
    auto* cancel = new QPushButton(toQString("取消"), &dialog);
    auto* off = new QPushButton(toQString("应用"), &dialog);
    off->setEnabled(false);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    dialog.show();

    f.link.current = LinkState::NotConnected;
    f.window->handle_notify(kNotifyLinkState, 0);
    EXPECT_FALSE(f.window->serverCommandsEnabled());
    EXPECT_FALSE(page->isEnabled());
    EXPECT_TRUE(status_texts().contains(toQString("与服务器的连接已断开")));
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_FALSE(off->isEnabled());
    QApplication::processEvents();
    lumisk_test::SaveScreenshot(*f.window, QStringLiteral("main_window_link_lost"));
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("main_window_link_lost_dialog"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());

    f.link.current = LinkState::LoggedIn;
    f.window->handle_notify(kNotifyLinkState, 0);
    EXPECT_TRUE(page->isEnabled());
    EXPECT_TRUE(status_texts().contains(toQString("已重新连接到服务器")));
    EXPECT_FALSE(off->isEnabled());
}

// The status bar once laid out: the link's word is shown whole at the right of the bar, and the
// page's four panes sit beside it, never drawn over it; the window is kept as a screenshot.
namespace {
void expect_word_beside_panes(MainFixture& f, const QString& screenshot) {
    f.window->handle_notify(25647, 6);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    QStatusBar* bar = f.window->statusBar();
    QLabel* word = nullptr;
    std::vector<QLabel*> panes;
    for (QLabel* label : bar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label->text() == f.window->linkStatusText()) word = label;
        else if (label->isVisible()) panes.push_back(label);
    }
    ASSERT_NE(word, nullptr);
    ASSERT_FALSE(word->text().isEmpty());
    EXPECT_TRUE(word->isVisible());
    EXPECT_GE(word->geometry().left(), 0);
    EXPECT_LE(word->geometry().right(), bar->width());
    EXPECT_GE(word->width(), word->fontMetrics().horizontalAdvance(word->text()));  // not cut
    ASSERT_EQ(panes.size(), 4u);
    for (QLabel* pane : panes) {
        EXPECT_FALSE(pane->geometry().intersects(word->geometry())) << pane->text().toStdString();
        EXPECT_LE(pane->geometry().right(), bar->width());
    }
    lumisk_test::SaveScreenshot(*f.window, screenshot);
}
}  // namespace

// With the link lost, the bar's word on the link and the page's panes sit side by side on the
// update queue page (its panes have the widest shares), never drawn over each other.
TEST(MainWindow, lost_link_word_and_the_panes_do_not_overlap) {
    MainFixture f;
    f.window->SetPageIdSource([](int) { return 6; });
    f.link.current = LinkState::LoggedIn;
    f.window->handle_notify(kNotifyLinkState, 0);
    f.window->show();
    f.window->resize(1000, 700);
    for (const LinkState state : {LinkState::NotConnected, LinkState::LoggedIn}) {
        f.link.current = state;
        f.window->handle_notify(kNotifyLinkState, 0);
        expect_word_beside_panes(f, state == LinkState::LoggedIn ? QStringLiteral("main_window_status_link_back")
                                                                  : QStringLiteral("main_window_status_link_lost"));
    }
}

namespace {
// The window shown, logged in, then its link lost.
void show_and_lose_the_link(MainFixture& f) {
    f.window->show();
    f.link.current = LinkState::LoggedIn;
    f.window->handle_notify(kNotifyLinkState, 0);
    f.link.current = LinkState::NotConnected;
    f.window->handle_notify(kNotifyLinkState, 0);
}
// The window shown, its link lost with a request owed, and "等待后退出" chosen.
void wait_to_close(MainFixture& f) {
    show_and_lose_the_link(f);
    f.link.owed = {bsbv::kCancelMountDiskInfor};
    f.owed_choice = OwedCloseChoice::kWait;
    f.window->close();
    ASSERT_TRUE(f.window->waitingToClose());
}
}  // namespace

// While the window waits for the link to close, its longer word and the panes still sit side
// by side, at the window's smallest width as at a wide one.
TEST(MainWindow, waiting_to_close_word_and_the_panes_do_not_overlap) {
    MainFixture f;
    f.window->SetPageIdSource([](int) { return 6; });
    ASSERT_NO_FATAL_FAILURE(wait_to_close(f));
    ASSERT_EQ(f.window->linkStatusText(), toQString(CBarserverViewDlg::kWaitingToCloseText));
    for (const int width : {f.window->minimumWidth(), 800, 1000, 1400}) {
        SCOPED_TRACE(width);
        f.window->resize(width, 700);
        expect_word_beside_panes(f, QStringLiteral("main_window_status_waiting_to_close_%1").arg(width));
    }
}

// The counters keep their values whole beside the link's word: a pane is never narrower than
// its text while the bar has room for them all (the shares divide what is left), on a narrow
// window as on a wide one, with the link lost and while the window waits to close.
TEST(MainWindow, counters_stay_whole_beside_the_link_word) {
    MainFixture f;
    f.status_texts = {" 下载任务：[1 个]    下载速度：[2.00 KB/S]", " 客户机：[1 / 2 台]", " ",
                      " 正在更新:[1]    等待更新:[0]    暂停更新:[0]"};
    f.window->SetPageIdSource([](int) { return 6; });
    f.link.current = LinkState::LoggedIn;
    f.window->handle_notify(kNotifyLinkState, 0);
    f.window->show();
    f.window->handle_notify(25647, 0);
    for (const bool waiting : {false, true}) {
        f.link.current = LinkState::NotConnected;
        f.window->handle_notify(kNotifyLinkState, 0);
        if (waiting) {
            f.link.owed = {bsbv::kCancelMountDiskInfor};
            f.owed_choice = OwedCloseChoice::kWait;
            f.window->close();
            ASSERT_TRUE(f.window->waitingToClose());
        }
        for (const int width : {f.window->minimumWidth(), 1400}) {
            SCOPED_TRACE(testing::Message() << (waiting ? "waiting to close, " : "link lost, ") << width);
            f.window->resize(width, 750);
            // A selection's counts come with an update of their own.
            f.status_texts[2] = width > f.window->minimumWidth() ? " 选中：[1]    需下载:[1.00 MB]    剩余:[0.50 MB]" : " ";
            expect_word_beside_panes(f, QStringLiteral("main_window_status_counters_%1_%2").arg(waiting).arg(width));
            for (int i = 0; i < 4; ++i) {
                QLabel* pane = nullptr;
                for (QLabel* label : f.window->statusBar()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
                    if (label->text() == f.window->statusPane(i)) pane = label;
                }
                ASSERT_NE(pane, nullptr) << i;
                EXPECT_EQ(pane->text(), toQString(i == 2 ? f.status_texts[2] : f.status_texts[static_cast<size_t>(i)]));
                EXPECT_GE(pane->contentsRect().width(), pane->fontMetrics().horizontalAdvance(pane->text()))
                    << i << ": " << pane->text().toStdString();
            }
        }
    }
}

// A request that finds no link is reported in one box, however many fail while it is open.
TEST(MainWindow, unsent_request_is_reported_once_per_box) {
    MainFixture f;
    f.window->ReportUnsentRequest();
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].second, "与服务器的连接已断开，操作未能发送到服务器。请在连接恢复后重试。");
    f.window->ReportUnsentRequest();
    EXPECT_EQ(f.boxes.size(), 2u);  // the first box was closed: a later failure is told again
}

// A request the connection owes (it sends it by itself after the next log-in) is not one to
// try again: its box says that it goes once the link is back.
TEST(MainWindow, owed_request_is_said_to_go_once_the_link_is_back) {
    MainFixture f;
    f.window->ReportUnsentRequest(true);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].second, "与服务器的连接已断开，操作尚未发送到服务器。控制台将在连接恢复后自动发送，无需重试。");
    EXPECT_EQ(f.boxes[0].second.find("请在连接恢复后重试"), std::string::npos);
}

// Closing while the connection owes the server requests (a mount's discard per image, the
// driver stores' reload) says they would be lost, in place of the usual question: "取消" stays,
// "等待后退出" keeps the window until the log-in that sends them (not one that leaves some
// owed) and then closes it, "直接退出" closes at once.
TEST(MainWindow, close_with_owed_requests_offers_to_wait_for_the_link) {
    MainFixture f;
    show_and_lose_the_link(f);
    f.link.owed = {bsbv::kCancelMountDiskInfor, bsbv::kReloadNetCardDriver, bsbv::kCancelMountDiskInfor};
    f.owed_choice = OwedCloseChoice::kStay;
    f.window->close();
    EXPECT_TRUE(f.window->isVisible());
    ASSERT_EQ(f.owed_questions.size(), 1u);
    EXPECT_EQ(f.confirms, 0);
    const std::string& text = f.owed_questions[0];
    EXPECT_NE(text.find("通知服务器结束镜像的挂载（2项）"), std::string::npos) << text;
    EXPECT_NE(text.find("通知服务器重新读取网卡驱动库"), std::string::npos) << text;
    EXPECT_NE(text.find("这些操作将丢失"), std::string::npos) << text;
    EXPECT_FALSE(f.window->waitingToClose());

    f.owed_choice = OwedCloseChoice::kWait;
    f.window->close();
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_TRUE(f.window->waitingToClose());
    EXPECT_EQ(f.window->linkStatusText(), toQString(CBarserverViewDlg::kWaitingToCloseText));
    EXPECT_EQ(f.volumes.unmounts, 0);
    lumisk_test::SaveScreenshot(*f.window, QStringLiteral("main_window_waiting_to_close"));
    // A log-in whose link went before all was sent: still owed, the window stays.
    f.link.owed = {bsbv::kReloadNetCardDriver};
    f.link.current = LinkState::LoggedIn;
    f.window->handle_notify(kNotifyLinkState, 0);
    EXPECT_TRUE(f.window->isVisible());
    f.link.current = LinkState::NotConnected;
    f.window->handle_notify(kNotifyLinkState, 0);
    EXPECT_EQ(f.window->linkStatusText(), toQString(CBarserverViewDlg::kWaitingToCloseText));
    // The next log-in sends it before it is announced: the window closes.
    f.link.owed.clear();
    f.link.current = LinkState::LoggedIn;
    f.window->handle_notify(kNotifyLinkState, 0);
    EXPECT_FALSE(f.window->isVisible());
    EXPECT_EQ(f.volumes.unmounts, 1);
    EXPECT_EQ(f.confirms, 0);

    MainFixture now;
    now.window->show();
    now.link.owed = {bsbv::kReloadNetCardDriver};
    now.owed_choice = OwedCloseChoice::kCloseNow;
    now.window->close();
    EXPECT_FALSE(now.window->isVisible());
    EXPECT_EQ(now.volumes.unmounts, 1);
}

// "取消" in a later close question takes back an earlier "等待后退出": the window no longer
// closes at the log-in, and the status bar says the link is being restored again.
TEST(MainWindow, a_later_stay_takes_back_waiting_to_close) {
    for (const bool still_owed : {true, false}) {
        SCOPED_TRACE(still_owed ? "the later question about owed requests" : "the later plain question");
        MainFixture f;
        ASSERT_NO_FATAL_FAILURE(wait_to_close(f));
        if (!still_owed) f.link.owed.clear();
        f.owed_choice = OwedCloseChoice::kStay;
        f.confirm = false;
        f.window->close();
        EXPECT_TRUE(f.window->isVisible());
        EXPECT_FALSE(f.window->waitingToClose());
        EXPECT_EQ(f.window->linkStatusText(), toQString("与服务器的连接已断开，正在重新连接……"));
        f.link.owed.clear();
        f.link.current = LinkState::LoggedIn;
        f.window->handle_notify(kNotifyLinkState, 0);
        EXPECT_TRUE(f.window->isVisible());
        EXPECT_EQ(f.volumes.unmounts, 0);
    }
}

// The link comes back while a later close question is open (the window waits to close after
// "等待后退出"): the window stays until the operator answers, and his answer decides; the log
// says what he chose.
TEST(MainWindow, a_link_back_during_the_close_question_leaves_the_choice_to_the_operator) {
    const struct {
        const char* what;
        bool owed_question;  // else the plain question (nothing owed when it is asked)
        OwedCloseChoice choice;
        bool confirm;
        bool closes;
        const char* logged;
    } cases[] = {
        {"取消 in the owed question", true, OwedCloseChoice::kStay, false, false, "the operator stays"},
        {"等待后退出 in the owed question", true, OwedCloseChoice::kWait, false, true,
         "the operator waits for what is owed, which has left: the console closes"},
        {"直接退出 in the owed question", true, OwedCloseChoice::kCloseNow, false, true,
         "the operator closes the console; what was owed to the server has left"},
        {"取消 in the plain question", false, OwedCloseChoice::kStay, false, false, "the operator stays"},
        {"OK in the plain question", false, OwedCloseChoice::kStay, true, true, "the operator closes the console"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lumisk_test::LogCapture log;
        MainFixture f;
        ASSERT_NO_FATAL_FAILURE(wait_to_close(f));
        if (!c.owed_question) f.link.owed.clear();
        f.owed_choice = c.choice;
        f.confirm = c.confirm;
        bool visible_while_asked = false;
        f.while_asked = [&] {
            // The next log-in sends what was owed before it is announced.
            f.link.owed.clear();
            f.link.current = LinkState::LoggedIn;
            f.window->handle_notify(kNotifyLinkState, 0);
            visible_while_asked = f.window->isVisible();
        };
        f.window->close();
        f.while_asked = nullptr;
        EXPECT_TRUE(visible_while_asked);
        EXPECT_EQ(f.window->isVisible(), !c.closes);
        EXPECT_EQ(f.volumes.unmounts, c.closes ? 1 : 0);
        EXPECT_FALSE(f.window->waitingToClose());
        if (!c.closes) {
            EXPECT_EQ(f.window->linkStatusText(), toQString("已重新连接到服务器"));
        }
        ustd::log::flush();
        const std::string text = log.text();
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        EXPECT_EQ(text.find(c.closes ? "the operator stays" : "has left: the console closes"), std::string::npos) << text;
    }
}

// The close question about owed requests, as the program shows it, while the link comes back
// and sends what was owed: the open box no longer says the requests are unsent. What is still
// owed is listed again; once nothing is, the box says all has left and asks only whether to
// close, and its "退出" closes the console.
TEST(MainWindow, the_open_close_question_follows_what_the_link_sent) {
    const struct {
        const char* what;
        std::vector<uint32_t> left_owed;  // after the log-in
        const char* button;
        bool closes;
    } cases[] = {
        {"everything sent", {}, "退出", true},
        {"one kind still owed", {bsbv::kReloadNetCardDriver}, "取消", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MainFixture f;
        show_and_lose_the_link(f);
        f.link.owed = {bsbv::kCancelMountDiskInfor, bsbv::kReloadNetCardDriver};
        QString before, after;
        QStringList buttons;
        bool seen = false;
        QTimer::singleShot(0, [&] {
            lumisk_test::ProcessUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; });
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            seen = true;
            before = box->text();
            // The next log-in sends what was owed before it is announced.
            f.link.owed = c.left_owed;
            f.link.current = LinkState::LoggedIn;
            f.window->handle_notify(kNotifyLinkState, 0);
            QApplication::processEvents();
            after = box->text();
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                if (!b->isVisible()) continue;
                buttons << b->text();
                if (b->text() == toQString(c.button)) chosen = b;
            }
            if (chosen != nullptr) chosen->click();
            else box->reject();
        });
        f.ask_close_with_owed_box = true;
        f.window->close();
        ASSERT_TRUE(seen);
        EXPECT_NE(before.indexOf(toQString("通知服务器结束镜像的挂载")), -1) << before.toStdString();
        EXPECT_EQ(after.indexOf(toQString("通知服务器结束镜像的挂载")), -1) << after.toStdString();
        if (c.left_owed.empty()) {
            EXPECT_EQ(after, toQString("连接已恢复，未发送的操作均已发送到服务器。\r\n\r\n是否退出控制台？"));
            QStringList only_close_or_stay{toQString("退出"), toQString("取消")};
            only_close_or_stay.sort();
            buttons.sort();
            EXPECT_EQ(buttons, only_close_or_stay);
        } else {
            EXPECT_EQ(after, toQString(CBarserverViewDlg::OwedCloseText(c.left_owed)));
            EXPECT_EQ(buttons.size(), 3);
        }
        EXPECT_EQ(f.window->isVisible(), !c.closes);
    }
}

// The box telling a request is owed (kept, to be sent after the next log-in), as the program
// shows it, while the link comes back and sends it: the open box no longer says it is unsent.
TEST(MainWindow, the_open_owed_request_box_follows_what_the_link_sent) {
    MainFixture f;
    f.real_boxes = true;
    show_and_lose_the_link(f);
    f.link.owed = {bsbv::kReloadNetCardDriver};
    QString before, after;
    QTimer::singleShot(0, [&] {
        lumisk_test::ProcessUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; });
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        before = box->text();
        f.link.owed.clear();
        f.link.current = LinkState::LoggedIn;
        f.window->handle_notify(kNotifyLinkState, 0);
        QApplication::processEvents();
        after = box->text();
        box->accept();
    });
    f.window->ReportUnsentRequest(true);
    EXPECT_EQ(before, toQString(cy::bv::kOwedRequestText));
    EXPECT_EQ(after, toQString("连接已恢复，操作已发送到服务器。"));
}

// The requests owed to the server are named one kind each, as the close question and the line
// a stop signal leaves in the log name them.
TEST(MainWindow, owed_requests_are_named_by_kind) {
    EXPECT_EQ(CBarserverViewDlg::OwedRequestNames({bsbv::kCancelMountDiskInfor, bsbv::kReloadNetCardDriver,
                                                   bsbv::kCancelMountDiskInfor, 0x12345}),
              (std::vector<std::string>{"通知服务器结束镜像的挂载（2项）", "通知服务器重新读取网卡驱动库",
                                        "请求0x00012345"}));
    EXPECT_TRUE(CBarserverViewDlg::OwedRequestNames({}).empty());
}

// The program's owed-requests close question: its text and its three answers.
TEST(MainWindow, owed_close_question_box) {
    const std::string text = CBarserverViewDlg::OwedCloseText({bsbv::kReloadNetCardDriver});
    const struct {
        const char* button;
        OwedCloseChoice choice;
    } cases[] = {{"等待后退出", OwedCloseChoice::kWait}, {"直接退出", OwedCloseChoice::kCloseNow},
                 {"取消", OwedCloseChoice::kStay}};
    for (const auto& c : cases) {
        OwedCloseChoice got = OwedCloseChoice::kWait;
        bool seen = false;
        QTimer::singleShot(0, [&] {
            lumisk_test::ProcessUntil([] { return QApplication::activeModalWidget() != nullptr; });
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            seen = true;
            EXPECT_EQ(box->text(), toQString(text));
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == toQString(c.button)) b->click();
            }
        });
        got = AskCloseWithOwed(nullptr, text);
        ASSERT_TRUE(seen) << c.button;
        EXPECT_EQ(got, c.choice) << c.button;
    }
}

// The help menu's texts and separators; the settings button opens the dialog's own tab, the four
// menu items their tabs; every page change tells the status counters the page id.
TEST(MainWindow, help_menu_settings_tabs_and_status_page) {
    MainFixture f;
    using C = CBarserverViewDlg;
    QMenu* help = f.window->action(C::kCmdForum)->associatedObjects().isEmpty()
                      ? nullptr
                      : qobject_cast<QMenu*>(f.window->action(C::kCmdForum)->associatedObjects().front());
    ASSERT_NE(help, nullptr);
    QStringList items;
    for (QAction* a : help->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, (QStringList{toQString("每日游戏更新"), QStringLiteral("-"), toQString("在线客服"), toQString("官网公告"),
                                  toQString("论坛交流"), QStringLiteral("-"), toQString("关于")}));
    std::vector<int> tabs;
    f.window->SetSettingsOpener([&](int tab) { tabs.push_back(tab); });
    for (int command : {C::kCmdSystemSet, C::kCmdDownloadSet, C::kCmdSyncSet, C::kCmdMenuSet, C::kCmdSafetySet})
        f.window->OnCommand(command);
    EXPECT_EQ(tabs, (std::vector<int>{-1, 0, 1, 2, 3}));
    f.window->SetPageIdSource([](int section) { return section == 1 ? 2 : section; });
    f.status_pages.clear();
    f.window->OnCommand(C::kCmdServer);
    f.window->OnCommand(C::kCmdResource);
    f.window->handle_notify(25646, 0);
    EXPECT_EQ(f.status_pages, (std::vector<int>{12, 2, 2}));
}

// Without their pictures (none shipped) the navigation buttons draw a symbol and their text:
// each button's caption area holds the text's pixels.
TEST(MainWindow, navigation_buttons_without_pictures_show_their_text) {
    QTemporaryDir empty;
    FakeLink link;
    ManualTimers timers;
    MainWindowServices services;
    services.link = &link;
    CBarserverViewDlg window(std::move(services), timers, empty.path());
    link.current = LinkState::LoggedIn;
    window.handle_notify(kNotifyLinkState, 0);
    window.show();
    QApplication::processEvents();
    lumisk_test::SaveScreenshot(window, QStringLiteral("main_window_without_pictures"));
    const QStringList texts = {toQString("资源管理"), toQString("服务器管理"), toQString("客户机管理"),
                               toQString("系统配置"), toQString("关于"), toQString("在线支持")};
    for (size_t i = 0; i < 6; ++i) {
        QAbstractButton* button = window.navigationButton(i);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), texts[static_cast<int>(i)]);
        const QImage with_text = button->grab().toImage();
        const QString text = button->text();
        button->setText(QString());
        const QImage without_text = button->grab().toImage();
        button->setText(text);
        // The symbol (top) and the caption (below it) differ from an empty button.
        int symbol = 0, caption = 0;
        for (int y = 0; y < with_text.height(); ++y) {
            for (int x = 0; x < with_text.width(); ++x) {
                if (with_text.pixel(x, y) == without_text.pixel(x, y)) continue;
                (y < 44 ? symbol : caption)++;
            }
        }
        EXPECT_GT(symbol, 50) << i;
        EXPECT_GT(caption, 20) << i;
    }
}

// Qt's own texts come in Chinese (the standard buttons of a message box).
TEST(QtTranslations, standard_buttons_in_chinese) {
    QTranslator* translator = InstallQtChinese(*QCoreApplication::instance());
    ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is not installed";
    QMessageBox box(QMessageBox::Information, toQString("提示"), toQString("是否确定退出澄屿大师控制台？"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text().remove(QLatin1Char('&')), toQString("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')), toQString("取消"));
    box.show();
    lumisk_test::SaveScreenshot(box, QStringLiteral("message_box_chinese"));
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

// The folder picker (Qt's own dialog) speaks Chinese throughout: its labels, buttons, column
// captions and the type of a folder ("Folder" is missing from Qt's catalogue).
TEST(QtTranslations, folder_picker_in_chinese) {
    QTranslator* translator = InstallQtChinese(*QCoreApplication::instance());
    ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(toQString("游戏")));
    QFileDialog picker(nullptr, toQString("请选择目录"), dir.path());
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::Directory);
    picker.setViewMode(QFileDialog::Detail);
    picker.resize(640, 400);
    picker.show();
    auto* view = picker.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    GUI_EXPECT_SOON(view->model()->rowCount(view->rootIndex()) == 1, 20000);
    const QRegularExpression english(QStringLiteral("[A-Za-z]{3,}"));
    QStringList texts;
    for (auto* label : picker.findChildren<QLabel*>()) texts << label->text();
    for (auto* button : picker.findChildren<QAbstractButton*>()) texts << button->text() << button->toolTip();
    for (int column = 0; column < view->model()->columnCount(view->rootIndex()); ++column) {
        texts << view->model()->headerData(column, Qt::Horizontal).toString();
        if (column != 3) texts << view->model()->index(0, column, view->rootIndex()).data().toString();  // not the date
    }
    for (const QString& text : texts) {
        QString shown = text;
        shown.remove(QLatin1Char('&'));
        EXPECT_FALSE(shown.contains(english)) << shown.toStdString();
    }
    EXPECT_EQ(view->model()->index(0, 2, view->rootIndex()).data().toString(), toQString("文件夹"));
    lumisk_test::SaveScreenshot(picker, QStringLiteral("folder_picker_chinese"));
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

// The about box's server line comes from the log-in answer the data model keeps.
TEST(AboutBox, server_versions_from_the_login_answer) {
    cy::bv::DataMgr model;
    EXPECT_EQ(CDlgAbout::ServerVersions(model).first, "");
    model.set_login_ack_info("3.0.1.7", "3.0.1.8");
    const VersionPair server = CDlgAbout::ServerVersions(model);
    EXPECT_EQ(server.first, "3.0.1.7");
    EXPECT_EQ(server.second, "3.0.1.8");
    EXPECT_EQ(CDlgAbout::VersionsText(server, CDlgAbout::PersonalDiskVersions(model), {"2.0", ""}).substr(0, 60),
              CDlgAbout::VersionsText({"3.0.1.7", "3.0.1.8"}, {}, {"2.0", ""}).substr(0, 60));
}

// A changed screen: a work area smaller than 1100 x 750 maximises the window; otherwise it is
// moved inside the area, and a maximised window stays as it is.
TEST(MainWindow, fits_a_changed_work_area) {
    MainFixture f;
    f.window->show();
    QApplication::processEvents();
    f.window->move(500, 400);
    QApplication::processEvents();
    const QRect work(0, 0, 1400, 900);
    f.window->FitToWorkArea(work);
    QApplication::processEvents();
    EXPECT_EQ(f.window->frameGeometry(), FitIntoWorkArea(f.window->frameGeometry(), work));
    EXPECT_FALSE(f.window->isMaximized());
    f.window->FitToWorkArea(QRect(0, 0, 1024, 768));
    EXPECT_TRUE(f.window->isMaximized());
}
