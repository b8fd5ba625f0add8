// The client pages against the real server program on loopback: the editor's new client comes
// back as a row after the server's push and lies in cs_client_info; an address change makes the
// next command name the new address (the server sends its wake-on-LAN packet to a test socket
// set as its target); the batch add; a deletion; a group renamed with its clients, boot tasks
// and shortcuts. The test runs in a network namespace of its own where permitted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>

#include <cstdio>
#include <functional>

#include "bsbv/bsbv_packet_io.h"
#include "client/CDlgClientHardWare.h"
#include "client/ClientEditors.h"
#include "client/DlgClientmgr.h"
#include "client/GroupManager.h"
#include "client/TcppktmgrClientRequests.h"
#include "client_fakes.h"
#include "controls/CNumEdit.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkLineEdit.h"
#include "lumisk_core/console_link_fixture.h"
#include "lumisk_core/server_e2e_fixture.h"
#include "lumisk_gui/gui_test_support.h"
#include "support/eventually.h"

namespace bsbv = pkt::bsbv;

namespace {

using namespace lumisk::client;
using lumisk_test::ConsoleCore;

// Runs during static initialisation, before the first test opens a socket, so the sockets and the
// server belong to the network chosen here.
const bool kOwnNetwork = lumisk_test::enter_own_network();

// Adds a UDP socket on loopback to the server fixture. The server's ini file names that socket as
// its wake-on-LAN target, so a test can read the packet that would otherwise go out to a network.
class ClientE2E : public lumisk_test::ServerE2E {
protected:
    // The order matters: the port is known only after bind and getsockname, and install writes it
    // into the ini file that the server gets at start.
    void SetUp() override {
        (void)kOwnNetwork;
        wol_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port stays zero from the initialiser, so the kernel picks a free one and parallel
        // runs do not collide.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(wol_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(wol_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        // Ten seconds at most: if no packet comes, recv returns -1 and the length check fails
        // instead of the test hanging.
        timeval tv{10, 0};
        ::setsockopt(wol_fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // sin_port is in network byte order, hence ntohs before it is written as decimal text.
        install(std::string(kMainIni) + "[WakeOnLan]\nHost=127.0.0.1\nPort=" + std::to_string(ntohs(a.sin_port)) + "\n");
    }
    void TearDown() override {
        if (wol_fd_ >= 0) ::close(wol_fd_);
    }

    EditorServices editor(ConsoleCore& console, ClientRequests& requests, lumisk_test::ScriptedPrompt& prompt) {
        EditorServices s;
        s.model = &console.model;
        s.requests = &requests;
        s.prompt = &prompt;
        s.host.address = 0xC0A80105;
        s.host.gateway = 0xC0A80101;
        s.host.dns = {"192.168.1.1"};
        return s;
    }

    int wol_fd_ = -1;
};

// The console's answers arrive on its completion thread; a bounded wait for what they leave.
using support::eventually;

// Finds the first row whose column 0 equals the name, or -1. A row number holds only until the
// next refresh, so callers look it up again after handle_notify.
int row_of(DlgClientmgr& page, const std::string& name) {
    auto& items = page.list().items();
    for (int r = 0; r < items.GetItemCount(); ++r) {
        if (items.GetItemText(r, 0) == name) return r;
    }
    return -1;
}

TEST_F(ClientE2E, editor_page_commands_and_batch_add) {
    start_server();
    ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_));
    // The model must have received its first data before the page is built on it.
    ASSERT_TRUE(console.notes.wait_ids({25611, 25612})) << dir_.read("server.out");
    TcppktmgrClientRequests requests(console.manager);
    lumisk_test::ScriptedPrompt prompt;
    lumisk_test::RecordedBus bus;
    lumisk_test::ScriptedDialogs dialogs;
    lumisk_test::FakeViewers viewers;
    ClientPageServices services;
    services.model = &console.model;
    services.requests = &requests;
    services.bus = &bus;
    services.prompt = &prompt;
    services.restore_points = &dialogs;
    services.viewers = &viewers;
    DlgClientmgr page(services);

