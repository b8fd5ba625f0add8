// The network-card page's logic over a real console connection to the stand-in bar server:
// the card list arrives as 0x8001001C, rows for two systems, an address change pushed by the
// server, deleting rows of two systems sends 0x1001E once, the poll asks 0x1001C again.
#include <gtest/gtest.h>

#include <filesystem>

#include "bsbv/bsbv_packet_io.h"
#include "lumisk_core/console_link_fixture.h"
#include "netcard/NetPnpOpener.h"
#include "netcard/PnpImport.h"
#include "netcard_fixtures.h"
#include "peers/barserver_standin.h"
#include "peers/console_standin.h"

namespace bsbv = pkt::bsbv;

namespace {

using namespace netcard;

// One NotifyClientPnpInfo answer, fields in the console's order.
std::vector<char> card_list(const std::vector<NetPnpCard>& cards) {
    peers::ConsoleBody b;
    b.u32(static_cast<uint32_t>(cards.size()));
    for (const NetPnpCard& c : cards)
        b.u32(c.driver_matched).u32(c.last_ip).text("card").u32(static_cast<uint32_t>(c.os_code)).u32(c.revision)
            .u32(c.subsys).u32(c.ven_dev);
    return peers::ConsoleStandin::packet(bsbv::kQueryClientPnpInfo | bsbv::kAckBit, b);
}

}  // namespace

TEST(NetPnpStandin, page_against_the_standin_server) {
    orv_test::TempDir dir;
    for (const char* f : {"LPNP/5.1_x86", "LPNP/6.1_x86", "LPNP/5.1_x64", "LPNP/6.1_x64"})
        std::filesystem::create_directories(dir.file(f));
    const std::string inf = netcard_test::copy_fixture(dir, "e1q") + "/e1q.inf";
    const char* hwid = "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07";
    for (int os : {61, 63}) {
        PnpIndexStore store(dir.file(os == 61 ? "LPNP/6.1_x86" : "LPNP/6.1_x64"), os);
        ASSERT_TRUE(store.LoadFirst() && store.LoadSecond());
        PnpImportResult r;
        ASSERT_TRUE(ImportPnpDriver(store, hwid, inf, &r)) << r.error;
    }
    const NetPnpCard card61{1, 0xC0A80105, 61, 7, 0x18086, 0x808610D3};
    NetPnpCard card63 = card61;
    card63.os_code = 63;

    peers::BarServerStandin bar;
    ASSERT_TRUE(bar.start());
    bar.answer(pkt::bsbv::kLoginBsEx, {peers::bar_answers::login(0)});
    bar.answer(bsbv::kQueryClientPnpInfo, {card_list({card61, card63})});
    lumisk_test::ConsoleCore console;
    ASSERT_TRUE(console.start(bar.port()));
    ASSERT_TRUE(console.notes.wait_state(5));
    ASSERT_TRUE(console.notes.wait_count(25637, 1));

    TcppktmgrPnpRequests requests(console.manager);
    NetPnpPresenter page(dir.path(), requests);
    ASSERT_TRUE(page.LoadStores());
    page.Merge(CardsFromModel(console.model));
    ASSERT_EQ(page.Rows().size(), 2u);
    EXPECT_EQ(page.Rows()[0].os_text, "Win7-32");
    EXPECT_EQ(page.Rows()[1].os_text, "Win7-64");
    EXPECT_EQ(page.Rows()[0].ip, "192.168.1.5");

    NetPnpCard moved = card61;
    moved.last_ip = 0xC0A80109;
    ASSERT_TRUE(bar.push(card_list({moved, card63})));
    ASSERT_TRUE(console.notes.wait_count(25637, 2));
    page.Merge(CardsFromModel(console.model));
    EXPECT_EQ(page.Rows()[0].ip, "192.168.1.9");
    EXPECT_EQ(page.Rows().size(), 2u);

    page.DeleteRows({0, 1});
    ASSERT_TRUE(bar.wait_request(bsbv::kReloadNetCardDriver));
    size_t reloads = 0, queries = 0;
    page.OnTimer();
    ASSERT_TRUE(bar.wait_request(bsbv::kQueryClientPnpInfo, 2));
    for (const auto& r : bar.requests()) {
        reloads += r.first == bsbv::kReloadNetCardDriver ? 1 : 0;
        queries += r.first == bsbv::kQueryClientPnpInfo ? 1 : 0;
    }
    EXPECT_EQ(reloads, 1u);
    EXPECT_EQ(queries, 2u);
    EXPECT_TRUE(page.StoreOf(61)->FirstTable().empty());
    EXPECT_TRUE(page.StoreOf(63)->FirstTable().empty());
}

// While there is no link the page's own card-list query (at the start and every 10 s) is not
// reported to the operator; the store reload an operator's change asks for is.
TEST(NetPnpStandin, own_polls_are_not_reported_without_a_link) {
    orv_test::TempDir dir;
    lumisk_test::ConsoleCore console;
    ASSERT_TRUE(console.manager.start_module());
    std::vector<uint32_t> unsent;
    console.manager.set_unsent_report([&](uint32_t id, bool) { unsent.push_back(id); });
    TcppktmgrPnpRequests requests(console.manager);
    NetPnpPresenter page(dir.path(), requests);
    EXPECT_FALSE(requests.QueryCardList());
    page.OnTimer();
    EXPECT_TRUE(unsent.empty());
    EXPECT_FALSE(requests.ReloadDriverStore());
    EXPECT_EQ(unsent, std::vector<uint32_t>{bsbv::kReloadNetCardDriver});
    console.manager.set_unsent_report(nullptr);
}
