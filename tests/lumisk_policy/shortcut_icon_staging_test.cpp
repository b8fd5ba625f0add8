// The shortcut icons an operator picks, through the real dialogs (offscreen), the program's icon
// cache over a temporary server folder and the console's real connection to the stand-in bar
// server: a saved pick stays the one the next list carries whatever a second opening of
// "配置桌面快捷方式" picks and gives up; a list sent while a dialog is open carries only what was
// saved; a staged file of a console that ended is neither shown nor kept at the next start; the
// page, the settings dialog and the custom shortcut editor show one icon; and a deleted
// shortcut's icon goes only once a list of the server's shows the shortcut gone.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QLabel>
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
constexpr uint32_t kClass = 9;  // the game class of the class shortcut

using Item = pkt::bsbv::DeskTopShortCutItem;

// The id of a process that has ended (a child that exited at once); -1 when none could be made.
pid_t ended_process() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    return child > 0 && waitpid(child, nullptr, 0) == child ? child : -1;
}

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The colour inside an icon's white frame, as "r,g,b".
std::string colour_of(const QIcon& icon) {
    const QColor c = icon.pixmap(32, 32).toImage().pixelColor(16, 16);
    return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}

std::string colour_of(const QPixmap& pixmap) {
    return colour_of(QIcon(pixmap));
}

constexpr const char* kGreen = "0,200,0";  // the server's icons
constexpr const char* kRed = "200,0,0";    // the first pick
constexpr const char* kBlue = "0,0,200";   // the second pick

std::vector<char> shortcut_list(const std::vector<Item>& items) {
    return peers::ConsoleStandin::packet(kQueryShortcuts | bsbv::kAckBit,
                                         lumisk_test::shortcut_list_body(items));
}

