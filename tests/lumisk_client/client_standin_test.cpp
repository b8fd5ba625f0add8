// The client commands against the stand-in bar server, which pushes online and
// super-administrator clients (written field by field from the client record's table): delete,
// disable and MAC reset leave them out of what is sent, and the server's refusals of
// super-administrator on and off reach the console as their notifications with the code.
#include <gtest/gtest.h>

#include "bsbv/bsbv_packet_io.h"
#include "client/ClientCommands.h"
#include "client/ClientRows.h"
#include "client/TcppktmgrClientRequests.h"
#include "client_fakes.h"
#include "lumisk_core/console_link_fixture.h"
#include "peers/barserver_standin.h"

namespace bsbv = pkt::bsbv;

namespace {

using namespace lumisk::client;

// One client record in body order.
void client(peers::ConsoleBody& b, const std::string& name, uint32_t ip, uint32_t online, uint32_t type,
            uint32_t disk) {
    b.u32(0).u32(0).u32(0).u32(0xC0A80101).text(name).u32(ip).text("00112233445" + std::to_string(ip % 10));
    b.u32(0xFFFFFF00).u32(0).u32(60).u32(0x07800438).u32(0).u32(0);
    b.u32(1).u32(disk);
    b.u32(type).u32(0).u32(0).u32(online).u32(disk).text("默认分组").u32(1000).u32(0).u32(0).u32(0).u32(0);
}

std::vector<uint32_t> body_words(const std::vector<char>& packet) {
    peers::ConsoleReader r(packet);
    std::vector<uint32_t> words;
    uint32_t v = 0;
    while (r.u32(v)) words.push_back(v);
    return words;
}

TEST(ClientStandin, protected_clients_and_refused_admin_changes) {
    peers::BarServerStandin bar;
    ASSERT_TRUE(bar.start());
    bar.answer(pkt::bsbv::kLoginBsEx, {peers::bar_answers::login(0)});
    bar.answer(bsbv::kSetClientAdminInfor,
               {peers::ConsoleStandin::packet(bsbv::kSetClientAdminInfor | bsbv::kAckBit,
                                              peers::ConsoleBody().u32(4).text("客户机不在线"))});
    bar.answer(bsbv::kCancelClientAdminInfor,
               {peers::ConsoleStandin::packet(bsbv::kCancelClientAdminInfor | bsbv::kAckBit,
                                              peers::ConsoleBody().u32(7).text("还原点失败"))});
    lumisk_test::ConsoleCore console;
    ASSERT_TRUE(console.start(bar.port()));
    ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn));
    peers::ConsoleBody list;
    list.u32(3);
    client(list, "online", 0xC0A8010A, 1, 0, 301u << 16 | 6);
    client(list, "admin", 0xC0A8010B, 0, 1, 301u << 16 | 6);
    client(list, "plain", 0xC0A8010C, 0, 0, 302u << 16 | 1);
    const size_t before = console.notes.count(25612);
    ASSERT_TRUE(bar.push(peers::ConsoleStandin::packet(bsbv::kQueryClientInfor | bsbv::kAckBit, list)));
    ASSERT_TRUE(console.notes.wait_count(25612, before + 1));
    std::map<std::string, pkt::bsbv::ClientInfor> clients;
    console.model.get_client_map(clients);
    ASSERT_EQ(clients.size(), 3u);
    ASSERT_EQ(clients["admin"].client_type, 1u);

    TcppktmgrClientRequests requests(console.manager);
    lumisk_test::ScriptedPrompt prompt;
    lumisk_test::RecordedBus bus;
    lumisk_test::ScriptedDialogs dialogs;
    lumisk_test::FakeViewers viewers;
    ClientCommands commands(console.model, requests, prompt, bus, dialogs, viewers);
    const std::vector<SelectedRow> all = {{0xC0A8010A, "online", "192.168.1.10"},
                                          {0xC0A8010B, "admin", "192.168.1.11"},
                                          {0xC0A8010C, "plain", "192.168.1.12"}};
    commands.Disable(all);
    ASSERT_TRUE(bar.wait_request(bsbv::kModifyClientInfor, 1));
    commands.ClearMac(all);
    ASSERT_TRUE(bar.wait_request(bsbv::kModifyClientInfor, 2));
    commands.Delete(all);  // last: it also takes the client out of the console's model
    ASSERT_TRUE(bar.wait_request(bsbv::kDeleteClientInfors));
    std::vector<std::vector<char>> deletes, modifies;
    const auto ids = bar.requests();
    const auto packets = bar.packets();
    ASSERT_EQ(ids.size(), packets.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i].first == bsbv::kDeleteClientInfors) deletes.push_back(packets[i]);
        if (ids[i].first == bsbv::kModifyClientInfor) modifies.push_back(packets[i]);
    }
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(body_words(deletes[0]), (std::vector<uint32_t>{1, 0xC0A8010C}));  // only the offline normal client
    ASSERT_EQ(modifies.size(), 2u);
    for (const auto& p : modifies) {
        peers::ConsoleReader r(p);
        EXPECT_EQ(r.u32(), 2u);  // two records: the admin is left out
        EXPECT_EQ(r.u32(), 0xC0A8010Au);
    }

    // The refusals come back with their code, for the main window's error box.
    console.model.update_client(clients["plain"]);
    dialogs.chosen = 302u << 16 | 1;
    commands.SetAdmin({{0xC0A8010C, "plain", "192.168.1.12"}});
    ASSERT_TRUE(bar.wait_request(bsbv::kSetClientAdminInfor));
    ASSERT_TRUE(console.notes.wait_ids({25655}));
    commands.CancelAdmin({{0xC0A8010B, "admin", "192.168.1.11"}});
    ASSERT_TRUE(bar.wait_request(bsbv::kCancelClientAdminInfor));
    ASSERT_TRUE(console.notes.wait_ids({25656}));
    EXPECT_EQ(bar.requests().back().second, 0xC0A8010Bu);
}

