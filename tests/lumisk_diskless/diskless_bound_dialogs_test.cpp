// The network-card selection, disk-role and bound-clients dialogs: their rows and colours as
// tables, what their saves send (and what they refuse to send), and screenshots.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>

#include "Dlg/DlgDisklessModule/AssocClients.h"
#include "Dlg/DlgDisklessModule/CDlgDiskLessNetCardSet.h"
#include "Dlg/DlgDisklessModule/DlgDiskLessAssocClientInfo.h"
#include "Dlg/DlgDisklessModule/DlgDiskTypeSet.h"
#include "Dlg/DlgDisklessModule/NetCardSelection.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "lumisk_diskless/diskless_recorder.h"
#include "lumisk_gui/gui_test_support.h"
#include "msg/Observer.h"

namespace lumisk::diskless {
namespace {

// Hand-made maps test the functions that build rows, and a fixture runs the three dialogs on a
// filled DataMgr. The dialogs look up a server's record, cards and disks in the model by its
// address; the tests change ticks or roles through the list items and command ids, then save.
// Outgoing requests end up in the Recorder and notifications in the Bus, where the assertions read
// them back. Addresses are integers with the first octet in the top byte, so they must agree with
// the dotted text in the server record.
constexpr uint32_t kServer = 0xC0A8000C;  // 192.168.0.12


// Stands in for the console's notifier: it stores the id and first parameter in call order and
// delivers nothing, so a test can count the notifications of a save.
struct Bus : cy::msg::Notifier {
    void notify(uint32_t id, uint32_t wparam, int32_t, cy::msg::Payload) override { notes.emplace_back(id, wparam); }
    std::vector<std::pair<uint32_t, uint32_t>> notes;
};

// The rate is decimal text in bits per second, as a card reports it: "100000000" is shown as 100
// Mbps.
pkt::bsbv::NetCardInforItem card(uint32_t ip, const char* rate) {
    pkt::bsbv::NetCardInforItem c;
    c.ip = ip;
    c.link_rate = rate;
    return c;
}

TEST(NetCardSelection, RowsSpeedsAndTicks) {
    pkt::bsbv::DisklessServerInfoItem record;
    record.addresses = {0x0A000002, 0x0A000009};  // .9 is no longer reported
    std::map<uint32_t, pkt::bsbv::NetCardInforItem> cards{{0x0A000002, card(0x0A000002, "100000000")},
                                                          {0x0A000001, card(0x0A000001, "1000000000")},
                                                          {0x0A000003, card(0x0A000003, "999999999")}};
    const auto rows = net_card_rows(cards, record);
    ASSERT_EQ(rows.size(), 3u);
    struct Want {
        const char* address;
        const char* speed;
        bool slow, checked;
    };
    // Speeds are cut to whole megabits, not rounded: 999999999 gives 999, which is under 1000 and
    // therefore slow. A row is checked when its address is in the saved record.
    const Want want[] = {{"10.0.0.1", "1000 Mbps", false, false},
                         {"10.0.0.2", "100 Mbps", true, true},
                         {"10.0.0.3", "999 Mbps", true, false}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].address_text, want[i].address);
        EXPECT_EQ(rows[i].speed_text, want[i].speed);
        EXPECT_EQ(rows[i].slow, want[i].slow) << i;
        EXPECT_EQ(rows[i].checked, want[i].checked) << i;
    }
    EXPECT_EQ(parse_card_address("192.168.0.12"), kServer);
    // All bits set is the answer for text that is not a complete dotted address, so callers must
    // compare with it before using the result.
    EXPECT_EQ(parse_card_address("192.168.0"), 0xFFFFFFFFu);
    EXPECT_EQ(parse_card_address("x"), 0xFFFFFFFFu);
    // The saved list follows the rows and drops the card no longer reported.
    EXPECT_EQ(with_net_cards(record, {"10.0.0.3", "10.0.0.2"}).addresses,
              (std::vector<uint32_t>{0x0A000003, 0x0A000002}));
}

// The game server, online flag and link speed travel in registry_value1 to registry_value3. The
// numeric parameters are all uint32_t, so swapped arguments would still compile.
pkt::bsbv::ClientInfor client(const char* name, uint32_t ip, uint32_t system, uint32_t game, uint32_t assigned,
                              uint32_t online, uint32_t speed, const char* mac, const char* group) {
    pkt::bsbv::ClientInfor c;
    c.client_name = name;
    c.client_ip = ip;
    c.client_server_id = system;
    c.registry_value1 = game;
    c.ds_server_ip = assigned;
    c.registry_value2 = online;
    c.registry_value3 = speed;
    c.client_mac = mac;
    c.client_group_name = group;
    return c;
}

