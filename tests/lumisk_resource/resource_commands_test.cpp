// The centre list's commands as request plans: what each sends, with and without the
// universal disk, and which menu entries a selection enables.
#include <gtest/gtest.h>

#include "Dlg/DlgResourceModule/ResourceCommands.h"
#include "bsbv/bsbv_packet_io.h"
#include "resource_fixture.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::resource {
namespace {

using lumisk_test::RecordingNotifier;
using lumisk_test::RecordingRequests;
using lumisk_test::SentRequest;

// The first octet sits in the high byte: C0 A8 00 0A reads 192, 168, 0, 10. seed_model holds the
// same servers as text, so a change of address there has to be repeated here.
constexpr uint32_t kMain = 0xC0A8000A;    // 192.168.0.10
constexpr uint32_t kSecond = 0xC0A8000C;  // 192.168.0.12

// Builds the commands over a seeded model, with callbacks that write down what the operator would
// see and answer from the fields below. The callbacks capture this, so an instance has to stay
// where it was built. They read choice and answer_yes when called, which lets a test set both
// after construction and before it runs a command.
struct Commands {
    explicit Commands(bool universal, bool main_disk = true) {
        lumisk_test::seed_model(model, universal, main_disk);
        ui.inform = [this](const std::string&, const std::string& text) { boxes.push_back(text); };
        ui.confirm = [this](const std::string&, const std::string& text) {
            boxes.push_back(text);
            return answer_yes;
        };
        ui.choose_paths = [this](const std::vector<uint32_t>& ids) {
            asked = ids;
            return choice;
        };
        ui.open_folder = [this](const std::string& path) {
            opened.push_back(path);
            return true;
        };
        // An empty program gives 2, a result the import command reports as a failed start; another
        // path gives 0.
        ui.start_program = [this](const std::string& program) {
            started.push_back(program);
            return program.empty() ? 2 : 0;
        };
        commands = std::make_unique<ResourceCommands>(model, progress, requests, bus, ui, "/opt/tools/pkg_import");
    }
    cy::bv::DataMgr model;
    cy::bv::PkgProgressStore progress;
    RecordingRequests requests;
    RecordingNotifier bus;
    CommandUi ui;
    std::vector<std::string> boxes, opened, started;
    std::vector<uint32_t> asked;
    // Left empty, this plays the cancelled dialog.
    std::optional<PathChoice> choice;
    bool answer_yes = true;
    // Declared last and so destroyed first, while the model, store and recorders handed to it
    // still exist.
    std::unique_ptr<ResourceCommands> commands;
};

void set_progress(cy::bv::PkgProgressStore& store, uint32_t id, uint32_t state) {
    cy::bv::PkgProgressInfo record;
    record.pkg_id = id;
    record.state = state;
    store.set_download_progress({record});
}

// The last field of a sync request is the package's idc version: 5 for 20001, and 4 for 20003
// further down. The sync goes to the secondary server, and with the universal disk to the main
// server before it. The order counts, since the lists are compared element by element.
TEST(ResourceCommands, DownloadDefaultPlans) {
    struct Case {
        bool universal;
        std::vector<SentRequest> sent;
    };
    const Case cases[] = {
        {false,
         {{bsbv::kUpdatePkgDownLoadOptionInfo, 20001, 3, "", 0, 0},
          {bsbv::kUpdatePkgSyncOptionInfo, 20001, 5, "", kSecond, 5}}},
        {true,
         {{bsbv::kUpdatePkgDownLoadOptionInfo, 20001, 3, "", 0, 0},
          {bsbv::kUpdatePkgSyncOptionInfo, 20001, 5, "", kMain, 5},
          {bsbv::kUpdatePkgSyncOptionInfo, 20001, 5, "", kSecond, 5}}},
    };
    for (const Case& c : cases) {
        Commands t(c.universal);
        // 55555 is not in the model and gets no request, while 20001 beside it is still handled.
        t.commands->run(kCmdDownloadDefault, {20001, 55555});
        EXPECT_EQ(t.requests.sent, c.sent) << "universal " << c.universal;
        pkt::bsbv::PkgInfoItem pkg;
        ASSERT_TRUE(t.model.get_pkg_info(20001, pkg));
        // The seeded status is 0, so the command itself marks the package in the model, without
        // waiting for an answer.
        EXPECT_EQ(pkg.pkg_down_status, 1u);
        EXPECT_EQ(t.bus.ids(), std::vector<uint32_t>{kNotifyPkgRecordChanged});
    }
}

TEST(ResourceCommands, DownloadDefaultWithRunningProgressSendsNoSync) {
    Commands t(true);
    // State 3 counts as running. Without it two sync requests would follow here, as in the
    // universal plan above.
    set_progress(t.progress, 20001, 3);
    t.commands->download_default({20001});
    EXPECT_EQ(t.requests.sent,
              (std::vector<SentRequest>{{bsbv::kUpdatePkgDownLoadOptionInfo, 20001, 3, "", 0, 0}}));
}

TEST(ResourceCommands, NoDownloadDiskSendsNothing) {
    // With main_disk false the main server has an empty game path. Both commands take that as no
    // download disk and stop with a box apiece.
    Commands t(false, false);
    t.commands->download_default({20001});
    t.commands->download_chosen({20001});
    EXPECT_TRUE(t.requests.sent.empty());
    ASSERT_EQ(t.boxes.size(), 2u);
    EXPECT_EQ(t.boxes[0], "检测到您未设置下载盘，请先在'系统设置->下载设置'中设置下载盘符信息");
}

TEST(ResourceCommands, DownloadChosenPlans) {
    struct Case {
        bool universal;
        PathChoice choice;
        std::vector<SentRequest> sent;
    };
    // 20003 belongs to no menu class, so its class folder reads 未知分类. Of the download choice just
    // the drive counts: "E:\games" becomes "E:\未知分类\英雄联盟". A secondary server's choice keeps its
    // folder, so "G:\sync" becomes "G:\sync\未知分类\英雄联盟". The universal choice is again cut to its
    // drive, and "F:\anything" gives "F:\未知分类\英雄联盟".
    const Case cases[] = {
        // A drive chosen: the folder below its class and name; the secondary server's own path.
        {false,
         {"E:\\games", "", {{kSecond, "G:\\sync"}}},
         {{bsbv::kUpdatePkgDownLoadOptionInfo, 20003, 3, "E:\\未知分类\\英雄联盟", 0, 0},
          {bsbv::kUpdatePkgSyncOptionInfo, 20003, 5, "G:\\sync\\未知分类\\英雄联盟", kSecond, 4}}},
        // The main server chooses; an empty server path lets the server choose.
        {false,
         {"自动配置", "", {{kSecond, ""}}},
         {{bsbv::kUpdatePkgDownLoadOptionInfo, 20003, 3, "", 0, 0},
          {bsbv::kUpdatePkgSyncOptionInfo, 20003, 5, "", kSecond, 4}}},
        // Universal disk: the download path is always empty and the main server gets its copy.
        {true,
         {"E:", "F:\\anything", {}},
         {{bsbv::kUpdatePkgDownLoadOptionInfo, 20003, 3, "", 0, 0},
          {bsbv::kUpdatePkgSyncOptionInfo, 20003, 5, "F:\\未知分类\\英雄联盟", kMain, 4}}},
        {true,
         {"E:", "自动配置", {}},
         {{bsbv::kUpdatePkgDownLoadOptionInfo, 20003, 3, "", 0, 0},
          {bsbv::kUpdatePkgSyncOptionInfo, 20003, 5, "", kMain, 4}}},
    };
    for (const Case& c : cases) {
        Commands t(c.universal);
        t.choice = c.choice;
        t.commands->download_chosen({20003});
        EXPECT_EQ(t.asked, std::vector<uint32_t>{20003});
        EXPECT_EQ(t.requests.sent, c.sent) << c.choice.down_path;
        // The note about the update queue comes second here; download_default gives just the first
        // one.
        EXPECT_EQ(t.bus.ids(), (std::vector<uint32_t>{kNotifyPkgRecordChanged, kNotifyUpdateQueueChanged}));
    }
}

// The folder the download dialog gives a package is judged before anything leaves: onto, around or
// inside another package's folder (any spelling, drive letters of either case), the operator is
// told which package holds it and nothing is sent for that package.
TEST(ResourceCommands, DownloadChosenRefusesAnotherPackagesFolder) {
    // The planned folder is E:\未知分类\英雄联盟 throughout. The first folder equals it apart from the
    // drive's case and the closing separator, the second is its parent, and the third lies below
    // it, written with forward slashes. The message quotes the other folder in its stored
    // spelling.
    const struct {
        const char* other;  // the folder of package 124
        const char* told;
    } cases[] = {
        {"e:\\未知分类\\英雄联盟\\", "游戏[旧英雄]已使用该目录(e:\\未知分类\\英雄联盟\\)，请选择其他目录！"},
        {"E:\\未知分类", "所选目录位于游戏[旧英雄]的目录(E:\\未知分类)之内，请选择其他目录！"},
        {"e:/未知分类/英雄联盟/mod", "所选目录包含游戏[旧英雄]的目录(e:/未知分类/英雄联盟/mod)，请选择其他目录！"},
    };
    for (const auto& c : cases) {
        Commands t(false);
        t.model.update_pkg_info(lumisk_test::make_pkg(124, "旧英雄", 1, 1, 1, c.other));
        // A sync target is chosen too, so the empty list below shows that the sync is withheld
        // together with the download.
        t.choice = PathChoice{"E:\\games", "", {{kSecond, "G:\\sync"}}};
        t.commands->download_chosen({20003});
        EXPECT_TRUE(t.requests.sent.empty()) << c.other;
        EXPECT_EQ(t.boxes, std::vector<std::string>{c.told});
    }
    // A folder beside it (a longer name) is taken.
    Commands beside(false);
    // The text of this folder begins with the planned folder's text. A plain prefix test would
    // refuse it, so the comparison has to respect the separator.
    beside.model.update_pkg_info(lumisk_test::make_pkg(124, "旧英雄", 1, 1, 1, "E:\\未知分类\\英雄联盟2"));
    // Without a server entry no sync request goes out, although the model has a secondary server.
    beside.choice = PathChoice{"E:\\games", "", {}};
    beside.commands->download_chosen({20003});
    EXPECT_EQ(beside.requests.sent,
              (std::vector<SentRequest>{{bsbv::kUpdatePkgDownLoadOptionInfo, 20003, 3, "E:\\未知分类\\英雄联盟", 0, 0}}));
    EXPECT_TRUE(beside.boxes.empty());
}

TEST(ResourceCommands, DownloadChosenStartsPackagesWithAFolderWithoutTheDialog) {
    Commands t(false);
    // 20002 already has a folder in the model, so no dialog is needed and the path goes out empty.
    t.commands->download_chosen({20002});
    EXPECT_TRUE(t.asked.empty());
    EXPECT_EQ(t.requests.sent,
              (std::vector<SentRequest>{{bsbv::kUpdatePkgDownLoadOptionInfo, 20002, 3, "", 0, 0}}));
    // Cancel sends nothing for the listed packages.
    Commands cancelled(false);
    cancelled.commands->download_chosen({20003});
    EXPECT_EQ(cancelled.asked, std::vector<uint32_t>{20003});
    EXPECT_TRUE(cancelled.requests.sent.empty());
}

TEST(ResourceCommands, RemovalsByIdKind) {
    Commands t(false);
    // 20002 leaves through a download option with 1, the café's own 123 through its local record:
    // 3 takes it off the list, and 4 below deletes its files as well.
    t.commands->remove({20002, 123}, false);
    EXPECT_EQ(t.requests.sent,
              (std::vector<SentRequest>{{bsbv::kUpdatePkgDownLoadOptionInfo, 20002, 1, "", 0, 0},
                                        {bsbv::kUpdateLocalPkgInfo, 123, 3, "", 0, 0}}));
    // A shorter list has to end the test here, since the next line indexes the second note.
    ASSERT_EQ(t.bus.notes.size(), 2u);
    const auto* item = cy::msg::payload_as<UserActionLogItem>(t.bus.notes[1].payload);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->pkg_id, 123u);
    EXPECT_EQ(item->text, "用户已触发删除游戏(仅从列表中删除)");

