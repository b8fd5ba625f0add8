// The shortcut settings dialog, the custom shortcut editor and the template choice on Qt's
// offscreen platform, with the program's icon cache over a temp "server folder": the four
// tabs and their rows, ticks and icons, a game added from the tree and found by search, a custom
// shortcut added through the editor, the group's memberships after "保存设置", and "设置(S)" refused
// on a console away from the server. Screenshots of every tab and dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/ShortcutIconCache.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "ico_fixture.h"
#include "lumisk_gui/gui_test_support.h"
#include "orvandel/temp_dir.h"
#include "policy/CDlgDeskTopShortCutSet.h"
#include "policy/CDlgDesktopShortCut.h"
#include "policy/CDlgEnableTemplateSetWarn.h"
#include "policy/CDlgShortCutCustomInfo.h"
#include "policy_fakes.h"

namespace {

using namespace lumisk::policy;
using lumisk::controls::gbk::fromQString;
using lumisk::controls::gbk::toQString;
namespace fs = std::filesystem;

std::string text(const QString& s) { return fromQString(s).value_or("?"); }

// A stored web-page shortcut, and the editor's message boxes recorded.
CustomShortcut WebShortcut() {
    CustomShortcut web;
    web.id = 2;
    web.kind = 3;
    web.name = "官网";
    web.param = "Path=https://www.example.com;CmdParam=";
    return web;
}
CDlgShortCutCustomInfo::Ui InformInto(std::vector<std::string>& informed) {
    CDlgShortCutCustomInfo::Ui ui;
    ui.inform = [&informed](const std::string&, const std::string& t) { informed.push_back(t); };
    return ui;
}

class ShortcutSettingsGui : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string defaults = dir_.path() + "/Image/ShortCut/Default/";
        fs::create_directories(defaults);
        lumisk_test::write_ico(defaults + "default_pkgclass_shortcut.ico", 230, 120, 0);
        lumisk_test::write_ico(defaults + "default_pkg_shortcut.ico", 0, 120, 215);
        lumisk_test::write_ico(defaults + "default_custom_file_shortcut.ico", 90, 90, 90);
        lumisk_test::write_ico(defaults + "default_custom_webpage_shortcut.ico", 0, 160, 80);
        lumisk_test::write_ico(defaults + "default_systemtool_shortcut.ico", 160, 0, 160);
        model_.set_group_list({"网吧区"});
        model_.set_local_console_flag(1);
        pkt::bsbv::MenuInfoItem shooter;
        shooter.menu_id = 3;
        shooter.menu_name = "射击游戏";
        model_.set_menu_info({shooter});
        model_.set_menu_assoc_pkg_ids({{3, {20001, 20002}}});
        // 20002's own icon lies in its folder on the server's drive D (the default drives/D).
        auto jdqs = pkg(20002, "绝地求生", "jdqs");
        jdqs.pkg_down_path = "D:\\games\\jdqs";
        fs::create_directories(dir_.path() + "/drives/D/games/jdqs/Pkgicons");
        lumisk_test::write_ico(dir_.path() + "/drives/D/games/jdqs/Pkgicons/pkg.ico", 250, 200, 0);
        model_.set_pkg_info_list({pkg(20001, "穿越火线", "cyhx"), jdqs, pkg(101, "记事本", "")});
        using lumisk_test::shortcut_item;
        auto game = shortcut_item(1, "穿越火线", {{"网吧区", 1}});
        game.shortcut_type = 2;
        game.shortcut_app_type = 2;
        game.shortcut_app_id = 20001;
        auto web = shortcut_item(2, "官网", {{"网吧区", 2}});
        web.shortcut_sub_type = 3;
        web.shortcut_param = "Path=https://www.example.com;CmdParam=";
        model_.shortcut_store().rebuild({game, web});
    }
    static pkt::bsbv::PkgInfoItem pkg(uint32_t id, const char* name, const char* alias) {
        pkt::bsbv::PkgInfoItem p;
        p.pkg_id = id;
        p.pkg_name = name;
        p.pkg_alias = alias;
        p.pkg_local_version = 1;
        return p;
    }
    std::vector<uint32_t> ids_of(const std::string& group) { return lumisk_test::group_shortcut_ids(model_, group); }
    // The custom shortcut editor over WebShortcut(), shown with the kind at `kind_index` (0 file, 1
    // folder, 2 web page); what it tells the operator goes to `informed`.
    std::unique_ptr<CDlgShortCutCustomInfo> web_editor_as(int kind_index, std::vector<std::string>& informed) {
        auto editor = std::make_unique<CDlgShortCutCustomInfo>(icons_, model_.shortcut_store(), WebShortcut(), false,
                                                               InformInto(informed));
        editor->show();
        editor->kind().setCurrentIndex(kind_index);
        return editor;
    }
    orvtest::TempDir dir_;
    lumisk::app::ShortcutIconCache icons_{dir_.path()};
    cy::bv::DataMgr model_;
};

