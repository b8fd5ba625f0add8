// The main window's status bar over the console's own core (data model, bus, status counters)
// with the pages installed as the program installs them: the data arrives as the dispatcher
// stores and announces it, each page posts its counts, and the panes are read as the operator
// reads them, page by page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "Dlg/DlgDisklessModule/DisklessPageInstaller.h"
#include "Dlg/DlgDisklessModule/DlgDisklessMgr.h"
#include "Dlg/DlgResourceModule/ResourcePageInstaller.h"
#include "app/CBarserverViewDlg.h"
#include "app/QtNotifyPoster.h"
#include "app/WindowNotifyBridge.h"
#include "client/ClientSection.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "gui_test_support.h"
#include "gui_wait.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"
#include "statistics/CStatisticationHelper.h"

using namespace lumisk::app;
using lumisk::controls::gbk::toQString;

namespace {

struct LoggedInLink : ConsoleLink {
    void set_server_address(const std::string&, const std::string&) override {}
    void close_link() override {}
    void connect() override {}
    LinkState state() const override { return LinkState::LoggedIn; }
    bool refresh_pkg_info() override { return true; }
};

// Drops each callback it is given, so no work the window hands to these timers ever runs, and
// running() stays false even after start. What the panes show must then arrive by another path,
// namely the notifications.
struct StillTimers : WindowTimers {
    void start(int, int, std::function<void()>) override {}
    void stop(int) override {}
    bool running(int) const override { return false; }
};

// Builds a client whose MAC is ten fixed hex digits plus two from the address. 10 + ip % 10 stays
// within 10..19, so the result has twelve digits: 0xC0A80101 ends in decimal 7 and gives
// 001A2B3C4D17. Addresses that differ by a multiple of ten would share a MAC.
pkt::bsbv::ClientInfor client(const std::string& name, uint32_t ip, bool online) {
    pkt::bsbv::ClientInfor c;
    c.client_name = name;
    c.client_ip = ip;
    c.client_mac = "001A2B3C4D" + std::to_string(10 + ip % 10);
    c.client_group_name = "default";
    // The online state travels in this field; the "1 / 2" client pane below depends on it.
    c.registry_value2 = online ? 1 : 0;
    return c;
}

// Both roles used below, 1 and 0, count towards the disk-server total of 2.
pkt::bsbv::DisklessServerInfoItem server(const std::string& address, uint32_t role) {
    pkt::bsbv::DisklessServerInfoItem s;
    s.server_ip = address;
    s.host_name = "srv-" + address;
    s.type = role;
    return s;
}

// The local version (1) is set behind the other version (2) for each package, so the two packages
// of this test differ in id, size and option alone.
pkt::bsbv::PkgInfoItem package(uint32_t id, uint32_t kb, uint32_t option) {
    pkt::bsbv::PkgInfoItem p;
    p.pkg_id = id;
    p.pkg_name = "game" + std::to_string(id);
    p.pkg_specialtype = 1;
    p.pkg_idc_version = 2;
    p.pkg_local_version = 1;
    p.pkg_size = kb;
    p.pkg_down_status = option;
    p.pkg_down_path = "D:\\g";
    return p;
}

}  // namespace

