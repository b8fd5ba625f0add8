// The shortcut settings dialog without widgets: memberships split by type, the collect routine
// and the group's new memberships (kept positions, new ones after them in id order), the
// game-class and system-tool items made when missing with their icons, the game tab's list
// (a shortcut of a package the model does not hold yet is left alone), the custom tab's input
// checks and parameter text, and deletions that ask once when another group uses a shortcut.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "datamgr/DataMgr.h"
#include "orvandel/temp_dir.h"
#include "policy/ShortcutSettings.h"
#include "policy_fakes.h"

namespace lumisk::policy {
namespace {

namespace fs = std::filesystem;

// Icon files in a temp folder; server paths "D:\x\y" map to <folder>/D/x/y.
class FolderIcons : public ShortcutIcons {
public:
    explicit FolderIcons(std::string root) : root_(std::move(root)) {}
    std::string icon_path(uint32_t type, int32_t id) const override {
        if (type < 1 || type > 4) return {};
        return root_ + "/own/" + std::to_string(type) + "/" + std::to_string(id) + ".ico";
    }
    std::string default_icon_path(uint32_t type, int32_t sub) const override {
        return root_ + "/default/" + std::to_string(type) + "_" + std::to_string(sub) + ".ico";
    }
    bool replace_icon(uint32_t type, int32_t id, const std::string& source) const override {
        return copy(source, icon_path(type, id), type, id);
    }
    std::string stage_icon(uint32_t type, int32_t id, const std::string& source) const override {
        std::string staged = new_staged_icon_path(type, id);
        return copy(source, staged, type, id) ? staged : std::string();
    }
    std::string local_path(const std::string& server_path) const override {
        if (server_path.size() < 3 || server_path[1] != ':') return {};
        std::string out = root_ + "/" + server_path.substr(0, 1) + server_path.substr(2);
        for (char& c : out) {
            if (c == '\\') c = '/';
        }
        return out;
    }
    mutable std::vector<std::string> replaced;

private:
    bool copy(const std::string& source, const std::string& target, uint32_t type, int32_t id) const {
        std::error_code ec;
        if (!fs::is_regular_file(source, ec)) return false;
        fs::create_directories(fs::path(target).parent_path(), ec);
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        replaced.push_back(std::to_string(type) + ":" + std::to_string(id));
        return !ec;
    }
    std::string root_;
};

void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

pkt::bsbv::DeskTopShortCutItem typed(uint32_t id, uint32_t type, uint32_t app_type, uint32_t app_id,
                                     std::vector<std::pair<std::string, uint32_t>> groups) {
    auto w = lumisk_test::shortcut_item(id, "item", std::move(groups));
    w.shortcut_type = type;
    w.shortcut_app_type = app_type;
    w.shortcut_app_id = app_id;
    return w;
}

pkt::bsbv::PkgInfoItem pkg(uint32_t id, const char* name, const char* folder = "") {
    pkt::bsbv::PkgInfoItem p;
    p.pkg_id = id;
    p.pkg_name = name;
    p.pkg_local_version = 1;
    p.pkg_down_path = folder;
    p.pkg_run_exe = "\\run.exe";
    return p;
}

class ShortcutSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // 1: class 3; 2: game 20001; 3: custom; 4: game 20002; 5: tool 1; 6: game of an unknown package.
        model_.shortcut_store().rebuild({typed(1, 1, 1, 3, {{"A", 3}}), typed(2, 2, 2, 20001, {{"A", 1}, {"B", 1}}),
                                         typed(3, 3, 0, 0, {{"A", 2}, {"B", 2}}), typed(4, 2, 2, 20002, {{"B", 3}}),
                                         typed(5, 4, 3, 1, {{"A", 4}}), typed(6, 2, 2, 29999, {{"A", 5}})});
        model_.set_pkg_info_list({pkg(20001, "game one", "D:\\Games\\one"), pkg(20002, "game two"), pkg(20003, "new game")});
    }
    // The special package (type 2) whose folder E:\Special holds the class icons.
    void add_special_pkg() {
        pkt::bsbv::PkgInfoItem special = pkg(500, "special", "E:\\Special");
        special.pkg_specialtype = 2;
        model_.update_pkg_info(special);
    }
    std::vector<ShortCutGroupEntry> memberships(const std::string& group) {
        std::map<uint32_t, ShortCutGroupEntry> by_pos;
        model_.shortcut_store().get_group_items_by_pos(group, by_pos);
        std::vector<ShortCutGroupEntry> out;
        for (const auto& e : by_pos) out.push_back(e.second);
        return out;
    }
    std::vector<uint32_t> ids_of(const std::string& group) { return lumisk_test::group_shortcut_ids(model_, group); }
    orvtest::TempDir dir_;
    FolderIcons icons_{dir_.path()};
    cy::bv::DataMgr model_;
};