    // The editor's client comes back by push and is stored.
    size_t pushes = console.notes.count(25612) + console.notes.count(25614);
    // Mode 0 with an empty name opens the editor for a new client; the change further down passes
    // 1 and the existing name. The push count is taken before accept, so a fast answer is not
    // missed.
    DlgClientInfo add(editor(console, requests, prompt), 0, "");
    add.nameBox().SetWindowText("PC100");
    add.addressBox().SetWindowText("192.168.1.100");
    add.macBox().SetWindowText("00-1A-2B-3C-4D-5E");
    prompt.answers = {true};
    add.accept();
    // On failure this prints the last text the prompt recorded, which usually tells why the editor
    // refused; the empty check keeps back() off an empty vector.
    ASSERT_TRUE(add.result() == QDialog::Accepted) << (prompt.shown.empty() ? "" : prompt.shown.back());
    // Either id counts as the push, so the two counts are added. Afterwards the baseline moves up:
    // from 3, an arrival makes it 4 and the next call needs 5. The page is refreshed here, on the
    // test's thread, even when the wait timed out.
    auto wait_push = [&]() {
        const bool ok = eventually([&] { return console.notes.count(25612) + console.notes.count(25614) > pushes; });
        pushes = console.notes.count(25612) + console.notes.count(25614);
        page.handle_notify(25612, 0, 0, nullptr, 0);
        return ok;
    };
    ASSERT_TRUE(wait_push()) << dir_.read("server.out");
    ASSERT_GE(row_of(page, "PC100"), 0);
    EXPECT_TRUE(wait_sql("select client_ip from cs_client_info where client_name='PC100'", std::to_string(0xC0A80164u)));

    // An address change: the next command names the new address, and the server wakes that PC.
    DlgClientInfo modify(editor(console, requests, prompt), 1, "PC100");
    modify.addressBox().SetWindowText("192.168.1.120");
    prompt.answers = {true};
    modify.accept();
    ASSERT_TRUE(wait_push());
    // The last byte is now 0x78, which is 120.
    EXPECT_TRUE(wait_sql("select client_ip from cs_client_info where client_name='PC100'", std::to_string(0xC0A80178u)));
    page.handle_notify(25612, 0, 0, nullptr, 0);
    const int row = row_of(page, "PC100");
    ASSERT_GE(row, 0);
    // The row is looked up and selected after the refresh, because the command works on the
    // selection.
    page.list().selectRow(row);
    page.RunCommand(kCmdWakeup);
    uint8_t packet[256];
    const ssize_t n = ::recv(wol_fd_, packet, sizeof packet, 0);
    // A wake-on-LAN packet is six 0xFF bytes and then the MAC sixteen times: 6 + 16 * 6 = 102.
    // Bytes 6 to 11 are the first copy, from 00 to 5E, and byte 101 ends the last copy.
    ASSERT_EQ(n, 102) << dir_.read("server.out");
    EXPECT_EQ(packet[0], 0xFF);
    EXPECT_EQ(packet[6], 0x00);
    EXPECT_EQ(packet[11], 0x5E);
    EXPECT_EQ(packet[101], 0x5E);