TEST_F(ShortcutSettingsGui, FourTabsEditAndSave) {
    std::vector<std::string> informed;
    int edits = 0;
    CDlgDeskTopShortCutSet::Ui ui;
    ui.confirm = [](const std::string&, const std::string&) { return true; };
    ui.inform = [&](const std::string&, const std::string& t) { informed.push_back(t); };
    ui.pick_icon = [this] {
        const std::string path = dir_.path() + "/picked.ico";
        lumisk_test::write_ico(path, 200, 0, 0);
        return path;
    };
    ui.edit_custom = [&](CustomShortcut& row, bool adding) {
        ++edits;
        EXPECT_TRUE(adding);
        row.kind = 1;
        row.name = "说明书";
        row.param = MakeCustomParam("D:\\docs\\readme.txt", "");
        return true;
    };
    std::map<uint32_t, cy::bv::ShortCutGroupEntry> by_pos;
    model_.shortcut_store().get_group_items_by_pos("网吧区", by_pos);
    std::vector<cy::bv::ShortCutGroupEntry> shown;
    for (const auto& e : by_pos) shown.push_back(e.second);
    CDlgDeskTopShortCutSet dialog(model_, icons_, nullptr, "网吧区", shown, ui);

    ASSERT_EQ(dialog.tabs().count(), 4);
    EXPECT_EQ(text(dialog.tabs().tabText(0)), "游戏分类快捷");
    EXPECT_EQ(text(dialog.tabs().tabText(3)), "系统工具快捷");
    // Classes: the two fixed ones and "射击游戏", none ticked; their items were made (ids 3-5).
    ASSERT_EQ(dialog.classList().count(), 3);
    EXPECT_EQ(text(dialog.classList().item(2)->text()), "射击游戏");
    EXPECT_FALSE(dialog.selectAll().isChecked());
    EXPECT_FALSE(dialog.classList().item(0)->icon().isNull());
    dialog.classList().item(2)->setSelected(true);
    dialog.OnChangeClassIcon();  // staged beside the server's icons until the list leaves
    EXPECT_EQ(lumisk_test::staged_beside(icons_.get_icon_cache_path(1, 5)).size(), 1u);
    EXPECT_FALSE(fs::exists(icons_.get_icon_cache_path(1, 5)));
    dialog.classList().item(2)->setCheckState(Qt::Checked);
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("policy_shortcut_settings_classes"));

    // Games: the tree holds the class and the local applications; the list the group's game.
    dialog.tabs().setCurrentIndex(1);
    QTreeWidgetItem* all = dialog.gameTree().topLevelItem(0);
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->childCount(), 3);
    EXPECT_EQ(text(all->child(1)->text(0)), "射击游戏[2]");
    EXPECT_EQ(text(all->child(2)->text(0)), "本地应用[1]");
    dialog.gameSearch().setText(toQString("穿越"));  // Chinese text: names that contain it
    dialog.OnSearch();
    ASSERT_EQ(all->child(0)->childCount(), 1);
    EXPECT_EQ(all->child(0)->child(0)->data(0, Qt::UserRole + 1).toUInt(), 20001u);
    dialog.gameSearch().setText(QStringLiteral("2000"));  // digits: package ids
    dialog.OnSearch();
    EXPECT_EQ(all->child(0)->childCount(), 2);
    ASSERT_EQ(dialog.gameList().count(), 1);
    EXPECT_EQ(dialog.gameList().item(0)->checkState(), Qt::Checked);
    dialog.gameSearch().setText(QStringLiteral("JDQS"));  // the alias, typed in capitals
    EXPECT_EQ(all->child(0)->childCount(), 2);  // still the last result: the search follows on its timer
    dialog.OnSearch();
    ASSERT_EQ(all->child(0)->childCount(), 1);
    EXPECT_EQ(text(all->child(0)->text(0)), "搜索到的游戏[1]");
    dialog.gameTree().setCurrentItem(all->child(0)->child(0));
    dialog.OnAddGame();
    ASSERT_EQ(dialog.gameList().count(), 2);
    EXPECT_EQ(text(dialog.gameList().item(1)->text()), "绝地求生");
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("policy_shortcut_settings_games"));
    dialog.gameSearch().clear();
    dialog.OnSearch();
    EXPECT_EQ(all->child(0)->childCount(), 0);
    EXPECT_EQ(text(all->child(0)->text(0)), "搜索到的游戏[0]");

    // Custom: the stored web page, ticked; one added through the editor.
    dialog.tabs().setCurrentIndex(2);
    ASSERT_EQ(dialog.customList().count(), 1);
    EXPECT_EQ(dialog.customList().item(0)->checkState(), Qt::Checked);
    dialog.OnAddCustom();
    EXPECT_EQ(edits, 1);
    ASSERT_EQ(dialog.customList().count(), 2);
    dialog.customList().item(1)->setCheckState(Qt::Checked);
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("policy_shortcut_settings_custom"));

    // System tools: always two, made on opening.
    dialog.tabs().setCurrentIndex(3);
    ASSERT_EQ(dialog.toolList().count(), 2);
    EXPECT_EQ(text(dialog.toolList().item(0)->text()), "挂机锁");
    dialog.toolList().item(1)->setCheckState(Qt::Checked);
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("policy_shortcut_settings_tools"));

    dialog.accept();
    // Kept: game 1 and web page 2 in their order; then the new ones in id order: class 5,
    // tool 7 ("个人磁盘"), game 8, custom 9.
    EXPECT_EQ(ids_of("网吧区"), (std::vector<uint32_t>{1, 2, 5, 7, 8, 9}));
    cy::bv::ShortCutItem item;
    ASSERT_TRUE(model_.shortcut_store().get_item(9, item));
    EXPECT_EQ(item.shortcut_param, "Path=D:\\docs\\readme.txt;CmdParam=");
    ASSERT_TRUE(model_.shortcut_store().get_item(8, item));
    EXPECT_EQ(item.shortcut_app_id, 20002u);
    // Its icon file was staged from the package's own icon, and the class icon with it: the
    // server's icons change once the list has left.
    const std::string staged = model_.shortcut_store().staged_file(icons_.get_icon_cache_path(2, 8));
    EXPECT_EQ(lumisk_test::staged_beside(icons_.get_icon_cache_path(2, 8)), std::vector<std::string>{staged});
    EXPECT_EQ(fs::file_size(staged), lumisk_test::solid_ico(0, 0, 0).size());
    EXPECT_FALSE(fs::exists(icons_.get_icon_cache_path(2, 8)));
    EXPECT_FALSE(fs::exists(icons_.get_icon_cache_path(2, 1)));  // no icon found for 20001: none written
    EXPECT_TRUE(lumisk_test::staged_beside(icons_.get_icon_cache_path(2, 1)).empty());
    EXPECT_TRUE(informed.empty());
    std::vector<pkt::bsbv::DeskTopShortCutItem> list;
    model_.shortcut_store().export_items(list);
    model_.shortcut_store().sent(list);
    EXPECT_EQ(fs::file_size(icons_.get_icon_cache_path(2, 8)), lumisk_test::solid_ico(0, 0, 0).size());
    EXPECT_TRUE(fs::exists(icons_.get_icon_cache_path(1, 5)));
    EXPECT_TRUE(lumisk_test::staged_beside(icons_.get_icon_cache_path(2, 8)).empty());
    EXPECT_TRUE(lumisk_test::staged_beside(icons_.get_icon_cache_path(1, 5)).empty());
}