TEST_F(ShortcutSettings, SplitCollectAndApplyKeepPositions) {
    auto maps = SplitByType(model_.shortcut_store(), memberships("A"));
    EXPECT_EQ(maps[0].size(), 1u);
    EXPECT_EQ(maps[1].size(), 2u);  // 2 and 6
    EXPECT_EQ(maps[2].size(), 1u);
    EXPECT_EQ(maps[3].size(), 1u);
    // Keep 5 and 3, drop 1, 2 and 6, add 4: kept ones in their order, the new one after them.
    Memberships result;
    CollectChecked("A", maps[2], {3}, result);
    CollectChecked("A", maps[1], {4}, result);
    CollectChecked("A", maps[3], {5}, result);
    EXPECT_EQ(maps[1].count(4), 1u);  // the new membership joins the tab's map
    ApplyGroupMemberships(model_, "A", result, nullptr);
    EXPECT_EQ(ids_of("A"), (std::vector<uint32_t>{3, 5, 4}));
    EXPECT_EQ(ids_of("B"), (std::vector<uint32_t>{2, 3, 4}));
    // Nothing ticked on any tab empties the group.
    ApplyGroupMemberships(model_, "A", {}, nullptr);
    EXPECT_TRUE(ids_of("A").empty());
}

TEST_F(ShortcutSettings, ClassAndToolItemsAreMadeWithTheirIcons) {
    add_special_pkg();
    write_file(dir_.path() + "/E/Special/PkgClass/1.ico", "class-one");
    write_file(dir_.path() + "/own/1/1.ico", "own-three");
    model_.set_menu_info({{3, "射击", 0, 0, "", "", "", 0}});
    const auto rows = ClassRows(model_, icons_, {{1, {1, "A", 3}}});
    // Classes 1 and 2 are always there, then 3, in class-id order.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "网吧热门");
    EXPECT_EQ(rows[1].name, "本地应用");
    EXPECT_EQ(rows[2].id, 1u);
    EXPECT_TRUE(rows[2].ticked);
    EXPECT_FALSE(rows[0].ticked);
    // New items for classes 1 and 2 with the next ids; class 1's icon copied from the special package.
    EXPECT_EQ(rows[0].id, 7u);
    EXPECT_EQ(rows[1].id, 8u);
    EXPECT_EQ(rows[0].icon, icons_.icon_path(1, 7));
    EXPECT_EQ(rows[1].icon, icons_.default_icon_path(1, 0));
    EXPECT_EQ(rows[2].icon, icons_.icon_path(1, 1));
    EXPECT_EQ(icons_.replaced, std::vector<std::string>{"1:7"});
    // Opening again makes nothing new.
    EXPECT_EQ(ClassRows(model_, icons_, {}).size(), 3u);
    EXPECT_EQ(model_.shortcut_store().highest_id(), 8u);

    const auto tools = SystemToolRows(model_, icons_, {{5, {5, "A", 4}}});
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].id, 5u);
    EXPECT_TRUE(tools[0].ticked);
    EXPECT_EQ(tools[1].name, "个人磁盘");
    EXPECT_EQ(tools[1].id, 9u);
    EXPECT_EQ(tools[1].icon, icons_.default_icon_path(4, 0));
}