// Besides: the server page shows its server list from the start, and its "网卡PNP设置" node
// runs the menu command (the console runs on the server's machine here).
TEST(StatusBar, each_page_posts_what_its_panes_show) {
    // Declared first and so destroyed last: the folder still exists when model.stop() runs at the
    // end of the test.
    QTemporaryDir dir;
    cy::bv::DataMgr& model = *cy::bv::DataMgr::instance();
    model.set_data_dir(dir.path().toStdString());
    ASSERT_TRUE(model.start());
    cy::msg::NotifyMgr& bus = cy::msg::NotifyMgr::instance();
    ASSERT_TRUE(bus.init());
    // The poster keeps this object's address while the bus is a singleton that outlives the test,
    // which is why the poster is taken off the bus before the function returns.
    QObject context;
    bus.set_poster(std::make_shared<QtNotifyPoster>(&context));
    cy::bv::CStatisticationHelper& counters = cy::bv::CStatisticationHelper::instance();
    ASSERT_TRUE(counters.Init());
    {
        // The inner scope destroys the window, its pages and the bridge before the singletons are
        // stopped. Within it, link and timers come before the window because the window uses them
        // by address and must go first.
        LoggedInLink link;
        StillTimers timers;
        MainWindowServices services;
        services.link = &link;
        // The window tells the counters which page is in front, and status_texts asks for the
        // texts by the same page number, so both callbacks must use one numbering.
        services.set_status_page = [&](int page) { counters.set_current_page(static_cast<uint32_t>(page)); };
        services.status_texts = [&](int page) {
            cy::bv::CStatisticationHelper::Texts texts;
            counters.get_status_text(static_cast<uint32_t>(page), texts);
            return texts;
        };
        const QString images = lumisk_test::PictureDir();
        CBarserverViewDlg window(std::move(services), timers, images);
        WindowNotifyBridge bridge(bus);
        bridge.set_main_window(&window);
        model.set_local_console_flag(1);
        int nic_pages = 0;
        // Counting takes the place of a real dialog, so a click on the node cannot block the test
        // and the exact number of runs can be checked.
        window.SetDialogOpener(CBarserverViewDlg::kCmdNicPnp, [&] { ++nic_pages; });
        lumisk::client::ClientSection clients(&window, images);
        window.SetPage(CBarserverViewDlg::kClientSection, clients.page());
        lumisk::resource::InstallResourcePage(window);
        lumisk::diskless::InstallDisklessPage(window);
        // The link state is handed to the window directly instead of through the bus; the window
        // can ask the link above, which answers LoggedIn.
        window.handle_notify(kNotifyLinkState, 0);
        window.show();

        // What the log-in's queries bring, stored and announced as the dispatcher does.
        model.set_group_list({});
        // Each list is stored before its notification is sent. The notification carries just an id
        // and two zeros, so a receiver has to read the data from the model and would find the old
        // list if the order were reversed.
        model.set_client_list({client("PC001", 0xC0A80101, true), client("PC002", 0xC0A80102, false)});
        bus.notify(cy::msg::kNotifyGroups, 0, 0);
        bus.notify(cy::msg::kNotifyClientList, 0, 0);
        model.set_diskless_server_list({server("192.168.0.10", 1), server("192.168.0.12", 0)});
        bus.notify(cy::msg::kNotifyDisklessServers, 0, 0);
        model.set_pkg_info_list({package(20001, 2048, 1), package(20002, 1024, 0)});
        bus.notify(cy::msg::kNotifyPkgList, 0, 0);
        cy::bv::PkgProgressInfo running;
        // The progress entry is tied to package 20001 by its id, while 20002 has none. That makes
        // one running task, with 524288 of 1048576 bytes left, which is half.
        running.pkg_id = 20001;
        running.state = 4;
        running.speed = 2048;
        running.bytes_total = 1048576;
        running.bytes_left = 524288;
        cy::bv::PkgProgressStore::instance().set_download_progress({running});
        bus.notify(cy::msg::kNotifyProgressTable, 0, 0);

        // The resource section starts on the update queue (page 6).
        GUI_EXPECT_EQ_SOON(window.statusPane(3), toQString(" 正在更新:[1]    等待更新:[0]    暂停更新:[0]"), 20000);
        // The speed is given in bytes per second: 2048 / 1024 is shown as 2.00 KB/S.
        GUI_EXPECT_EQ_SOON(window.statusPane(0), toQString(" 下载任务：[1 个]    下载速度：[2.00 KB/S]"), 20000);
        GUI_EXPECT_EQ_SOON(window.statusPane(1), toQString(" 客户机：[1 / 2 台]"), 20000);
        lumisk_test::SaveScreenshot(window, QStringLiteral("status_bar_update_queue"));

        // The server section: the server list, the disk-server total, the NIC node.
        window.OnCommand(CBarserverViewDlg::kCmdServer);
        GUI_EXPECT_EQ_SOON(window.statusPane(3), toQString(" 无盘服务器总数:[2 台]"), 20000);
        // The installer returns nothing to the test, so the page is looked up among the window's
        // children.
        auto* server_page = window.findChild<lumisk::diskless::DlgDisklessMgr*>();
        ASSERT_NE(server_page, nullptr);
        EXPECT_EQ(server_page->pageKind(), 12);
        ASSERT_NE(server_page->shownPage(), nullptr);
        EXPECT_NE(server_page->shownPage()->findChild<lumisk::controls::CXListCtrl*>(), nullptr);
        EXPECT_TRUE(server_page->shownPage()->isVisible());
        server_page->update_server_nodes();
        QTreeWidgetItem* nic = server_page->findNode(lumisk::diskless::DlgDisklessMgr::kNicPnp);
        ASSERT_NE(nic, nullptr);
        server_page->OnClickNode(nic);
        EXPECT_EQ(nic_pages, 1);
        lumisk_test::SaveScreenshot(window, QStringLiteral("status_bar_server_page"));

        // The client section: the total at once, then a selection.
        window.OnCommand(CBarserverViewDlg::kCmdClient);
        GUI_EXPECT_EQ_SOON(window.statusPane(3), toQString(" 客户机总数:[2 台]"), 20000);
        lumisk::controls::CXListCtrl& rows = clients.page()->list();
        // The rows must be there before row 0 is selected; on a list that is still empty the
        // selection would have nothing to hit and the next check would wait in vain.
        GUI_EXPECT_EQ_SOON(rows.items().GetItemCount(), 2, 20000);
        rows.selectRow(0);
        // Just the start of the pane is compared, so text that follows the selected count may
        // change without breaking this test.
        GUI_EXPECT_SOON(window.statusPane(2).startsWith(toQString(" 选中:[1 台]")), 20000);
        lumisk_test::SaveScreenshot(window, QStringLiteral("status_bar_client_page"));
        // Locals die in reverse order: the client section first, then the bridge, then the window.
        // Detaching here keeps a late notification from reaching a window whose pages are already
        // being torn down.
        bridge.set_main_window(nullptr);
    }
    // Shutdown runs opposite to the start: counters, then bus, then model, so each part stops
    // while the parts started before it are still up.
    counters.stop();
    bus.set_poster(nullptr);
    bus.stop();
    model.stop();
}
