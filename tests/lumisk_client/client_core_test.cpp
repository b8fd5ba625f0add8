// The client pages' presenters without a display: row texts and colours, live counters, views,
// tree diffs, the commands and their requests, the editor's checks, the batch add, the group
// manager's commit, the boot panel's readings and the hardware rows.
#include <gtest/gtest.h>

#include "client/BatchAdd.h"
#include "client/BatchModify.h"
#include "client/HostNetwork.h"
#include "client/RestorePoints.h"
#include "client/BootPanel.h"
#include "client/ClientCommands.h"
#include "client/ClientEditorCheck.h"
#include "client/ClientRows.h"
#include "client/ClientView.h"
#include "client/GroupManager.h"
#include "client/HardwareRows.h"
#include "client_fakes.h"
#include "client_model_fixture.h"
#include "msg/notify_ids.h"

namespace {

using namespace lumisk::client;
using namespace lumisk_test;
using cy::bv::DataMgr;

// ---- rows ----

struct RowCase {
    const char* what;
    bool online;
    // These are copied into client_state, client_type and registry_value3. A state of 1 means
    // disabled and a type of 1 means admin.
    uint32_t state, type, nic;
    const char* group;
    int image;
    const char* kind_text;
    ColorRef kind_color;
    const char* state_text;
    ColorRef group_color;
    ColorRef nic_color;
};

// The image index combines the flags: a normal or disabled client takes 0 or 1 when online and 2
// or 3 when offline, while an admin takes 4 or 5. Admin outranks disabled: the offline admin row
// has state 1 and still shows the admin text, colour and image 5. The adapter speed turns red at
// 100 and at 999, but not at 1000.
TEST(ClientRows, texts_colours_and_images) {
    const RowCase cases[] = {
        {"online normal", true, 0, 0, 1000, "网吧", 0, "普通", kListTextColor, "在线", kListTextColor, kListTextColor},
        {"online disabled", true, 1, 0, 1000, "网吧", 1, "禁用", kDisabledBlue, "在线", kListTextColor, kListTextColor},
        {"offline normal", false, 0, 0, 100, "网吧", 2, "普通", kListTextColor, "离线", kListTextColor, kWarningRed},
        {"offline disabled", false, 1, 0, 1000, "gone", 3, "禁用", kDisabledBlue, "离线", kWarningRed, kListTextColor},
        {"online admin", true, 0, 1, 1000, "网吧", 4, "超管", kAdminOrange, "在线", kListTextColor, kListTextColor},
        {"offline admin", false, 1, 1, 999, "", 5, "超管", kAdminOrange, "离线", kWarningRed, kWarningRed},
    };
    DataMgr model;
    // This is the only group name given to the model, so "gone" and the empty name count as
    // unknown and colour the group cell as a warning.
    model.set_group_list({"网吧"});
    fill_images(model);
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.what);
        Client client = make_client("PC01", ip(192, 168, 1, 10), c.online, {rp(6)}, c.group);
        client.client_state = c.state;
        client.client_type = c.type;
        client.registry_value3 = c.nic;
        client.client_startup_system_id = rp(7);
        client.client_server_id = ip(192, 168, 1, 2);
        const ClientRowView row = MakeClientRow(model, client);
        EXPECT_EQ(row.image, c.image);
        EXPECT_EQ(row.cells[kColKind].text, c.kind_text);
        EXPECT_EQ(row.cells[kColKind].color, c.kind_color);
        EXPECT_EQ(row.cells[kColState].text, c.state_text);
        EXPECT_EQ(row.cells[kColGroup].color, c.group_color);
        EXPECT_EQ(row.cells[kColNicSpeed].color, c.nic_color);
        EXPECT_EQ(row.cells[kColIp].text, "192.168.1.10");
        // A disk id is shown as the image name with the configuration name in angle brackets. The
        // boot image column reads the startup id rp(7), while the first slot reads the client's
        // disk list, rp(6), so the two differ here.
        EXPECT_EQ(row.cells[kColBootImage].text, "Win10<办公版>");
        EXPECT_EQ(row.cells[kColSlot0].text, "Win10<网吧版>");
        EXPECT_EQ(row.cells[15].text, "----");
        EXPECT_EQ(row.cells[kColSystemServer].text, "192.168.1.2");
        EXPECT_EQ(row.cells[kColGameServer].text, "0.0.0.0");
        // The row key is the address as a number. The commands further down send the same value to
        // name a client.
        EXPECT_EQ(row.key, client.client_ip);
        // These columns hold live counters that CurrentCells fills separately. An online row marks
        // them as kept, while an offline row carries "--" in them with the mark off, so old
        // figures do not stay on screen.
        for (int col = kColSystemRead; col <= kColUpSpeed; ++col) {
            EXPECT_EQ(row.cells[static_cast<size_t>(col)].keep, c.online);
            if (!c.online) {
                EXPECT_EQ(row.cells[static_cast<size_t>(col)].text, "--");
            }
        }
    }
}

TEST(ClientRows, group_and_mac_texts) {
    DataMgr model;
    Client c = make_client("PC01", 1);
    // A missing MAC is shown as twelve zeros, not as a blank cell. The group "lost" is unknown to
    // this empty model and turns into dashes, as do a zero disk id and an id the model cannot
    // find.
    c.client_mac.clear();
    c.client_group_name = "lost";
    const ClientRowView row = MakeClientRow(model, c);
    EXPECT_EQ(row.cells[kColMac].text, "00-00-00-00-00-00");
    EXPECT_EQ(row.cells[kColGroup].text, "----");
    EXPECT_EQ(SnapshotText(model, 0), "----");
    EXPECT_EQ(SnapshotText(model, rp(99)), "----");
}