TEST_F(ShortcutSettings, GameTabListAddRemoveAndOk) {
    write_file(dir_.path() + "/D/Games/one/run.exe", "program");
    auto maps = SplitByType(model_.shortcut_store(), memberships("A"));
    GameShortcutTab tab(model_, icons_, "A", maps[1]);
    tab.Fill();
    // Item 6's package is not in the model: not listed.
    ASSERT_EQ(tab.rows().size(), 2u);
    EXPECT_EQ(tab.rows()[0].id, 20001u);
    EXPECT_TRUE(tab.rows()[0].ticked);
    EXPECT_EQ(tab.rows()[0].icon, dir_.path() + "/D/Games/one/run.exe");
    EXPECT_FALSE(tab.rows()[1].ticked);
    EXPECT_FALSE(tab.Add(12345));
    EXPECT_TRUE(tab.Add(20002));  // already listed: only ticked
    EXPECT_EQ(tab.rows().size(), 2u);
    EXPECT_TRUE(tab.rows()[1].ticked);
    EXPECT_TRUE(tab.Add(20003));
    ASSERT_EQ(tab.rows().size(), 3u);

    // Game 20001 is used by group B: one question; refused, it stays with its tick cleared.
    int asked = 0;
    tab.Remove({0, 1}, [&] {
        ++asked;
        return false;
    });
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(tab.rows().size(), 3u);  // 20002 (used by B too) also kept
    EXPECT_FALSE(tab.rows()[0].ticked);
    EXPECT_FALSE(tab.rows()[1].ticked);
    tab.Remove({0}, [&] {
        ++asked;
        return true;
    });
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(tab.rows().size(), 2u);
    tab.OnOK();
    // 20001 gone from the store and every group; 20003 got item 7; item 6 (unknown package) stays.
    cy::bv::ShortCutItem item;
    EXPECT_FALSE(model_.shortcut_store().get_item(2, item));
    EXPECT_TRUE(model_.shortcut_store().get_item(6, item));
    ASSERT_TRUE(model_.shortcut_store().get_item(7, item));
    EXPECT_EQ(item.shortcut_name, "new game");
    EXPECT_EQ(item.shortcut_app_id, 20003u);
    EXPECT_EQ(ids_of("B"), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(tab.Ticked(), (std::vector<uint32_t>{7}));
}

// The desktop page's icon of an item, by type: its own file, a class's icon in the special
// package, a tool's under its tool number, a game's only while its package is known.
TEST_F(ShortcutSettings, PageIcons) {
    add_special_pkg();
    write_file(dir_.path() + "/E/Special/PkgClass/3.ico", "class");
    write_file(dir_.path() + "/own/2/6.ico", "unknown package");
    write_file(dir_.path() + "/own/2/2.ico", "game");
    write_file(dir_.path() + "/own/4/1.ico", "tool one");
    struct Case {
        uint32_t id;
        std::string icon;
    };
    const Case cases[] = {
        {1, dir_.path() + "/E/Special/PkgClass/3.ico"},
        {2, dir_.path() + "/own/2/2.ico"},
        {3, icons_.default_icon_path(3, 0)},
        {4, icons_.default_icon_path(2, 0)},
        {5, dir_.path() + "/own/4/1.ico"},
        {6, icons_.default_icon_path(2, 0)},
    };
    for (const Case& c : cases) {
        cy::bv::ShortCutItem item;
        ASSERT_TRUE(model_.shortcut_store().get_item(c.id, item));
        EXPECT_EQ(PageIcon(model_, icons_, item), c.icon) << c.id;
    }
}

CustomShortcutInput Input(int kind, std::string name, std::string path, std::string args, std::string address,
                          std::string prefix) {
    CustomShortcutInput in;
    in.kind = kind;
    in.name = std::move(name);
    in.path = std::move(path);
    in.args = std::move(args);
    in.address = std::move(address);
    in.prefix = std::move(prefix);
    return in;
}

TEST(CustomShortcutInput, ChecksAndParamText) {
    struct Case {
        int kind;
        const char* name;
        const char* path;
        const char* args;
        const char* address;
        const char* fault;
        const char* param;
    };
    const Case cases[] = {
        {0, "n", "", "", "", "请选择快捷方式的类型！", ""},
        {1, "", "D:\\a\\b.exe", "", "", "文件名称不能为空，请填写！", ""},
        {1, "n", "", "", "", "执行文件路径不正确，请重新填写！", ""},
        {1, "n", "b.exe", "", "", "执行文件路径不正确，请重新填写！", ""},
        {1, "n", "D:\\a\\b.", "", "", "执行文件路径不正确，请重新填写！", ""},
        {1, "n", "D:\\a\\b.exe", "-x", "", "", "Path=D:\\a\\b.exe;CmdParam=-x"},
        {1, "n", "D:\\a\\b.exe", "-x;y", "", "路径和运行参数中不能包含“;”或“=”，请重新填写！", ""},
        {1, "n", "D:\\a=b\\c.exe", "", "", "路径和运行参数中不能包含“;”或“=”，请重新填写！", ""},
        {2, "", "D:\\a", "", "", "文件夹名称不能为空，请填写！", ""},
        {2, "n", "D:\\a\\b.c", "", "", "文件夹路径不正确，请重新填写！", ""},
        {2, "n", "folder.x", "-y", "", "", "Path=folder.x;CmdParam="},
        {3, "", "", "", "x.cn", "网页名称不能为空，请填写！", ""},
        {3, "n", "", "", "", "网页地址不正确，请重新填写！", ""},
        {3, "n", "", "-z", "www.example.com/?a", "", "Path=https://www.example.com/?a;CmdParam="},
        {4, "n", "", "", "", "未知类型错误！", ""},
    };
    for (const Case& c : cases) {
        const CustomShortcutInput in = Input(c.kind, c.name, c.path, c.args, c.address, "https://");
        CustomShortcut out;
        EXPECT_EQ(in.Check(out), c.fault) << c.kind << " " << c.path;
        if (*c.fault == '\0') {
            EXPECT_EQ(out.param, c.param);
        }
    }
    // Read back: the web prefix is split off again.
    CustomShortcut web;
    web.kind = 3;
    web.param = "Path=https://www.example.com;CmdParam=";
    const CustomShortcutInput back = CustomShortcutInput::From(web);
    EXPECT_EQ(back.prefix, "https://");
    EXPECT_EQ(back.address, "www.example.com");
    std::string path, args;
    SplitCustomParam("x=1;CmdParam=-a;Path=D:\\b.exe", path, args);
    EXPECT_EQ(path, "D:\\b.exe");
    EXPECT_EQ(args, "-a");
}

// The server stores a shortcut's name and its whole "Path=...;CmdParam=..." in at most 255 GBK
// bytes and refuses the whole list otherwise: the editor refuses such a text first.
TEST(CustomShortcutInput, RefusesTextsTheServerCannotStore) {
    const std::string han = "汉";  // two GBK bytes
    std::string han128;
    for (int i = 0; i < 128; ++i) han128 += han;
    struct Case {
        int kind;
        std::string name;
        std::string path;
        std::string args;
        std::string address;
        bool refused;
        const char* field;  // the start of the message
    };
    const std::string exe = "D:\\a.exe";  // 8 bytes; "Path=" + exe + ";CmdParam=" is 23
    const Case cases[] = {
        {1, std::string(255, 'n'), exe, "", "", false, ""},
        {1, std::string(256, 'n'), exe, "", "", true, "文件名称过长"},
        {1, han128, exe, "", "", true, "文件名称过长"},  // 128 characters, 256 bytes
        {2, std::string(255, 'n'), "D:\\a", "", "", false, ""},
        {3, han128, "", "", "x.cn", true, "网页名称过长"},
        {1, "n", exe, std::string(232, 'x'), "", false, ""},  // 255 bytes as sent
        {1, "n", exe, std::string(233, 'x'), "", true, "文件路径和运行参数过长"},
        {1, "n", "D:\\" + std::string(234, 'b') + ".exe", "", "", true, "文件路径过长"},  // 256 as sent
        {2, "n", "D:\\" + std::string(237, 'b'), "", "", false, ""},               // 255 as sent
        {2, "n", "D:\\" + std::string(238, 'b'), "", "", true, "文件夹路径过长"},
        // "Path=http://" and ";CmdParam=" take 22 bytes: 233 are left for the address.
        {3, "n", "", "", std::string(233, 'w'), false, ""},
        {3, "n", "", "", std::string(234, 'w'), true, "网页地址过长"},
        {3, "n", "", "", std::string(286, 'w'), true, "网页地址过长"},
    };
    for (const Case& c : cases) {
        const CustomShortcutInput in = Input(c.kind, c.name, c.path, c.args, c.address, "http://");
        CustomShortcut out;
        const std::string fault = in.Check(out);
        EXPECT_EQ(!fault.empty(), c.refused) << c.kind << " " << c.name.size() << " " << c.path.size() << " "
                                             << c.args.size() << " " << c.address.size() << ": " << fault;
        if (c.refused) {
            EXPECT_EQ(fault.rfind(c.field, 0), 0u) << fault;
            EXPECT_TRUE(out.param.empty() && out.name.empty()) << "nothing filled on a refusal";
        } else if (fault.empty()) {
            EXPECT_LE(out.param.size(), 255u);
            EXPECT_LE(out.name.size(), 255u);
        }
    }
    // The message says what to remove: 286 - 233 = 53 single-byte characters.
    CustomShortcutInput web;
    web.kind = 3;
    web.name = "n";
    web.address = std::string(286, 'w');
    CustomShortcut out;
    EXPECT_EQ(web.Check(out),
              "网页地址过长：最多可保存233个字节（一个汉字占2个字节），现超出53个字节，请删去末尾的53个字符！");
    web.address = "w";
    web.name = han128;
    EXPECT_EQ(web.Check(out),
              "网页名称过长：最多可保存255个字节（一个汉字占2个字节），现超出1个字节，请删去末尾的1个字符！");
}

TEST_F(ShortcutSettings, CustomTabDeleteAndOk) {
    write_file(dir_.path() + "/own/3/3.ico", "old");
    write_file(dir_.path() + "/chosen.ico", "chosen");
    auto maps = SplitByType(model_.shortcut_store(), memberships("A"));
    CustomShortcutTab tab(model_, icons_, "A", maps[2]);
    tab.Fill();
    ASSERT_EQ(tab.rows().size(), 1u);
    EXPECT_TRUE(tab.rows()[0].ticked);
    CustomShortcut added;
    added.name = "site";
    added.kind = 3;
    added.param = MakeCustomParam("http://x.cn", "");
    added.icon_file = dir_.path() + "/chosen.ico";
    added.ticked = true;
    tab.Append(added);
    // The new row is deleted without a question; the stored one used by B asks once.
    int asked = 0;
    tab.Delete({1}, [&] { return ++asked, true; });
    EXPECT_EQ(asked, 0);
    tab.Append(added);
    tab.Delete({0}, [&] { return ++asked, true; });
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(tab.rows().size(), 1u);
    tab.OnOK();
    // Item 3 is gone from the store and every group; its icon file only once the OK is kept, a
    // list without the item has left for the server and a list of the server's shows it gone.
    cy::bv::ShortCutItem item;
    EXPECT_FALSE(model_.shortcut_store().get_item(3, item));
    EXPECT_TRUE(fs::exists(dir_.path() + "/own/3/3.ico"));
    tab.Commit();
    EXPECT_TRUE(fs::exists(dir_.path() + "/own/3/3.ico"));
    std::vector<pkt::bsbv::DeskTopShortCutItem> list;
    model_.shortcut_store().export_items(list);
    model_.shortcut_store().sent(list);
    EXPECT_TRUE(fs::exists(dir_.path() + "/own/3/3.ico"));
    EXPECT_TRUE(model_.shortcut_store().take_server_list(list));
    EXPECT_FALSE(fs::exists(dir_.path() + "/own/3/3.ico"));
    EXPECT_EQ(ids_of("B"), (std::vector<uint32_t>{2, 4}));
    ASSERT_TRUE(model_.shortcut_store().get_item(7, item));
    EXPECT_EQ(item.shortcut_param, "Path=http://x.cn;CmdParam=");
    EXPECT_EQ(item.shortcut_sub_type, 3u);
    EXPECT_EQ(icons_.replaced, std::vector<std::string>{"3:7"});
    EXPECT_EQ(tab.Ticked(), std::vector<uint32_t>{7});
}

// A deletion kept by OK and then given up (the store takes the server's list back) leaves the
// icon file for good: a later send of the server's list, which holds the item, removes nothing.
TEST_F(ShortcutSettings, DroppedDeletionKeepsItsIcon) {
    write_file(dir_.path() + "/own/3/3.ico", "old");
    auto maps = SplitByType(model_.shortcut_store(), memberships("A"));
    CustomShortcutTab tab(model_, icons_, "A", maps[2]);
    tab.Fill();
    ASSERT_EQ(tab.rows().size(), 1u);
    tab.Delete({0}, [] { return true; });
    tab.OnOK();
    tab.Commit();
    EXPECT_EQ(model_.shortcut_store().files_owed().size(), 1u);
    model_.shortcut_store().drop_edits();
    EXPECT_TRUE(model_.shortcut_store().files_owed().empty());
    std::vector<pkt::bsbv::DeskTopShortCutItem> list;
    model_.shortcut_store().export_items(list);
    model_.shortcut_store().sent(list);
    cy::bv::ShortCutItem item;
    EXPECT_TRUE(model_.shortcut_store().get_item(3, item));
    EXPECT_TRUE(fs::exists(dir_.path() + "/own/3/3.ico"));
}

}  // namespace
}  // namespace lumisk::policy