    Commands with_files(false);
    with_files.commands->remove({123}, true);
    // A single package is named in the question; several get the general wording checked below.
    EXPECT_EQ(with_files.boxes, std::vector<std::string>{"您确定的要删除[本地游戏]的资源文件吗？"});
    EXPECT_EQ(with_files.requests.sent,
              (std::vector<SentRequest>{{bsbv::kUpdateLocalPkgInfo, 123, 4, "", 0, 0}}));

    Commands no(false);
    no.answer_yes = false;
    no.commands->remove({20002, 123}, true);
    EXPECT_EQ(no.boxes, std::vector<std::string>{"您确定要删除所有选中的资源文件吗？"});
    EXPECT_TRUE(no.requests.sent.empty());
}

TEST(ResourceCommands, ManualUpdateGivesAnAttributeRecord) {
    Commands t(false);
    // Manual goes out as type 1. The model's flag flips at once, so the new mode holds before a
    // server has answered.
    ASSERT_TRUE(t.commands->set_update_mode({20001}, false));
    EXPECT_EQ(t.requests.sent,
              (std::vector<SentRequest>{{bsbv::kUpdatePkgDownAttributeInfo, 20001, 1, "", 0, 0}}));
    EXPECT_FALSE(t.model.is_pkg_auto_update(20001));
    ASSERT_TRUE(t.commands->set_update_mode({20001}, true));
    EXPECT_TRUE(t.model.is_pkg_auto_update(20001));
}