// Seconds are dropped, not rounded: 3570 seconds read as 0 hours 59 minutes. What is left after
// the whole hours must exceed 60 seconds to count as a minute, so 60 gives 0 minutes, while 3661
// leaves 61 and gives 1.
TEST(ClientRows, online_time_rule) {
    const struct { uint32_t diff; const char* text; } cases[] = {
        {59 * 60 + 30, "0小时59分钟"}, {30, "0小时0分钟"}, {3600 + 30, "1小时0分钟"}, {3600 + 61, "1小时1分钟"},
        {60, "0小时0分钟"}, {0, "0小时0分钟"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatOnlineTime(100000 + c.diff, 100000), c.text) << c.diff;
    // A start later than the present is reported as a server clock error, since subtracting the
    // unsigned times would wrap to a huge duration.
    EXPECT_EQ(FormatOnlineTime(99, 100), "服务器时间错误");
}

// Entries are grouped by their second value, the client. Ids 301 and 302 count as system disks,
// while 5 and 300 count as game disks, so the boundary lies just above 300. The write-back figures
// of both kinds are added together: 10 + 20 + 30 = 60.
TEST(ClientRows, current_sums_split_system_and_game_disks) {
    const auto sums = SumCurrentInfo({{301, 7, 1000, 2048, 10}, {5, 7, 0, 4096, 20}, {300, 7, 5, 1024, 30},
                                      {302, 8, 2000, 1, 1}});
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_EQ(sums.at(7).system_read, 2048u);
    EXPECT_EQ(sums.at(7).game_read, 4096u + 1024u);
    EXPECT_EQ(sums.at(7).write_back, 60u);
    // The online time comes from the system disk entry. The game disk entries carry 0 and 5 here,
    // and neither replaces the 1000.
    EXPECT_EQ(sums.at(7).online_since, 1000u);
    // The sums are divided by 1024 for display: 2048 becomes "2 MB" and 4096 + 1024 becomes "5
    // MB". The second argument is the current time, here 7200 seconds after the start.
    const auto cells = CurrentCells(sums.at(7), 1000 + 7200);
    EXPECT_EQ(cells.at(kColSystemRead), "2 MB");
    EXPECT_EQ(cells.at(kColGameRead), "5 MB");
    EXPECT_EQ(cells.at(kColOnlineTime), "2小时0分钟");
    // Without a start time the online time cell is left out of the map altogether, so no duration
    // counted from zero can appear.
    EXPECT_EQ(CurrentCells(ClientCurrentSums{}, 5).count(kColOnlineTime), 0u);
}

// A column is hidden by giving it width 0. The view kind can hide a column that the user enabled,
// and a column that the user hid stays hidden under the plain view kind.
TEST(ClientRows, columns_hidden_by_view_kind) {
    auto columns = DefaultClientColumns();
    ASSERT_EQ(columns.size(), 20u);
    // The stored caption and the header shown on screen are separate texts: column 5 is kept as
    // "IPMAC" but displayed as the MAC address header.
    EXPECT_EQ(columns[5].caption, "IPMAC");
    EXPECT_EQ(ClientColumnHeader(5), "MAC地址");
    // A column's position in the list is not its index: position 7 holds index 13. Code that looks
    // up cells or widths must not mix up the two.
    EXPECT_EQ(columns[7].index, 13u);
    for (auto& d : columns) d.visible = 1;  // the chooser enabled everything
    auto w = ClientColumnWidths(kViewGroups, columns);
    EXPECT_EQ(w[15], 0);
    EXPECT_EQ(w[14], 160);
    w = ClientColumnWidths(kViewSnapshot, columns);
    EXPECT_EQ(w[kColGroup], 0);
    EXPECT_EQ(w[kColSystemServer], 0);
    EXPECT_EQ(w[kColGameServer], 0);
    EXPECT_EQ(w[15], 80);
    w = ClientColumnWidths(kViewGameServer, columns);
    EXPECT_EQ(w[14], 0);
    EXPECT_EQ(w[kColGroup], 80);
    columns[0].visible = 0;
    EXPECT_EQ(ClientColumnWidths(kViewNone, columns)[0], 0);
}

// ---- views and tree ----

TEST(ClientView, nodes_choose_kind_group_and_filters) {
    // Selecting a root passes the view kind itself with false. Selecting a child passes its value
    // with true, followed by the parent's kind and the node text. Group children filter by the
    // text, the others by the value.
    DataMgr model;
    Client a = make_client("a", 1, true, {}, "G1"), b = make_client("b", 2, false, {}, "G2");
    a.client_startup_system_id = rp(6);
    a.client_server_id = 10;
    b.registry_value1 = 20;
    model.set_client_list({a, b});
    ClientViewState view;
    auto change = view.select(kViewGroups, false, 0, kAllClientsText);
    EXPECT_TRUE(change.changed && change.kind_changed);
    EXPECT_EQ(CollectViewClients(model, view).size(), 2u);
    // Moving from the root to one of its children changes the filter but not the view kind, so
    // changed and kind_changed have to be read separately.
    change = view.select(0, true, kViewGroups, "g1");
    EXPECT_TRUE(change.changed);
    EXPECT_FALSE(change.kind_changed);
    EXPECT_TRUE(CollectViewClients(model, view).empty());  // names match exactly in the model
    view.select(0, true, kViewGroups, "G1");
    EXPECT_EQ(CollectViewClients(model, view).count("a"), 1u);
    // The two comparisons differ on purpose in this test: the reselection check ignores letter
    // case, so "g1" after "G1" is no change, whereas collecting clients needs the exact name.
    EXPECT_FALSE(view.select(0, true, kViewGroups, "g1").changed);  // letter case ignored
    change = view.select(rp(6), true, kViewSnapshot, "x");
    EXPECT_TRUE(change.kind_changed);
    EXPECT_EQ(CollectViewClients(model, view).size(), 1u);
    // The value 20 matches registry_value1 of client b. Choosing a game server also resets the
    // snapshot filter to 0xFFFFFFFF, the value for no filter, otherwise the earlier rp(6) would
    // still narrow the list.
    view.select(20, true, kViewGameServer, "x");
    EXPECT_EQ(view.snapshot_filter, 0xFFFFFFFFu);
    EXPECT_EQ(CollectViewClients(model, view).count("b"), 1u);
    view.select(kViewSystemServer, false, 0, "root");
    EXPECT_EQ(CollectViewClients(model, view).size(), 2u);  // a root shows everyone
    // The hardware node does not select a client view. The call reports no change and the previous
    // kind stays in force.
    EXPECT_FALSE(view.select(kViewHardware, false, 0, "hw").changed);
    EXPECT_EQ(view.kind, kViewSystemServer);
}

TEST(ClientView, tree_children_diffs) {
    // The first list is what the tree shows and the second is what it should show. Only membership
    // counts: the default group moves from first to last and is neither removed nor added.
    const auto groups = DiffGroupNodes({"默认分组", "A", "B"}, {"A", "C", "默认分组"});
    EXPECT_EQ(groups.remove, std::vector<std::string>{"B"});
    EXPECT_EQ(groups.add, std::vector<std::string>{"C"});
    // Kept values stay in the order the tree already has, 9 before 3, and added ones follow the
    // order of the new list. This way existing nodes need not be rebuilt.
    const auto values = DiffValueNodes({9, 3, 4}, {1, 3, 9, 12});
    EXPECT_EQ(values.remove, std::vector<uint32_t>{4});
    EXPECT_EQ(values.keep, (std::vector<uint32_t>{9, 3}));
    EXPECT_EQ(values.add, (std::vector<uint32_t>{1, 12}));
    ClientMap m{{"a", make_client("a", 1)}, {"b", make_client("b", 2)}};
    // Only client a gets a startup id, and the result holds just that 5, so an unset id makes no
    // tree node. In the same way, clients without a game server yield an empty set.
    m["a"].client_startup_system_id = 5;
    EXPECT_EQ(SnapshotIds(m), std::set<uint32_t>{5});
    EXPECT_TRUE(GameServers(m).empty());
}

// ---- commands ----

class Commands : public ::testing::Test {
protected:
    // Each client stands for one case: an admin, a plain online client, one that is offline and
    // disabled, and one without disks whose MAC is all zeros and which therefore counts as
    // unregistered. The first three use the same image, which matters for the admin mode test.
    void SetUp() override {
        model.set_group_list({"网吧"});
        Client admin = make_client("admin", ip(10, 0, 0, 1), false, {rp(6)});
        admin.client_type = 1;
        Client online = make_client("online", ip(10, 0, 0, 2), true, {rp(6)});
        Client offline = make_client("offline", ip(10, 0, 0, 3), false, {rp(7)});
        offline.client_state = 1;
        Client bare = make_client("bare", ip(10, 0, 0, 4), false, {});
        bare.client_mac = "000000000000";
        model.set_client_list({admin, online, offline, bare});
    }
    // Builds the selection as the list would pass it: numeric key, name and address text. The
    // lookup result is not checked, so the name must be one from SetUp.
    SelectedRow row(const std::string& name) {
        Client c;
        model.get_client(name, c);
        return {c.client_ip, name, base_ip(c.client_ip)};
    }
    static std::string base_ip(uint32_t a) {
        return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
               std::to_string(a & 255);
    }
    DataMgr model;
    RecordedRequests requests;
    ScriptedPrompt prompt;
    RecordedBus bus;
    ScriptedDialogs dialogs;
    FakeViewers viewers;
    // Declared last because it is built from the members above: they are constructed before it and
    // destroyed after it.
    ClientCommands commands{model, requests, prompt, bus, dialogs, viewers};
};

// An entry depends on the whole selection. Admin mode and remote viewing need a single row, while
// for wake-up and enable it is enough that one selected client qualifies.
TEST_F(Commands, menu_enabling) {
    ClientMenu m = commands.Menu({});
    EXPECT_TRUE(m.enabled[kCmdAdd]);
    EXPECT_FALSE(m.enabled[kCmdModify]);
    EXPECT_FALSE(m.enabled[kCmdSetAdmin]);
    EXPECT_EQ(m.move_groups, (std::vector<std::string>{"默认分组", "网吧"}));  // the model's byte order
    EXPECT_FALSE(m.enabled[1481]);
    m = commands.Menu({row("online")});
    // An online client cannot be deleted or woken. It is not disabled either, so the menu offers
    // Disable and not Enable.
    EXPECT_FALSE(m.enabled[kCmdDelete]);
    EXPECT_TRUE(m.enabled[kCmdRemoteControl]);
    EXPECT_FALSE(m.enabled[kCmdWakeup]);
    EXPECT_TRUE(m.enabled[kCmdSetAdmin]);
    EXPECT_TRUE(m.enabled[kCmdDisable]);
    EXPECT_FALSE(m.enabled[kCmdEnable]);
    m = commands.Menu({row("admin")});
    // The same menu place offers either setting or cancelling admin mode, and admin_entry tells
    // which one applies to the selected client.
    EXPECT_EQ(m.admin_entry, kCmdCancelAdmin);
    EXPECT_FALSE(m.enabled[kCmdDisable]);
    m = commands.Menu({row("bare")});
    EXPECT_FALSE(m.enabled[kCmdSetAdmin]);  // unregistered
    // The offline client makes wake-up available and its disabled state makes Enable available,
    // although the online client in the same selection would qualify for neither.
    m = commands.Menu({row("online"), row("offline")});
    EXPECT_FALSE(m.enabled[kCmdSetAdmin]);
    EXPECT_FALSE(m.enabled[kCmdRemoteView]);
    EXPECT_TRUE(m.enabled[kCmdWakeup]);
    EXPECT_TRUE(m.enabled[kCmdEnable]);
    EXPECT_TRUE(m.enabled[1482]);
}

// Normal means not an admin here: the disabled client is deleted as well. Admin and online rows
// are dropped from the selection without a message, and the rest go out in one request.
TEST_F(Commands, delete_takes_only_offline_normal_clients) {
    prompt.answers = {false};
    commands.Delete({row("admin"), row("online"), row("offline"), row("bare")});
    EXPECT_TRUE(requests.deleted.empty());
    Client c;
    EXPECT_TRUE(model.get_client("offline", c));
    // The scripted refusal is used up by now, so this identical call goes through. The deleted
    // clients also leave the local model, and listeners are notified once. The refused attempt
    // sent no notification.
    commands.Delete({row("admin"), row("online"), row("offline"), row("bare")});
    ASSERT_EQ(requests.deleted.size(), 1u);
    EXPECT_EQ(requests.deleted[0], (std::vector<uint32_t>{ip(10, 0, 0, 3), ip(10, 0, 0, 4)}));
    EXPECT_FALSE(model.get_client("offline", c));
    EXPECT_EQ(bus.ids, std::vector<uint32_t>{cy::msg::kNotifyClientList});
    prompt.shown.clear();
    commands.Delete({row("admin"), row("online")});  // nothing to delete: no question
    EXPECT_TRUE(prompt.shown.empty());
}

// Disabling skips the admin and sends just the records that changed. Each record carries the
// address the client had before the change as old_ip, which equals the current one here because
// only the state is edited.
TEST_F(Commands, protected_clients_are_skipped) {
    commands.Disable({row("admin"), row("online")});
    ASSERT_EQ(requests.modified.size(), 1u);
    ASSERT_EQ(requests.modified[0].size(), 1u);
    EXPECT_EQ(requests.modified[0][0].client.client_name, "online");
    EXPECT_EQ(requests.modified[0][0].client.client_state, 1u);
    EXPECT_EQ(requests.modified[0][0].old_ip, ip(10, 0, 0, 2));
    commands.Disable({row("admin")});  // nothing changed: nothing sent
    EXPECT_EQ(requests.modified.size(), 1u);
    commands.ClearMac({row("admin")});  // sent even when empty
    ASSERT_EQ(requests.modified.size(), 2u);
    EXPECT_TRUE(requests.modified[1].empty());
    commands.ClearMac({row("online")});
    // Clearing stores twelve zeros, not an empty text. This is the same value that makes the
    // client "bare" count as unregistered.
    EXPECT_EQ(requests.modified[2][0].client.client_mac, "000000000000");
}

// Restart and Shutdown ask first, and a refusal sends nothing. The rows are not filtered by state,
// so Shutdown also names the offline client, and Wakeup goes out even with an empty client list.
TEST_F(Commands, power_commands_name_every_row_key) {
    prompt.answers = {false, true};
    commands.Restart({row("online")});
    EXPECT_TRUE(requests.commands.empty());
    commands.Shutdown({row("online"), row("offline")});
    commands.Wakeup({});
    ASSERT_EQ(requests.commands.size(), 2u);
    EXPECT_EQ(requests.commands[0].word, "Shutdown");
    EXPECT_EQ(requests.commands[0].clients, (std::vector<uint32_t>{ip(10, 0, 0, 2), ip(10, 0, 0, 3)}));
    EXPECT_EQ(requests.commands[1].word, "Wakeup");
    EXPECT_TRUE(requests.commands[1].clients.empty());
}

TEST_F(Commands, admin_on_wakes_or_restarts_before_the_request) {
    // The fake dialog returns this restore point for each choice. The request carries only its low
    // 16 bits, the 5, because the upper half of a disk id is the image number.
    dialogs.chosen = rp(5);
    Client offline;
    model.get_client("offline", offline);
    offline.client_type = 0;
    model.update_client(offline);
    // The offline client boots rp(7) and the admin rp(6). These are different restore points of
    // one image, and the check compares images, so the request is refused and the admin is named.
    commands.SetAdmin({row("offline")});  // image 301 already has a client in the mode
    EXPECT_EQ(prompt.shown.back(), "已存在客户机[admin]为超管模式");
    EXPECT_TRUE(requests.order.empty());
    Client admin;
    model.get_client("admin", admin);
    // Moves the admin to image 302, which frees image 301 and lets the next attempt pass.
    admin.disk_ids = {302u << 16 | 1};
    model.update_client(admin);
    commands.SetAdmin({row("offline")});
    // The power command must go out before the admin request. An offline client is woken, while an
    // online one is restarted, as the later call shows.
    EXPECT_EQ(requests.order, (std::vector<std::string>{"Wakeup", "admin_on"}));
    EXPECT_EQ(requests.admin_on[0], std::make_pair(ip(10, 0, 0, 3), 5u));
    // The dialog is offered the client's own restore point as the starting choice, here rp(7), the
    // only disk id it has.
    EXPECT_EQ(dialogs.offered, rp(7));
    Client online;
    model.get_client("online", online);
    online.client_startup_system_id = rp(6);
    model.update_client(online);
    // This is accepted although the offline client on the same image was sent an admin request
    // just before. The request alone does not mark that client as an admin in the model.
    commands.SetAdmin({row("online")});
    EXPECT_EQ(requests.order.back(), "admin_on");
    EXPECT_EQ(requests.order[2], "Restart");
    EXPECT_EQ(dialogs.offered, rp(6));
    commands.SetAdmin({row("bare")});
    EXPECT_EQ(prompt.shown.back(), "该客户机未经过注册，不允许开启超管模式!");
    // The row names a client the model does not hold, as can happen when the list on screen is
    // older than the model. It gets its own message and no request.
    commands.SetAdmin({{ip(1, 1, 1, 1), "nobody", "1.1.1.1"}});
    EXPECT_EQ(prompt.shown.back(), "该客户机信息不存在，请重新尝试！");
}

// An online admin is just told to shut down, with no admin-off request. For an offline admin the
// request goes out whatever the answer is, and the answer only sets first_flag: 0 for no, 1 for
// yes.
TEST_F(Commands, admin_off_online_shuts_down_offline_sends_the_record) {
    Client online;
    model.get_client("online", online);
    online.client_type = 1;
    model.update_client(online);
    commands.CancelAdmin({row("online")});
    EXPECT_EQ(requests.order, std::vector<std::string>{"Shutdown"});
    Client admin;
    model.get_client("admin", admin);
    admin.client_startup_system_id = rp(6);
    model.update_client(admin);
    prompt.answers = {false};
    commands.CancelAdmin({row("admin")});
    prompt.answers = {true};
    commands.CancelAdmin({row("admin")});
    ASSERT_EQ(requests.admin_off.size(), 2u);
    EXPECT_EQ(requests.admin_off[0].client_ip, ip(10, 0, 0, 1));
    // console_value carries the client's startup disk id, which is why the test sets one on the
    // admin first.
    EXPECT_EQ(requests.admin_off[0].console_value, rp(6));
    EXPECT_EQ(requests.admin_off[0].first_flag, 0u);
    EXPECT_EQ(requests.admin_off[0].second_flag, 1u);
    EXPECT_EQ(requests.admin_off[1].first_flag, 1u);
    // The description belongs to the accepted case, in which the changes are to be kept under a
    // name.
    EXPECT_EQ(requests.admin_off[1].description, "kept");
}

// A viewer for the client already runs in mode 1. Asking for the same mode brings it to the front
// without a new session. Asking for mode 0 closes it and requests a session in the new mode, so
// one client does not end up with two viewers.
TEST_F(Commands, remote_viewers_by_process) {
    viewers.open = {{ip(10, 0, 0, 2), 1}};
    commands.Remote({row("online")}, 1);
    EXPECT_TRUE(requests.sessions.empty());
    EXPECT_EQ(viewers.log, std::vector<std::string>{"front1"});
    commands.Remote({row("online")}, 0);
    EXPECT_EQ(viewers.log.back(), "close1");
    ASSERT_EQ(requests.sessions.size(), 1u);
    EXPECT_EQ(requests.sessions[0], std::make_pair(ip(10, 0, 0, 2), 0u));
}

TEST_F(Commands, move_to_group) {
    // This text is a view caption and not a group of the model. It is refused before any client is
    // touched, so nothing is sent.
    commands.MoveToGroup({row("online")}, "按启动镜像显示");
    EXPECT_EQ(prompt.shown.back(), "选择的客户机分组无效，请重试！");
    EXPECT_TRUE(requests.modified.empty());
    // Both clients travel in one request, and the local model is updated at the same time.
    commands.MoveToGroup({row("online"), row("offline")}, "网吧");
    ASSERT_EQ(requests.modified.size(), 1u);
    EXPECT_EQ(requests.modified[0].size(), 2u);
    Client c;
    model.get_client("offline", c);
    EXPECT_EQ(c.client_group_name, "网吧");
}

// ---- the editor ----

TEST(ClientEditor, checks_in_order) {
    DataMgr model;
    Client taken = make_client("PC002", ip(192, 168, 1, 12));
    taken.client_mac = "AABBCCDDEEFF";
    Client self = make_client("PC001", ip(192, 168, 1, 11));
    self.client_mac = "001122334455";
    model.set_client_list({taken, self});
    // These entries pass as they stand. Each case alters a copy, so a refusal can come only from
    // that alteration.
    const EditorEntries good{"PC009", "默认分组", "192.168.1.20", 0xFFFFFF00, "192.168.1.1", "", "8.8.8.8", ""};
    struct Case {
        const char* what;
        bool modify;
        std::function<void(EditorEntries&)> change;
        const char* message;  // nullptr: passes
        EditorField focus;
    };
    const Case cases[] = {
        {"passes", false, [](EditorEntries&) {}, nullptr, EditorField::kNone},
        {"name empty", false, [](EditorEntries& e) { e.name.clear(); }, "请填写客户机名称！", EditorField::kName},
        {"name taken", false, [](EditorEntries& e) { e.name = "PC002"; }, "客户机名称与已有客户机重复，请重新填写！", EditorField::kName},
        {"own name in other case", true, [](EditorEntries& e) { e.name = "pc001"; }, nullptr, EditorField::kNone},
        {"no address", false, [](EditorEntries& e) { e.address = "0.0.0.0"; }, "请设置IP地址！", EditorField::kAddress},
        {"bad address", false, [](EditorEntries& e) { e.address = "192.168.1"; }, "IP起始地址格式不正确，请重新输入！", EditorField::kAddress},
        {"address taken", false, [](EditorEntries& e) { e.address = "192.168.1.12"; }, "客户机IP地址与已有客户机重复，请重新填写！", EditorField::kAddress},
        {"own address kept", true, [](EditorEntries& e) { e.address = "192.168.1.11"; }, nullptr, EditorField::kNone},
        {"bad mac", false, [](EditorEntries& e) { e.mac = "00-1A-2B"; }, "填写的MAC地址格式不正确，请修改！", EditorField::kMac},
        {"mac of another client", false, [](EditorEntries& e) { e.mac = "aa:bb:cc:dd:ee:ff"; }, "填写的MAC地址重复，请重新填写！", EditorField::kMac},
        {"own mac", true, [](EditorEntries& e) { e.mac = "00-11-22-33-44-55"; }, nullptr, EditorField::kNone},
        {"no gateway", false, [](EditorEntries& e) { e.gateway = ""; }, "请设置网关！", EditorField::kGateway},
        {"bad gateway", false, [](EditorEntries& e) { e.gateway = "1.2.3.256"; }, "默认网关格式不正确，请重新输入！", EditorField::kGateway},
        {"other subnet", false, [](EditorEntries& e) { e.gateway = "192.168.2.1"; }, "IP与网关不在同一个网段，请重新设置!", EditorField::kNone},
        {"wider mask", false, [](EditorEntries& e) { e.mask = 0xFFFFFE00; e.address = "192.168.1.20"; e.gateway = "192.168.0.1"; }, nullptr, EditorField::kNone},
        {"address is gateway", false, [](EditorEntries& e) { e.address = "192.168.1.1"; }, "客户机IP地址与网关重复，请重新填写！", EditorField::kAddress},
        {"no dns", false, [](EditorEntries& e) { e.dns1 = "0.0.0.0"; }, "首选DNS不能为空，请重新输入！", EditorField::kDns1},
        {"bad dns", false, [](EditorEntries& e) { e.dns1 = "dns"; }, "首选DNS格式不正确，请重新输入！", EditorField::kNone},
        // The server's record keeps 63 bytes of a name (GBK) and cuts the rest.
        {"name of 63 bytes", false, [](EditorEntries& e) { e.name = std::string(63, 'n'); }, nullptr, EditorField::kNone},
        {"name of 64 bytes", false, [](EditorEntries& e) { e.name = std::string(64, 'n'); },
         "客户机名称过长：最多可保存63个字节（一个汉字占2个字节），现超出1个字节，请删去末尾的1个字符！", EditorField::kName},
        {"name of 32 double-byte characters", false, [](EditorEntries& e) { e.name.clear(); for (int i = 0; i < 32; ++i) e.name += "机"; },
         "客户机名称过长：最多可保存63个字节（一个汉字占2个字节），现超出1个字节，请删去末尾的1个字符！", EditorField::kName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorEntries e = good;
        c.change(e);
        Client out;
        // The second argument is the client being edited. Passing self leaves its own name,
        // address and MAC out of the duplicate checks, while an empty client means a new entry,
        // for which every match counts.
        const EditorCheck check = CheckClientEntries(model, c.modify ? self : Client{}, e, out);
        EXPECT_EQ(check.ok, c.message == nullptr);
        if (c.message) {
            EXPECT_EQ(check.message, c.message);
            // The focus names the field to return to. Some refusals leave it at kNone, such as the
            // subnet mismatch, which involves two fields.
            EXPECT_EQ(check.focus, c.focus);
        }
    }
    Client out;
    EditorEntries e = good;
    e.mac = "00:1a:2B:3c:4D:5e";
    ASSERT_TRUE(CheckClientEntries(model, Client{}, e, out).ok);
    // Separators are removed but letter case is kept as typed. Comparing MACs must therefore
    // ignore case, as the case with "aa:bb:cc:dd:ee:ff" against "AABBCCDDEEFF" requires.
    EXPECT_EQ(out.client_mac, "001a2B3c4D5e");
    e.mac.clear();
    ASSERT_TRUE(CheckClientEntries(model, Client{}, e, out).ok);
    // The MAC is optional: an empty entry passes and is stored as twelve zeros.
    EXPECT_EQ(out.client_mac, "000000000000");
    EXPECT_EQ(out.client_ip, ip(192, 168, 1, 20));
}

// ---- the boot panel ----

TEST(BootPanel, slots_cascade_and_resolve) {
    DataMgr model;
    fill_images(model);
    BootSlots slots;
    // A slot opens once the one before it has both an image and a configuration. The first is open
    // from the start.
    EXPECT_EQ(SlotEnabled(slots), (std::array<bool, 4>{true, false, false, false}));
    auto resolved = ResolveBootSlots(model, slots, true);
    EXPECT_TRUE(resolved.disk_ids.empty());
    EXPECT_EQ(resolved.question, "客户机启动镜像尚未选择，是否暂时忽略此项？");
    // The last argument decides whether an incomplete first slot raises a question. With false the
    // same empty slots resolve silently.
    EXPECT_TRUE(ResolveBootSlots(model, slots, false).question.empty());
    slots.image[0] = kImage;
    EXPECT_EQ(ResolveBootSlots(model, slots, true).question, "客户机启动镜像的配置点尚未选择，是否暂时忽略此项？");
    // With 0 as the third argument the pick is configuration 1.
    slots.config[0] = PickConfig(model, kImage, 0, 0);
    EXPECT_EQ(slots.config[0], 1u);
    EXPECT_EQ(SlotRestorePointText(model, kImage, 1), "更新0601");  // the restore point applied
    slots.image[1] = kImage;
    slots.config[1] = PickConfig(model, kImage, 2, 0);
    slots.image[2] = 999;  // an image without configurations ends the list
    // Slot 2 is open because slot 1 is complete, but its own image has no configuration, so slot 3
    // stays closed.
    EXPECT_EQ(SlotEnabled(slots), (std::array<bool, 4>{true, true, true, false}));
    EXPECT_EQ(FirstIncompleteSlot(slots), 2);
    resolved = ResolveBootSlots(model, slots, true);
    // A configuration resolves to its applied restore point: configuration 1 gives rp(6) and
    // configuration 2 gives rp(7). The incomplete slot 2 adds nothing.
    EXPECT_EQ(resolved.disk_ids, (std::vector<uint32_t>{rp(6), rp(7)}));
    // When the pick cannot be made, the last argument comes back unchanged: 0 for the third
    // argument 9 on this image, and 4 when there is no image.
    EXPECT_EQ(PickConfig(model, kImage, 9, 0), 0u);
    EXPECT_EQ(PickConfig(model, 0, 9, 4), 4u);
}

// A resolution is packed with the width in the upper 16 bits and the height in the lower:
// 0x05000400 is 1280 by 1024. A value missing from the preset list gives -1, and then the custom
// boxes are read.
TEST(BootPanel, resolution_and_refresh_readings) {
    EXPECT_EQ(ResolutionIndex(0x05000400), 11);
    EXPECT_EQ(ResolutionIndex(800u << 16 | 600), -1);
    EXPECT_EQ(ResolutionIndex(0x0E480A68), 21);
    EXPECT_EQ(RefreshIndex(144), 5);
    EXPECT_EQ(RefreshIndex(120), -1);
    // The first argument selects the custom boxes. The focus tells which one is missing: 2 for the
    // height, 1 for the width.
    auto r = ReadResolution(true, -1, "1920", "", false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "请将自定义的屏幕分辨率填写完整！");
    EXPECT_EQ(r.focus, 2);
    EXPECT_EQ(ReadResolution(true, -1, "", "5", false).focus, 1);
    // Only the low 16 bits of the height are packed, so 70000 becomes 4464 and cannot spill into
    // the width.
    EXPECT_EQ(ReadResolution(true, -1, "800", "70000", false).value, 800u << 16 | (70000 & 0xFFFF));
    EXPECT_EQ(ReadResolution(false, -1, "", "", false).message, "请选择屏幕分辨率！");
    // The last argument permits an open choice: -1 then passes, while the same input is refused
    // one line earlier.
    EXPECT_TRUE(ReadResolution(false, -1, "", "", true).ok);
    EXPECT_EQ(ReadResolution(false, 0x0F000870, "", "", false).value, 0x0F000870u);
    EXPECT_EQ(ReadRefreshRate(true, -1, "120", false).value, 120u);
    EXPECT_EQ(ReadRefreshRate(true, -1, "", false).message, "请将自定义的刷新率填写完整！");
    EXPECT_EQ(ReadRefreshRate(false, -1, "", false).message, "请选择刷新率！");
}

TEST(BootPanel, server_choices_by_role) {
    DataMgr model;
    fill_servers(model);
    // The automatic load balancing entry heads the list, so the size is one more than the number
    // of servers with the role: one server for role 2 and two for role 4.
    const auto diskless = ServerChoices(model, 2);
    ASSERT_EQ(diskless.size(), 2u);
    EXPECT_EQ(diskless[0].first, "自动负载均衡");
    EXPECT_EQ(diskless[1].second, ip(192, 168, 1, 2));
    EXPECT_EQ(ServerChoices(model, 4).size(), 3u);
}

// ---- batch add ----

TEST(BatchAdd, address_lists) {
    // Host numbers run from the start up to .254, so starting at .10 gives 254 - 10 + 1 = 245
    // addresses.
    EXPECT_EQ(BuildAddressList(ip(192, 168, 1, 10), 0xFFFFFF00).size(), 245u);
    // The mask spans 192.168.0.x and 192.168.1.x. Addresses .200 to .254 fill indexes 0 to 54, so
    // index 55 is the first one of the next block.
    const auto wide = BuildAddressList(ip(192, 168, 0, 200), 0xFFFFFE00);
    EXPECT_EQ(wide.back(), ip(192, 168, 1, 254));
    EXPECT_EQ(wide[55], ip(192, 168, 1, 1));  // .255 and .0 skipped
    EXPECT_TRUE(BuildAddressList(ip(10, 0, 0, 255), 0xFFFFFF00).empty());  // the next is another subnet
    EXPECT_EQ(BuildAddressList(ip(10, 0, 0, 0), 0xFFFFFF00).front(), ip(10, 0, 0, 1));
    // A 16-bit mask covers 256 blocks, and each gives 254 addresses because its .0 and .255 are
    // left out.
    EXPECT_EQ(BuildAddressList(ip(10, 0, 0, 1), 0xFFFF0000).size(), 256u * 254);
}

// The digit count is the length of the end number, held between 1 and 5. Padding only adds zeros:
// 12 with one digit stays "12" and is not cut.
TEST(BatchAdd, digit_counts_and_numbers) {
    const struct { const char* text; int digits; } counts[] = {{"", 1}, {"7", 1}, {"300", 3}, {"12345", 5}, {"1234567", 5}};
    for (const auto& c : counts) EXPECT_EQ(DigitCountFromEndText(c.text), c.digits) << c.text;
    EXPECT_EQ(NumberText(7, 3), "007");
    EXPECT_EQ(NumberText(12, 1), "12");
    // The end is the start plus last minus first: 100 + 9 - 5 = 104. When last is below first the
    // start comes back, which avoids an unsigned wrap.
    EXPECT_EQ(EndAddress(100, 5, 9), 104u);
    EXPECT_EQ(EndAddress(100, 9, 5), 100u);
}

TEST(BatchAdd, checks) {
    // The third value is the digit count, so the numbers 1 to 3 become 001 to 003.
    const BatchEntries good{"PC", "", 3, "1", "3", "192.168.1.10", 0xFFFFFF00, "192.168.1.1", "8.8.8.8", "", "默认分组"};
    // A focus of 0 names no control. In the case with 300 as the last number, the range needs 300
    // addresses, but only 245 remain from .10 under this mask. The name limit is checked on prefix
    // and suffix together, after taking off the digits: 63 - 3 = 60.
    const struct {
        std::function<void(BatchEntries&)> change;
        const char* message;
        int focus;
    } cases[] = {
        {[](BatchEntries&) {}, nullptr, 0},
        {[](BatchEntries& e) { e.first.clear(); }, "开始编号不能为空，请重新输入！", 0},
        {[](BatchEntries& e) { e.last.clear(); }, "结束编号不能为空， 请重新输入", 0},
        {[](BatchEntries& e) { e.first = "0"; }, "编号范围的开始编号不能为0，请重新填写！", 1041},
        {[](BatchEntries& e) { e.last = "0"; }, "编号范围的结束编号不能为0，请重新填写！", 1042},
        {[](BatchEntries& e) { e.first = "5"; }, "结束编号不能小于开始编号，请重新设置！", 0},
        {[](BatchEntries& e) { e.start = ""; }, "IP起始地址不能为空，请重新输入！", 0},
        {[](BatchEntries& e) { e.start = "1.2.3"; }, "IP起始地址格式不正确，请重新输入！", 0},
        {[](BatchEntries& e) { e.gateway = "0.0.0.0"; }, "默认网关不能为空，请重新输入！", 0},
        {[](BatchEntries& e) { e.gateway = "x"; }, "默认网关格式不正确，请重新输入！", 0},
        {[](BatchEntries& e) { e.gateway = "192.168.2.1"; }, "IP与网关不在同一个网段，请重新设置!", 0},
        {[](BatchEntries& e) { e.last = "300"; }, "编号范围与子网掩码容纳机器数不一致，请重新设置！", 1042},
        {[](BatchEntries& e) { e.dns1 = ""; }, "首选DNS不能为空，请重新输入！", 0},
        // Every name made fits the server's 63 bytes: "PC" + 57 + "003" + "x" is 63.
        {[](BatchEntries& e) { e.prefix = "PC" + std::string(57, 'p'); e.suffix = "x"; }, nullptr, 0},
        {[](BatchEntries& e) { e.prefix = "PC" + std::string(58, 'p'); e.suffix = "x"; },
         "客户机名称前缀和后缀过长：最多可保存60个字节（一个汉字占2个字节），现超出1个字节，请删去末尾的1个字符！", 0},
    };
    for (const auto& c : cases) {
        BatchEntries e = good;
        c.change(e);
        const BatchCheck check = CheckBatchEntries(e);
        EXPECT_EQ(check.ok, c.message == nullptr) << (c.message ? c.message : "ok");
        if (c.message) {
            EXPECT_EQ(check.message, c.message);
            EXPECT_EQ(check.focus, c.focus);
        }
    }
}

// Number and address advance together. A pair whose name or address is taken is dropped, and
// neither half is reused for the next client.
TEST(BatchAdd, pairs_skip_clashes_and_use_up_numbers) {
    DataMgr model;
    fill_servers(model);  // 192.168.1.2 and .3 are servers
    BatchEntries e{"PC", "", 3, "1", "3", "192.168.1.10", 0xFFFFFF00, "192.168.1.1", "8.8.8.8", "", "默认分组"};
    Client shared;
    shared.client_resolution = 0x07800438;
    auto clients = BuildBatchClients(model, e, shared);
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_EQ(clients[0].client_name, "PC001");
    EXPECT_EQ(clients[2].client_ip, ip(192, 168, 1, 12));
    EXPECT_EQ(clients[2].client_mac, "000000000000");
    // Settings the clients have in common are copied from the shared record, while name, address
    // and MAC are set for each one.
    EXPECT_EQ(clients[2].client_resolution, 0x07800438u);
    EXPECT_EQ(PreviewLines(e, ServerAddresses(model)).front(), "PC001   192.168.1.10");

    // Numbers 1 to 3 fall on the gateway and the two servers, and number 5 has a name that exists
    // already. Only number 4 is left, and it keeps address .4 and does not move up to a lower one.
    e.start = "192.168.1.1";  // .1 is the gateway, .2 and .3 are servers
    e.last = "5";
    model.set_client_list({make_client("PC005", ip(10, 0, 0, 1))});
    clients = BuildBatchClients(model, e, shared);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].client_name, "PC004");
    EXPECT_EQ(clients[0].client_ip, ip(192, 168, 1, 4));

    e = {"PC", "", 1, "9", "11", "192.168.1.10", 0xFFFFFF00, "192.168.1.1", "8.8.8.8", "", ""};
    // The preview is sorted as text, so "PC10" comes before "PC9". The addresses were paired
    // before sorting, which is why PC9 still has the first one.
    EXPECT_EQ(PreviewLines(e, {}), (std::vector<std::string>{"PC10   192.168.1.11", "PC11   192.168.1.12", "PC9   192.168.1.10"}));
}