// "全选" follows the rows; cancelling keeps the group as it was, while the class and tool items
// made on opening stay in the store.
TEST_F(ShortcutSettingsGui, SelectAllAndCancel) {
    CDlgDeskTopShortCutSet dialog(model_, icons_, nullptr, "网吧区", {}, {});
    ASSERT_EQ(dialog.classList().count(), 3);
    dialog.selectAll().click();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dialog.classList().item(i)->checkState(), Qt::Checked);
    dialog.classList().item(1)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(dialog.selectAll().isChecked());
    dialog.classList().item(1)->setCheckState(Qt::Checked);
    EXPECT_TRUE(dialog.selectAll().isChecked());
    dialog.reject();
    EXPECT_EQ(ids_of("网吧区"), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(model_.shortcut_store().highest_id(), 7u);  // 3 classes and 2 tools made
}

// The store as a comparable list: every item with its fields and its group places.
std::vector<std::string> store_lines(cy::bv::DataMgr& model) {
    std::vector<cy::bv::DeskTopShortCutStore::WireItem> items;
    model.shortcut_store().export_items(items);
    std::vector<std::string> out;
    for (const auto& w : items) {
        std::string line = std::to_string(w.shortcut_id) + "/" + std::to_string(w.shortcut_type) + "/" +
                           std::to_string(w.shortcut_app_id) + "/" + w.shortcut_name + "/" + w.shortcut_param;
        for (const auto& g : w.groups) line += "|" + g.shortcutgroup_name + ":" + std::to_string(g.shortcutgroup_pos);
        out.push_back(line);
    }
    return out;
}