TEST(ResourceCommands, OpenFolderRefreshAndImport) {
    Commands t(false);
    // 20001 has no path and gets the box. That opened later holds one entry, from 20002, proves
    // that this call opened nothing.
    t.commands->open_folder({20001});
    EXPECT_EQ(t.boxes, std::vector<std::string>{"没有该游戏的路径信息！"});
    t.commands->open_folder({20002});
    EXPECT_EQ(t.opened, std::vector<std::string>{"E:\\网络游戏\\梦幻西游"});
    t.commands->refresh();
    EXPECT_EQ(t.requests.sent.back().cmd, bsbv::kRefreshPkgInfo);
    t.commands->import_tool();
    EXPECT_EQ(t.started, std::vector<std::string>{"/opt/tools/pkg_import"});
    // Still the one box from 20001: a start that returns 0 stays silent.
    EXPECT_EQ(t.boxes.size(), 1u);
}

TEST(ResourceCommands, MissingImportProgramIsShown) {
    cy::bv::DataMgr model;
    cy::bv::PkgProgressStore progress;
    RecordingRequests requests;
    RecordingNotifier bus;
    std::vector<std::string> boxes;
    CommandUi ui;
    ui.inform = [&](const std::string&, const std::string& text) { boxes.push_back(text); };
    // A non-zero result brings up the box. The Commands helper does not fit here, because its
    // start_program fails just for an empty program.
    ui.start_program = [](const std::string&) { return 2; };
    ResourceCommands commands(model, progress, requests, bus, ui, "/nowhere/pkg_import");
    commands.import_tool();
    EXPECT_EQ(boxes, std::vector<std::string>{"游戏导入工具启动失败！"});
}

