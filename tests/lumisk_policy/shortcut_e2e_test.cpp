// Desktop shortcuts end to end on the real server program: a console makes a group's shortcuts
// as the settings dialog does (a game class with an icon chosen by the operator, a system tool,
// a custom web page with its own icon), writes the icon files into the server's folder through
// the program's icon cache and saves; the shortcuts land in data.db, the icon files are real
// .ico files (icotool), a second console receives the pushed list, and a client PC of the group
// asking for its shortcuts gets them with the icon bytes the server's icon reader found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/ShortcutIconCache.h"
#include "bcbs/bcbs_packet_io.h"
#include "bsbv/bsbv_packet_io.h"
#include "ico_fixture.h"
#include "lumisk_core/console_link_fixture.h"
#include "lumisk_core/server_e2e_fixture.h"
#include "peers/agent_standin.h"
#include "policy/DesktopShortcutPage.h"
#include "policy/ShortcutSettings.h"
#include "policy_fakes.h"
#include "shortcut_wire.h"

namespace bsbv = pkt::bsbv;
namespace bcbs = pkt::bcbs;

namespace {

using namespace lumisk::policy;
using lumisk_test::ConsoleCore;
namespace fs = std::filesystem;

const bool kOwnNetwork = lumisk_test::enter_own_network();

constexpr uint32_t kShortcutList = bsbv::kQueryDeskTopShortCutInfo | bsbv::kAckBit;
constexpr uint32_t kAddClientInfor = pkt::bsbv::kAddClientInfor;
constexpr uint32_t kClientList = bsbv::kQueryClientInfor | bsbv::kAckBit;

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One client PC at 127.0.0.2 in group "hall", as the console adds it.
peers::ConsoleBody client_pc() {
    peers::ConsoleBody b;
    b.u32(1);
    b.u32(0).u32(0x7F000001).u32(0).u32(0x7F000001).text("pc-two").u32(0x7F000002).text("0A1B2C3D4E5F");
    b.u32(0xFF000000).u32(0).u32(32).u32(1024).u32(0).u32(0);
    b.u32(1).u32(0x00010002);
    b.u32(0).u32(256).u32(0).u32(0).u32(0).text("hall").u32(0);
    b.u32(0).u32(0).u32(0).u32(0);
    return b;
}

class ShortcutE2E : public lumisk_test::ServerE2E {
protected:
    void SetUp() override {
        (void)kOwnNetwork;
        install();
        agent_port_ = server_.config.agent_port;
        start_server();
    }
    uint16_t agent_port_ = 0;
};

TEST_F(ShortcutE2E, stored_icons_pushed_and_read_by_the_server) {
    // The server's default system-tool icon, as an installation brings it.
    const lumisk::app::ShortcutIconCache icons(dir_.path());
    fs::create_directories(fs::path(icons.get_default_icon_path(4, 0)).parent_path());
    lumisk_test::write_ico(icons.get_default_icon_path(4, 0), 160, 0, 160);
    lumisk_test::write_ico(dir_.file("class.ico"), 230, 120, 0);
    lumisk_test::write_ico(dir_.file("web.ico"), 0, 160, 80);

    ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_));
    ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn)) << dir_.read("server.out");
    // The server's shortcut list has arrived: it rebuilds the store, so edits come after it.
    ASSERT_TRUE(console.notes.wait_ids({25604, 25650})) << dir_.read("server.out");
    peers::ConsoleStandin second;
    ASSERT_TRUE(second.connect(console_port_));
    ASSERT_EQ(second.login(""), 0u) << dir_.read("server.out");
    ASSERT_TRUE(second.send_packet(kAddClientInfor, client_pc()));
    std::vector<char> packet;
    ASSERT_TRUE(second.wait_for(kClientList, packet)) << dir_.read("server.out");

    // What the settings dialog does for group "hall".
    cy::bv::DataMgr& model = console.model;
    const auto classes = ClassRows(model, icons, {});
    ASSERT_GE(classes.size(), 2u);
    ASSERT_TRUE(icons.replace_icon(kTypePkgClass, static_cast<int32_t>(classes[0].id), dir_.file("class.ico")));
    const auto tools = SystemToolRows(model, icons, {});
    CustomShortcutTab custom(model, icons, "hall", {});
    custom.Fill();
    CustomShortcut web;
    web.kind = 3;
    web.name = "官网";
    web.param = MakeCustomParam("http://www.example.com", "");
    web.icon_file = dir_.file("web.ico");
    web.ticked = true;
    custom.Append(web);
    custom.OnOK();
    custom.Commit();  // as the dialog's "保存设置" does: its staged icon goes with the list
    const uint32_t web_id = custom.rows()[0].id;
    Memberships none, result;
    CollectChecked("hall", none, {classes[0].id, tools[0].id}, result);
    CollectChecked("hall", custom.memberships(), custom.Ticked(), result);
    ApplyGroupMemberships(model, "hall", result, nullptr);
    TcppktmgrPolicyRequests requests(console.manager);
    lumisk_test::DrivenTimers timers;
    DesktopShortcutPage page(model, requests, timers);
    ASSERT_TRUE(page.Save());

    // Stored in data.db.
    const std::string count = std::to_string(classes.size() + tools.size() + 1);
    ASSERT_TRUE(wait_sql("select count(*) from desktop_shutcut_info", count)) << dir_.read("server.out");
    EXPECT_EQ(sql("select shortcut_type||','||shortcut_sub_type||','||shortcut_param from desktop_shutcut_info "
                  "where shortcut_id=" + std::to_string(web_id)),
              "3,3,Path=http://www.example.com;CmdParam=");
    EXPECT_EQ(sql("select group_concat(shortcutgroup_id||':'||shortcutgroup_pos, ' ') from (select * from "
                  "desktop_shutcutandgroup_info where shortcutgroup_name='hall' order by shortcutgroup_pos)"),
              std::to_string(classes[0].id) + ":1 " + std::to_string(tools[0].id) + ":2 " + std::to_string(web_id) + ":3");

    // The icon files lie in the server's folder and are icons.
    const std::string class_icon = dir_.file("Image/ShortCut/PkgClass/" + std::to_string(classes[0].id) + ".ico");
    const std::string web_icon = dir_.file("Image/ShortCut/Custom/" + std::to_string(web_id) + ".ico");
    for (const std::string& file : {class_icon, web_icon}) {
        const std::string listed = command_output("icotool -l '" + file + "'");
        EXPECT_NE(listed.find("--icon --index=1 --width=32 --height=32 --bit-depth=32"), std::string::npos)
            << file << ": " << listed;
    }

    // The second console receives the pushed list with the group's memberships.
    bool pushed = false;
    for (int i = 0; i < 5 && !pushed; ++i) {
        ASSERT_TRUE(second.wait_for(kShortcutList, packet)) << dir_.read("server.out");
        std::vector<pkt::bsbv::DeskTopShortCutItem> list;
        const bool read = lumisk_test::read_shortcut_list(packet, list);
        uint32_t in_hall = 0;
        for (const auto& item : list) {
            for (const auto& group : item.groups) in_hall += group.shortcutgroup_name == "hall" ? 1 : 0;
        }
        pushed = read && list.size() == classes.size() + tools.size() + 1 && in_hall == 3;
    }
    EXPECT_TRUE(pushed);

    // The PC at 127.0.0.2 (group "hall") asks for its shortcuts: the icons come from the files.
    peers::AgentStandin agent;
    ASSERT_TRUE(agent.connect(agent_port_, "127.0.0.2"));
    ASSERT_TRUE(agent.send_bytes(peers::AgentStandin::frame(peers::AgentStandin::login_packet(1, "bt", "t2", "t3"))));
    ASSERT_TRUE(agent.read_packet(packet));
    ASSERT_TRUE(agent.send_bytes(
        peers::AgentStandin::frame(peers::AgentStandin::empty_request(bcbs::kQueryDeskTopShortCutInfo))));
    uint32_t cmd = 0;
    for (int i = 0; i < 5 && cmd != (bcbs::kQueryDeskTopShortCutInfo | bcbs::kAckBit); ++i) {
        ASSERT_TRUE(agent.read_packet(packet)) << dir_.read("server.out");
        size_t pos = 8;
        peers::AgentStandin::get_u32(packet, pos, cmd);
    }
    ASSERT_EQ(cmd, bcbs::kQueryDeskTopShortCutInfo | bcbs::kAckBit);
    size_t pos = 16;
    uint32_t n = 0;
    ASSERT_TRUE(peers::AgentStandin::get_u32(packet, pos, n));
    ASSERT_EQ(n, 3u);
    std::map<uint32_t, std::string> icon_of;
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t id = 0, value = 0;
        std::string name, param, icon;
        ASSERT_TRUE(peers::AgentStandin::get_u32(packet, pos, id));
        for (int f = 0; f < 3; ++f) ASSERT_TRUE(peers::AgentStandin::get_u32(packet, pos, value));
        ASSERT_TRUE(peers::AgentStandin::get_text(packet, pos, name));
        ASSERT_TRUE(peers::AgentStandin::get_text(packet, pos, param));
        ASSERT_TRUE(peers::AgentStandin::get_text(packet, pos, icon));
        for (int f = 0; f < 2; ++f) ASSERT_TRUE(peers::AgentStandin::get_u32(packet, pos, value));
        icon_of[id] = icon;
    }
    EXPECT_EQ(icon_of[classes[0].id], read_file(dir_.file("class.ico")));
    EXPECT_EQ(icon_of[web_id], read_file(dir_.file("web.ico")));
    EXPECT_EQ(icon_of[tools[0].id], read_file(icons.get_default_icon_path(4, 0)));  // no own icon: the default
}

}  // namespace