TEST(AssocClients, ModesColoursAndTexts) {
    const uint32_t other = 0xC0A8000D;
    // Each of the first three clients has kServer in a different one of the system, game and
    // assigned fields, so each can tell the modes apart. PC04 has it in all three but is offline,
    // and must be missing from every mode.
    std::map<std::string, pkt::bsbv::ClientInfor> clients{
        {"PC01", client("PC01", 0xC0A80065, kServer, other, other, 1, 1000, "", "网吧区")},
        {"PC02", client("PC02", 0xC0A80066, other, kServer, other, 1, 100, "00E04C112233", "gone")},
        {"PC03", client("PC03", 0xC0A80067, other, other, kServer, 1, 1000, "AABBCCDDEEFF", "网吧区")},
        {"PC04", client("PC04", 0xC0A80068, kServer, kServer, kServer, 0, 1000, "", "网吧区")},  // offline
    };
    // Stands in for the group lookup: a client whose group fails it gets "----" in the group cell
    // and has group_missing set.
    auto known = [](const std::string& g) { return g == "网吧区"; };
    auto names = [&](uint32_t mode) {
        std::vector<std::string> out;
        for (const auto& row : assoc_client_rows(clients, mode, kServer, known)) out.push_back(row.cells[1]);
        return out;
    };
    // Mode 1 compares the system server. PC04 matches as well and is left out only because it is
    // offline.
    EXPECT_EQ(names(1), std::vector<std::string>{"PC01"});
    // Mode 2 compares the game server, which is kServer for PC02 and for the offline PC04.
    EXPECT_EQ(names(2), std::vector<std::string>{"PC02"});
    // Mode 3: assigned to the server even while booting its system from another.
    EXPECT_EQ(names(3), (std::vector<std::string>{"PC02", "PC03"}));
    EXPECT_TRUE(assoc_client_rows(clients, 1, 0, known).empty());
    const auto pc01 = assoc_client_rows(clients, 1, kServer, known)[0];
    EXPECT_EQ(pc01.cells[0], "192.168.0.101");
    // An empty MAC is shown as zeros in the usual dashed form, so the cell is not blank.
    EXPECT_EQ(pc01.cells[2], "00-00-00-00-00-00");
    EXPECT_EQ(pc01.cells[3], "网吧区");
    EXPECT_FALSE(pc01.group_missing);
    EXPECT_FALSE(pc01.slow);
    const auto pc02 = assoc_client_rows(clients, 2, kServer, known)[0];
    EXPECT_EQ(pc02.cells[2], "00-E0-4C-11-22-33");
    EXPECT_EQ(pc02.cells[3], "----");
    EXPECT_TRUE(pc02.group_missing);
    EXPECT_EQ(pc02.cells[4], "100");
    EXPECT_TRUE(pc02.slow);
    EXPECT_EQ(assoc_caption(2), "客户机信息(2台)");
}

class BoundDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        pkt::bsbv::DisklessServerInfoItem server;
        server.server_ip = "192.168.0.12";
        server.host_name = "DISK2";
        server.addresses = {0x0A000002};
        // The three paths use different notations: game disks are drive:client letter with 0 for
        // no letter, write-back disks are drive roots, and the image disk is a bare letter.
        server.game_path = "D:0";
        server.temp_data_path = "F:\\";
        server.disk_path = "C";
        server.cache_size = 4096;
        model_.set_diskless_server_list({server});
        model_.set_net_card_list(kServer, {card(0x0A000001, "1000000000"), card(0x0A000002, "100000000")});
        std::vector<pkt::bsbv::DiskInfoItem> disks;
        for (const char* drive : {"C:\\", "D:\\", "E:\\", "F:\\", "G:\\"}) {
            pkt::bsbv::DiskInfoItem d;
            d.drive = drive;
            // The ull suffix makes the shift 64-bit; 500 GiB does not fit in 32 bits.
            d.total_bytes = 500ull << 30;
            d.free_bytes = 100ull << 30;
            disks.push_back(d);
        }
        model_.set_server_disk_info(kServer, disks);
        // Disk types are a list of the SSD drives' letters as character codes; a drive not in the
        // list is not an SSD.
        model_.set_disk_type_info(kServer, {'E'});
    }
    cy::bv::DataMgr model_;
    Recorder requests_;
    Bus bus_;
    std::vector<std::string> shown_;
};