// ---- groups ----

TEST(GroupManager, commit_moves_members_tasks_and_shortcuts) {
    // The manager works on its own rows, and the model, the members, the tasks and the shortcuts
    // change only at Commit. The checks merely test a name and do not add it.
    DataMgr model;
    model.set_group_list({"A", "B"});
    model.set_client_list({make_client("a1", 1, false, {}, "A"), make_client("b1", 2, false, {}, "B"),
                           make_client("d1", 3, false, {}, "默认分组")});
    pkt::bsbv::AutoRunTaskItem t1, t2;
    t1.auto_run_task_id = 1;
    t1.target_client_group = {"A", "默认分组"};
    t2.auto_run_task_id = 2;
    t2.target_client_group = {"B"};
    model.set_autorun_task_list({t1, t2});
    pkt::bsbv::DeskTopShortCutItem item;
    item.shortcut_id = 7;
    item.groups = {{7, "A", 1}};
    model.shortcut_store().rebuild({item});
    RecordedRequests requests;
    RecordedBus bus;
    GroupManager manager(model, requests, bus);
    // Names clash regardless of letter case. A duplicate also asks the dialog to close, whereas a
    // name that is too long leaves it open for correction.
    EXPECT_EQ(manager.CheckAdd("a").message, "当前已存在该名称的分组, 请重修添加!");
    EXPECT_TRUE(manager.CheckAdd("a").close);
    manager.Add("C");
    EXPECT_FALSE(manager.CheckAdd("c").ok);  // the manager's own rows count too
    // Renaming a group to its present name counts as a duplicate too.
    EXPECT_EQ(manager.CheckRename("A", "A").message, "当前已存在该名称的分组, 请重修修改!");
    EXPECT_FALSE(manager.CheckRename("A", "c").ok);
    EXPECT_TRUE(manager.CheckRename("A", "X").ok);
    // The server stores a group name in at most 255 GBK bytes and refuses the whole list otherwise.
    EXPECT_TRUE(manager.CheckAdd(std::string(255, 'g')).ok);
    EXPECT_EQ(manager.CheckAdd(std::string(256, 'g')).message,
              "分组名称过长：最多可保存255个字节（一个汉字占2个字节），现超出1个字节，请删去末尾的1个字符！");
    EXPECT_FALSE(manager.CheckAdd(std::string(256, 'g')).close);
    std::string han128;
    // Each character takes 2 bytes in GBK, so 128 of them make 256, one byte over the limit.
    for (int i = 0; i < 128; ++i) han128 += "组";
    EXPECT_FALSE(manager.CheckRename("A", han128).ok);
    EXPECT_TRUE(manager.CheckRename("A", std::string(255, 'g')).ok);
    EXPECT_EQ(GroupManager::RenameRefusal("默认分组"), "不允许修改“默认分组”!");
    manager.Rename(0, "X");  // A -> X
    manager.Delete(1);       // B
    manager.Commit();
    ASSERT_EQ(requests.groups.size(), 1u);
    // The rename keeps its place in the list, the deleted B is gone, and the added C comes last.
    EXPECT_EQ(requests.groups[0], (std::vector<std::string>{"X", "默认分组", "C"}));
    // The rename and the deletion each send their own request. Members of the renamed group follow
    // it to X, and members of the deleted group fall back to the default group.
    ASSERT_EQ(requests.modified.size(), 2u);
    EXPECT_EQ(requests.modified[0][0].client.client_group_name, "X");
    EXPECT_EQ(requests.modified[1][0].client.client_group_name, "默认分组");
    ASSERT_EQ(requests.tasks.size(), 1u);
    // The old name is taken out of the task and the new one put at the end, so the order changes
    // from A, default to default, X.
    EXPECT_EQ(requests.tasks[0][0].target_client_group, (std::vector<std::string>{"默认分组", "X"}));
    // The task aimed only at the deleted group remains, with an empty target list. Unlike the
    // clients, it is not moved to the default group.
    EXPECT_TRUE(requests.tasks[0][1].target_client_group.empty());
    ASSERT_EQ(requests.shortcuts.size(), 1u);
    ASSERT_EQ(requests.shortcuts[0].size(), 1u);
    ASSERT_EQ(requests.shortcuts[0][0].groups.size(), 1u);
    EXPECT_EQ(requests.shortcuts[0][0].groups[0].shortcutgroup_name, "X");
    EXPECT_EQ(bus.ids, (std::vector<uint32_t>{cy::msg::kNotifyGroups, 25613}));
    Client a1;
    model.get_client("a1", a1);
    EXPECT_EQ(a1.client_group_name, "X");
}