// Class shortcut 1 (class 9) and custom shortcuts 2 and 3 in "所有分组", each with a green icon of
// the server's; the picks are red and blue .ico files.
class ShortcutIconStaging : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string defaults = dir_.path() + "/Image/ShortCut/Default/";
        fs::create_directories(defaults);
        lumisk_test::write_ico(defaults + "default_pkgclass_shortcut.ico", 90, 90, 90);
        lumisk_test::write_ico(defaults + "default_custom_file_shortcut.ico", 90, 90, 90);
        for (const auto& [type, id] : {std::pair{1u, 1}, {3u, 2}, {3u, 3}}) {
            fs::create_directories(fs::path(icons_.icon_path(type, id)).parent_path());
            lumisk_test::write_ico(icons_.icon_path(type, id), 0, 200, 0);
        }
        green_ = bytes_of(icons_.icon_path(3, 2));
        lumisk_test::write_ico(red_, 200, 0, 0);
        lumisk_test::write_ico(blue_, 0, 0, 200);
        std::ofstream(broken_, std::ios::binary) << "not an icon";
        pkt::bsbv::MenuInfoItem menu;
        menu.menu_id = kClass;
        menu.menu_name = "射击游戏";
        console_.model.set_menu_info({menu});
        console_.model.set_local_console_flag(1);
        Item cls = lumisk_test::shortcut_item(1, "射击游戏", {{kAllGroupsKey, 1}});
        cls.shortcut_type = 1;
        cls.shortcut_app_type = 1;
        cls.shortcut_app_id = kClass;
        server_ = {cls, custom(2, "说明书", 2), custom(3, "记事本", 3)};
    }
    static Item custom(uint32_t id, const char* name, uint32_t pos) {
        Item i = lumisk_test::shortcut_item(id, name, {{kAllGroupsKey, pos}});
        i.shortcut_sub_type = 1;
        i.shortcut_param = "Path=D:\\docs\\readme.txt;CmdParam=";
        return i;
    }
    // The console logged in to the stand-in, which lists server_ (and answers a list sent with
    // `answer`, when given).
    void LogIn(const std::vector<std::vector<char>>& answer = {}) {
        ASSERT_TRUE(bar_.start());
        bar_.answer(pkt::bsbv::kLoginBsEx, {peers::bar_answers::login(0)});
        bar_.answer(kQueryShortcuts, {shortcut_list(server_)});
        if (!answer.empty()) bar_.answer(kUpdateShortcuts, answer);
        ASSERT_TRUE(console_.start(bar_.port()));
        ASSERT_TRUE(console_.notes.wait_state(cy::bv::DataMgr::kLoggedIn));
        ASSERT_TRUE(console_.notes.wait_count(cy::msg::kNotifyShortcuts, 1));
    }
    std::vector<ShortCutGroupEntry> Shown() {
        std::map<uint32_t, ShortCutGroupEntry> by_pos;
        console_.model.shortcut_store().get_group_items_by_pos(kAllGroupsKey, by_pos);
        std::vector<ShortCutGroupEntry> out;
        for (const auto& [pos, entry] : by_pos) out.push_back(entry);
        return out;
    }
    // The settings dialog's ui: picks `pick`, edits a custom row to `custom_icon`, and adds a
    // custom shortcut with `added_icon` when adding.
    CDlgDeskTopShortCutSet::Ui SettingsUi(std::string pick, std::string custom_icon = {}) {
        CDlgDeskTopShortCutSet::Ui ui;
        ui.confirm = [](const std::string&, const std::string&) { return true; };
        ui.inform = [this](const std::string&, const std::string& text) { informed_.push_back(text); };
        ui.pick_icon = [pick] { return pick; };
        ui.edit_custom = [this, custom_icon](CustomShortcut& row, bool adding) {
            if (adding) {
                row.kind = 1;
                row.name = "新建";
                row.param = MakeCustomParam("D:\\new.exe", "");
                row.icon_file = broken_;
            } else {
                row.icon_file = custom_icon;
            }
            return true;
        };
        return ui;
    }
    static int RowOf(QListWidget& list, uint32_t id) {
        for (int r = 0; r < list.count(); ++r) {
            if (list.item(r)->data(Qt::UserRole + 1).toUInt() == id) return r;
        }
        return -1;
    }
    // Picks `pick` as class shortcut 1's icon in the open dialog.
    static void PickClassIcon(CDlgDeskTopShortCutSet& dialog) {
        const int row = RowOf(dialog.classList(), 1);
        ASSERT_GE(row, 0);
        dialog.classList().clearSelection();
        dialog.classList().item(row)->setSelected(true);
        dialog.OnChangeClassIcon();
    }
    static void EditCustom(CDlgDeskTopShortCutSet& dialog, uint32_t id) {
        const int row = RowOf(dialog.customList(), id);
        ASSERT_GE(row, 0);
        dialog.customList().clearSelection();
        dialog.customList().item(row)->setSelected(true);
        dialog.OnModifyCustom();
    }
    CDlgDesktopShortCut::Ui PageUi() {
        CDlgDesktopShortCut::Ui ui;
        ui.confirm = [](const std::string&, const std::string&) { return true; };
        ui.icons = &icons_;
        return ui;
    }
    // The icon the page shows for the shortcut.
    static std::string PageColour(CDlgDesktopShortCut& page, uint32_t id) {
        page.RefreshList(0);
        for (int r = 0; r < page.list().count(); ++r) {
            if (page.list().item(r)->data(Qt::UserRole).toUInt() == id) return colour_of(page.list().item(r)->icon());
        }
        return "not listed";
    }
    // The ids the last list the console sent holds.
    std::vector<uint32_t> SentIds() {
        std::vector<uint32_t> out;
        for (const auto& packet : bar_.packets()) {
            std::vector<Item> list;
            if (peers::ConsoleStandin::cmd_of(packet) != kUpdateShortcuts || !lumisk_test::read_shortcut_list(packet, list))
                continue;
            out.clear();
            for (const Item& item : list) out.push_back(item.shortcut_id);
        }
        return out;
    }

    orvtest::TempDir dir_;
    app::ShortcutIconCache icons_{dir_.path()};
    const std::string red_ = dir_.path() + "/red.ico";
    const std::string blue_ = dir_.path() + "/blue.ico";
    const std::string broken_ = dir_.path() + "/broken.ico";
    std::string green_;
    std::vector<Item> server_;
    std::vector<std::string> informed_;
    peers::BarServerStandin bar_;
    lumisk_test::ConsoleCore console_;
    lumisk_test::DrivenTimers timers_;
};

// A pick saved with "保存设置", then a second opening of the dialog that picks another icon for the
// same shortcuts: given up ("取消保存"), or failing its own OK on another icon, or still open while
// the page's list leaves, it never changes what the list carries: the saved pick.
enum class Second { kCancelled, kOpenWhileSent, kFailedOk };

