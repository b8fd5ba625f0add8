// The move and copy dialog, the game path dialog and the update queue's menus: the drives
// offered, target paths, space line and warning, the request, progress and end reports of this
// and of other dialogs, closing; the path checks; the menu enabling as tables; screenshots.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "Dlg/DlgResourceModule/CDlgPkgImport.h"
#include "Dlg/DlgResourceModule/DlgResourcePathUpdate.h"
#include "Dlg/DlgResourceModule/DlgResourcePkgMove.h"
#include "Dlg/DlgResourceModule/ResourceBoxes.h"
#include "Dlg/DlgResourceModule/ResourceRules.h"
#include "bsbv/bsbv_packet_io.h"
#include "controls/CColorStatic.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "lumisk_gui/gui_test_support.h"
#include "lumisk_gui/modal_probe.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"
#include "resource_fixture.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::resource {
namespace {

constexpr uint32_t kSecond = 0xC0A8000C;  // 192.168.0.12

TEST(GamePathRules, Checks) {
    struct Case {
        const char* path;
        const char* refusal;
    } cases[] = {
        {"", "游戏路径不能为空，请重新设置！"},
        {"D\\games\\x", "不是有效的游戏路径，请重新设置！"},  // no colon
        {"D:/games/x", "不是有效的游戏路径，请重新设置！"},   // no backslash
        {"D:\\", "不是完整的游戏路径，请重新设置！"},          // a drive root: three bytes
        {"D:\\a", ""},
        {"\\x:y", ""},                                        // only their presence counts
        {"D:\xD3\x5C", "不是有效的游戏路径，请重新设置！"},   // 0x5C here is a trail byte
        {"D:\\网络游戏\\魔兽世界", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(game_path_refusal(c.path), c.refusal) << c.path;
    // The server stores a package folder in at most 255 GBK bytes and skips a longer one.
    EXPECT_EQ(game_path_refusal("D:\\" + std::string(252, 'g')), "");
    EXPECT_EQ(game_path_refusal("D:\\" + std::string(253, 'g')),
              "游戏路径过长：最多可保存255个字节（一个汉字占2个字节），现超出1个字节，请删去末尾的1个字符！");
    std::string han;
    for (int i = 0; i < 127; ++i) han += "游";
    EXPECT_EQ(game_path_refusal("D:\\" + han), "游戏路径过长：最多可保存255个字节（一个汉字占2个字节），现超出2个字节，请删去末尾的1个字符！");
}

TEST(QueueMenuRules, EnablingTable) {
    using R = QueueRowState;
    using S = QueueMenuState;
    //                      pause  start  repair top    bottom now    remove
    const S queue_all{true, true, false, true, true, true, true};
    struct Case {
        int view;
        std::vector<R> rows;
        S want;
    } cases[] = {
        {5, {}, S{}},
        {5, {{20001, "下载中", false}}, queue_all},
        {5, {{20001, "等待下载", false}}, {true, true, false, true, true, true, false}},
        {5, {{20001, "下载中", true}}, {true, false, false, false, false, false, false}},
        // Several rows: "立即下载" greyed; a busy row after a waiting one is not reached.
        {5, {{20001, "暂停更新", false}, {20002, "", false}}, {true, true, false, true, true, false, true}},
        {5, {{20001, "等待下载", false}, {20002, "", true}}, {true, true, false, true, true, false, false}},
        // The café's own packages never change the enabling.
        {5, {{123, "等待下载", true}}, queue_all},
        {6, {{20001, "", false}}, {false, true, true, false, false, true, true}},
        {6, {{20001, "", true}}, {false, true, true, false, false, false, false}},
        {6, {{123, "", true}, {20002, "", false}}, {false, true, true, false, false, false, true}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(queue_menu_state(cases[i].view, cases[i].rows), cases[i].want) << i;
}

class PkgMove : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        model_.set_data_dir(dir_.path().toStdString());
        lumisk_test::seed_model(model_, false);
        // 20002 on E: of this server (3 MB), 123 on D:, 20001 without a folder.
        pkt::bsbv::DiskInfoItem d, g;
        d.drive = "D:";
        d.free_bytes = 2ull << 30;
        g.drive = "G:";
        g.free_bytes = 1ull << 20;
        model_.set_server_disk_info(kSecond, {d, g});
        auto synced = lumisk_test::make_pkg(20002, "梦幻西游", 3, 3, 1, "G:\\sync\\mhxy");
        model_.set_sync_pkg_list(kSecond, {synced});
        ui_.inform = [this](const std::string& caption, const std::string& text) { boxes_.push_back(caption + "|" + text); };
        ui_.confirm = [this](const std::string& caption, const std::string& text) {
            boxes_.push_back(caption + "|" + text);
            questions_.push_back(text);
            return answer_;
        };
    }
    PkgMoveModel make(bool move, bool remote, PkgMoveModel::LocalDrives local = {}) {
        return PkgMoveModel(model_, requests_, {{20002, 55555, 123, 20001}, move, remote, remote ? kSecond : 0},
                            std::move(local));
    }
    static pkt::bsbv::PkgMoveInfoAck report(uint32_t id, uint32_t percent, const std::string& text = "",
                                            uint32_t remote = 0, uint32_t server = 0) {
        pkt::bsbv::PkgMoveInfoAck r;
        r.pkg_id = id;
        r.progress = percent;
        r.remote = remote;
        r.server_ip = server;
        r.error = text;
        return r;
    }

    QTemporaryDir dir_;
    cy::bv::DataMgr model_;
    lumisk_test::RecordingRequests requests_;
    CommandUi ui_;
    std::vector<std::string> boxes_;     // information boxes and questions, in order
    std::vector<std::string> questions_;  // the questions alone
    bool answer_ = true;
};

TEST_F(PkgMove, DrivesOffered) {
    EXPECT_EQ(make(true, false).drives(), (std::vector<char>{'D'}));  // the main server's "D:E"
    pkt::bsbv::BarParamInfoAck params;
    params.universal_disk_enable = 1;
    params.universal_disk_path = "F;E;;";
    model_.set_bar_param_info(params);
    EXPECT_EQ(make(true, false).drives(), (std::vector<char>{'E', 'F'}));
    EXPECT_EQ(make(true, true).drives(), (std::vector<char>{'D'}));        // the secondary's game disks
    EXPECT_EQ(make(false, true).drives(), (std::vector<char>{'D', 'G'}));  // every disk of it
    // A copy on this server: the server machine's drives, never C, never one without space.
    EXPECT_TRUE(make(false, false).drives().empty());
    PkgMoveModel::LocalDrives local;
    local.letters = [] { return std::vector<char>{'D', 'C', 'E', 'H'}; };
    local.free_bytes = [](char letter) -> std::optional<uint64_t> {
        if (letter == 'E') return std::nullopt;
        return 5ull << 30;
    };
    EXPECT_EQ(make(false, false, local).drives(), (std::vector<char>{'D', 'H'}));
    model_.set_diskless_server_list({});
    params.universal_disk_enable = 0;
    model_.set_bar_param_info(params);
    EXPECT_TRUE(make(true, false).drives().empty());
    EXPECT_TRUE(make(true, true).drives().empty());
}

TEST_F(PkgMove, RowsTargetsSpaceAndRequest) {
    PkgMoveModel move = make(true, true);
    ASSERT_EQ(move.rows().size(), 3u);  // 55555 is not in the model
    EXPECT_EQ(move.rows()[0].cells[PkgMoveModel::kColSource], "G:\\sync\\mhxy");  // the secondary's own path
    EXPECT_EQ(move.rows()[1].cells[PkgMoveModel::kColSource], "D:\\本地\\x");
    EXPECT_EQ(move.rows()[0].cells[PkgMoveModel::kColSize], "3.00");
    EXPECT_EQ(move.rows()[0].cells[PkgMoveModel::kColState], "未移动");
    EXPECT_EQ(move.progress_line(), "共需要操作3个文件,已完成0个文件,正操作第0个文件");
    EXPECT_EQ(move.space_line(), "剩余空间0GB,需要空间0GB");

    EXPECT_EQ(move.press_start(0), "移动到的盘符不能为空，请重新选择!");
    EXPECT_TRUE(requests_.sent.empty());
    move.choose_drive('G');
    EXPECT_EQ(move.rows()[0].cells[PkgMoveModel::kColTarget], "G:\\sync\\mhxy");
    EXPECT_EQ(move.rows()[1].cells[PkgMoveModel::kColTarget], "G:\\本地\\x");
    EXPECT_EQ(move.rows()[2].cells[PkgMoveModel::kColTarget], "");  // no folder, no target
    // The need is shown even above the free space, with a warning before Start.
    EXPECT_EQ(move.space_line(), "剩余空间0.00GB, 需要空间0.01GB");
    EXPECT_EQ(move.space_warning(), "目标磁盘剩余空间不足（剩余空间0.00GB, 需要空间0.01GB），确定要继续吗？");
    move.choose_drive('X');  // unknown disk: the line keeps its text
    EXPECT_EQ(move.space_line(), "剩余空间0.00GB, 需要空间0.01GB");
    move.choose_drive('D');
    EXPECT_EQ(move.space_line(), "剩余空间2.00GB, 需要空间0.01GB");
    EXPECT_EQ(move.space_warning(), "");

    EXPECT_EQ(move.press_start('D'), "");
    EXPECT_TRUE(move.running());
    using lumisk_test::SentRequest;
    EXPECT_EQ(requests_.sent,
              (std::vector<SentRequest>{{bsbv::kPkgMoveInfo, 20002, 0, "D:\\sync\\mhxy", kSecond, 1},
                                        {bsbv::kPkgMoveInfo, 123, 0, "D:\\本地\\x", kSecond, 1},
                                        {bsbv::kPkgMoveInfo, 20001, 0, "", kSecond, 1}}));
    EXPECT_EQ(move.press_start('D'), "");  // stop
    EXPECT_FALSE(move.running());
    EXPECT_EQ(requests_.sent.back(), (SentRequest{bsbv::kPkgMoveCancel, 0, 0, "", kSecond, 1}));

    PkgMoveModel copy = make(false, false);
    EXPECT_EQ(copy.press_start(0), "复制到的盘符不能为空，请重新选择!");
    EXPECT_EQ(copy.rows()[0].cells[PkgMoveModel::kColState], "未复制");
    EXPECT_EQ(PkgMoveModel::column_captions(false)[PkgMoveModel::kColTarget], "复制后的路径");
}

TEST_F(PkgMove, ProgressAndEndReports) {
    PkgMoveModel move = make(true, true);
    move.choose_drive('D');
    move.press_start('D');
    // Reports of this server's own run, or of another secondary, are not for this dialog.
    EXPECT_EQ(move.on_progress(report(20002, 50)), -1);
    EXPECT_EQ(move.on_progress(report(20002, 50, "", 1, kSecond + 1)), -1);
    EXPECT_EQ(move.on_progress(report(99999, 50, "", 1, kSecond)), -1);
    EXPECT_EQ(move.on_progress(report(20002, 50, "", 1, kSecond)), 0);
    EXPECT_EQ(move.rows()[0].progress, 50);
    // A status text replaces the state cell and leaves the bar alone.
    EXPECT_EQ(move.on_progress(report(123, 100, "磁盘空间不足", 1, kSecond)), 1);
    EXPECT_EQ(move.rows()[1].cells[PkgMoveModel::kColState], "磁盘空间不足");
    EXPECT_EQ(move.rows()[1].progress, 0);
    EXPECT_EQ(move.progress_line(), "共需要操作3个文件,已完成0个文件,正操作第0个文件");
    move.on_progress(report(20002, 100, "", 1, kSecond));
    EXPECT_EQ(move.progress_line(), "共需要操作3个文件,已完成1个文件,正操作第2个文件");
    move.on_progress(report(20002, 100, "", 1, kSecond));  // a repeated 100 % counts once
    EXPECT_EQ(move.progress_line(), "共需要操作3个文件,已完成1个文件,正操作第2个文件");
    move.on_progress(report(123, 100, "", 1, kSecond));
    move.on_progress(report(20001, 100, "", 1, kSecond));
    EXPECT_EQ(move.progress_line(), "共需要操作3个文件,已完成3个文件,正操作第0个文件");

    std::string message;
    EXPECT_EQ(move.on_end({0, 0, 0}, message), PkgMoveModel::EndKind::kIgnored);
    EXPECT_EQ(move.on_end({1, 1, kSecond}, message), PkgMoveModel::EndKind::kFailed);
    EXPECT_EQ(message, "游戏移动操作结束: 共处理3个游戏, 其中有1个游戏处理异常！");
    EXPECT_FALSE(move.running());
    PkgMoveModel copy = make(false, false);
    copy.press_start('H');  // only the end of a run it started is its own
    EXPECT_EQ(copy.on_end({0, 1, kSecond}, message), PkgMoveModel::EndKind::kIgnored);
    EXPECT_EQ(copy.on_end({0, 0, 77}, message), PkgMoveModel::EndKind::kDone);  // this server: address not compared
    EXPECT_EQ(message, "游戏复制操作已经结束!");
    copy.press_start('H');
    EXPECT_EQ(copy.on_end({2, 0, 0}, message), PkgMoveModel::EndKind::kFailed);
    EXPECT_EQ(message, "复制游戏操作结束: 共处理3个游戏, 其中有2个游戏处理异常！");
}

class PkgMoveDialog : public PkgMove {
protected:
    void SetUp() override {
        PkgMove::SetUp();
        ASSERT_TRUE(bus_.init());
    }
    void TearDown() override { bus_.stop(); }
    cy::msg::NotifyMgr bus_;
};

TEST_F(PkgMoveDialog, StartWarnsRunsReportsAndCloses) {
    DlgResourcePkgMove dialog(model_, requests_, bus_, ui_, {{20002, 123, 20001}, true, true, kSecond});
    dialog.show();
    EXPECT_EQ(controls::gbk::fromQString(dialog.windowTitle()).value_or(""), "游戏移动设置");
    ASSERT_EQ(dialog.list().items().GetItemCount(), 3);
    ASSERT_EQ(dialog.driveCombo().count(), 1);
    dialog.OnBnClickedStart();
    EXPECT_EQ(boxes_.back(), "提示|移动到的盘符不能为空，请重新选择!");
    EXPECT_TRUE(requests_.sent.empty());
    dialog.driveCombo().setCurrentIndex(0);
    EXPECT_EQ(dialog.list().items().GetItemText(1, PkgMoveModel::kColTarget), "D:\\本地\\x");
    EXPECT_EQ(dialog.spaceLine().GetWindowText(), "剩余空间2.00GB, 需要空间0.01GB");
    dialog.OnBnClickedStart();
    EXPECT_EQ(requests_.sent.size(), 3u);
    EXPECT_FALSE(dialog.driveCombo().isEnabled());
    EXPECT_EQ(controls::gbk::fromQString(dialog.startButton().text()).value_or(""), "停止");

    bus_.dispatch(cy::msg::kNotifyPkgMove, 0, 0, cy::msg::make_payload(report(20002, 100, "", 1, kSecond)));
    bus_.dispatch(cy::msg::kNotifyPkgMove, 0, 0, cy::msg::make_payload(report(123, 40, "", 1, kSecond)));
    bus_.dispatch(cy::msg::kNotifyPkgMove, 0, 0, cy::msg::make_payload(report(20001, 0, "源目录不存在", 1, kSecond)));
    EXPECT_EQ(dialog.progressLine().GetWindowText(), "共需要操作3个文件,已完成1个文件,正操作第2个文件");
    EXPECT_EQ(dialog.list().items().GetItemText(2, PkgMoveModel::kColState), "源目录不存在");
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("resource_pkg_move_dialog"));

    // Closing while the run goes asks; No keeps it open and sends nothing.
    const size_t sent = requests_.sent.size();
    answer_ = false;
    EXPECT_FALSE(dialog.close());
    EXPECT_EQ(requests_.sent.size(), sent);
    EXPECT_EQ(questions_.back(), "您当前的操作将会被取消，确定要关闭吗？");

    // The end with a failure: a notice, back to idle.
    bus_.dispatch(cy::msg::kNotifyPkgMoveEnd, 0, 0, cy::msg::make_payload(pkt::bsbv::PkgMoveOptionEnd{1, 1, kSecond}));
    EXPECT_EQ(boxes_.back(), "提示|游戏移动操作结束: 共处理3个游戏, 其中有1个游戏处理异常！");
    EXPECT_EQ(controls::gbk::fromQString(dialog.startButton().text()).value_or(""), "开始");
    EXPECT_TRUE(dialog.driveCombo().isEnabled());

    // Nothing runs any more: closing neither asks nor sends a cancel.
    const size_t asked = questions_.size();
    answer_ = false;
    EXPECT_TRUE(dialog.close());
    EXPECT_EQ(questions_.size(), asked);
    EXPECT_EQ(requests_.sent.size(), sent);
}

// Closing while a run goes and answering Yes cancels it on the server.
TEST_F(PkgMoveDialog, CloseWhileRunningCancels) {
    DlgResourcePkgMove dialog(model_, requests_, bus_, ui_, {{20002, 123, 20001}, true, true, kSecond});
    dialog.show();
    dialog.driveCombo().setCurrentIndex(0);
    dialog.OnBnClickedStart();
    ASSERT_EQ(requests_.sent.size(), 3u);
    answer_ = true;
    EXPECT_TRUE(dialog.close());
    EXPECT_EQ(requests_.sent.back(), (lumisk_test::SentRequest{bsbv::kPkgMoveCancel, 0, 0, "", kSecond, 1}));
}

// In the program the end's box comes up over the move dialog (not over the main window, which
// would then cover the dialog), as an information box with OK alone.
TEST_F(PkgMoveDialog, TheEndBoxIsAnInformationOverTheDialog) {
    QWidget main;
    main.resize(800, 600);
    main.show();
    CommandUi ui;
    SetResourceBoxes(ui, &main);
    PkgMoveModel::LocalDrives local;
    local.letters = [] { return std::vector<char>{'C', 'H'}; };
    local.free_bytes = [](char) -> std::optional<uint64_t> { return 1ull << 40; };
    DlgResourcePkgMove dialog(model_, requests_, bus_, ui, {{20002}, false, false, 0}, local, &main);
    dialog.open();  // modal over the main window, as the program's exec
    dialog.driveCombo().setCurrentIndex(0);
    dialog.OnBnClickedStart();
    ASSERT_EQ(requests_.sent.size(), 1u);
    QWidget* over = nullptr;
    QMessageBox::StandardButtons buttons;
    QString text;
    ASSERT_TRUE(lumisk_test::WithModal(
        [&] {
            bus_.dispatch(cy::msg::kNotifyPkgMoveEnd, 0, 0, cy::msg::make_payload(pkt::bsbv::PkgMoveOptionEnd{0, 0, 0}));
        },
        [&](QWidget& box) {
            over = box.parentWidget();
            if (auto* message = qobject_cast<QMessageBox*>(&box)) {
                buttons = message->standardButtons();
                text = message->text();
            }
            lumisk_test::SaveScreenshot(box, QStringLiteral("resource_pkg_copy_end_box"));
        }));
    EXPECT_EQ(over, &dialog);
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(text, controls::gbk::toQString("游戏复制操作已经结束!"));
    EXPECT_TRUE(lumisk_test::ProcessUntil([&] { return !dialog.isVisible(); }));  // goes without a question
    EXPECT_EQ(requests_.sent.size(), 1u);
}

TEST_F(PkgMoveDialog, CopyWithTheSpaceWarningAndAnEndThatCloses) {
    PkgMoveModel::LocalDrives local;
    local.letters = [] { return std::vector<char>{'C', 'H'}; };
    local.free_bytes = [](char) -> std::optional<uint64_t> { return 1024; };
    DlgResourcePkgMove dialog(model_, requests_, bus_, ui_, {{20002}, false, false, 0}, local);
    dialog.show();
    ASSERT_EQ(dialog.driveCombo().count(), 1);
    dialog.driveCombo().setCurrentIndex(0);
    answer_ = false;  // the warning answered No: nothing sent
    dialog.OnBnClickedStart();
    EXPECT_EQ(boxes_.back(), "提示|目标磁盘剩余空间不足（剩余空间0.00GB, 需要空间0.00GB），确定要继续吗？");
    EXPECT_TRUE(requests_.sent.empty());
    answer_ = true;
    dialog.OnBnClickedStart();
    ASSERT_EQ(requests_.sent.size(), 1u);
    EXPECT_EQ(requests_.sent[0],
              (lumisk_test::SentRequest{bsbv::kPkgMoveInfo, 20002, 1, "H:\\网络游戏\\梦幻西游", 0, 0}));
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("resource_pkg_copy_dialog"));
    bus_.dispatch(cy::msg::kNotifyPkgMoveEnd, 0, 0, cy::msg::make_payload(pkt::bsbv::PkgMoveOptionEnd{0, 0, 0}));
    EXPECT_EQ(boxes_.back(), "提示|游戏复制操作已经结束!");
    EXPECT_TRUE(questions_.empty() || questions_.back() != "游戏复制操作已经结束!");  // told, not asked
    EXPECT_TRUE(lumisk_test::ProcessUntil([&] { return !dialog.isVisible(); }));  // the queued close runs
    EXPECT_EQ(requests_.sent.size(), 1u);  // closing after the end sends no cancel
}

// With the link down "开始" sends nothing and the dialog stays at "开始" with its drive list; a
// "停止" that does not leave leaves the move running (button "停止").
TEST_F(PkgMoveDialog, NothingSentStaysAtStart) {
    DlgResourcePkgMove dialog(model_, requests_, bus_, ui_, {{20002, 123, 20001}, true, true, kSecond});
    dialog.show();
    dialog.driveCombo().setCurrentIndex(0);
    auto button = [&] { return controls::gbk::fromQString(dialog.startButton().text()).value_or(""); };
    requests_.link_up = false;
    dialog.OnBnClickedStart();
    EXPECT_TRUE(requests_.sent.empty());
    EXPECT_EQ(button(), "开始");
    EXPECT_TRUE(dialog.driveCombo().isEnabled());
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("unsent_resource_pkg_move"));
    requests_.link_up = true;
    dialog.OnBnClickedStart();
    EXPECT_EQ(requests_.sent.size(), 3u);
    EXPECT_EQ(button(), "停止");
    requests_.link_up = false;
    dialog.OnBnClickedStart();
    EXPECT_EQ(button(), "停止");
    EXPECT_FALSE(dialog.driveCombo().isEnabled());
    requests_.link_up = true;
    dialog.OnBnClickedStart();
    EXPECT_EQ(requests_.sent.back(), (lumisk_test::SentRequest{bsbv::kPkgMoveCancel, 0, 0, "", kSecond, 1}));
    EXPECT_EQ(button(), "开始");
}