TEST_F(BoundDialogs, NetCardSetSavesTheTickedCardsInRowOrder) {
    CDlgDiskLessNetCardSet dialog(model_, requests_, kServer);
    auto& rows = dialog.list().items();
    ASSERT_EQ(rows.GetItemCount(), 2);
    EXPECT_EQ(rows.GetItemText(1, 1), "100 Mbps");
    EXPECT_EQ(rows.GetCheckbox(0, 2), 0);
    EXPECT_EQ(rows.GetCheckbox(1, 2), 1);
    EXPECT_FALSE(dialog.saveButton().isEnabled());  // until a tick changes
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("diskless_net_card_set"));
    // The tick is changed in the item store, so the test calls update_save_state itself to have
    // the button re-evaluated.
    rows.ToggleCheckbox(1, 2);
    dialog.update_save_state();
    EXPECT_FALSE(dialog.saveButton().isEnabled());  // nothing ticked
    rows.ToggleCheckbox(0, 2);
    rows.ToggleCheckbox(1, 2);
    dialog.update_save_state();
    ASSERT_TRUE(dialog.saveButton().isEnabled());
    dialog.save_selection();
    ASSERT_EQ(requests_.records.size(), 1u);
    EXPECT_EQ(requests_.records[0].addresses, (std::vector<uint32_t>{0x0A000001, 0x0A000002}));
    EXPECT_EQ(requests_.records[0].cache_size, 4096u);  // the rest of the record as stored
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(BoundDialogs, NetCardSetWithoutRecordSendsNothing) {
    CDlgDiskLessNetCardSet dialog(model_, requests_, 0xC0A80063);
    EXPECT_EQ(dialog.list().items().GetItemCount(), 0);
    dialog.save_selection();
    EXPECT_TRUE(requests_.records.empty());
}

TEST_F(BoundDialogs, DiskTypeSetRolesMenuAndSave) {
    DlgDiskTypeSet dialog(model_, &bus_, requests_, kServer,
                          [this](const std::string&, const std::string& text) { shown_.push_back(text); });
    auto& rows = dialog.list().items();
    ASSERT_EQ(rows.GetItemCount(), 5);
    // D is a game disk the server knows without a client letter: "=>0".
    EXPECT_EQ(rows.GetItemText(1, 4), "游戏盘");
    EXPECT_EQ(rows.GetItemText(1, 5), "=>0");
    EXPECT_EQ(rows.GetItemText(3, 4), "回写盘");
    EXPECT_EQ(rows.GetItemText(0, 4), "镜像盘");
    EXPECT_EQ(rows.GetCheckbox(2, 1), 1);  // E is an SSD
    EXPECT_EQ(rows.GetItemText(4, 4), "");
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("diskless_disk_type_set"));

    // The game disk the server holds without a client letter is saved as it is stored.
    ASSERT_TRUE(dialog.save());
    ASSERT_EQ(requests_.records.size(), 1u);
    EXPECT_EQ(requests_.records[0].game_path, "D:0");
    EXPECT_TRUE(shown_.empty());
    // Emptied so that the counts of one further down belong to the second save alone.
    requests_.records.clear();
    requests_.types.clear();
    bus_.notes.clear();

    // The image disk's menu: no game submenu, no write-back, no cancel; nothing may become an
    // image disk while the server has one.
    QMenu* image_menu = dialog.roleMenu(0);
    ASSERT_NE(image_menu, nullptr);
    for (QAction* a : image_menu->actions()) {
        if (a->isSeparator()) continue;
        EXPECT_FALSE(a->isEnabled()) << controls::gbk::fromQString(a->text()).value_or("?");
    }
    // D takes E, E takes F; G's submenu then greys both.
    dialog.onCommand(1, 1712 + 'E');
    // A letter command is 1712 plus the character code: 'F' is 70, so the id is 1782. The first
    // argument is the row, and row 2 is drive E.
    dialog.onCommand(2, 1712 + 'F');
    EXPECT_EQ(rows.GetItemText(2, 5), "=>F");
    // E's own letter F shows checked and greyed in E's submenu.
    for (QAction* a : dialog.roleMenu(2)->actions().front()->menu()->actions()) {
        if (controls::gbk::fromQString(a->text()).value_or("?") != "F") continue;
        EXPECT_TRUE(a->isChecked());
        EXPECT_FALSE(a->isEnabled());
    }
    QMenu* e_menu = dialog.roleMenu(4);  // G: E and F are taken
    QMenu* letters = e_menu->actions().front()->menu();
    ASSERT_NE(letters, nullptr);
    for (QAction* a : letters->actions()) {
        const std::string l = controls::gbk::fromQString(a->text()).value_or("?");
        // Each letter must be enabled unless another row holds it: D took E and E took F, so only
        // those two are grey for G.
        EXPECT_EQ(a->isEnabled(), l != "E" && l != "F") << l;
    }
    dialog.onCommand(4, DlgDiskTypeSet::kCmdWriteBack);
    // 'Z' is 90, so the last valid id is 1802 and this one is 1803. G must keep the write-back
    // role it was given just before.
    dialog.onCommand(4, 1712 + 'Z' + 1);  // past Z: ignored
    EXPECT_EQ(rows.GetItemText(4, 4), "回写盘");
    rows.ToggleCheckbox(2, 1);  // E no longer SSD
    rows.ToggleCheckbox(3, 1);  // F becomes SSD
    ASSERT_TRUE(dialog.save());
    ASSERT_EQ(requests_.records.size(), 1u);
    // Game disks are joined with semicolons in row order. D's stored 0 has been replaced by the
    // client letter E, and E has joined with F.
    EXPECT_EQ(requests_.records[0].game_path, "D:E;E:F");
    // G's root is added after F's, since a server may have several write-back disks.
    EXPECT_EQ(requests_.records[0].temp_data_path, "F:\\;G:\\");
    EXPECT_EQ(requests_.records[0].host_name, "DISK2");
    ASSERT_EQ(requests_.types.size(), 1u);
    // The whole new list is sent, not the changes: E lost its tick and F gained one, so {E}
    // becomes {F}.
    EXPECT_EQ(requests_.types[0].second, std::vector<uint32_t>{'F'});
    std::vector<uint32_t> stored;
    // Besides sending the types, the save writes them to the model, and then one notification
    // carrying the server's address tells other views to reread them.
    model_.get_disk_type_info(kServer, stored);
    EXPECT_EQ(stored, std::vector<uint32_t>{'F'});
    ASSERT_EQ(bus_.notes.size(), 1u);
    EXPECT_EQ(bus_.notes[0], std::make_pair(25628u, kServer));
}

