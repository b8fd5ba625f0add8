// The server detail page: its rows at the thresholds, the network cards and caches, and the
// disk roles and types it sends.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QTest>

#include "Dlg/DlgDisklessModule/DisklessRules.h"
#include "Dlg/DlgDisklessModule/DlgDiskLessServerInfo.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "lumisk_diskless/diskless_recorder.h"
#include "lumisk_gui/gui_test_support.h"

namespace lumisk::diskless {
namespace {

constexpr uint32_t kServer = 0xC0A8000C;


TEST(DisklessRules, DetailThresholds) {
    EXPECT_STREQ(cpu_remark(98), "   服务器暂无异常情况");
    EXPECT_STREQ(cpu_remark(99), "   服务器CPU使用率偏高");
    EXPECT_EQ(link_speed_mbps("1000000000"), 1000u);
    EXPECT_EQ(link_speed_mbps("100000000"), 100u);
    EXPECT_EQ(usage_percent(0, 10), 0u);
    EXPECT_EQ(usage_percent(1000, 2000), 100u);
    EXPECT_EQ(usage_percent(16384, 4096), 75u);
}

class Detail : public ::testing::Test {
protected:
    void SetUp() override {
        pkt::bsbv::DisklessServerInfoItem server;
        server.server_ip = "192.168.0.12";
        server.host_name = "二号";
        server.server_state = 2;
        server.game_path = "E:F;G:H";
        server.disk_path = "";
        model_.set_diskless_server_list({server});
        pkt::bsbv::DiskInfoItem c, d, e;
        c.drive = "C:\\";
        d.drive = "D:\\";
        e.drive = "E:\\";
        for (auto* disk : {&c, &d, &e}) {
            disk->total_bytes = 100ull << 30;
            disk->free_bytes = 25ull << 30;
            disk->load = "12";
        }
        model_.set_server_disk_info(kServer, {c, d, e});
        model_.set_disk_type_info(kServer, {'D'});
        pkt::bsbv::HardwareMonitorInfor monitor;
        monitor.cpu_load = 99;
        monitor.cpu_cores = 8;
        monitor.total_memory_mb = 16384;
        monitor.free_memory_mb = 4096;
        monitor.machine_minutes = 61;
        monitor.service_minutes = 59;
        model_.set_hardware_monitor(kServer, monitor);
        pkt::bsbv::NetCardInforItem fast, slow;
        fast.ip = 0xC0A8000C;
        fast.link_rate = "1000000000";
        slow.ip = 0xC0A8010C;
        slow.link_rate = "100000000";
        model_.set_net_card_list(kServer, {fast, slow});
        ui_.inform = [this](const std::string&, const std::string& text) { shown_.push_back(text); };
    }
    cy::bv::DataMgr model_;
    Recorder requests_;
    DlgDiskLessServerInfo::Ui ui_;
    std::vector<std::string> shown_;
};

TEST_F(Detail, SectionsOfTheServer) {
    DlgDiskLessServerInfo page(model_, nullptr, requests_, ui_);
    page.resize(1000, 700);
    page.set_server(kServer);
    for (uint32_t id : {25622u, 25623u, 25624u, 25625u, 25627u, 25628u}) page.handle_notify(id, 0, 0, nullptr, 0);
    EXPECT_EQ(controls::gbk::fromQString(page.caption().text()).value_or("?"), "   服务器名称：二号（192.168.0.12）（启用）");
    auto& info = page.infoList().items();
    EXPECT_EQ(info.GetItemText(0, 1), "(服务运行时长)59分 | (机器运行时长)1小时 1分");
    EXPECT_EQ(info.GetItemText(1, 1), "99%  |  8 核");
    EXPECT_EQ(info.GetItemText(4, 1), "   服务器CPU使用率偏高");
    auto& cards = page.cardList().items();
    ASSERT_EQ(cards.GetItemCount(), 2);
    EXPECT_EQ(cards.GetItemText(0, 1), "1000 Mbps");
    EXPECT_EQ(cards.GetItemText(1, 1), "100 Mbps");
    auto& disks = page.diskList().items();
    ASSERT_EQ(disks.GetItemCount(), 4);
    EXPECT_EQ(disks.GetItemText(3, 0), "G:\\");
    EXPECT_EQ(disks.GetItemText(3, 5), "磁盘异常");
    EXPECT_EQ(disks.GetItemText(3, 3), "游戏盘 => H");
    EXPECT_EQ(disks.GetItemText(1, 4), "SSD盘");
    lumisk_test::SaveScreenshot(page, QStringLiteral("diskless_server_detail"));

    // "回写盘" for D sends the record with D:\ and the game items in row order.
    page.onDiskCommand(1, 1333);
    ASSERT_EQ(requests_.records.size(), 1u);
    EXPECT_EQ(requests_.records[0].temp_data_path, "D:\\");
    EXPECT_EQ(requests_.records[0].game_path, "E:F;G:H");
    // A letter past Z is no client letter: nothing is sent.
    page.onDiskCommand(0, 1803);
    EXPECT_EQ(requests_.records.size(), 1u);
    // C as SSD while D already is: both letters go out.
    page.onDiskCommand(0, 1337);
    ASSERT_EQ(requests_.types.size(), 1u);
    EXPECT_EQ(requests_.types[0], (std::pair<uint32_t, std::vector<uint32_t>>{kServer, {'C', 'D'}}));
    QMenu* menu = page.diskMenu(2);
    ASSERT_NE(menu, nullptr);
}

TEST_F(Detail, AVanishedRecordSendsNothing) {
    DlgDiskLessServerInfo page(model_, nullptr, requests_, ui_);
    page.set_server(kServer);
    page.refresh_disks();
    model_.set_diskless_server_list({});
    page.onDiskCommand(0, 1333);
    EXPECT_TRUE(requests_.records.empty());
}

// The disk menu is bound to its disk: a report that changes the disk set while the menu is
// open gives the role to the drive the menu was opened for, and reports keep the operator's
// selection (rows are updated in place).
TEST_F(Detail, DiskMenuKeepsItsDiskThroughReports) {
    DlgDiskLessServerInfo page(model_, nullptr, requests_, ui_);
    page.set_server(kServer);
    page.refresh_disks();
    auto& list = page.diskList();
    ASSERT_EQ(list.items().GetItemText(1, 0), "D:\\");
    list.selectRow(1);
    QMenu* menu = page.diskMenu(list.GetCurSel());
    ASSERT_NE(menu, nullptr);
    pkt::bsbv::DiskInfoItem b, c, d, e;
    b.drive = "B:\\";
    c.drive = "C:\\";
    d.drive = "D:\\";
    e.drive = "E:\\";
    model_.set_server_disk_info(kServer, {b, c, d, e});
    page.handle_notify(25627, 0, 0, nullptr, 0);
    ASSERT_EQ(list.items().GetItemCount(), 5);
    ASSERT_GE(list.GetCurSel(), 0);
    EXPECT_EQ(list.items().GetItemText(list.GetCurSel(), 0), "D:\\");
    for (QAction* a : menu->actions())
        if (a->data().toInt() == 1333) a->trigger();  // "回写盘"
    ASSERT_EQ(requests_.records.size(), 1u);
    EXPECT_EQ(requests_.records[0].temp_data_path, "D:\\");
}

// "打开目录" opens the disk's root, only for the server the console runs on; the buttons and
// link columns open their dialogs for the shown server.
TEST_F(Detail, OpenFolderAndDialogOpeners) {
    bool local = false;
    std::vector<std::string> opened;
    std::vector<std::pair<uint32_t, uint32_t>> bound;
    ui_.is_local_server = [&local](uint32_t) { return local; };
    ui_.open_folder = [&opened](const std::string& path) { opened.push_back(path); };
    ui_.open_bound_clients = [&bound](uint32_t mode, uint32_t server) { bound.emplace_back(mode, server); };
    DlgDiskLessServerInfo page(model_, nullptr, requests_, ui_);
    page.set_server(kServer);
    for (uint32_t id : {25622u, 25624u, 25627u, 25628u}) page.handle_notify(id, 0, 0, nullptr, 0);
    page.onDiskCommand(1, 1335);
    EXPECT_TRUE(opened.empty());
    local = true;
    QMenu* menu = page.diskMenu(1);
    ASSERT_NE(menu, nullptr);
    bool listed = false;
    for (QAction* a : menu->actions()) listed |= controls::gbk::fromQString(a->text()).value_or("") == "打开目录";
    EXPECT_TRUE(listed);
    page.onDiskCommand(1, 1335);
    EXPECT_EQ(opened, std::vector<std::string>{"D:\\"});
    // The link-count cells are buttons: a click opens the clients, a double click does nothing.
    page.resize(1000, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto click = [&](int column) {
        const QPoint at = page.cardList().GetSubItemRect(0, column).center();
        QTest::mouseClick(page.cardList().viewport(), Qt::LeftButton, {}, at);
    };
    emit page.cardList().doubleClicked(page.cardList().model()->index(0, 2));
    EXPECT_TRUE(bound.empty());
    click(2);
    click(3);
    click(1);
    EXPECT_EQ(bound, (std::vector<std::pair<uint32_t, uint32_t>>{{1, kServer}, {2, kServer}}));
}

}  // namespace
}  // namespace lumisk::diskless
