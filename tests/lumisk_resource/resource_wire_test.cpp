// The centre list's commands on the wire: a console core logged in to the stand-in bar server
// sends the requests the plans name, field by field (little-endian head of 24 bytes, then the
// body).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "Dlg/DlgResourceModule/CDlgLocalSyncPathSet.h"
#include "Dlg/DlgResourceModule/DiskPkgSyncCfgDlg.h"
#include "Dlg/DlgResourceModule/DlgDiskPkgInfoList.h"
#include "Dlg/DlgResourceModule/DlgSecondServerPkgPathSet.h"
#include "Dlg/DlgResourceModule/PkgMoveModel.h"
#include "Dlg/DlgResourceModule/SyncListCommands.h"
#include "bsbv/bsbv_packet_io.h"
#include "lumisk_core/standin_console_fixture.h"
#include "msg/Observer.h"

#include "Dlg/DlgResourceModule/ResourceCommands.h"
#include "Dlg/DlgResourceModule/ResourceRequests.h"
#include "app/QtNotifyPoster.h"
#include "controls/CXListCtrl.h"
#include "msg/NotifyMgr.h"

#include <QCoreApplication>
#include "lumisk_core/console_link_fixture.h"
#include "peers/barserver_standin.h"
#include "resource_fixture.h"
#include "support/eventually.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::resource {
namespace {

uint32_t word_at(const std::vector<char>& packet, size_t offset) {
    uint32_t value = 0;
    if (packet.size() >= offset + 4) std::memcpy(&value, packet.data() + offset, 4);
    return value;  // little-endian host
}

constexpr size_t kHead = 24;

// Keeps the payloads of the move reports the console's dispatcher posts (on its link thread).
class MoveReports : public cy::msg::Notifier {
public:
    void notify(uint32_t id, uint32_t, int32_t, cy::msg::Payload payload) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (id == 25668 || id == 25669) payloads_.push_back({id, std::move(payload)});
    }
    std::vector<std::pair<uint32_t, cy::msg::Payload>> take() {
        std::lock_guard<std::mutex> guard(lock_);
        return std::move(payloads_);
    }

private:
    std::mutex lock_;
    std::vector<std::pair<uint32_t, cy::msg::Payload>> payloads_;
};

class ResourceWire : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(lumisk_test::start_logged_in(bar_, console_));
        ASSERT_TRUE(bar_.wait_request(bsbv::kQueryProcessSafeInfo));
        lumisk_test::seed_model(console_.model, universal_);
    }
    std::vector<std::vector<char>> packets_of(uint32_t id) {
        std::vector<std::vector<char>> out;
        for (auto& packet : bar_.packets()) {
            if (word_at(packet, 4) == id) out.push_back(packet);
        }
        return out;
    }
    MoveReports reports_;  // outlives the console that forwards to it
    peers::BarServerStandin bar_;
    lumisk_test::ConsoleCore console_;
    bool universal_ = true;
    lumisk_test::RecordingNotifier bus_;
};

TEST_F(ResourceWire, DownloadWithTheUniversalDiskAndManualModeAndRefresh) {
    TcppktmgrResourceRequests requests(console_.manager);
    CommandUi ui;
    ResourceCommands commands(console_.model, console_.progress, requests, bus_, ui);
    commands.download_default({20001});
    ASSERT_TRUE(commands.set_update_mode({20001}, false));
    commands.refresh();
    ASSERT_TRUE(bar_.wait_request(bsbv::kRefreshPkgInfo));
    ASSERT_TRUE(bar_.wait_request(bsbv::kUpdatePkgSyncOptionInfo, 2));
    std::vector<std::pair<uint32_t, uint32_t>> wanted;
    for (const auto& request : bar_.requests()) {
        if (request.first == bsbv::kUpdatePkgDownLoadOptionInfo ||
            request.first == bsbv::kUpdatePkgSyncOptionInfo ||
            request.first == bsbv::kUpdatePkgDownAttributeInfo || request.first == bsbv::kRefreshPkgInfo)
            wanted.push_back(request);
    }
    // The download (first word the package), option 5 to the main server and to the
    // secondary server (first word the server), the attribute list (its count), the refresh.
    EXPECT_EQ(wanted,
              (std::vector<std::pair<uint32_t, uint32_t>>{{bsbv::kUpdatePkgDownLoadOptionInfo, 20001},
                                                          {bsbv::kUpdatePkgSyncOptionInfo, 0xC0A8000A},
                                                          {bsbv::kUpdatePkgSyncOptionInfo, 0xC0A8000C},
                                                          {bsbv::kUpdatePkgDownAttributeInfo, 1},
                                                          {bsbv::kRefreshPkgInfo, 0}}));
    for (const auto& packet : bar_.packets()) {
        const uint32_t id = word_at(packet, 4);  // the head's command id
        if (id == bsbv::kUpdatePkgDownLoadOptionInfo) {
            EXPECT_EQ(word_at(packet, kHead + 4), 0u);      // always 0
            EXPECT_EQ(word_at(packet, kHead + 8), 3u);      // download
        } else if (id == bsbv::kUpdatePkgSyncOptionInfo) {
            EXPECT_EQ(word_at(packet, kHead + 4), 20001u);  // package
            EXPECT_EQ(word_at(packet, kHead + 8), 5u);      // its centre version
            EXPECT_EQ(word_at(packet, kHead + 12), 5u);     // take it into the sync list
        } else if (id == bsbv::kUpdatePkgDownAttributeInfo) {
            EXPECT_EQ(word_at(packet, kHead + 4), 20001u);
            EXPECT_EQ(word_at(packet, kHead + 8), 1u);      // manual updating
        }
    }
}