// The editor's record goes out as an addition for id 0 and as a change otherwise; a cancelled
// editor sends nothing.
TEST(ResourceCommands, LocalPackageEditorSendsAddOrModify) {
    cy::bv::DataMgr model;
    cy::bv::PkgProgressStore progress;
    RecordingRequests requests;
    RecordingNotifier bus;
    CommandUi ui;
    std::vector<uint32_t> edited;
    // Plays the editor: send hands the record over for the request, and the return value tells the
    // caller what was entered. Id 7 returns before send, which is the cancelled case.
    ui.edit_local_pkg = [&](uint32_t id, const auto& send) -> std::optional<pkt::bsbv::PkgInfoItem> {
        edited.push_back(id);
        if (id == 7) return std::nullopt;
        pkt::bsbv::PkgInfoItem pkg;
        pkg.pkg_id = id;
        send(pkg);
        return pkg;
    };
    ResourceCommands commands(model, progress, requests, bus, ui, "");
    commands.edit_local_pkg(0);
    commands.edit_local_pkg(12);
    commands.edit_local_pkg(7);
    EXPECT_EQ(edited, (std::vector<uint32_t>{0, 12, 7}));
    EXPECT_EQ(requests.sent, (std::vector<SentRequest>{{bsbv::kUpdateLocalPkgInfo, 0, 1, "", 0, 0},
                                                       {bsbv::kUpdateLocalPkgInfo, 12, 2, "", 0, 0}}));
}

TEST(ResourceCommands, MenuEnabling) {
    struct Case {
        std::vector<SelectedRow> rows;
        std::optional<std::pair<uint32_t, uint32_t>> progress;
        MenuState expected;
    };
    // As the cases show, the first flag needs rows that are not downloaded: adding 20002 to 20003
    // clears it. The second falls with a row not yet downloaded or one whose download is running.
    // The third holds for a single downloaded row, running or not, and falls once a second row
    // joins.
    const Case cases[] = {
        {{}, std::nullopt, {false, false, false}},
        {{{20001, "未下载"}}, std::nullopt, {true, false, false}},  // not downloaded: removal blocked
        {{{20002, "最新"}}, std::nullopt, {false, true, true}},
        {{{20002, "正在更新"}}, std::pair<uint32_t, uint32_t>{20002, 3}, {false, false, true}},
        {{{20002, "最新"}, {20003, "未下载"}}, std::nullopt, {false, false, false}},
        {{{123, "最新"}, {20002, "最新"}}, std::nullopt, {false, true, false}},
    };
    for (const Case& c : cases) {
        Commands t(false);
        if (c.progress) set_progress(t.progress, c.progress->first, c.progress->second);
        EXPECT_EQ(t.commands->menu_state(c.rows), c.expected) << c.rows.size();
    }
}

}  // namespace
}  // namespace lumisk::resource
