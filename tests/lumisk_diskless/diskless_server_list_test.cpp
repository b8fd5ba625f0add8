// The diskless server list: its cells, the toggles and their questions, the switch button.
#include <gtest/gtest.h>

#include "Dlg/DlgDisklessModule/DlgDiskLessServerCfg.h"
#include "Dlg/DlgDisklessModule/DlgDisklessServer.h"
#include "Dlg/DlgDisklessModule/DisklessRules.h"
#include "bsbv/bsbv_packet_io.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"

#include <QHeaderView>
#include "lumisk_gui/gui_test_support.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::diskless {
namespace {

// One shape for both kinds of state request, so that a single list keeps their order across kinds.
// The defaulted comparison lets a test compare the whole list at once.
struct Sent {
    uint32_t cmd, address, flags, state;
    bool operator==(const Sent&) const = default;
};

// Only the two state requests are kept. An empty list therefore says nothing about the other
// requests, which are accepted and dropped.
class Recorder : public DisklessRequests {
public:
    bool server_record(const pkt::bsbv::DisklessServerInfoItem&) override { return true; }
    bool reset_cache(const pkt::bsbv::ResetCacheDataInfo&) override { return true; }
    bool switch_main_server(uint32_t) override { return true; }
    bool server_state(uint32_t address, uint32_t state) override {
        // This request carries no function bits, so 0 fills the flags field.
        sent.push_back({bsbv::kModifyDisklessServerState, address, 0, state});
        return true;
    }
    bool application_state(uint32_t address, uint32_t flags, uint32_t state) override {
        sent.push_back({bsbv::kModifyServerApplicationState, address, flags, state});
        return true;
    }
    bool disk_types(uint32_t, const std::vector<uint32_t>&) override { return true; }
    std::vector<Sent> sent;
};

// In the flags, the toggles below show bit 0 as DHCP, bit 1 as the system disk and bit 2 as the
// game disk. The states used are 1 for disabled, 2 for enabled and 3 for abnormal.
pkt::bsbv::DisklessServerInfoItem server(const std::string& address, uint32_t type, uint32_t flags, uint32_t state) {
    pkt::bsbv::DisklessServerInfoItem item;
    item.server_ip = address;
    item.host_name = "srv-" + address;
    item.type = type;
    item.enable_server = flags;
    item.server_state = state;
    return item;
}

class ServerList : public ::testing::Test {
protected:
    // Row 0 is the main server and row 1 a secondary one, both enabled with all three bits set.
    // Row 2 is a secondary server in the abnormal state with only bit 1 set. The tests address
    // servers by these row numbers.
    void SetUp() override {
        model_.set_diskless_server_list(
            {server("192.168.0.10", 1, 7, 2), server("192.168.0.12", 0, 7, 2), server("192.168.0.13", 0, 2, 3)});
        // Questions and plain notices go into the same list, so a count of it covers both.
        // Questions are answered yes unless a test changes the answer first.
        ui_.confirm = [this](const std::string&, const std::string& text) {
            asked_.push_back(text);
            return answer_;
        };
        ui_.inform = [this](const std::string&, const std::string& text) { asked_.push_back(text); };
        ui_.open_switch = [this] { ++switches_; };
    }
    cy::bv::DataMgr model_;
    Recorder requests_;
    DisklessUi ui_;
    std::vector<std::string> asked_;
    bool answer_ = true;
    int switches_ = 0;
};

TEST_F(ServerList, CellsOfMainSecondaryAndAbnormalServers) {
    DlgDisklessServer page(model_, nullptr, requests_, ui_, "/nonexistent");
    page.resize(1000, 300);
    auto& rows = page.list().items();
    ASSERT_EQ(rows.GetItemCount(), 3);
    EXPECT_EQ(rows.GetItemToolTipText(0, DlgDisklessServer::kColDhcp), "已启用");
    // Row 1 has the same flags, 7, as row 0, yet its DHCP reads as disabled: the meaning of bit 0
    // depends on the server's type.
    EXPECT_EQ(rows.GetItemToolTipText(1, DlgDisklessServer::kColDhcp), "已禁用");  // a secondary server's DHCP
    EXPECT_EQ(rows.GetItemText(1, DlgDisklessServer::kColState), "启用");
    EXPECT_EQ(rows.GetItemText(2, DlgDisklessServer::kColState), "异常");
    // The reason is in the cell's tool tip; a normal state has none.
    EXPECT_EQ(rows.GetItemToolTipText(2, DlgDisklessServer::kColState), kNotReportedReason);
    // Reads the tip through the Qt model too, which shows that the stored GBK text reaches the
    // view as a proper QString.
    EXPECT_EQ(page.list().model()->index(2, DlgDisklessServer::kColState).data(Qt::ToolTipRole).toString(),
              controls::gbk::toQString(kNotReportedReason));
    EXPECT_EQ(rows.GetItemToolTipText(1, DlgDisklessServer::kColState), "");
    EXPECT_FALSE(rows.IsRowEnabled(2));
    EXPECT_EQ(rows.GetItemToolTipText(0, DlgDisklessServer::kColLinks), "0 台");
    lumisk_test::SaveScreenshot(page, QStringLiteral("diskless_server_list"));
    model_.set_diskless_server_list({server("192.168.0.12", 0, 7, 2), server("192.168.0.14", 0, 7, 1)});
    page.handle_notify(25621, 0, 0, nullptr, 0);
    ASSERT_EQ(rows.GetItemCount(), 2);
    // The rows were rebuilt from the new map, so .12 has moved from row 1 to row 0. The item data
    // holds the numeric address, which identifies a server when row numbers shift.
    EXPECT_EQ(rows.GetItemData(0), 0xC0A8000Cu);
    EXPECT_EQ(rows.GetItemToolTipText(1, DlgDisklessServer::kColLoad), "点此启用服务器");
}

TEST_F(ServerList, TogglesSendTheirWords) {
    DlgDisklessServer page(model_, nullptr, requests_, ui_, "/nonexistent");
    page.OnCellCommand(1, DlgDisklessServer::kColDhcp);        // secondary: the notice, then bit 0 inverted
    page.OnCellCommand(0, DlgDisklessServer::kColLoad);        // enabled: asks, then disables
    page.OnCellCommand(2, DlgDisklessServer::kColLoad);        // abnormal: enables at once
    page.OnCellCommand(2, DlgDisklessServer::kColGameDisk);    // enabling asks nothing
    // The recorder never updates the model, so each command starts from the original values. DHCP
    // on .12 turns 7 into 6, .10 goes from state 2 to 1, and .13 from 3 to 2. The game disk on .13
    // adds 4 to 2, giving 6, and still carries state 3 despite the enable request before it.
    EXPECT_EQ(requests_.sent, (std::vector<Sent>{{bsbv::kModifyServerApplicationState, 0xC0A8000C, 6, 2},
                                                 {bsbv::kModifyDisklessServerState, 0xC0A8000A, 0, 1},
                                                 {bsbv::kModifyDisklessServerState, 0xC0A8000D, 0, 2},
                                                 {bsbv::kModifyServerApplicationState, 0xC0A8000D, 6, 3}}));
    // One is the DHCP notice and the other the question before disabling; the two enabling
    // commands add nothing.
    EXPECT_EQ(asked_.size(), 2u);
}

// The client counts for the server it is assigned to (its disk server), not for the one it last
// booted from.
TEST_F(ServerList, DisablingADiskUsedByAClientAsksTwice) {
    pkt::bsbv::ClientInfor client;
    client.client_name = "pc1";
    // The two fields name different servers on purpose: .12 here and .10 below. Only the row for
    // .12 asks the second question, which shows that this field is the one counted.
    client.ds_server_ip = 0xC0A8000C;
    client.client_server_id = 0xC0A8000A;
    model_.set_client_list({client});
    DlgDisklessServer page(model_, nullptr, requests_, ui_, "/nonexistent");
    page.OnCellCommand(0, DlgDisklessServer::kColSystemDisk);  // no client: one question
    EXPECT_EQ(asked_.size(), 1u);
    page.OnCellCommand(1, DlgDisklessServer::kColSystemDisk);
    // One question from row 0 plus two from row 1.
    EXPECT_EQ(asked_.size(), 3u);
    answer_ = false;
    page.OnCellCommand(1, DlgDisklessServer::kColSystemDisk);
    // Clearing bit 1 turns 7 into 5. The third command was answered no, so it adds no entry.
    EXPECT_EQ(requests_.sent, (std::vector<Sent>{{bsbv::kModifyServerApplicationState, 0xC0A8000A, 5, 2},
                                                 {bsbv::kModifyServerApplicationState, 0xC0A8000C, 5, 2}}));
}

// Every refresh of the list, an empty one too, asks the status bar for the server total.
TEST_F(ServerList, RefreshPostsTheServerTotal) {
    int posts = 0;
    // Must be set before the page is built, because the constructor already refreshes the list and
    // makes the first post.
    ui_.post_statistics = [&] { ++posts; };
    DlgDisklessServer page(model_, nullptr, requests_, ui_, "/nonexistent");
    EXPECT_EQ(posts, 1);
    page.refresh_list();
    EXPECT_EQ(posts, 2);
    model_.set_diskless_server_list({});
    page.refresh_list();
    EXPECT_EQ(posts, 3);
}

TEST_F(ServerList, SwitchNeedsSeveralServers) {
    DlgDisklessServer page(model_, nullptr, requests_, ui_, "/nonexistent");
    page.OnBnClickedSwitchMain();
    EXPECT_EQ(switches_, 1);
    model_.set_diskless_server_list({server("192.168.0.10", 1, 7, 2)});
    page.refresh_list();
    page.OnBnClickedSwitchMain();
    EXPECT_EQ(switches_, 1);
    // A single entry also proves that the first click, with three servers, opened the switch
    // without any notice.
    EXPECT_EQ(asked_, std::vector<std::string>{"只有在存在多个服务器的情况下可以切换。"});
}

TEST_F(ServerList, SettingsSendEveryRowAndAllowOneDhcpServer) {
    DlgDiskLessServerCfg dialog(model_, requests_, ui_.inform);
    auto& rows = dialog.list().items();
    ASSERT_EQ(rows.GetItemCount(), 3);
    EXPECT_EQ(rows.GetCheckbox(0, DlgDiskLessServerCfg::kColDhcp), 1);
    EXPECT_EQ(rows.GetCheckbox(1, DlgDiskLessServerCfg::kColDhcp), 0);  // a secondary server starts unchecked
    EXPECT_EQ(rows.GetItemText(2, DlgDiskLessServerCfg::kColEnabled), "异常");
    EXPECT_EQ(rows.GetItemToolTipText(2, DlgDiskLessServerCfg::kColEnabled), kNotReportedReason);
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("diskless_server_settings"));
    // Every column header is shown whole.
    QHeaderView* header = dialog.list().horizontalHeader();
    for (int column = 0; column < header->count(); ++column) {
        const QString caption = dialog.list().model()->headerData(column, Qt::Horizontal).toString();
        // The 16 pixels are room beyond the bare width of the caption text.
        EXPECT_GE(header->sectionSize(column), header->fontMetrics().horizontalAdvance(caption) + 16)
            << caption.toStdString();
    }
    // The main server's DHCP is already checked, so this makes two. The check covers all rows
    // before anything is sent, so a refused save leaves no server half updated.
    rows.SetCheckbox(1, DlgDiskLessServerCfg::kColDhcp, 1);
    dialog.save_settings();
    EXPECT_TRUE(requests_.sent.empty());
    EXPECT_EQ(asked_, std::vector<std::string>{"只允许启用一个DHCP服务功能"});
    rows.SetCheckbox(1, DlgDiskLessServerCfg::kColDhcp, 0);
    rows.SetCheckbox(0, DlgDiskLessServerCfg::kColGameDisk, 0);
    rows.SetCheckbox(1, DlgDiskLessServerCfg::kColEnabled, 0);
    dialog.save_settings();
    // Row 0 loses bit 2, so 7 becomes 3. Row 1 keeps 7 but goes to state 1. Row 2 was not edited,
    // yet its flags change from 2 to 3, because a secondary server with DHCP unchecked is sent
    // with bit 0 set; its abnormal state 3 is passed on as it was.
    EXPECT_EQ(requests_.sent, (std::vector<Sent>{{bsbv::kModifyServerApplicationState, 0xC0A8000A, 3, 2},
                                                 {bsbv::kModifyServerApplicationState, 0xC0A8000C, 7, 1},
                                                 {bsbv::kModifyServerApplicationState, 0xC0A8000D, 3, 3}}));
}

TEST_F(ServerList, SettingsWithAVanishedServerSendNothing) {
    DlgDiskLessServerCfg dialog(model_, requests_, ui_.inform);
    // The dialog filled its rows from three servers, and two of them now leave the model. The save
    // is all or nothing: even .10, which is still there, gets no request.
    model_.set_diskless_server_list({server("192.168.0.10", 1, 7, 2)});
    dialog.save_settings();
    EXPECT_TRUE(requests_.sent.empty());
}

}  // namespace
}  // namespace lumisk::diskless