// Without edits the commit still sends the group names, with the default group included although
// the model was given only A. No client, task or shortcut request follows.
TEST(GroupManager, ok_without_change_sends_only_the_names) {
    DataMgr model;
    model.set_group_list({"A"});
    RecordedRequests requests;
    RecordedBus bus;
    GroupManager manager(model, requests, bus);
    manager.Commit();
    EXPECT_EQ(requests.order, std::vector<std::string>{"groups"});
    EXPECT_EQ(requests.groups[0], (std::vector<std::string>{"A", "默认分组"}));
}

// ---- hardware ----

TEST(HardwareRows, changed_items_are_marked) {
    DataMgr model;
    Client c = make_client("PC01", 1);
    c.client_mac = "001A2B3C4D5E";
    model.set_client_list({c});
    pkt::bsbv::ClientHardwareItem record;
    // The hardware record writes the MAC with dashes while the client stores it without. The
    // lookup has to ignore the separators, and the row shows the plain form.
    record.mac = "00-1A-2B-3C-4D-5E";
    // Each item holds the earlier reading, the kind and the present reading. Kind 4 lands in cell
    // 2 and kind 3 in cell 1. A cell shows the present reading and is marked when the two differ,
    // as with 8G and 16G.
    record.items = {{"8G", 4, "16G"}, {"i5", 3, "i5"}, {"x", 6, "y"}};
    const auto row = MakeHardwareRow(model, record);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, "PC01");
    EXPECT_EQ(row->mac, "001A2B3C4D5E");
    EXPECT_EQ(row->cells[2].text, "16G");
    EXPECT_TRUE(row->cells[2].changed);
    EXPECT_FALSE(row->cells[1].changed);
    const auto details = HardwareDetails(record);
    // Kind 6 has no name of its own, so the details list it as unknown hardware and do not drop
    // it.
    EXPECT_EQ(details[2].name, "未知硬件");
    record.mac = "FFFFFFFFFFFF";
    // A record whose MAC belongs to no client produces no row.
    EXPECT_FALSE(MakeHardwareRow(model, record));
}