    // Batch add of PC001 to PC003.
    DlgAddMoreClient batch(editor(console, requests, prompt));
    // Prefix PC with 1 to 3 must give numbers padded to three digits. The pattern PC00% below
    // therefore leaves out PC100, added earlier.
    batch.prefixBox().SetWindowText("PC");
    batch.firstBox().setText(QStringLiteral("1"));
    batch.lastBox().setText(QStringLiteral("3"));
    batch.startBox().SetWindowText("192.168.1.10");
    prompt.answers = {true};
    batch.accept();
    ASSERT_TRUE(batch.result() == QDialog::Accepted);
    // The inner select sorts first, so that the joined text does not depend on storage order.
    EXPECT_TRUE(wait_sql("select group_concat(client_name) from (select client_name from cs_client_info "
                         "where client_name like 'PC00%' order by client_name)",
                         "PC001,PC002,PC003"));
    // The database row and the console's model change at different times; the page reads the
    // model, so wait for PC003 there before refreshing.
    ASSERT_TRUE(eventually([&] {
        pkt::bsbv::ClientInfor c;
        return console.model.get_client("PC003", c);
    }));
    page.handle_notify(25612, 0, 0, nullptr, 0);
    EXPECT_GE(row_of(page, "PC003"), 0);
    page.resize(1200, 400);
    lumisk_test::SaveScreenshot(page, QStringLiteral("client_page_real_server"));

    // Deleting an offline client removes its row from the table.
    page.list().clearSelection();
    // With the old selection cleared, the delete reaches PC002 alone and not the PC100 row
    // selected for the wake-up.
    page.list().selectRow(row_of(page, "PC002"));
    prompt.answers = {true};
    // Emptied so that the comparison below sees only what the delete posts.
    bus.ids.clear();
    page.RunCommand(kCmdDelete);
    ASSERT_EQ(bus.ids, std::vector<uint32_t>{25612});  // the page's own refresh, delivered as the bus would
    page.handle_notify(bus.ids.front(), 0, 0, nullptr, 0);
    EXPECT_TRUE(wait_sql("select count(*) from cs_client_info where client_name='PC002'", "0"));
    EXPECT_EQ(row_of(page, "PC002"), -1);
}

TEST_F(ClientE2E, group_rename_moves_clients_tasks_and_shortcuts) {
    start_server();  // creates the tables
    // The rows are inserted while the server is down, and the second start loads them.
    ASSERT_TRUE(server_.terminate());
    // Group A has client m1, task 1 and shortcut 7; group C has m2 and shares task 1. Renaming A
    // must change the first three links and leave those of C alone. The address 3232235786 is
    // 192.168.1.10.
    ASSERT_EQ(sql("insert into cs_group_info(group_name) values('A'),('C');"
                  "insert into cs_client_info(client_name,client_mac,client_ip,client_group_name,client_type,"
                  "client_state) values('m1','001122334455',3232235786,'A',0,0),('m2','001122334466',3232235787,'C',0,0);"
                  "insert into auto_run_task_info(auto_run_task_id,auto_run_task_name,auto_run_task_type,delay_time,"
                  "run_file_path,down_run_file_path,run_param,enable) values(1,'t',1,0,'x','','',1);"
                  "insert into auto_run_task_group(auto_run_task_id,target_client_group) values(1,'A'),(1,'C');"
                  "insert into desktop_shutcut_info(shortcut_id,shortcut_type,shortcut_sub_type,shortcut_app_id,"
                  "shortcut_app_type,shortcut_name,shortcut_param) values(7,1,0,0,0,'s','');"
                  "insert into desktop_shutcutandgroup_info(shortcutgroup_id,shortcutgroup_pos,shortcutgroup_name) "
                  "values(7,1,'A');"),
              "");
    start_server();
    ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_));
    // GroupManager works from the model, so all four notices, and then m1 itself, must be there
    // before it is built.
    ASSERT_TRUE(console.notes.wait_ids({25611, 25612, 25639, 25650})) << dir_.read("server.out");
    ASSERT_TRUE(eventually([&] {
        pkt::bsbv::ClientInfor c;
        return console.model.get_client("m1", c);
    }));
    TcppktmgrClientRequests requests(console.manager);
    lumisk_test::RecordedBus bus;
    GroupManager manager(console.model, requests, bus);
    // If no row is called A, the loop ends at size() and the assertion below stops the test before
    // Rename uses the index.
    size_t row = 0;
    while (row < manager.rows().size() && manager.rows()[row] != "A") ++row;
    ASSERT_LT(row, manager.rows().size());
    // The check takes the two names, while Rename takes the row index. The database is looked at
    // only after Commit.
    ASSERT_TRUE(manager.CheckRename("A", "B").ok);
    manager.Rename(row, "B");
    manager.Commit();
    // The table also holds a group the test did not insert. Its name is read from the database,
    // and the expected text relies on it being the only other one and sorting after C.
    EXPECT_TRUE(wait_sql("select group_concat(group_name) from (select group_name from cs_group_info order by group_name)",
                         "B,C," + sql("select group_name from cs_group_info where group_name not in ('B','C')")));
    EXPECT_TRUE(wait_sql("select client_group_name from cs_client_info where client_name='m1'", "B"));
    // Only the A target of the task becomes B; the C target stays.
    EXPECT_TRUE(wait_sql("select group_concat(target_client_group) from (select target_client_group from "
                         "auto_run_task_group where auto_run_task_id=1 order by target_client_group)",
                         "B,C"));
    EXPECT_TRUE(wait_sql("select shortcutgroup_name from desktop_shutcutandgroup_info where shortcutgroup_id=7", "B"));
    // Read once without waiting, since this value must not have changed at all.
    EXPECT_EQ(sql("select client_group_name from cs_client_info where client_name='m2'"), "C");
}

