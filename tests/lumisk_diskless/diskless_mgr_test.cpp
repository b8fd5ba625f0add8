// The diskless management page: server nodes following the server map, the child pages and
// page kinds of the nodes, and the NIC node only on the server's machine.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "Dlg/DlgDisklessModule/DlgDisklessMgr.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "lumisk_gui/gui_test_support.h"

namespace lumisk::diskless {
namespace {

pkt::bsbv::DisklessServerInfoItem named(const std::string& address, const std::string& name) {
    pkt::bsbv::DisklessServerInfoItem item;
    item.server_ip = address;
    item.host_name = name;
    return item;
}

// Reads the captions from top to bottom, so comparing the result checks the order as well as the
// names. The "all servers" node must exist, because the result of findNode is used without a null
// check. A caption that gives no GBK text shows up as "?" instead of ending the test.
std::vector<std::string> server_names(DlgDisklessMgr& page) {
    std::vector<std::string> names;
    QTreeWidgetItem* all = page.findNode(DlgDisklessMgr::kAllServers);
    for (int i = 0; i < all->childCount(); ++i)
        names.push_back(controls::gbk::fromQString(all->child(i)->text(0)).value_or("?"));
    return names;
}

TEST(DisklessMgr, ServerNodesFollowTheServerMap) {
    cy::bv::DataMgr model;
    model.set_diskless_server_list({named("192.168.0.10", "主服务器"), named("192.168.0.11", "一号"), named("192.168.0.12", "二号")});
    // The model is filled before the page is built, so the first check covers the constructor's
    // own reading of the map, with no notification involved.
    DlgDisklessMgr page(model, nullptr, "/nonexistent");
    // Several new servers in one update stand in reverse key order.
    EXPECT_EQ(server_names(page), (std::vector<std::string>{"二号", "一号", "主服务器"}));
    QTreeWidgetItem* second = page.serverNode(0xC0A8000B);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->childCount(), 1);
    // One update covers all four cases: .10 is unchanged, .11 has a new name, .12 is gone and .13
    // is new.
    model.set_diskless_server_list({named("192.168.0.10", "主服务器"), named("192.168.0.11", "一号改名"), named("192.168.0.13", "三号")});
    page.handle_notify(25621, 0, 0, nullptr, 0);
    EXPECT_EQ(page.serverNode(0xC0A8000B), second);  // renamed in place
    EXPECT_EQ(server_names(page), (std::vector<std::string>{"三号", "一号改名", "主服务器"}));
    EXPECT_EQ(page.serverNode(0xC0A8000C), nullptr);
}

// A server whose link to the main server drops leaves the list. While its "游戏同步管理" is
// shown it stays shown, its node marked; when it returns the mark goes and the page is still
// there. A server that is not shown leaves the tree.
TEST(DisklessMgr, AShownServerThatLeavesStaysShown) {
    cy::bv::DataMgr model;
    model.set_diskless_server_list({named("192.168.0.10", "A"), named("192.168.0.11", "B"), named("192.168.0.12", "C")});
    DlgDisklessMgr page(model, nullptr, "/nonexistent");
    page.resize(900, 600);
    // Qt reports a child widget as visible only while its ancestors are shown, so the isVisible
    // checks below need the page itself on screen.
    page.show();
    auto* sync = new QWidget;
    page.SetSyncPage(sync, [](int, uint32_t) {});
    QTreeWidgetItem* b = page.serverNode(0xC0A8000B);
    ASSERT_NE(b, nullptr);
    // Making the node current is enough to bring up its page; no click is simulated.
    page.tree().setCurrentItem(b->child(0));
    ASSERT_TRUE(sync->isVisible());
    model.set_diskless_server_list({named("192.168.0.10", "A"), named("192.168.0.12", "C")});
    page.handle_notify(25621, 0, 0, nullptr, 0);
    // Comparing pointers proves that the node was kept and not rebuilt. The current item is a
    // child of this node, so deleting it would also lose the selection and the page shown for it.
    ASSERT_EQ(page.serverNode(0xC0A8000B), b);
    EXPECT_EQ(page.tree().currentItem(), b->child(0));
    EXPECT_EQ(page.shownPage(), sync);
    EXPECT_TRUE(sync->isVisible());
    EXPECT_EQ(page.pageKind(), 14);
    EXPECT_EQ(controls::gbk::fromQString(b->text(0)).value_or("?"), std::string("B") + DlgDisklessMgr::kLinkLostMark);
    lumisk_test::SaveScreenshot(page, QStringLiteral("diskless_mgr_server_link_lost"));
    // The returning .11 and the vanishing .12 come in the same update, so the kept node and the
    // removed one are checked side by side.
    model.set_diskless_server_list({named("192.168.0.10", "A"), named("192.168.0.11", "B")});
    page.handle_notify(25621, 0, 0, nullptr, 0);
    EXPECT_EQ(page.serverNode(0xC0A8000B), b);
    EXPECT_EQ(controls::gbk::fromQString(b->text(0)).value_or("?"), "B");
    EXPECT_EQ(page.tree().currentItem(), b->child(0));
    EXPECT_TRUE(sync->isVisible());
    EXPECT_EQ(page.serverNode(0xC0A8000C), nullptr);  // not shown: gone with its server
}

TEST(DisklessMgr, NodesShowTheirPagesAndReportTheKind) {
    cy::bv::DataMgr model;
    model.set_diskless_server_list({named("192.168.0.10", "A"), named("192.168.0.11", "B")});
    DlgDisklessMgr page(model, nullptr, "/nonexistent");
    page.resize(900, 600);
    page.show();
    // Each callback logs its kind and server, so the comparisons below catch missing, extra and
    // misordered calls.
    std::vector<std::pair<int, uint32_t>> detail_calls, sync_calls;
    auto* detail = new QWidget;
    auto* sync = new QWidget;
    page.SetDetailPage(detail, [&](int kind, uint32_t server) { detail_calls.emplace_back(kind, server); });
    page.SetSyncPage(sync, [&](int kind, uint32_t server) { sync_calls.emplace_back(kind, server); });
    int images_opened = 0;
    page.SetImagePageOpener([&] { ++images_opened; });
    // With nothing selected yet, the page already reports 13, the same kind as a server node.
    EXPECT_EQ(page.pageKind(), 13);
    page.tree().setCurrentItem(page.findNode(DlgDisklessMgr::kAllServers));
    EXPECT_EQ(page.pageKind(), 12);
    page.tree().setCurrentItem(page.serverNode(0xC0A8000A));
    page.tree().setCurrentItem(page.serverNode(0xC0A8000B));
    EXPECT_TRUE(detail->isVisible());
    // Both servers share one detail widget, and each selection calls it again with that server's
    // address. Selecting the "all servers" node earlier left no entry here, although the callback
    // was already set.
    EXPECT_EQ(detail_calls, (std::vector<std::pair<int, uint32_t>>{{13, 0xC0A8000A}, {13, 0xC0A8000B}}));
    EXPECT_EQ(page.pageKind(), 13);
    page.tree().setCurrentItem(page.serverNode(0xC0A8000B)->child(0));
    EXPECT_FALSE(detail->isVisible());
    EXPECT_TRUE(sync->isVisible());
    // The child node passes on its parent's address, so the sync page learns which server it is
    // for.
    EXPECT_EQ(sync_calls, (std::vector<std::pair<int, uint32_t>>{{14, 0xC0A8000B}}));
    EXPECT_EQ(page.pageKind(), 14);
    // The image node opens its dialog and changes neither the page nor the kind.
    QTreeWidgetItem* images = page.findNode(DlgDisklessMgr::kImages);
    page.tree().setCurrentItem(images);
    page.OnClickNode(images);
    // The selection change and the click together must open the dialog once, not twice.
    EXPECT_EQ(images_opened, 1);
    EXPECT_EQ(page.shownPage(), sync);
    EXPECT_EQ(page.pageKind(), 14);
    lumisk_test::SaveScreenshot(page, QStringLiteral("diskless_mgr"));
}

TEST(DisklessMgr, NicNodeOnlyOnTheServersMachine) {
    cy::bv::DataMgr model;
    DlgDisklessMgr page(model, nullptr, "/nonexistent");
    EXPECT_EQ(page.findNode(DlgDisklessMgr::kNicPnp), nullptr);
    model.set_local_console_flag(1);
    // This notification also makes the page read the local console flag again, so the node can
    // come and go during the page's life.
    page.handle_notify(25621, 0, 0, nullptr, 0);
    ASSERT_NE(page.findNode(DlgDisklessMgr::kNicPnp), nullptr);
    int opened = 0;
    // The opener is set after the node has appeared and still takes effect, so it is looked up at
    // the click.
    page.SetNicPageOpener([&] { ++opened; });
    page.OnClickNode(page.findNode(DlgDisklessMgr::kNicPnp));
    EXPECT_EQ(opened, 1);
    model.set_local_console_flag(0);
    page.handle_notify(25621, 0, 0, nullptr, 0);
    EXPECT_EQ(page.findNode(DlgDisklessMgr::kNicPnp), nullptr);
}

}  // namespace
}  // namespace lumisk::diskless