// ---- batch modify ----

TEST(BatchModify, common_values_and_records) {
    DataMgr model;
    fill_images(model);
    Client a = make_client("a", ip(192, 168, 1, 10), false, {rp(5)});
    Client b = make_client("b", ip(192, 168, 1, 11), false, {rp(6)});
    Client admin = make_client("admin", ip(192, 168, 1, 12), false, {rp(7)});
    admin.client_type = 1;
    a.client_gate_way = b.client_gate_way = ip(192, 168, 1, 1);
    admin.client_gate_way = ip(192, 168, 1, 254);
    a.client_rate_color = b.client_rate_color = 60;
    a.client_cache_mb = 512;
    b.client_cache_mb = 1024;
    model.set_client_list({a, b, admin});
    // The unknown name is skipped, and the clients come back in the model's order, a before b,
    // whatever the order of the selection.
    CommonValues common = CollectCommonValues(model, {"b", "a", "gone"});
    EXPECT_EQ(common.gateway, ip(192, 168, 1, 1));
    EXPECT_EQ(common.refresh, 60u);
    EXPECT_EQ(common.cache, 0u);  // mixed sizes
    // The two clients hold different restore points, rp(5) and rp(6), but both belong to
    // configuration 1. The slots are compared by image and configuration, so they count as equal.
    EXPECT_EQ(common.boot_slots.image[0], kImage);
    EXPECT_EQ(common.boot_slots.config[0], 1u);
    ASSERT_EQ(common.clients.size(), 2u);
    EXPECT_EQ(common.clients[0].client_name, "a");
    // Adding the admin breaks the agreement: its gateway differs and rp(7) belongs to
    // configuration 2. Fields without a common value fall back to 0.
    common = CollectCommonValues(model, {"a", "b", "admin"});
    EXPECT_EQ(common.gateway, 0u);
    EXPECT_EQ(common.boot_slots.config[0], 0u);

    BatchModifyEntries e;
    e.gateway = "192.168.2.1";
    e.dns1 = "8.8.8.8";
    EXPECT_EQ(CheckBatchModify(model, {"a", "b"}, e).message, "客户机 [a] 的IP与网关不在同一个网段，请重新设置!");
    e.gateway = "192.168.1.11";
    EXPECT_EQ(CheckBatchModify(model, {"a", "b"}, e).message, "客户机 [b] IP地址与网关重复，请重新填写！");
    e.gateway = "192.168.1.1";
    EXPECT_TRUE(CheckBatchModify(model, {"a", "b", "admin"}, e).ok);
    e.boot_slots.image[0] = kImage;
    e.boot_slots.config[0] = 2;  // current restore point 7
    const auto items = BuildBatchModify(model, {"a", "admin"}, e);
    ASSERT_EQ(items.size(), 2u);
    // Configuration 2 is sent as the disk id of its applied restore point, rp(7), in place of the
    // client's earlier rp(5).
    EXPECT_EQ(items[0].client.disk_ids, std::vector<uint32_t>{rp(7)});
    EXPECT_EQ(items[0].client.client_rate_color, 60u);      // kept
    EXPECT_EQ(items[0].client.client_resolution, 0x07800438u);  // 0 becomes 1920x1080
    EXPECT_EQ(items[0].client.client_name, "a");
    EXPECT_EQ(items[1].client.disk_ids, std::vector<uint32_t>{rp(7)});  // the admin keeps its own list
    EXPECT_EQ(items[1].client.client_gate_way, ip(192, 168, 1, 1));
    e.boot_slots.image[1] = 0;
    // Once the images were touched, the list is sent with all four slots, and empty ones are
    // written as 0. Untouched, it holds the filled slots only, as in the result above.
    e.images_touched = true;
    EXPECT_EQ(BuildBatchModify(model, {"a"}, e)[0].client.disk_ids, (std::vector<uint32_t>{rp(7), 0, 0, 0}));
}

