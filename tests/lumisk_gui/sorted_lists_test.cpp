// Every console list that acts on its selection, sorted by a header click before the command:
// the command reaches the record of the row the operator selected, never the record that
// happens to sit at the same position in the page's own order.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <filesystem>
#include <functional>

#include "Dlg/DlgDisklessModule/DlgDiskLessServerInfo.h"
#include "Dlg/DlgDisklessModule/DlgDiskTypeSet.h"
#include "app/WindowTimers.h"
#include "client/DlgClientGroupMgr.h"
#include "controls/CXListCtrl.h"
#include "datamgr/DataMgr.h"
#include "lumisk_client/client_fakes.h"
#include "lumisk_client/client_model_fixture.h"
#include "lumisk_diskless/diskless_recorder.h"
#include "lumisk_netcard/netcard_fixtures.h"
#include "netcard/DlgNetPnp.h"
#include "netcard/PnpImport.h"
#include "persiondiskserver/CDlgPersionDisk.h"

namespace {

using lumisk::controls::CXListCtrl;

constexpr uint32_t kServer = 0xC0A8000C;

// A click on the header of column, twice: the list is then sorted descending by it.
void sort_descending(CXListCtrl& list, int column) {
    list.items().OnColumnClick(column);
    list.items().OnColumnClick(column);
}

void select_row(CXListCtrl& list, int row) {
    list.clearSelection();
    list.selectionModel()->select(list.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

int row_with(CXListCtrl& list, int column, const std::string& text) {
    for (int r = 0; r < list.items().GetItemCount(); ++r)
        if (list.items().GetItemText(r, column) == text) return r;
    return -1;
}

struct NoTimers : lumisk::app::WindowTimers {
    void start(int, int, std::function<void()>) override {}
    void stop(int) override {}
    bool running(int) const override { return false; }
};

struct NoPnpRequests : netcard::NetPnpRequests {
    bool QueryCardList() override { return true; }
    bool ReloadDriverStore() override { return true; }
};

struct PdsLink : cy::bv::PdsPageLink {
    bool update_param_info(const cy::bv::PdsParamInfo&) override { return true; }
    bool update_user_clear_type(const std::vector<cy::bv::PdsUserClearType>&) override { return true; }
    bool delete_user_info_list(const std::vector<std::string>& k) override {
        deletions = k;
        return true;
    }
    bool query_user_info() override { return true; }
    std::vector<std::string> deletions;
};

// The network-card page: one card for two systems; "删除网卡" on the row of Win7-64 after a
// sort by system removes that store's driver and keeps the other's.
void net_card_page() {
    orv_test::TempDir dir;
    for (const char* f : {"LPNP/5.1_x86", "LPNP/6.1_x86", "LPNP/5.1_x64", "LPNP/6.1_x64"})
        std::filesystem::create_directories(dir.file(f));
    const std::string inf = netcard_test::copy_fixture(dir, "e1q") + "/e1q.inf";
    const char* hw = "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07";
    for (int os : {61, 63}) {
        netcard::PnpIndexStore store(dir.file(os == 61 ? "LPNP/6.1_x86" : "LPNP/6.1_x64"), os);
        ASSERT_TRUE(store.LoadFirst() && store.LoadSecond());
        netcard::PnpImportResult r;
        ASSERT_TRUE(netcard::ImportPnpDriver(store, hw, inf, &r)) << r.error;
    }
    NoPnpRequests requests;
    NoTimers timers;
    netcard::NetPnpPageHooks hooks;
    hooks.ask = [](QWidget*, const std::string&, const std::string&) { return true; };
    std::vector<netcard::NetPnpCard> cards{{1, 0, 61, 7, 0x18086, 0x808610D3}, {1, 0, 63, 7, 0x18086, 0x808610D3}};
    netcard::DlgNetPnp page(dir.path(), requests, [&] { return cards; }, timers, hooks);
    ASSERT_EQ(page.List().items().GetItemCount(), 2);
    sort_descending(page.List(), 2);
    ASSERT_EQ(page.List().items().GetItemText(0, 2), "Win7-64");
    select_row(page.List(), 0);
    page.OnDelete();
    for (int os : {61, 63}) {
        netcard::PnpIndexStore store(dir.file(os == 61 ? "LPNP/6.1_x86" : "LPNP/6.1_x64"), os);
        ASSERT_TRUE(store.LoadFirst());
        EXPECT_EQ(store.FirstTable().size(), os == 61 ? 1u : 0u) << os;
    }
    ASSERT_EQ(page.List().items().GetItemCount(), 1);
    EXPECT_EQ(page.List().items().GetItemText(0, 2), "Win7-32");
}

// The group manager: after a descending sort, deleting the first row deletes "网吧" (its
// client moves to "默认分组"), and the protection of "默认分组" checks the selected name.
void group_manager() {
    using namespace lumisk_test;
    cy::bv::DataMgr model;
    model.set_group_list({"网吧", "包间"});
    model.set_client_list({make_client("网吧01", ip(192, 168, 1, 10), true, {}, "网吧"),
                           make_client("包间02", ip(192, 168, 1, 11), false, {}, "包间")});
    RecordedRequests requests;
    RecordedBus bus;
    ScriptedPrompt prompt;
    lumisk::client::DlgClientGroupMgr manager(model, requests, bus, prompt);
    sort_descending(manager.list(), 0);
    ASSERT_EQ(manager.list().items().GetItemText(0, 0), "网吧");
    select_row(manager.list(), row_with(manager.list(), 0, "默认分组"));
    manager.OnDelete();
    EXPECT_EQ(prompt.shown.back(), "不允许删除“默认分组”!");
    select_row(manager.list(), 0);
    manager.OnDelete();
    EXPECT_EQ(row_with(manager.list(), 0, "网吧"), -1);
    EXPECT_NE(row_with(manager.list(), 0, "包间"), -1);
    EXPECT_EQ(manager.list().items().GetItemText(0, 0), "默认分组");  // still sorted
    manager.accept();
    pkt::bsbv::ClientInfor a, b;
    model.get_client("网吧01", a);
    model.get_client("包间02", b);
    EXPECT_EQ(a.client_group_name, "默认分组");
    EXPECT_EQ(b.client_group_name, "包间");
}

// The personal-disk page: deleting the first row after a descending sort by name deletes
// that user.
void personal_disk_page() {
    cy::bv::DataMgr model;
    model.set_pds_link_state(3);
    cy::bv::PdsParamInfo params;
    params.values = {1, 'P', 1024, 1, 30, 0};
    params.text1 = "D:\\pds";
    model.set_pds_param_info(params);
    auto user = [](const std::string& key, const std::string& name) {
        cy::bv::PdsUserInfo u;
        u.user_name = key;
        u.text2 = name;
        return u;
    };
    model.set_pds_user_list({user("k1", "a-user"), user("k2", "b-user"), user("k3", "c-user")});
    PdsLink link;
    cy::bv::CDlgPersionDisk page(model, link, [](const std::string&, const std::string&) {},
                         [](const std::string&, const std::string&) { return true; });
    sort_descending(page.List(), 0);
    ASSERT_EQ(page.List().items().GetItemText(0, 0), "c-user");
    select_row(page.List(), 0);
    page.OnDelete();
    page.accept();  // deletions go out with OK
    EXPECT_EQ(link.deletions, std::vector<std::string>{"k3"});
}

pkt::bsbv::DiskInfoItem disk(const char* drive) {
    pkt::bsbv::DiskInfoItem d;
    d.drive = drive;
    d.total_bytes = 100ull << 30;
    d.free_bytes = 25ull << 30;
    return d;
}

void fill_server(cy::bv::DataMgr& model) {
    pkt::bsbv::DisklessServerInfoItem server;
    server.server_ip = "192.168.0.12";
    server.server_state = 2;
    model.set_diskless_server_list({server});
    model.set_server_disk_info(kServer, {disk("C:\\"), disk("D:\\"), disk("E:\\")});
}

// The disk type dialog: "回写盘" and the SSD tick on the first row after a descending sort go
// to E.
void disk_type_dialog() {
    cy::bv::DataMgr model;
    fill_server(model);
    lumisk::diskless::Recorder requests;
    lumisk::diskless::DlgDiskTypeSet dialog(model, nullptr, requests, kServer, nullptr);
    sort_descending(dialog.list(), 0);
    ASSERT_EQ(dialog.list().items().GetItemText(0, 0), "E:\\");
    select_row(dialog.list(), 0);
    dialog.onCommand(dialog.list().GetCurSel(), lumisk::diskless::DlgDiskTypeSet::kCmdWriteBack);
    EXPECT_EQ(dialog.list().items().GetItemText(0, 4), "回写盘");
    dialog.list().items().ToggleCheckbox(0, 1);
    ASSERT_TRUE(dialog.save());
    ASSERT_EQ(requests.records.size(), 1u);
    EXPECT_EQ(requests.records[0].temp_data_path, "E:\\");
    ASSERT_EQ(requests.types.size(), 1u);
    EXPECT_EQ(requests.types[0].second, std::vector<uint32_t>{'E'});
}

// The server detail page's disk list: the menu of the first row after a descending sort
// gives E its role.
void server_disk_list() {
    cy::bv::DataMgr model;
    fill_server(model);
    lumisk::diskless::Recorder requests;
    lumisk::diskless::DlgDiskLessServerInfo::Ui ui;
    lumisk::diskless::DlgDiskLessServerInfo page(model, nullptr, requests, ui);
    page.set_server(kServer);
    page.refresh_disks();
    sort_descending(page.diskList(), 0);
    ASSERT_EQ(page.diskList().items().GetItemText(0, 0), "E:\\");
    select_row(page.diskList(), 0);
    QMenu* menu = page.diskMenu(page.diskList().GetCurSel());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions())
        if (a->data().toInt() == 1333) a->trigger();  // "回写盘"
    ASSERT_EQ(requests.records.size(), 1u);
    EXPECT_EQ(requests.records[0].temp_data_path, "E:\\");
}

struct ListCase {
    const char* list;
    void (*run)();
};

TEST(SortedLists, commands_reach_the_selected_rows_record) {
    const ListCase cases[] = {
        {"network-card page", net_card_page},
        {"group manager", group_manager},
        {"personal-disk page", personal_disk_page},
        {"disk type dialog", disk_type_dialog},
        {"server detail disk list", server_disk_list},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.list);
        c.run();
    }
}

}  // namespace