class SecondDialog : public ShortcutIconStaging, public ::testing::WithParamInterface<Second> {};

TEST_P(SecondDialog, leaves_the_saved_pick_alone) {
    const Second second = GetParam();
    ASSERT_NO_FATAL_FAILURE(LogIn());
    TcppktmgrPolicyRequests requests(console_.manager);
    CDlgDesktopShortCut page(console_.model, requests, nullptr, PageUi(), &timers_);
    {
        CDlgDeskTopShortCutSet first(console_.model, icons_, nullptr, kAllGroupsKey, Shown(), SettingsUi(red_, red_));
        ASSERT_NO_FATAL_FAILURE(PickClassIcon(first));
        ASSERT_NO_FATAL_FAILURE(EditCustom(first, 2));
        first.accept();
        ASSERT_EQ(first.result(), QDialog::Accepted);
    }
    EXPECT_EQ(PageColour(page, 1), kRed);  // the saved pick, not sent yet
    EXPECT_EQ(PageColour(page, 2), kRed);
    {
        CDlgDeskTopShortCutSet other(console_.model, icons_, nullptr, kAllGroupsKey, Shown(), SettingsUi(blue_, blue_));
        ASSERT_NO_FATAL_FAILURE(PickClassIcon(other));
        ASSERT_NO_FATAL_FAILURE(EditCustom(other, 2));
        if (second == Second::kFailedOk) {
            other.OnAddCustom();  // its icon is no icon: the OK keeps nothing
            other.accept();
            ASSERT_EQ(informed_.size(), 1u);
            EXPECT_NE(other.result(), QDialog::Accepted);
        }
        EXPECT_EQ(PageColour(page, 1), kRed);  // the open dialog's pick is its own
        EXPECT_EQ(PageColour(page, 2), kRed);
        if (second == Second::kOpenWhileSent) {
            ASSERT_TRUE(page.page().Save());
            EXPECT_TRUE(bytes_of(icons_.icon_path(1, 1)) == bytes_of(red_));
            EXPECT_TRUE(bytes_of(icons_.icon_path(3, 2)) == bytes_of(red_));
        }
        other.reject();
    }
    if (second != Second::kOpenWhileSent) {
        ASSERT_TRUE(page.page().Save());
    }
    ASSERT_TRUE(bar_.wait_request(kUpdateShortcuts));
    EXPECT_TRUE(bytes_of(icons_.icon_path(1, 1)) == bytes_of(red_));  // what the list carried
    EXPECT_TRUE(bytes_of(icons_.icon_path(3, 2)) == bytes_of(red_));
    EXPECT_TRUE(bytes_of(icons_.icon_path(3, 3)) == green_);
    EXPECT_EQ(PageColour(page, 1), kRed);
    EXPECT_TRUE(console_.model.shortcut_store().files_owed().empty());
    for (const uint32_t type : {1u, 3u}) {
        for (const auto& entry : fs::directory_iterator(fs::path(icons_.icon_path(type, 1)).parent_path()))
            EXPECT_EQ(entry.path().extension(), ".ico") << entry.path();  // no staged file is left
    }
}

INSTANTIATE_TEST_SUITE_P(ShortcutIconStaging, SecondDialog,
                         ::testing::Values(Second::kCancelled, Second::kOpenWhileSent, Second::kFailedOk),
                         [](const ::testing::TestParamInfo<Second>& info) {
                             return info.param == Second::kCancelled       ? std::string("cancelled")
                                    : info.param == Second::kOpenWhileSent ? std::string("open_while_sent")
                                                                           : std::string("failed_ok");
                         });