TEST(PathUpdateDialog, ChecksBrowseAndScreenshot) {
    std::vector<std::string> boxes;
    std::optional<std::string> picked;
    DlgResourcePathUpdate dialog("E:\\网络游戏\\梦幻西游", [&](const std::string&) { return picked; },
                                 [&](const std::string&, const std::string& text) { boxes.push_back(text); });
    dialog.show();
    EXPECT_EQ(controls::gbk::fromQString(dialog.pathEdit().text()).value_or(""), "E:\\网络游戏\\梦幻西游");
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("resource_game_path_dialog"));
    dialog.OnBnClickedBrowse();  // cancelled: the text stays
    EXPECT_EQ(controls::gbk::fromQString(dialog.pathEdit().text()).value_or(""), "E:\\网络游戏\\梦幻西游");
    dialog.pathEdit().setText(QStringLiteral("D:\\"));
    dialog.OnBnClickedOk();
    EXPECT_EQ(boxes, (std::vector<std::string>{"不是完整的游戏路径，请重新设置！"}));
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(dialog.GetPath(), "D:\\");  // replaced by the refused text
    picked = "F:\\游戏\\新";
    dialog.OnBnClickedBrowse();
    dialog.OnBnClickedOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetPath(), "F:\\游戏\\新");
}

// A pasted folder holding a character GBK has no form for (a no-break space, a Spanish name, an
// emoji): OK names the box and the character, sends nothing and stays with the text as typed.
TEST(PathUpdateDialog, RefusesATextGbkCannotHold) {
    const struct {
        const char* what;
        QString typed;
        const char* message;
    } cases[] = {
        {"a no-break space", QString::fromUtf16(u"E:\\\u7F51\u6E38\u00A0\\wow"), "游戏路径含有无法保存的字符（U+00A0），请修改！"},
        {"a Spanish name", QString::fromUtf16(u"E:\\Games\\Mu\u00F1oz"), "游戏路径含有无法保存的字符（U+00F1），请修改！"},
        {"an emoji", QString::fromUtf16(u"E:\\Games\\\U0001F600"), "游戏路径含有无法保存的字符（U+1F600），请修改！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> boxes;
        std::vector<std::string> sent;
        DlgResourcePathUpdate dialog("E:\\网络游戏\\梦幻西游", nullptr,
                                     [&](const std::string&, const std::string& text) { boxes.push_back(text); });
        dialog.send = [&](const std::string& path) {
            sent.push_back(path);
            return true;
        };
        dialog.show();
        dialog.pathEdit().setText(c.typed);
        dialog.OnBnClickedOk();
        EXPECT_EQ(boxes, std::vector<std::string>{c.message});
        EXPECT_TRUE(sent.empty());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.pathEdit().text(), c.typed);
        EXPECT_EQ(dialog.GetPath(), "E:\\网络游戏\\梦幻西游");
    }
}