std::vector<char> move_report(uint32_t pkg_id, uint32_t percent, uint32_t remote, uint32_t server,
                              const std::string& text) {
    peers::ConsoleBody body;
    body.u32(pkg_id).u32(0).u32(0).u32(percent).u32(remote).u32(server).text(text).text("");
    return peers::ConsoleStandin::packet(bsbv::kPkgMoveInfo | bsbv::kAckBit, body);
}

// A move of three packages of a secondary server: the request's items, the server's progress
// (also for another server and with failure texts) through the console's dispatcher, the
// cancel's fields, the end report.
TEST_F(ResourceWire, MoveOfThreePackagesWithProgressFailuresAndCancel) {
    const uint32_t second = 0xC0A8000C;
    console_.notes.forward = &reports_;
    pkt::bsbv::DiskInfoItem g;
    g.drive = "G:";
    g.free_bytes = 8ull << 30;
    console_.model.set_server_disk_info(second, {g});
    TcppktmgrResourceRequests requests(console_.manager);
    PkgMoveModel move(console_.model, requests, {{20002, 123, 20001}, false, true, second});
    ASSERT_EQ(move.drives(), (std::vector<char>{'G'}));
    move.choose_drive('G');
    ASSERT_EQ(move.press_start('G'), "");
    ASSERT_TRUE(bar_.wait_request(bsbv::kPkgMoveInfo));
    for (const auto& packet : packets_of(bsbv::kPkgMoveInfo)) {
        peers::ConsoleReader reader(packet);
        ASSERT_EQ(reader.u32(), 3u);  // items
        const std::vector<std::pair<uint32_t, std::string>> items = {
            {20002, "G:\\网络游戏\\梦幻西游"}, {123, "G:\\本地\\x"}, {20001, ""}};
        for (const auto& [id, target] : items) {
            EXPECT_EQ(reader.u32(), id);
            EXPECT_EQ(reader.u32(), 1u);  // copy
            EXPECT_EQ(reader.text(), target);
        }
        EXPECT_EQ(reader.u32(), 1u);  // remote
        EXPECT_EQ(reader.u32(), second);
        EXPECT_TRUE(reader.at_end());
    }

    ASSERT_TRUE(bar_.push(move_report(20002, 100, 1, second, "")));
    ASSERT_TRUE(bar_.push(move_report(123, 30, 1, second + 1, "")));  // another server's run
    ASSERT_TRUE(bar_.push(move_report(123, 0, 1, second, "目标目录无法创建")));
    ASSERT_TRUE(bar_.push(move_report(20001, 0, 1, second, "源目录不存在")));
    peers::ConsoleBody end;
    end.u32(2).u32(1).u32(second);
    ASSERT_TRUE(bar_.push(peers::ConsoleStandin::packet(bsbv::kPkgMoveOptionEnd, end)));
    std::vector<std::pair<uint32_t, cy::msg::Payload>> got;
    support::eventually([&] {
        for (auto& item : reports_.take()) got.push_back(std::move(item));
        return got.size() >= 5;
    });
    ASSERT_EQ(got.size(), 5u);
    std::string message;
    PkgMoveModel::EndKind end_kind = PkgMoveModel::EndKind::kIgnored;
    for (const auto& [id, payload] : got) {
        if (id == 25668) move.on_progress(*cy::msg::payload_as<pkt::bsbv::PkgMoveInfoAck>(payload));
        else end_kind = move.on_end(*cy::msg::payload_as<pkt::bsbv::PkgMoveOptionEnd>(payload), message);
    }
    EXPECT_EQ(move.rows()[0].progress, 100);
    EXPECT_EQ(move.rows()[1].progress, 0);
    EXPECT_EQ(move.rows()[1].cells[PkgMoveModel::kColState], "目标目录无法创建");
    EXPECT_EQ(move.rows()[2].cells[PkgMoveModel::kColState], "源目录不存在");
    EXPECT_EQ(move.progress_line(), "共需要操作3个文件,已完成1个文件,正操作第2个文件");
    EXPECT_EQ(end_kind, PkgMoveModel::EndKind::kFailed);
    EXPECT_EQ(message, "复制游戏操作结束: 共处理3个游戏, 其中有2个游戏处理异常！");

    // Started again and stopped: the cancel names the secondary server.
    ASSERT_EQ(move.press_start('G'), "");
    ASSERT_EQ(move.press_start('G'), "");
    ASSERT_TRUE(bar_.wait_request(bsbv::kPkgMoveCancel));
    const std::vector<char> cancel = packets_of(bsbv::kPkgMoveCancel).at(0);
    EXPECT_EQ(word_at(cancel, kHead), 1u);
    EXPECT_EQ(word_at(cancel, kHead + 4), second);
}