// Icons that cannot be written (the class and game icon folders are files, the picked custom icon
// is no icon): "保存设置" names every one, keeps nothing of the tabs (store and group as before)
// and stays open; "取消保存" then leaves the store and the group as the dialog found them.
TEST_F(ShortcutSettingsGui, FailedIconsKeepNothing) {
    pkt::bsbv::PkgInfoItem jdqs;
    ASSERT_TRUE(model_.get_pkg_info(20002, jdqs));
    auto special = pkg(30000, "分类图标", "");
    special.pkg_specialtype = 2;
    special.pkg_down_path = "D:\\special";
    model_.set_pkg_info_list({pkg(20001, "穿越火线", "cyhx"), jdqs, pkg(101, "记事本", ""), special});
    fs::create_directories(dir_.path() + "/drives/D/special/PkgClass");
    const std::string class_icon = dir_.path() + "/drives/D/special/PkgClass/3.ico";
    lumisk_test::write_ico(class_icon, 10, 20, 30);
    std::ofstream(dir_.path() + "/Image/ShortCut/PkgClass") << "a file where the folder goes";
    std::ofstream(dir_.path() + "/Image/ShortCut/Pkg") << "a file where the folder goes";
    const std::string bad = dir_.path() + "/broken.ico";
    std::ofstream(bad, std::ios::binary) << "not an icon";

    std::vector<std::string> informed;
    CDlgDeskTopShortCutSet::Ui ui;
    ui.confirm = [](const std::string&, const std::string&) { return true; };
    ui.inform = [&](const std::string&, const std::string& t) { informed.push_back(t); };
    ui.edit_custom = [&](CustomShortcut& row, bool) {
        row.kind = 1;
        row.name = "说明书";
        row.param = MakeCustomParam("D:\\docs\\readme.txt", "");
        row.icon_file = bad;
        return true;
    };
    CDlgDeskTopShortCutSet dialog(model_, icons_, nullptr, "网吧区", {}, ui);
    dialog.show();
    const std::vector<std::string> at_open = store_lines(model_);
    const std::vector<uint32_t> group_at_open = ids_of("网吧区");
    ASSERT_EQ(dialog.classList().count(), 3);
    dialog.classList().item(2)->setCheckState(Qt::Checked);  // "射击游戏", class 3
    dialog.tabs().setCurrentIndex(1);
    dialog.gameSearch().setText(QStringLiteral("jdqs"));
    dialog.OnSearch();
    QTreeWidgetItem* found = dialog.gameTree().topLevelItem(0)->child(0);
    ASSERT_EQ(found->childCount(), 1);
    dialog.gameTree().setCurrentItem(found->child(0));
    dialog.OnAddGame();
    ASSERT_EQ(dialog.gameList().count(), 2);  // the stored game and the added one
    dialog.gameList().item(1)->setCheckState(Qt::Checked);
    dialog.tabs().setCurrentIndex(2);
    dialog.OnAddCustom();
    ASSERT_EQ(dialog.customList().count(), 2);  // the stored web page and the added one
    dialog.customList().item(1)->setCheckState(Qt::Checked);

    for (size_t press = 1; press <= 2; ++press) {
        dialog.accept();
        ASSERT_EQ(informed.size(), press);
        const std::string& message = informed.back();
        EXPECT_NE(message.find(class_icon), std::string::npos) << message;
        EXPECT_NE(message.find(dir_.path() + "/drives/D/games/jdqs/Pkgicons/pkg.ico"), std::string::npos) << message;
        EXPECT_NE(message.find(bad), std::string::npos) << message;
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(store_lines(model_), at_open);
        EXPECT_EQ(ids_of("网吧区"), group_at_open);
    }
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("policy_shortcut_settings_icons_failed"));
    dialog.reject();
    EXPECT_EQ(store_lines(model_), at_open);
    EXPECT_EQ(ids_of("网吧区"), group_at_open);
}