// A hardware confirmation from one console: the server stores it and pushes the client's
// record to every console; the red cell of this console's page turns normal, and a second
// console (the stand-in) receives the same push.
TEST_F(ClientE2E, hardware_confirmation_reaches_every_console) {
    start_server();  // creates the tables
    ASSERT_TRUE(server_.terminate());
    // One client with two parts: type 4 differs between value and new_value (8G, 16G) and type 3
    // is equal (i5, i5), so only the first needs confirming.
    ASSERT_EQ(sql("insert into cs_client_info(client_name,client_mac,client_ip,client_group_name,client_type,"
                  "client_state) values('m1','001122334455',3232235786,'default',0,0);"
                  "insert into client_hardware(mac,type,value,new_value) values('001122334455',4,'8G','16G'),"
                  "('001122334455',3,'i5','i5');"),
              "");
    start_server();
    ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_));
    ASSERT_TRUE(console.notes.wait_ids({25642})) << dir_.read("server.out");
    peers::ConsoleStandin other;
    // The second console must be logged in before the confirmation, or it could miss the push.
    ASSERT_TRUE(other.connect(console_port_));
    ASSERT_EQ(other.login(""), 0u);
    TcppktmgrClientRequests requests(console.manager);
    CDlgClientHardWare page(console.model, requests);
    auto& items = page.list().items();
    // Two hardware rows with the same MAC make one list row.
    ASSERT_EQ(items.GetItemCount(), 1);
    // Until confirmed, column 4 shows the old value, in red because the new one differs.
    EXPECT_EQ(items.GetItemText(0, 4), "8G");
    EXPECT_EQ(items.cell(0, 4)->crText, lumisk::controls::RGBRef(255, 0, 0));
    // Counted before the confirmation, so the wait needs a new push and not an earlier one.
    const size_t before = console.notes.count(25643);
    page.list().selectRow(0);
    page.ConfirmSelected();
    ASSERT_TRUE(console.notes.wait_count(25643, before + 1)) << dir_.read("server.out");
    const std::string mac = "001122334455";
    // The test delivers the notice itself, with the MAC of the client to refresh.
    page.handle_notify(25643, &mac);
    EXPECT_EQ(items.GetItemText(0, 4), "16G");
    EXPECT_EQ(items.cell(0, 4)->crText, items.windowText());
    std::vector<char> pushed;
    ASSERT_TRUE(other.wait_for(bsbv::kNotifyClientHardwareChange, pushed));
    // The comparison yields 1 once both columns match. Type 3 matched from the start and would
    // prove nothing, hence the filter.
    EXPECT_EQ(sql("select new_value=value from client_hardware where type=4"), "1");
}

}  // namespace
