// The console's windows over the real core: the link's states from the data model, the bus's
// deliveries queued to the UI thread and forwarded to the log-in dialog and the main window,
// and the log viewer's store over the model's log files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include "bsbv/bsbv_packet_io.h"
#include "controls/GbkText.h"
#include "ustd/net/asio/asio.h"

#include "app/CBarserverViewDlg.h"
#include "app/CDialogLogIn.h"
#include "app/CoreConsoleLink.h"
#include "app/DataMgrLogStore.h"
#include "app/QtNotifyPoster.h"
#include "app/WindowNotifyBridge.h"
#include "app/WindowTimers.h"
#include "gui_test_support.h"
#include "gui_wait.h"
#include "lumisk_core/console_link_fixture.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"
#include "peers/barserver_standin.h"

namespace bsbv = pkt::bsbv;

using namespace lumisk::app;
using cy::bv::DataMgr;

namespace {

// Timers that never fire: these tests do not reach the reset or quit delays.
struct StillTimers : WindowTimers {
    void start(int, int, std::function<void()>) override {}
    void stop(int) override {}
    bool running(int) const override { return false; }
};

}  // namespace

TEST(CoreConsoleLink, states_and_address_come_from_the_model) {
    lumisk_test::ConsoleCore core;
    CoreConsoleLink link(core.model, core.manager);
    const struct {
        uint32_t model;
        LinkState shown;
    } cases[] = {
        {DataMgr::kLinkDown, LinkState::NotConnected},   {DataMgr::kLinkUp, LinkState::LoggingIn},
        {DataMgr::kWrongPassword, LinkState::WrongPassword}, {DataMgr::kNotMainServer, LinkState::NotMainServer},
        {DataMgr::kLoginNotSupported, LinkState::NotSupported}, {DataMgr::kLoggedIn, LinkState::LoggedIn},
        {99, LinkState::NotConnected},
    };
    for (const auto& c : cases) {
        core.model.set_connection_state(c.model);
        EXPECT_EQ(link.state(), c.shown) << c.model;
    }
    link.set_server_address("192.168.0.9", "typed");
    std::string address, password;
    core.model.get_server_address(address, password);
    EXPECT_EQ(address, "192.168.0.9");
    EXPECT_EQ(password, "typed");
}

// "刷新列表" on the resource page asks the server for RefreshPkgInfo (0x1D), not for the
// package list again.
TEST(CoreConsoleLink, refresh_list_sends_refresh_pkg_info) {
    peers::BarServerStandin bar;
    ASSERT_TRUE(bar.start());
    bar.answer(pkt::bsbv::kLoginBsEx, {peers::bar_answers::login(0)});
    lumisk_test::ConsoleCore core;
    ASSERT_TRUE(core.start(bar.port()));
    ASSERT_TRUE(core.notes.wait_state(DataMgr::kLoggedIn));
    ASSERT_TRUE(bar.wait_request(bsbv::kQueryProcessSafeInfo));  // the last query of the burst
    CoreConsoleLink link(core.model, core.manager);
    StillTimers timers;
    MainWindowServices services;
    services.link = &link;
    CBarserverViewDlg window(std::move(services), timers, lumisk_test::PictureDir());
    core.model.set_connection_state(DataMgr::kLoggedIn);
    window.handle_notify(kNotifyLinkState, 0);
    window.action(CBarserverViewDlg::kCmdRefreshList)->trigger();
    ASSERT_TRUE(bar.wait_request(bsbv::kRefreshPkgInfo));
    size_t package_lists = 0;
    for (const auto& r : bar.requests()) package_lists += r.first == bsbv::kPkgInfo ? 1 : 0;
    EXPECT_EQ(package_lists, 1u);  // the burst's only
}

// A link that cannot even be started (an address to bind that this machine does not have):
// the log-in dialog shows that it cannot connect and gives the inputs back.
TEST(CoreConsoleLink, link_that_cannot_start_is_shown_by_the_login_dialog) {
    peers::BarServerStandin bar;
    ASSERT_TRUE(bar.start());
    lumisk_test::ConsoleCore core;
    ASSERT_TRUE(ustd::net::asio::tcp_init());
    core.manager.set_settings({bar.port(), "192.0.2.77"});
    ASSERT_TRUE(core.manager.start_module());
    cy::msg::NotifyMgr bus;
    ASSERT_TRUE(bus.init());
    QObject context;
    bus.set_poster(std::make_shared<QtNotifyPoster>(&context));
    core.notes.forward = &bus;
    CoreConsoleLink link(core.model, core.manager);
    QTemporaryDir dir;
    CredentialStore credentials(dir.filePath(QStringLiteral("lumisk.ini")));
    StillTimers timers;
    {
        WindowNotifyBridge bridge(bus);  // subscribed before the dialog's attempt can fail
        CDialogLogIn login(link, timers, credentials, QStringLiteral("http://localhost/join.jsp"));
        bridge.set_login_dialog(&login);
        GUI_EXPECT_SOON(login.inputsEnabled(), 20000);
        EXPECT_EQ(login.statusText(), lumisk::controls::gbk::toQString("连接不到指定IP的服务器！"));
        bridge.set_login_dialog(nullptr);
    }
    core.notes.forward = nullptr;
    core.manager.stop_module();
    bus.set_poster(nullptr);
    bus.stop();
}