// The server's list names its DHCP loans after the records: the console marks the row a loan and
// shows it as one; the commands send it back as it was listed and say so after the records,
// while the editor's save of the row (a row that is no longer marked) enters the PC.
TEST(ClientStandin, a_listed_loan_is_shown_and_sent_back_as_listed) {
    peers::BarServerStandin bar;
    ASSERT_TRUE(bar.start());
    bar.answer(pkt::bsbv::kLoginBsEx, {peers::bar_answers::login(0)});
    lumisk_test::ConsoleCore console;
    ASSERT_TRUE(console.start(bar.port()));
    ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn));
    peers::ConsoleBody list;
    list.u32(2);
    client(list, "pc", 0xC0A8010A, 0, 0, 301u << 16 | 6);
    client(list, "lent", 0xC0A8010B, 0, 0, 301u << 16 | 6);
    list.u32(1).u32(0xC0A8010B);
    const size_t before = console.notes.count(25612);
    ASSERT_TRUE(bar.push(peers::ConsoleStandin::packet(bsbv::kQueryClientInfor | bsbv::kAckBit, list)));
    ASSERT_TRUE(console.notes.wait_count(25612, before + 1));
    std::map<std::string, pkt::bsbv::ClientInfor> clients;
    console.model.get_client_map(clients);
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_TRUE(is_loan(clients["lent"]));
    EXPECT_FALSE(is_loan(clients["pc"]));
    EXPECT_FALSE(is_registered(clients["lent"])) << "a loan's card is no PC of the café";
    EXPECT_EQ(MakeClientRow(console.model, clients["lent"]).cells[kColMac].text, "00-11-22-33-44-57 (DHCP临时分配)");
    EXPECT_EQ(MakeClientRow(console.model, clients["pc"]).cells[kColMac].text, "00-11-22-33-44-56");

    TcppktmgrClientRequests requests(console.manager);
    lumisk_test::ScriptedPrompt prompt;
    lumisk_test::RecordedBus bus;
    lumisk_test::ScriptedDialogs dialogs;
    lumisk_test::FakeViewers viewers;
    ClientCommands commands(console.model, requests, prompt, bus, dialogs, viewers);
    const std::vector<SelectedRow> both = {{0xC0A8010A, "pc", "192.168.1.10"}, {0xC0A8010B, "lent", "192.168.1.11"}};
    commands.Disable(both);
    ASSERT_TRUE(bar.wait_request(bsbv::kModifyClientInfor, 1));
    console.model.set_group_list({"网吧"});
    commands.MoveToGroup(both, "网吧");
    ASSERT_TRUE(bar.wait_request(bsbv::kModifyClientInfor, 2));
    pkt::bsbv::ClientInfor entered = clients["lent"];
    entered.listed_loan = false;  // as the editor sends a row it saves
    ASSERT_TRUE(requests.modify_clients({{entered.client_ip, entered}}));
    ASSERT_TRUE(bar.wait_request(bsbv::kModifyClientInfor, 3));
    std::vector<pkt::bsbv::ModifyClientInfor> modifies;
    const auto ids = bar.requests();
    const auto packets = bar.packets();
    ASSERT_EQ(ids.size(), packets.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i].first != bsbv::kModifyClientInfor) continue;
        std::shared_ptr<bsbv::PacketHead> head;
        ASSERT_TRUE(bsbv::PacketIo::read(packets[i].data(), static_cast<uint32_t>(packets[i].size()), head));
        auto p = pkt::codec::packet_cast<bsbv::Packet<bsbv::ModifyClientInfor, bsbv::kModifyClientInfor>>(head);
        ASSERT_TRUE(p);
        modifies.push_back(*p);
    }
    ASSERT_EQ(modifies.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "disable" : "move to a group");
        EXPECT_EQ(modifies[i].items.size(), 2u);
        EXPECT_TRUE(modifies[i].loans.sent);
        EXPECT_EQ(modifies[i].loans.addresses, std::vector<uint32_t>{0xC0A8010B});
    }
    EXPECT_TRUE(modifies[2].loans.sent) << "the console tells loans";
    EXPECT_TRUE(modifies[2].loans.addresses.empty()) << "the saved row is the operator's entry";
}

}  // namespace
