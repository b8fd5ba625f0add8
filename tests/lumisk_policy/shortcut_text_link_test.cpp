// A custom shortcut's web address longer than the server stores, through the console's real
// connection: the server refuses a whole shortcut list when one text is longer than 255 GBK bytes
// ("Path=...;CmdParam=" counted whole) and answers nothing, so the custom editor refuses such an
// address before the list can hold it. Beside a deletion in the same settings dialog, the one list
// that leaves holds only texts the server stores. Offscreen, with the program's icon cache over a
// temporary server folder, against the stand-in bar server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>

#include "app/ShortcutIconCache.h"
#include "bsbv/bsbv_packet_io.h"
#include "ico_fixture.h"
#include "lumisk_core/console_link_fixture.h"
#include "msg/notify_ids.h"
#include "orvandel/temp_dir.h"
#include "peers/barserver_standin.h"
#include "peers/console_standin.h"
#include "policy/CDlgDeskTopShortCutSet.h"
#include "policy/CDlgDesktopShortCut.h"
#include "policy/CDlgShortCutCustomInfo.h"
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

TEST(ShortcutTextLink, a_web_address_the_server_cannot_store_never_leaves) {
    orvtest::TempDir dir;
    app::ShortcutIconCache icons(dir.path());
    fs::create_directories(dir.path() + "/Image/ShortCut/Custom");
    const std::string icon1 = icons.get_icon_cache_path(3, 1);
    lumisk_test::write_ico(icon1, 200, 0, 0);
    Item readme = lumisk_test::shortcut_item(1, "说明书", {{kAllGroupsKey, 1}});
    readme.shortcut_sub_type = 1;
    readme.shortcut_param = "Path=D:\\docs\\readme.txt;CmdParam=";
    Item site = lumisk_test::shortcut_item(2, "官网", {{kAllGroupsKey, 2}});
    site.shortcut_sub_type = 3;
    site.shortcut_param = "Path=http://www.example.com;CmdParam=";
    const std::vector<Item> server = {readme, site};

    peers::BarServerStandin bar;
    ASSERT_TRUE(bar.start());
    bar.answer(pkt::bsbv::kLoginBsEx, {peers::bar_answers::login(0)});
    bar.answer(kQueryShortcuts, {peers::ConsoleStandin::packet(kQueryShortcuts | bsbv::kAckBit,
                                                               lumisk_test::shortcut_list_body(server))});
    lumisk_test::ConsoleCore console;
    console.model.set_local_console_flag(1);
    ASSERT_TRUE(console.start(bar.port()));
    ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn));
    ASSERT_TRUE(console.notes.wait_count(cy::msg::kNotifyShortcuts, 1));  // the server's list is in

    TcppktmgrPolicyRequests requests(console.manager);
    lumisk_test::DrivenTimers timers;
    std::vector<std::string> informed;
    CDlgDesktopShortCut::Ui ui;
    ui.confirm = [](const std::string&, const std::string&) { return true; };
    ui.icons = &icons;
    ui.settings = [&](const std::string& key, const std::vector<ShortCutGroupEntry>& shown) {
        CDlgDeskTopShortCutSet::Ui set_ui;
        set_ui.confirm = [](const std::string&, const std::string&) { return true; };
        set_ui.inform = [](const std::string&, const std::string& text) { ADD_FAILURE() << text; };
        set_ui.edit_custom = [&](CustomShortcut& row, bool adding) {
            CDlgShortCutCustomInfo editor(icons, console.model.shortcut_store(), row, adding,
                                          {[&](const std::string&, const std::string& t) { informed.push_back(t); }, {}});
            editor.show();
            editor.prefix().setCurrentIndex(0);  // http://
            editor.address().setText(QString(286, QLatin1Char('w')));
            editor.OnAccept();
            if (editor.result() != QDialog::Accepted) {  // refused: the operator shortens the address
                EXPECT_TRUE(editor.isVisible());
                editor.address().setText(QString(233, QLatin1Char('w')));
                editor.OnAccept();
            }
            if (editor.result() != QDialog::Accepted) return false;
            row = editor.row();
            return true;
        };
        CDlgDeskTopShortCutSet settings(console.model, icons, nullptr, key, shown, set_ui);
        ASSERT_EQ(settings.customList().count(), 2);
        settings.customList().item(0)->setSelected(true);
        settings.OnDeleteCustom();
        ASSERT_EQ(settings.customList().count(), 1);
        settings.customList().item(0)->setSelected(true);
        settings.OnModifyCustom();
        settings.accept();
    };
    CDlgDesktopShortCut page(console.model, requests, nullptr, ui, &timers);
    page.show();
    page.OnSettings();
    page.close();  // the close sends the list
    EXPECT_FALSE(page.isVisible());

    EXPECT_EQ(informed, std::vector<std::string>{
        "网页地址过长：最多可保存233个字节（一个汉字占2个字节），现超出53个字节，请删去末尾的53个字符！"});
    ASSERT_TRUE(bar.wait_request(kUpdateShortcuts));
    EXPECT_EQ(bar.count(kUpdateShortcuts), 1u);
    std::vector<Item> sent;
    for (const auto& packet : bar.packets()) {
        if (peers::ConsoleStandin::cmd_of(packet) != kUpdateShortcuts) continue;
        ASSERT_TRUE(lumisk_test::read_shortcut_list(packet, sent));
    }
    for (const Item& item : sent) {
        EXPECT_LE(item.shortcut_name.size(), 255u) << item.shortcut_id;
        EXPECT_LE(item.shortcut_param.size(), 255u) << item.shortcut_id;
    }
    const auto kept = std::find_if(sent.begin(), sent.end(), [](const Item& i) { return i.shortcut_id == 2; });
    ASSERT_NE(kept, sent.end());
    EXPECT_EQ(kept->shortcut_param, "Path=http://" + std::string(233, 'w') + ";CmdParam=");
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const Item& i) { return i.shortcut_id == 1; }));
    // The deleted shortcut's icon waits for a list of the server's that shows it gone; this
    // stand-in answers none.
    EXPECT_TRUE(fs::exists(icon1));
}

}  // namespace
}  // namespace lumisk::policy