// A request sent while there is no link is reported (with its id) instead of being lost; one
// the connection owes (sent by itself after the next log-in) is reported as owed, and the
// window's link lists it for the close question.
TEST(CoreConsoleLink, request_without_a_link_is_reported) {
    lumisk_test::ConsoleCore core;
    ASSERT_TRUE(core.manager.start_module());
    std::vector<std::pair<uint32_t, bool>> unsent;
    core.manager.set_unsent_report([&](uint32_t id, bool owed) { unsent.emplace_back(id, owed); });
    pkt::bsbv::ClientInfor pc;
    pc.client_name = "PC100";
    EXPECT_FALSE(core.manager.send_add_client_infos({pc}));
    EXPECT_FALSE(core.manager.send_refresh_pkg_info());
    EXPECT_FALSE(core.manager.send_request_1001e());
    EXPECT_EQ(unsent, (std::vector<std::pair<uint32_t, bool>>{{pkt::bsbv::kAddClientInfor, false},
                                                              {pkt::bsbv::kRefreshPkgInfo, false},
                                                              {pkt::bsbv::kReloadNetCardDriver, true}}));
    core.manager.set_unsent_report(nullptr);
    CoreConsoleLink link(core.model, core.manager);
    EXPECT_EQ(link.owed_requests(), std::vector<uint32_t>{pkt::bsbv::kReloadNetCardDriver});
}

// A notification posted on another thread reaches the windows later, on this thread: the log-in
// dialog ends with OK, the main window turns its buttons on and shows a refusal's text.
TEST(WindowNotifyBridge, bus_deliveries_run_on_the_ui_thread) {
    lumisk_test::ConsoleCore core;
    CoreConsoleLink link(core.model, core.manager);
    cy::msg::NotifyMgr bus;
    ASSERT_TRUE(bus.init());
    QObject context;
    bus.set_poster(std::make_shared<QtNotifyPoster>(&context));
    QTemporaryDir dir;
    CredentialStore credentials(dir.filePath(QStringLiteral("lumisk.ini")));
    StillTimers timers;
    std::vector<std::string> boxes;
    MainWindowServices services;
    services.link = &link;
    services.show_box = [&](const std::string&, const std::string& text, int) { boxes.push_back(text); };
    CBarserverViewDlg window(std::move(services), timers, lumisk_test::PictureDir());
    CDialogLogIn login(link, timers, credentials, QStringLiteral("http://localhost/join.jsp"));
    {
        WindowNotifyBridge bridge(bus);
        bridge.set_main_window(&window);
        bridge.set_login_dialog(&login);
        for (uint32_t id : WindowNotifyBridge::ids()) EXPECT_EQ(bus.subscriber_count(id), 1u) << id;

        std::thread poster([&] {
            core.model.set_connection_state(DataMgr::kLoggedIn);
            bus.notify(cy::msg::kNotifyConnectionState, 0, 0);
            bus.notify(cy::msg::kNotifyCreateConfig, 0, 7, cy::msg::make_payload(std::string("磁盘空间不足")));
            bus.notify(cy::msg::kNotifyModifyDisk, 0, 0, nullptr);  // success: no box
        });
        poster.join();
        EXPECT_NE(login.result(), QDialog::Accepted);  // nothing runs until this thread's loop does
        GUI_EXPECT_EQ_SOON(login.result(), int(QDialog::Accepted), 20000);
        GUI_EXPECT_EQ_SOON(boxes.size(), size_t(1), 20000);
        EXPECT_EQ(boxes[0], "磁盘空间不足");
        EXPECT_TRUE(window.navigationEnabled());
    }
    for (uint32_t id : WindowNotifyBridge::ids()) EXPECT_EQ(bus.subscriber_count(id), 0u) << id;
    bus.set_poster(nullptr);
    bus.stop();
}

// Deliveries still queued when their context goes are dropped.
TEST(QtNotifyPoster, delivery_after_the_context_is_gone_is_dropped) {
    int runs = 0;
    {
        auto context = std::make_unique<QObject>();
        QtNotifyPoster poster(context.get());
        poster.post([&] { ++runs; });
        QCoreApplication::processEvents();
        EXPECT_EQ(runs, 1);
        poster.post([&] { ++runs; });
        context.reset();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(DataMgrLogStore, reads_and_clears_the_model_logs) {
    QTemporaryDir dir;
    DataMgr model;
    model.set_data_dir(dir.path().toStdString());
    ASSERT_TRUE(model.start());
    DataMgrLogStore store(model);
    EXPECT_TRUE(store.read_sync_log(0x0100007f).empty());  // a server's log is kept once the viewer read it
    model.post_log_info({0, 0, 1700000000, 0, "更新完成", 0});
    model.post_log_info({0, 0, 1700000060, 1, "更新失败", 0});
    model.post_log_info({1, 0x0100007f, 1700000120, 0, "同步完成", 0});
    model.flush_logs();
    const auto update = store.read_update_log();
    ASSERT_EQ(update.size(), 2u);
    EXPECT_EQ(update[0].time, 1700000000);
    EXPECT_EQ(update[0].error, 0u);
    EXPECT_EQ(update[0].text, "更新完成");
    EXPECT_EQ(update[1].error, 1u);
    const auto sync = store.read_sync_log(0x0100007f);
    ASSERT_EQ(sync.size(), 1u);
    EXPECT_EQ(sync[0].text, "同步完成");
    EXPECT_TRUE(store.read_sync_log(0x0200007f).empty());
    store.clear_update_log();
    EXPECT_TRUE(store.read_update_log().empty());
    store.clear_sync_log(0x0100007f);
    EXPECT_TRUE(store.read_sync_log(0x0100007f).empty());
    model.stop();
}
