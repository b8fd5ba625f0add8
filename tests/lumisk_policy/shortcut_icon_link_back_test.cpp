// In "配置桌面快捷方式", while the console's real connection is down, one custom desktop shortcut is
// deleted and another gets a new icon: the icon files in the server's folder stay as the server
// has them. Given up with Esc, the shortcut is back with its icon and the new icon is gone; sent
// once the link is back (the offer after the log-in), the new one is put in place with the list
// and the deleted one's icon goes once the server's list shows it gone. Offscreen, with the
// program's icon cache over a temporary server folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QListWidget>

#include "app/ShortcutIconCache.h"
#include "bsbv/bsbv_packet_io.h"
#include "controls/GbkText.h"
#include "ico_fixture.h"
#include "lumisk_core/console_link_fixture.h"
#include "msg/notify_ids.h"
#include "orvandel/temp_dir.h"
#include "peers/barserver_standin.h"
#include "peers/console_standin.h"
#include "policy/CDlgDeskTopShortCutSet.h"
#include "policy/CDlgDesktopShortCut.h"
#include "policy/PolicyRequests.h"
#include "policy_fakes.h"
#include "shortcut_wire.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::policy {
namespace {

namespace fs = std::filesystem;

using lumisk_test::kQueryShortcuts;
using lumisk_test::kUpdateShortcuts;

using Item = pkt::bsbv::DeskTopShortCutItem;

std::vector<std::string> rows(QListWidget& list) {
    std::vector<std::string> out;
    for (int r = 0; r < list.count(); ++r) out.push_back(controls::gbk::fromQString(list.item(r)->text()).value_or("?"));
    return out;
}

// Deletes the first custom shortcut, gives the other a new icon (picked_icon) and saves it
// ("保存设置") in the settings dialog.
void edit_customs_in_settings(cy::bv::DataMgr& model, const ShortcutIcons& icons, const std::string& key,
                              const std::vector<ShortCutGroupEntry>& shown, const std::string& picked_icon) {
    CDlgDeskTopShortCutSet::Ui ui;
    ui.confirm = [](const std::string&, const std::string&) { return true; };
    ui.inform = [](const std::string&, const std::string& text) { ADD_FAILURE() << text; };
    ui.edit_custom = [&](CustomShortcut& row, bool adding) {
        EXPECT_FALSE(adding);
        row.icon_file = picked_icon;
        return true;
    };
    CDlgDeskTopShortCutSet settings(model, icons, nullptr, key, shown, ui);
    ASSERT_EQ(settings.customList().count(), 2);
    settings.customList().item(0)->setSelected(true);
    settings.OnDeleteCustom();
    ASSERT_EQ(settings.customList().count(), 1);
    settings.customList().item(0)->setSelected(true);
    settings.OnModifyCustom();
    settings.accept();
}

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class End { kEsc, kSentAfterLogIn };

TEST(ShortcutIconLinkBack, deleted_shortcut_keeps_its_icon_until_the_list_leaves) {
    for (const End end : {End::kEsc, End::kSentAfterLogIn}) {
        SCOPED_TRACE(end == End::kEsc ? "given up with Esc" : "sent after the log-in");
        orvtest::TempDir dir;
        app::ShortcutIconCache icons(dir.path());
        fs::create_directories(dir.path() + "/Image/ShortCut/Custom");
        const std::string icon1 = icons.get_icon_cache_path(3, 1);
        const std::string icon2 = icons.get_icon_cache_path(3, 2);
        lumisk_test::write_ico(icon1, 200, 0, 0);
        lumisk_test::write_ico(icon2, 0, 200, 0);
        const std::string green = bytes_of(icon2);
        const std::string picked = dir.path() + "/picked.ico";
        lumisk_test::write_ico(picked, 0, 0, 200);
        auto item = [](uint32_t id, const char* name, uint32_t pos) {
            Item i = lumisk_test::shortcut_item(id, name, {{kAllGroupsKey, pos}});
            i.shortcut_sub_type = 1;
            i.shortcut_param = "Path=D:\\docs\\readme.txt;CmdParam=";
            return i;
        };
        const std::vector<Item> server = {item(1, "说明书", 1), item(2, "记事本", 2)};

        peers::BarServerStandin bar;
        ASSERT_TRUE(bar.start());
        bar.answer(pkt::bsbv::kLoginBsEx, {peers::bar_answers::login(0)});
        bar.answer(kQueryShortcuts, {peers::ConsoleStandin::packet(kQueryShortcuts | bsbv::kAckBit,
                                                                   lumisk_test::shortcut_list_body(server))});
        lumisk_test::ConsoleCore console;  // not started: the link is down
        console.model.shortcut_store().rebuild(server);  // what the last log-in brought
        console.model.set_local_console_flag(1);
        TcppktmgrPolicyRequests requests(console.manager);
        lumisk_test::DrivenTimers timers;
        CDlgDesktopShortCut::Ui ui;
        ui.confirm = [](const std::string&, const std::string&) { return true; };  // also the send offer
        ui.icons = &icons;
        ui.settings = [&](const std::string& key, const std::vector<ShortCutGroupEntry>& shown) {
            edit_customs_in_settings(console.model, icons, key, shown, picked);
        };
        CDlgDesktopShortCut page(console.model, requests, nullptr, ui, &timers);
        page.show();
        page.OnSettings();
        page.RefreshList(0);
        ASSERT_EQ(rows(page.list()), std::vector<std::string>{"记事本"});
        // Nothing has left: the server still holds shortcut 1 and hands its icon to the PCs, and
        // shortcut 2's icon is still the one the server has.
        EXPECT_TRUE(fs::exists(icon1));
        EXPECT_TRUE(bytes_of(icon2) == green);
        page.close();
        ASSERT_TRUE(page.isVisible());  // the close could not send the list
        EXPECT_TRUE(fs::exists(icon1));

        if (end == End::kEsc) {
            page.reject();
            EXPECT_EQ(rows(page.list()), (std::vector<std::string>{"说明书", "记事本"}));
            EXPECT_TRUE(fs::exists(icon1));
            EXPECT_TRUE(bytes_of(icon2) == green);
            EXPECT_TRUE(lumisk_test::staged_beside(icon2).empty());
            EXPECT_TRUE(console.model.shortcut_store().files_owed().empty());
            continue;
        }
        ASSERT_TRUE(console.start(bar.port()));
        ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn));
        ASSERT_TRUE(console.notes.wait_count(cy::msg::kNotifyShortcuts, 1));
        page.handle_notify(cy::msg::kNotifyShortcuts, 0, 0, nullptr, 0);  // the offer: sent
        ASSERT_TRUE(bar.wait_request(kUpdateShortcuts));
        std::vector<Item> sent;
        for (const auto& packet : bar.packets()) {
            if (peers::ConsoleStandin::cmd_of(packet) != kUpdateShortcuts) continue;
            ASSERT_TRUE(lumisk_test::read_shortcut_list(packet, sent));
        }
        const auto listed = [&sent](uint32_t id) {
            return std::any_of(sent.begin(), sent.end(), [id](const Item& i) { return i.shortcut_id == id; });
        };
        EXPECT_FALSE(listed(1));
        EXPECT_TRUE(listed(2));
        EXPECT_TRUE(bytes_of(icon2) == bytes_of(picked));  // in place with the list that holds it
        EXPECT_TRUE(lumisk_test::staged_beside(icon2).empty());
        // The server stored it and sends the list to its consoles: the deleted one's icon goes.
        ASSERT_TRUE(bar.push(peers::ConsoleStandin::packet(kQueryShortcuts | bsbv::kAckBit,
                                                           lumisk_test::shortcut_list_body(sent))));
        ASSERT_TRUE(console.notes.wait_count(cy::msg::kNotifyShortcuts, 2));
        EXPECT_FALSE(fs::exists(icon1));
        page.close();
        EXPECT_FALSE(page.isVisible());
    }
}

}  // namespace
}  // namespace lumisk::policy