// ---- restore-point dialogs and host settings ----

TEST(RestorePoints, rows_and_names) {
    DataMgr model;
    fill_images(model);
    // The start value of -2 is neither result expected below, so both the 2 and the -1 must have
    // been written by the call.
    int selected = -2;
    // Any restore point finds its configuration: rp(5) yields the three rows rp(4) to rp(6). The
    // selected row is the applied one, not the one passed in.
    const auto rows = AdminSetRows(model, rp(5), selected);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].key, rp(4));
    // The own entry is marked as such; the applied one is "当前应用" and starts selected; the
    // descriptions are the ones the image pages show.
    EXPECT_EQ(rows[0].description, "网吧版（镜像配置）");
    EXPECT_EQ(rows[0].state, "");
    EXPECT_EQ(rows[1].description, "初始");
    EXPECT_EQ(rows[2].description, "更新0601");
    EXPECT_EQ(rows[2].state, "当前应用");
    EXPECT_EQ(selected, 2);
    EXPECT_TRUE(AdminSetRows(model, rp(99), selected).empty());
    EXPECT_EQ(selected, -1);
    // The check returns the text to show, and an empty text means the name is accepted.
    EXPECT_EQ(CheckRestorePointName(model, rp(5), ""), "还原点名称不能为空，请重新填写!");
    // A name another restore point of the configuration already has is refused; the unused
    // second text is no name, and another configuration's name is free.
    EXPECT_EQ(CheckRestorePointName(model, rp(5), "更新0601"), "已存在名称的该还原点,\t请重新设置!");
    EXPECT_EQ(CheckRestorePointName(model, rp(5), "unused text 6"), "");
    EXPECT_EQ(CheckRestorePointName(model, rp(5), "办公版"), "");
    // The time is formatted in UTC, so the result does not depend on the time zone of the machine
    // that runs the test.
    EXPECT_EQ(UtcTimeText(0), "1970-01-01 00:00:00");
}

TEST(HostNetwork, nameservers_of_resolv_conf) {
    EXPECT_EQ(ParseNameservers("# x\nnameserver 10.0.0.1\nnameserver ::1\nsearch lan\nnameserver 8.8.8.8 \n"),
              (std::vector<std::string>{"10.0.0.1", "8.8.8.8"}));
    // A resolver on this machine's loopback (systemd-resolved's stub) serves no client PC.
    EXPECT_EQ(ParseNameservers("nameserver 127.0.0.53\nnameserver 192.168.1.1\nnameserver 127.0.0.1\n"),
              (std::vector<std::string>{"192.168.1.1"}));
}

}  // namespace