TEST_F(ShortcutSettingsGui, CustomEditorChecksAndScreenshot) {
    std::vector<std::string> informed;
    const CustomShortcut web = WebShortcut();
    CDlgShortCutCustomInfo editor(icons_, model_.shortcut_store(), web, false, InformInto(informed));
    EXPECT_EQ(editor.kind().currentIndex(), 2);
    EXPECT_EQ(editor.prefix().currentText(), QStringLiteral("https://"));
    EXPECT_EQ(editor.address().text(), QStringLiteral("www.example.com"));
    EXPECT_FALSE(editor.args().isEnabled());
    EXPECT_FALSE(editor.icon().pixmap().isNull());  // the default web-page icon
    lumisk_test::SaveScreenshot(editor, QStringLiteral("policy_shortcut_custom_editor"));
    editor.kind().setCurrentIndex(0);
    editor.path().setText(QStringLiteral("D:\\tools\\run"));
    editor.OnAccept();
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], "执行文件路径不正确，请重新填写！");
    editor.path().setText(QStringLiteral("D:\\tools\\run.exe"));
    editor.args().setText(QStringLiteral("-a=1"));
    editor.OnAccept();
    ASSERT_EQ(informed.size(), 2u);
    EXPECT_EQ(informed[1], "路径和运行参数中不能包含“;”或“=”，请重新填写！");
    editor.args().setText(QStringLiteral("-a"));
    editor.OnAccept();
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_EQ(editor.row().param, "Path=D:\\tools\\run.exe;CmdParam=-a");
    EXPECT_EQ(editor.row().kind, 1u);
}