// A console that ended (killed) while a picked icon waited for its list leaves the staged file:
// the next start shows the server's icon on the page, in the settings dialog and in the custom
// shortcut editor, and removes the file; a staged file of a console that still runs stays.
TEST_F(ShortcutIconStaging, staged_file_of_an_ended_console_is_not_shown_at_start) {
    const pid_t ended = ended_process();
    ASSERT_GT(ended, 0);
    const std::string own1 = icons_.icon_path(1, 1);
    const std::string own2 = icons_.icon_path(3, 2);
    // As the console left them before: one staged file per shortcut; and one of a console that
    // ended, and one of a console that still runs (the test's parent).
    lumisk_test::write_ico(own1 + ".staged", 200, 0, 200);
    lumisk_test::write_ico(own2 + ".staged", 200, 0, 200);
    const std::string of_ended = own2 + "." + std::to_string(ended) + "-1.staged";
    const std::string of_running = own2 + "." + std::to_string(getppid()) + "-1.staged";
    lumisk_test::write_ico(of_ended, 200, 0, 200);
    lumisk_test::write_ico(of_running, 200, 0, 200);

    app::ShortcutIconCache started(dir_.path());  // the console's start
    console_.model.shortcut_store().rebuild(server_);  // the log-in's list
    CDlgDesktopShortCut::Ui page_ui = PageUi();
    page_ui.icons = &started;
    lumisk_test::RecordedPolicyRequests requests;
    CDlgDesktopShortCut page(console_.model, requests, nullptr, page_ui, &timers_);
    EXPECT_EQ(PageColour(page, 1), kGreen);
    EXPECT_EQ(PageColour(page, 2), kGreen);
    CDlgDeskTopShortCutSet settings(console_.model, started, nullptr, kAllGroupsKey, Shown(), SettingsUi(red_));
    EXPECT_EQ(colour_of(settings.classList().item(RowOf(settings.classList(), 1))->icon()), kGreen);
    EXPECT_EQ(colour_of(settings.customList().item(RowOf(settings.customList(), 2))->icon()), kGreen);
    CustomShortcut row = settings.customs().rows()[static_cast<size_t>(RowOf(settings.customList(), 2))];
    CDlgShortCutCustomInfo editor(started, console_.model.shortcut_store(), row, false, {});
    EXPECT_EQ(colour_of(editor.icon().pixmap()), kGreen);
    EXPECT_FALSE(fs::exists(own1 + ".staged"));
    EXPECT_FALSE(fs::exists(own2 + ".staged"));
    EXPECT_FALSE(fs::exists(of_ended));
    EXPECT_TRUE(fs::exists(of_running));
    EXPECT_TRUE(bytes_of(own2) == green_);
}

// A console killed while it placed picked icons for a list leaves the icons they replaced set
// aside. The next start keeps the icon in place (the list that carried it may have left) and
// removes the one set aside; where the kill came before the picked icon took its place, the
// set-aside icon goes back. A running console's set-aside icon stays.
TEST_F(ShortcutIconStaging, icon_set_aside_by_an_ended_console_is_settled_at_start) {
    const pid_t ended = ended_process();
    ASSERT_GT(ended, 0);
    const std::string own1 = icons_.icon_path(1, 1);
    const std::string own2 = icons_.icon_path(3, 2);
    const std::string own3 = icons_.icon_path(3, 3);
    const std::string placed1 = own1 + "." + std::to_string(ended) + ".replaced";  // own1 placed: stays
    lumisk_test::write_ico(placed1, 200, 0, 0);
    const std::string unplaced2 = own2 + "." + std::to_string(ended) + ".replaced";  // own2 never placed
    fs::rename(own2, unplaced2);
    const std::string earlier3 = own3 + ".replaced";  // as consoles named it before
    lumisk_test::write_ico(earlier3, 200, 0, 0);
    const std::string of_running = own3 + "." + std::to_string(getppid()) + ".replaced";
    lumisk_test::write_ico(of_running, 200, 0, 0);

    app::ShortcutIconCache started(dir_.path());  // the console's start
    EXPECT_FALSE(fs::exists(placed1));
    EXPECT_TRUE(bytes_of(own1) == green_);
    EXPECT_FALSE(fs::exists(unplaced2));
    EXPECT_TRUE(bytes_of(own2) == green_);  // put back
    EXPECT_FALSE(fs::exists(earlier3));
    EXPECT_TRUE(bytes_of(own3) == green_);
    EXPECT_TRUE(fs::exists(of_running));
}

