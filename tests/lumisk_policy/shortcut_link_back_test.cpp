// "桌面快捷方式管理" through the console's real connection: a removal, a move and the
// super-administrator option changed while the link is down stay on the page when the link returns and the log-in brings the server's list,
// and the operator is offered to send them at once (or they go with the close). A server list
// that comes once they are sent is taken again. Offscreen; screenshots under
// <build>/artifacts/lumisk_gui.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include <QCheckBox>
#include <QListWidget>

#include "bsbv/bsbv_packet_io.h"
#include "controls/GbkText.h"
#include "lumisk_core/console_link_fixture.h"
#include "lumisk_gui/gui_test_support.h"
#include "msg/notify_ids.h"
#include "peers/barserver_standin.h"
#include "peers/console_standin.h"
#include "policy/CDlgDesktopShortCut.h"
#include "policy/PolicyRequests.h"
#include "policy_fakes.h"
#include "shortcut_wire.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::policy {
namespace {

using lumisk_test::kQueryShortcuts;
using lumisk_test::kUpdateShortcuts;
constexpr uint32_t kUpdateOptions = bsbv::kModifyBarclientParamInfo;
const char* const kOffer = "桌面快捷方式的修改尚未发送到服务器。与服务器的连接已恢复，是否现在发送？";

using Item = pkt::bsbv::DeskTopShortCutItem;

// The server's list as the answer to 0x20 (and as it pushes it) carries it.
std::vector<char> shortcut_list(const std::vector<Item>& items) {
    return peers::ConsoleStandin::packet(kQueryShortcuts | bsbv::kAckBit,
                                         lumisk_test::shortcut_list_body(items));
}

// The ids "所有分组" shows, in position order, in the last whole list the console sent.
std::vector<uint32_t> sent_all_groups(peers::BarServerStandin& bar) {
    std::vector<uint32_t> out;
    for (const auto& packet : bar.packets()) {
        uint32_t id = 0;  // the head's second word
        for (int i = 0; i < 4 && packet.size() >= 8; ++i)
            id |= static_cast<uint32_t>(static_cast<unsigned char>(packet[4 + i])) << (8 * i);
        std::vector<Item> list;
        if (id != kUpdateShortcuts || !lumisk_test::read_shortcut_list(packet, list)) continue;
        std::map<uint32_t, uint32_t> by_pos;
        for (const Item& item : list) {
            for (const auto& g : item.groups) {
                if (g.shortcutgroup_name == kAllGroupsKey) by_pos[g.shortcutgroup_pos] = item.shortcut_id;
            }
        }
        out.clear();
        for (const auto& [at, item] : by_pos) out.push_back(item);
    }
    return out;
}

std::vector<std::string> rows(QListWidget& list) {
    std::vector<std::string> out;
    for (int r = 0; r < list.count(); ++r) out.push_back(controls::gbk::fromQString(list.item(r)->text()).value_or("?"));
    return out;
}

void select(QListWidget& list, const char* name) {
    list.clearSelection();
    for (int r = 0; r < list.count(); ++r) {
        if (controls::gbk::fromQString(list.item(r)->text()).value_or("") == name) list.item(r)->setSelected(true);
    }
}

// Yes: the kept edits are sent at the offer; no: they stay, and the close sends them.
TEST(ShortcutLinkBack, edits_made_while_down_survive_the_log_in_reload) {
    for (const bool send_now : {true, false}) {
        SCOPED_TRACE(send_now ? "sent at the offer" : "sent at the close");
        using lumisk_test::shortcut_item;
        const std::vector<Item> server = {shortcut_item(1, "穿越火线", {{kAllGroupsKey, 1}}),
                                          shortcut_item(2, "官网", {{kAllGroupsKey, 2}}),
                                          shortcut_item(3, "说明书", {{kAllGroupsKey, 3}})};
        peers::BarServerStandin bar;
        ASSERT_TRUE(bar.start());
        bar.answer(pkt::bsbv::kLoginBsEx, {peers::bar_answers::login(0)});
        // Asked in the log-in burst: the server still has its list, as nothing left.
        bar.answer(kQueryShortcuts, {shortcut_list(server)});
        lumisk_test::ConsoleCore console;  // not started: the link is down
        console.model.shortcut_store().rebuild(server);  // what the last log-in brought
        TcppktmgrPolicyRequests requests(console.manager);
        lumisk_test::DrivenTimers timers;
        std::vector<std::string> asked;
        std::deque<bool> answers = {true, send_now};  // the removal's question; then the offer
        CDlgDesktopShortCut::Ui ui;
        ui.confirm = [&](const std::string&, const std::string& text) {
            asked.push_back(text);
            if (answers.empty()) return true;
            const bool a = answers.front();
            answers.pop_front();
            return a;
        };
        CDlgDesktopShortCut dialog(console.model, requests, nullptr, ui, &timers);
        dialog.show();
        select(dialog.list(), "官网");
        dialog.OnRemove();
        select(dialog.list(), "说明书");
        dialog.OnMove(true);
        dialog.page().OnTimer(DesktopShortcutPage::kSaveTimer);  // the move's save: nothing leaves
        const std::vector<std::string> edited = {"说明书", "穿越火线"};
        ASSERT_EQ(rows(dialog.list()), edited);
        ASSERT_FALSE(dialog.superAdmin().isChecked());
        dialog.superAdmin().click();
        EXPECT_TRUE(dialog.superAdmin().isChecked());  // kept, though not sent
        dialog.close();
        ASSERT_TRUE(dialog.isVisible());  // the close could not send them either

        ASSERT_TRUE(console.start(bar.port()));
        ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn));
        ASSERT_TRUE(console.notes.wait_count(cy::msg::kNotifyShortcuts, 1));
        // The log-in's list reaches the open page as the bus hands it on.
        dialog.handle_notify(cy::msg::kNotifyShortcuts, 0, 0, nullptr, 0);
        EXPECT_EQ(rows(dialog.list()), edited);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), kOffer);
        if (!send_now) {
            lumisk_test::SaveScreenshot(dialog, QStringLiteral("shortcuts_kept_after_log_in"));
            const auto asked_of_bar = bar.requests();
            EXPECT_TRUE(std::none_of(asked_of_bar.begin(), asked_of_bar.end(),
                                     [](const auto& r) { return r.first == kUpdateShortcuts; }));
            dialog.close();
            EXPECT_FALSE(dialog.isVisible());
        }
        ASSERT_TRUE(bar.wait_request(kUpdateShortcuts));
        EXPECT_EQ(sent_all_groups(bar), (std::vector<uint32_t>{3, 1}));
        ASSERT_TRUE(bar.wait_request(kUpdateOptions));
        std::string shown;
        EXPECT_TRUE(console.model.get_barclient_param(kSuperAdminShowKey, shown));  // stored once it left
        EXPECT_EQ(shown, "1");

        // Once sent, the server's lists are taken again: another console adds a shortcut.
        std::vector<Item> next = server;
        next.erase(next.begin() + 1);
        next[0].groups[0].shortcutgroup_pos = 2;
        next[1].groups[0].shortcutgroup_pos = 1;
        next.push_back(shortcut_item(4, "记事本", {{kAllGroupsKey, 3}}));
        const size_t lists = console.notes.count(cy::msg::kNotifyShortcuts);
        ASSERT_TRUE(bar.push(shortcut_list(next)));
        ASSERT_TRUE(console.notes.wait_count(cy::msg::kNotifyShortcuts, lists + 1));
        dialog.handle_notify(cy::msg::kNotifyShortcuts, 0, 0, nullptr, 0);
        EXPECT_EQ(rows(dialog.list()), (std::vector<std::string>{"说明书", "穿越火线", "记事本"}));
        dialog.close();
    }
}

}  // namespace
}  // namespace lumisk::policy