// A 286-character web address (the server stores 255 bytes of "Path=...;CmdParam=..." and refuses
// the whole list otherwise): OK says what to remove and stays, the stored row unchanged; a
// Chinese name is counted in GBK bytes.
TEST_F(ShortcutSettingsGui, CustomEditorRefusesTextsTheServerCannotStore) {
    std::vector<std::string> informed;
    const CustomShortcut web = WebShortcut();
    CDlgShortCutCustomInfo editor(icons_, model_.shortcut_store(), web, false, InformInto(informed));
    editor.show();
    editor.prefix().setCurrentIndex(0);  // http://
    editor.address().setText(QString(286, QLatin1Char('w')));
    editor.OnAccept();
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], "网页地址过长：最多可保存233个字节（一个汉字占2个字节），现超出53个字节，请删去末尾的53个字符！");
    EXPECT_TRUE(editor.isVisible());
    EXPECT_NE(editor.result(), QDialog::Accepted);
    EXPECT_EQ(editor.row().param, web.param);
    EXPECT_EQ(editor.row().name, web.name);
    lumisk_test::SaveScreenshot(editor, QStringLiteral("policy_shortcut_custom_editor_too_long"));
    editor.address().setText(QString(233, QLatin1Char('w')));
    editor.name().setText(QString(128, QChar(0x5B98)));  // 官: 256 GBK bytes
    editor.OnAccept();
    ASSERT_EQ(informed.size(), 2u);
    EXPECT_EQ(informed[1], "网页名称过长：最多可保存255个字节（一个汉字占2个字节），现超出1个字节，请删去末尾的1个字符！");
    EXPECT_NE(editor.result(), QDialog::Accepted);
    editor.name().setText(QString(127, QChar(0x5B98)));
    editor.OnAccept();
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_EQ(editor.row().param.size(), 255u);
    EXPECT_EQ(editor.row().name.size(), 254u);
}