TEST_F(BoundDialogs, DiskTypeSetWithVanishedRecordSendsNothing) {
    DlgDiskTypeSet dialog(model_, &bus_, requests_, kServer, nullptr);
    dialog.onCommand(1, 1712 + 'E');
    // The record disappears after a role was changed, so the save has to look it up again instead
    // of relying on what the dialog loaded.
    model_.set_diskless_server_list({});
    // True here does not mean that something was sent; the recorder has to be checked for that.
    EXPECT_TRUE(dialog.save());
    EXPECT_TRUE(requests_.records.empty());
    EXPECT_TRUE(requests_.types.empty());
}

TEST_F(BoundDialogs, BoundClientsDialogCaptionAndRows) {
    // Only this group is known to the model, so PC02's group "gone" is shown as "----" below.
    model_.set_group_list({"网吧区"});
    model_.set_client_list({client("PC01", 0xC0A80065, kServer, 0, 0, 1, 1000, "", "网吧区"),
                            client("PC02", 0xC0A80066, kServer, 0, 0, 1, 100, "00E04C112233", "gone")});
    DlgDiskLessAssocClientInfo dialog(model_, 1, kServer);
    EXPECT_EQ(controls::gbk::fromQString(dialog.windowTitle()).value_or("?"), "客户机信息(2台)");
    auto& rows = dialog.list().items();
    ASSERT_EQ(rows.GetItemCount(), 2);
    EXPECT_EQ(rows.GetItemText(1, 3), "----");
    EXPECT_EQ(rows.GetItemData(0), 0xC0A80065u);
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("diskless_bound_clients"));
    // Server address 0 matches no client, and with no rows the caption leaves out the count
    // instead of showing zero.
    DlgDiskLessAssocClientInfo none(model_, 1, 0);
    EXPECT_EQ(none.list().items().GetItemCount(), 0);
    EXPECT_EQ(controls::gbk::fromQString(none.windowTitle()).value_or("?"), "客户机信息");
}

}  // namespace
}  // namespace lumisk::diskless