// Sync commands name the server they are for: start on a secondary server carries its sync
// record's version and path, pause on the main server's universal-disk list an empty path.
TEST_F(ResourceWire, SyncCommandsPerServer) {
    const uint32_t main = 0xC0A8000A, second = 0xC0A8000C;
    auto synced = lumisk_test::make_pkg(20002, "", 3, 2, 1, "D:\\s\\梦幻西游");
    console_.model.set_sync_pkg_list(second, {synced});
    TcppktmgrResourceRequests requests(console_.manager);
    CommandUi ui;
    SyncListCommands commands(console_.model, console_.progress, requests, bus_, ui);
    commands.run(SyncListCommands::kCmdStart, second, {20002});
    commands.run(SyncListCommands::kCmdPause, main, {20002});
    ASSERT_TRUE(bar_.wait_request(bsbv::kUpdatePkgSyncOptionInfo, 2));
    const auto packets = packets_of(bsbv::kUpdatePkgSyncOptionInfo);
    ASSERT_EQ(packets.size(), 2u);
    struct Want {
        uint32_t server, pkg, version, option;
        std::string path;
    } wants[] = {{second, 20002, 2, 3, "D:\\s\\梦幻西游"}, {main, 20002, 0, 2, ""}};
    for (size_t i = 0; i < 2; ++i) {
        peers::ConsoleReader reader(packets[i]);
        EXPECT_EQ(reader.u32(), wants[i].server);
        EXPECT_EQ(reader.u32(), wants[i].pkg);
        EXPECT_EQ(reader.u32(), wants[i].version);
        EXPECT_EQ(reader.u32(), wants[i].option);
        EXPECT_EQ(reader.text(), wants[i].path);
        EXPECT_TRUE(reader.at_end());
    }
}