TEST(PkgImportDialog, OnlyOkAndCancel) {
    CDlgPkgImport dialog;
    dialog.show();
    EXPECT_EQ(controls::gbk::fromQString(dialog.windowTitle()).value_or(""), "游戏导入");
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("resource_pkg_import_dialog"));
}

// The server tells every console the end of every run: a dialog tells the end only of a run it
// started (stopped or not), once. Before that, after a start that did not leave, and after its
// own run's end, another run's end leaves it as it is: no box, and it does not close.
TEST_F(PkgMoveDialog, OnlyTheEndOfItsOwnRunIsTold) {
    DlgResourcePkgMove dialog(model_, requests_, bus_, ui_, {{20002, 123, 20001}, true, true, kSecond});
    dialog.show();
    dialog.driveCombo().setCurrentIndex(0);
    auto button = [&] { return controls::gbk::fromQString(dialog.startButton().text()).value_or(""); };
    auto end = [&](uint32_t failed) {
        bus_.dispatch(cy::msg::kNotifyPkgMoveEnd, 0, 0, cy::msg::make_payload(pkt::bsbv::PkgMoveOptionEnd{failed, 1, kSecond}));
        QCoreApplication::processEvents();
    };
    end(0);  // another console's run on this server
    end(2);
    requests_.link_up = false;
    dialog.OnBnClickedStart();  // nothing left: no run of its own
    end(0);
    EXPECT_TRUE(boxes_.empty()) << boxes_.back();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(button(), "开始");

    requests_.link_up = true;
    dialog.OnBnClickedStart();
    dialog.OnBnClickedStart();  // stopped: the end of the stopped run is still its own
    ASSERT_EQ(requests_.sent.back(), (lumisk_test::SentRequest{bsbv::kPkgMoveCancel, 0, 0, "", kSecond, 1}));
    end(2);
    EXPECT_EQ(boxes_, std::vector<std::string>{"提示|游戏移动操作结束: 共处理3个游戏, 其中有2个游戏处理异常！"});
    end(0);  // told once
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(dialog.isVisible());

    dialog.OnBnClickedStart();
    end(0);
    EXPECT_EQ(boxes_.back(), "提示|游戏移动操作已经结束!");
    EXPECT_TRUE(lumisk_test::ProcessUntil([&] { return !dialog.isVisible(); }));
}

}  // namespace
}  // namespace lumisk::resource