// A saved pick waiting for its list: the page, the settings dialog's row and the custom shortcut
// editor all show it; the editor's own pick then shows in the editor and, once accepted, in the
// dialog's row.
TEST_F(ShortcutIconStaging, page_dialog_and_editor_show_one_icon) {
    console_.model.shortcut_store().rebuild(server_);
    {
        CDlgDeskTopShortCutSet first(console_.model, icons_, nullptr, kAllGroupsKey, Shown(), SettingsUi(red_, red_));
        ASSERT_NO_FATAL_FAILURE(EditCustom(first, 2));
        first.accept();
        ASSERT_EQ(first.result(), QDialog::Accepted);
    }
    lumisk_test::RecordedPolicyRequests requests;
    CDlgDesktopShortCut page(console_.model, requests, nullptr, PageUi(), &timers_);
    EXPECT_EQ(PageColour(page, 2), kRed);
    CDlgDeskTopShortCutSet settings(console_.model, icons_, nullptr, kAllGroupsKey, Shown(), SettingsUi(blue_));
    const int row = RowOf(settings.customList(), 2);
    ASSERT_GE(row, 0);
    EXPECT_EQ(colour_of(settings.customList().item(row)->icon()), kRed);
    CustomShortcut stored = settings.customs().rows()[static_cast<size_t>(row)];
    CDlgShortCutCustomInfo::Ui editor_ui;
    editor_ui.pick_icon = [this] { return blue_; };
    CDlgShortCutCustomInfo editor(icons_, console_.model.shortcut_store(), stored, false, editor_ui);
    EXPECT_EQ(colour_of(editor.icon().pixmap()), kRed);
    editor.OnChangeIcon();
    EXPECT_EQ(colour_of(editor.icon().pixmap()), kBlue);
    EXPECT_EQ(PageColour(page, 2), kRed);  // not saved
}

// A deletion sent with the list: its icon goes once the server's list (its answer, or the one it
// pushes) shows the shortcut gone; a list that still holds it (the server kept its stored list)
// keeps the icon with the shortcut back on the page, and without an answer the icon stays.
enum class Answer { kStored, kStillListed, kNone };

class DeletedIcon : public ShortcutIconStaging, public ::testing::WithParamInterface<Answer> {};

TEST_P(DeletedIcon, follows_the_servers_list) {
    const Answer answer = GetParam();
    const std::vector<Item> without = {server_[0], server_[2]};
    std::vector<std::vector<char>> answers;
    if (answer == Answer::kStored) answers = {shortcut_list(without)};
    if (answer == Answer::kStillListed) answers = {shortcut_list(server_)};
    ASSERT_NO_FATAL_FAILURE(LogIn(answers));
    TcppktmgrPolicyRequests requests(console_.manager);
    CDlgDesktopShortCut page(console_.model, requests, nullptr, PageUi(), &timers_);
    {
        CDlgDeskTopShortCutSet dialog(console_.model, icons_, nullptr, kAllGroupsKey, Shown(), SettingsUi(red_));
        const int row = RowOf(dialog.customList(), 2);
        ASSERT_GE(row, 0);
        dialog.customList().item(row)->setSelected(true);
        dialog.OnDeleteCustom();
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
    }
    const size_t lists = console_.notes.count(cy::msg::kNotifyShortcuts);
    ASSERT_TRUE(page.page().Save());
    ASSERT_TRUE(bar_.wait_request(kUpdateShortcuts));
    const std::vector<uint32_t> sent = SentIds();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 2u), 0);
    if (answer == Answer::kNone) {
        EXPECT_TRUE(bytes_of(icons_.icon_path(3, 2)) == green_);
        return;
    }
    ASSERT_TRUE(console_.notes.wait_count(cy::msg::kNotifyShortcuts, lists + 1));
    if (answer == Answer::kStored) {
        EXPECT_FALSE(fs::exists(icons_.icon_path(3, 2)));
        EXPECT_TRUE(console_.model.shortcut_store().files_owed().empty());
    } else {
        EXPECT_TRUE(bytes_of(icons_.icon_path(3, 2)) == green_);
        EXPECT_EQ(PageColour(page, 2), kGreen);
    }
}

INSTANTIATE_TEST_SUITE_P(ShortcutIconStaging, DeletedIcon,
                         ::testing::Values(Answer::kStored, Answer::kStillListed, Answer::kNone),
                         [](const ::testing::TestParamInfo<Answer>& info) {
                             return info.param == Answer::kStored        ? std::string("stored")
                                    : info.param == Answer::kStillListed ? std::string("still_listed")
                                                                         : std::string("no_answer");
                         });

}  // namespace
}  // namespace lumisk::policy