// The dialogs that fill a server's sync list, on the wire: the disk assignment's save (one
// request per ticked package, option 3 with the target path or an empty one for "自动分配"),
// the universal-disk placement (option 7 with the package's centre version) and the
// secondary server's "不配置" (option 9), each field as the stand-in reads it.
TEST_F(ResourceWire, SyncDialogsRequests) {
    const uint32_t main = 0xC0A8000A, second = 0xC0A8000C;
    lumisk_test::seed_disks(console_.model, true);
    TcppktmgrResourceRequests requests(console_.manager);
    ResourceContext context;
    context.model = &console_.model;
    context.progress = &console_.progress;
    context.requests = &requests;
    {
        DiskPkgSyncCfgDlg dialog(context, second);
        auto& rows = dialog.pkgList().items();
        ASSERT_EQ(rows.GetItemCount(), 4);
        ASSERT_EQ(rows.GetItemData(1), 20001u);
        ASSERT_EQ(rows.GetItemData(2), 20002u);
        rows.SetCheckbox(1, DiskPkgSyncCfgDlg::kPkgTick, 1);
        rows.SetCheckbox(2, DiskPkgSyncCfgDlg::kPkgTick, 1);
        dialog.OnClickPackageList();
        dialog.OnSave();
    }
    {
        CDlgLocalSyncPathSet dialog(context, {20001});
        ASSERT_TRUE(dialog.choose("E:\\"));
        dialog.OnOK();
    }
    {
        DlgSecondServerPkgPathSet dialog(context, {123}, "192.168.0.12");
        ASSERT_TRUE(dialog.choose("不配置"));
        dialog.OnOK();
    }
    ASSERT_TRUE(bar_.wait_request(bsbv::kUpdatePkgSyncOptionInfo, 4));
    const auto packets = packets_of(bsbv::kUpdatePkgSyncOptionInfo);
    ASSERT_EQ(packets.size(), 4u);
    struct Want {
        uint32_t server, pkg, version, option;
        std::string path;
    } wants[] = {{second, 20001, 0, 3, "D:\\网络游戏\\魔兽世界"},
                 {second, 20002, 0, 3, ""},
                 {main, 20001, 5, 7, "E:\\网络游戏\\魔兽世界"},
                 {second, 123, 0, 9, ""}};
    for (size_t i = 0; i < 4; ++i) {
        peers::ConsoleReader reader(packets[i]);
        EXPECT_EQ(reader.u32(), wants[i].server) << i;
        EXPECT_EQ(reader.u32(), wants[i].pkg) << i;
        EXPECT_EQ(reader.u32(), wants[i].version) << i;
        EXPECT_EQ(reader.u32(), wants[i].option) << i;
        EXPECT_EQ(reader.text(), wants[i].path) << i;
        EXPECT_TRUE(reader.at_end()) << i;
    }
}

// The main server tells the console that a package left a server's sync list (state 4): the
// console's dispatcher files the state and announces it, and the sync list page of that server
// drops the row and the console's copy of the sync record.
TEST_F(ResourceWire, StateFourNoticeRemovesRowAndSyncRecord) {
    const uint32_t second = 0xC0A8000C;
    auto synced = lumisk_test::make_pkg(20002, "", 3, 2, 1, "D:\\s\\梦幻西游");
    console_.model.set_sync_pkg_list(second, {synced});
    cy::bv::PkgProgressInfo paused;
    paused.pkg_id = 20002;
    paused.state = 7;
    console_.progress.set_sync_progress(second, {paused});
    QObject receiver;
    cy::msg::NotifyMgr bus;
    ASSERT_TRUE(bus.init());
    bus.set_poster(std::make_shared<app::QtNotifyPoster>(&receiver));
    TcppktmgrResourceRequests requests(console_.manager);
    ResourceContext context;
    context.model = &console_.model;
    context.progress = &console_.progress;
    context.requests = &requests;
    context.bus = &bus;
    {
        DlgDiskPkgInfoList page(context);
        page.OnTreeItemSelect(second);
        ASSERT_EQ(page.syncList().items().GetItemCount(), 1);
        console_.notes.forward = &bus;
        peers::ConsoleBody body;
        body.u32(second);
        body.u32(20002).text("梦幻西游").u32(0).text("").u32(0).text("").text("");  // id .. main program
        body.u32(3).u32(2).u32(0).u32(3072).u32(0).u32(0).u32(0).u32(4);         // versions .. state 4
        body.text("").text("D:\\s\\梦幻西游").text("");
        ASSERT_TRUE(bar_.push(peers::ConsoleStandin::packet(bsbv::kNotifySyncPkgState, body)));
        support::eventually([&] {
            QCoreApplication::processEvents();
            return page.syncList().items().GetItemCount() == 0;
        });
        EXPECT_EQ(page.syncList().items().GetItemCount(), 0);
        pkt::bsbv::PkgInfoItem gone;
        EXPECT_FALSE(console_.model.get_sync_pkg(second, 20002, gone));
        console_.notes.forward = nullptr;
    }
    bus.set_poster(nullptr);
    bus.stop();
}

}  // namespace
}  // namespace lumisk::resource
