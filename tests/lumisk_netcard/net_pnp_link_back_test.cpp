// The network-card page through the console's real connection while the link is down: a change
// written into the driver stores (a deleted card, advanced settings) owes the server a reload,
// and the page is closed before the link returns. The owed reload leaves after the next log-in,
// once, whatever page is open then. Offscreen.
#include <gtest/gtest.h>

#include <QLineEdit>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "app/WindowTimers.h"
#include "bsbv/bsbv_packet_io.h"
#include "controls/CXListCtrl.h"
#include "lumisk_core/console_link_fixture.h"
#include "netcard/DlgNetPnp.h"
#include "netcard/DlgNetPnpSet.h"
#include "netcard/NetPnpOpener.h"
#include "netcard/PnpImport.h"
#include "netcard_fixtures.h"
#include "peers/barserver_standin.h"
#include "peers/console_standin.h"

namespace bsbv = pkt::bsbv;

namespace {

using namespace netcard;

constexpr uint32_t kQueryCards = bsbv::kQueryClientPnpInfo;
constexpr uint32_t kReloadStores = bsbv::kReloadNetCardDriver;
constexpr const char* kHwid = "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07";

struct ManualTimers : lumisk::app::WindowTimers {
    void start(int id, int, std::function<void()>) override { running_ids[id] = true; }
    void stop(int id) override { running_ids.erase(id); }
    bool running(int id) const override { return running_ids.count(id) != 0; }
    std::map<int, bool> running_ids;
};

// A change the operator makes on the page with the link down.
struct Change {
    const char* name;
    std::function<void(DlgNetPnp&)> make;
};

}  // namespace

TEST(NetPnpLinkBack, reload_owed_by_a_closed_page_leaves_at_the_next_log_in) {
    const std::vector<Change> changes = {
        {"删除网卡",
         [](DlgNetPnp& page) {
             page.List().selectRow(0);
             page.OnDelete();
         }},
        {"高级设置",
         [](DlgNetPnp& page) {
             page.run_dialog = [](QDialog& dialog) {
                 auto* set = dynamic_cast<DlgNetPnpSet*>(&dialog);
                 ASSERT_NE(set, nullptr);
                 DlgNetPnpHighSet& high = set->HighSet();
                 ASSERT_TRUE(high.SelectRow(2));
                 high.ValueEdit().setText(QStringLiteral("5000"));
                 set->accept();
             };
             page.List().selectRow(0);
             page.OnAdvancedSettings();
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        orv_test::TempDir dir;
        for (const char* f : {"LPNP/5.1_x86", "LPNP/6.1_x86", "LPNP/5.1_x64", "LPNP/6.1_x64"})
            std::filesystem::create_directories(dir.file(f));
        const std::string inf = netcard_test::copy_fixture(dir, "e1q") + "/e1q.inf";
        {
            PnpIndexStore store(dir.file("LPNP/6.1_x86"), 61);
            ASSERT_TRUE(store.LoadFirst() && store.LoadSecond());
            PnpImportResult r;
            ASSERT_TRUE(ImportPnpDriver(store, kHwid, inf, &r)) << r.error;
        }
        peers::BarServerStandin bar;
        ASSERT_TRUE(bar.start());
        bar.answer(pkt::bsbv::kLoginBsEx, {peers::bar_answers::login(0)});
        lumisk_test::ConsoleCore console;  // not started: the link is down
        // The card list the last log-in brought.
        console.model.set_client_pnp_info({{1, 0xC0A80105, "card", 61, 7, 0x18086, 0x808610D3}});
        ManualTimers timers;
        NetPnpPageHooks hooks;
        hooks.ask = [](QWidget*, const std::string&, const std::string&) { return true; };
        hooks.show_box = [](QWidget*, const std::string&, const std::string& text, int) { ADD_FAILURE() << text; };
        {
            TcppktmgrPnpRequests requests(console.manager);
            DlgNetPnp page(dir.path(), requests, [&] { return CardsFromModel(console.model); }, timers, hooks);
            ASSERT_EQ(page.List().items().GetItemCount(), 1);
            change.make(page);
        }  // the page is closed before the link returns

        ASSERT_TRUE(console.start(bar.port()));
        ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn));
        EXPECT_TRUE(bar.wait_request(kReloadStores));
        // Opened again: the page asks for the cards, and the reload was sent once.
        TcppktmgrPnpRequests requests(console.manager);
        DlgNetPnp page(dir.path(), requests, [&] { return CardsFromModel(console.model); }, timers, hooks);
        ASSERT_TRUE(requests.QueryCardList());
        ASSERT_TRUE(bar.wait_request(kQueryCards, 2));  // the log-in's and the page's
        EXPECT_EQ(bar.count(kReloadStores), 1u);
        EXPECT_TRUE(console.manager.owed_requests().empty());
    }
}