// A pasted text with a character GBK has no form for: OK names the box and the character and
// stays, the stored row unchanged.
TEST_F(ShortcutSettingsGui, CustomEditorNamesTheBoxAndTheCharacterGbkCannotHold) {
    const struct {
        const char* what;
        int kind_index;  // 0 file, 1 folder, 2 web page
        QLineEdit& (CDlgShortCutCustomInfo::*box)();
        QString typed;
        const char* message;
    } cases[] = {
        {"web page name", 2, &CDlgShortCutCustomInfo::name, QString::fromUtf16(u"\u5B98\u7F51\u00A0"),
         "网页名称含有无法保存的字符（U+00A0），请修改！"},
        {"web address", 2, &CDlgShortCutCustomInfo::address, QString::fromUtf16(u"www.\U0001F600.com"),
         "网页地址含有无法保存的字符（U+1F600），请修改！"},
        {"file arguments", 0, &CDlgShortCutCustomInfo::args, QString::fromUtf16(u"-user Mu\u00F1oz"),
         "运行参数含有无法保存的字符（U+00F1），请修改！"},
        {"folder path", 1, &CDlgShortCutCustomInfo::path, QString::fromUtf16(u"D:\\Mu\u00F1oz"),
         "文件夹路径含有无法保存的字符（U+00F1），请修改！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> informed;
        const CustomShortcut web = WebShortcut();
        const auto shown = web_editor_as(c.kind_index, informed);
        CDlgShortCutCustomInfo& editor = *shown;
        if (c.kind_index != 2) editor.path().setText(QStringLiteral("D:\\tools\\run.exe"));
        (editor.*c.box)().setText(c.typed);
        editor.OnAccept();
        EXPECT_EQ(informed, std::vector<std::string>{c.message});
        EXPECT_TRUE(editor.isVisible());
        EXPECT_NE(editor.result(), QDialog::Accepted);
        EXPECT_EQ(editor.row().param, web.param);
        EXPECT_EQ(editor.row().name, web.name);
    }
}

// A box the chosen kind disables or hides is not sent: a text in it that GBK cannot hold is no
// reason to refuse, and nothing of it reaches the stored row.
TEST_F(ShortcutSettingsGui, CustomEditorJudgesOnlyTheBoxesItSends) {
    const QString unencodable = QString::fromUtf16(u"Mu\u00F1oz\u00A0");
    const struct {
        const char* what;
        int kind_index;  // 0 file, 1 folder, 2 web page
        QLineEdit& (CDlgShortCutCustomInfo::*box)();
        uint32_t kind;
        const char* param;
    } cases[] = {
        {"a folder's disabled arguments", 1, &CDlgShortCutCustomInfo::args, 2, "Path=D:\\tools;CmdParam="},
        {"a web page's hidden path", 2, &CDlgShortCutCustomInfo::path, 3, "Path=https://www.example.com;CmdParam="},
        {"a web page's disabled arguments", 2, &CDlgShortCutCustomInfo::args, 3,
         "Path=https://www.example.com;CmdParam="},
        {"a file's hidden web address", 0, &CDlgShortCutCustomInfo::address, 1,
         "Path=D:\\tools\\run.exe;CmdParam=-a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> informed;
        const CustomShortcut web = WebShortcut();
        const auto shown = web_editor_as(c.kind_index, informed);
        CDlgShortCutCustomInfo& editor = *shown;
        editor.path().setText(c.kind_index == 0 ? QStringLiteral("D:\\tools\\run.exe") : QStringLiteral("D:\\tools"));
        editor.args().setText(QStringLiteral("-a"));
        (editor.*c.box)().setText(unencodable);
        editor.OnAccept();
        EXPECT_TRUE(informed.empty()) << (informed.empty() ? "" : informed[0]);
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        EXPECT_EQ(editor.row().kind, c.kind);
        EXPECT_EQ(editor.row().param, c.param);
        EXPECT_EQ(editor.row().name, web.name);
    }
}

TEST_F(ShortcutSettingsGui, TemplateChoiceResults) {
    const QString images = QString::fromStdString(dir_.path());
    for (int which = 0; which < 3; ++which) {
        CDlgEnableTemplateSetWarn choice(images);
        EXPECT_EQ(choice.result_choice(), 2);
        if (which == 0) lumisk_test::SaveScreenshot(choice, QStringLiteral("policy_shortcut_template_choice"));
        QAbstractButton& button = which == 0 ? choice.keep() : which == 1 ? choice.overwrite() : choice.giveUp();
        button.click();
        EXPECT_EQ(choice.result_choice(), which);
        EXPECT_EQ(choice.result(), which == 2 ? QDialog::Rejected : QDialog::Accepted);
    }
}

TEST_F(ShortcutSettingsGui, SettingsButtonOnlyOnTheServersMachine) {
    lumisk_test::RecordedPolicyRequests requests;
    lumisk_test::DrivenTimers timers;
    std::vector<std::string> informed;
    std::vector<uint32_t> handed;
    CDlgDesktopShortCut::Ui ui;
    ui.confirm = [](const std::string&, const std::string&) { return true; };
    ui.inform = [&](const std::string&, const std::string& t) { informed.push_back(t); };
    ui.icons = &icons_;
    ui.settings = [&](const std::string& key, const std::vector<cy::bv::ShortCutGroupEntry>& shown) {
        EXPECT_EQ(key, "网吧区");
        for (const auto& e : shown) handed.push_back(e.shortcutgroup_id);
    };
    CDlgDesktopShortCut page(model_, requests, nullptr, ui, &timers);
    const int cafe = page.groups().findText(toQString("网吧区"));
    ASSERT_GT(cafe, 0);
    page.groups().setCurrentIndex(cafe);
    ASSERT_EQ(page.list().count(), 2);
    EXPECT_FALSE(page.list().item(0)->icon().isNull());
    page.OnSettings();
    EXPECT_EQ(handed, (std::vector<uint32_t>{1, 2}));
    model_.set_local_console_flag(0);
    page.OnSettings();
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], "您需要在运行了澄屿大师网吧服务端的机器上运行控制台程序，才能使用该功能!");
    EXPECT_EQ(handed.size(), 2u);
}

}  // namespace
