// Disk roles and types of a server: rows with placeholders, the record a role change sends,
// the SSD list, the menu's greying and the client letters allowed.
#include <gtest/gtest.h>

#include "Dlg/DlgDisklessModule/DiskRoles.h"

namespace lumisk::diskless {
namespace {

pkt::bsbv::DiskInfoItem disk(const std::string& name, uint32_t lock = 0) {
    pkt::bsbv::DiskInfoItem item;
    item.drive = name;
    item.total_bytes = 100;
    item.value7 = lock;
    return item;
}

DiskRoleSource source_e_f_g_h() {
    DiskRoleSource source;
    source.reported = {disk("C:\\"), disk("D:\\"), disk("E:\\"), disk("")};
    source.game_pairs = {{"E", "F"}, {"G", "H"}};
    source.ssd_letters = {'D'};
    return source;
}

TEST(DiskRoles, RowsWithAPlaceholderForAMissingGameDisk) {
    const std::vector<DiskRow> rows = build_disk_rows(source_e_f_g_h());
    ASSERT_EQ(rows.size(), 4u);
    const char letters[] = {'C', 'D', 'E', 'G'};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(rows[i].letter, letters[i]);
    EXPECT_EQ(rows[2].role_text, "游戏盘 => F");
    EXPECT_EQ(rows[3].role_text, "游戏盘 => H");
    EXPECT_FALSE(rows[3].reported);  // shown as "磁盘异常"
    EXPECT_EQ(rows[3].disk.drive, "G:\\");
    EXPECT_EQ(rows[0].client_letter, "0");
    EXPECT_EQ(rows[1].type_text, "SSD盘");
    EXPECT_EQ(rows[0].type_text, "普通盘");
}

TEST(DiskRoles, SaveRebuildsTheTextsInRowOrder) {
    std::vector<DiskRow> rows = build_disk_rows(source_e_f_g_h());
    pkt::bsbv::DisklessServerInfoItem record;
    record.server_ip = "192.168.0.12";
    record.disk_path = "V";
    rows[1].role = kRoleWriteBack;  // "回写盘" for D
    SaveOutcome outcome = save_disk_roles(record, rows);
    ASSERT_EQ(outcome.kind, SaveOutcome::kSaved);
    EXPECT_EQ(outcome.record.game_path, "E:F;G:H");
    EXPECT_EQ(outcome.record.temp_data_path, "D:\\");
    EXPECT_EQ(outcome.record.disk_path, "V");  // the image disk is never changed here

    rows[0].role = kRoleGame;  // a game disk the server holds without a letter is saved as stored
    rows[0].client_letter = "0";
    outcome = save_disk_roles(record, rows);
    ASSERT_EQ(outcome.kind, SaveOutcome::kSaved);
    EXPECT_EQ(outcome.record.game_path, "C:0;E:F;G:H");
    rows[0].client_letter = "";  // a game disk without any letter stops the save
    outcome = save_disk_roles(record, rows);
    EXPECT_EQ(outcome.kind, SaveOutcome::kMissingClientLetter);
    EXPECT_EQ(outcome.letter, 'C');
    rows[0].client_letter = "[";
    EXPECT_EQ(save_disk_roles(record, rows).kind, SaveOutcome::kBadClientLetter);
    // A server whose record vanished sends nothing (no empty record wiping its settings).
    EXPECT_EQ(save_disk_roles(std::nullopt, rows).kind, SaveOutcome::kNoRecord);
}

TEST(DiskRoles, ClientLettersAreDToZOnly) {
    EXPECT_EQ(client_letter_of_command(1780), 'D');
    EXPECT_EQ(client_letter_of_command(1802), 'Z');
    EXPECT_EQ(client_letter_of_command(1803), std::nullopt);  // would be '['
    EXPECT_EQ(client_letter_of_command(1830), std::nullopt);
    EXPECT_EQ(client_letter_of_command(1779), std::nullopt);
}

TEST(DiskRoles, OnlySsdCellsCountAsSsd) {
    std::vector<DiskRow> rows(3);
    rows[0].letter = 'C';
    rows[0].type_text = "SSD盘";
    rows[1].letter = 'D';
    rows[1].type_text = "";  // a new disk before the types arrive
    rows[2].letter = 'E';
    rows[2].type_text = "普通盘";
    EXPECT_EQ(ssd_letters(rows), std::vector<uint32_t>{'C'});
}

TEST(DiskRoles, MenuGreying) {
    const std::vector<DiskRow> rows = build_disk_rows(source_e_f_g_h());
    const std::set<char> in_use = {'F', 'H'};
    DiskMenu other = disk_menu(rows[1], 0, "", in_use, false);
    ASSERT_TRUE(other.game_submenu);
    EXPECT_FALSE(other.letters['F'].first);
    EXPECT_FALSE(other.letters['F'].second);
    EXPECT_TRUE(other.letters['D'].first);
    DiskMenu own = disk_menu(rows[2], 0, "", in_use, false);
    EXPECT_EQ(own.letters['F'], std::make_pair(false, true));
    EXPECT_TRUE(own.image);
    EXPECT_FALSE(own.open_folder_shown);

    DiskMenu image = disk_menu(rows[0], 0, "C", in_use, true);
    EXPECT_FALSE(image.game_submenu);
    EXPECT_FALSE(image.game);
    EXPECT_FALSE(image.writeback);
    EXPECT_FALSE(image.cancel);
    EXPECT_FALSE(image.image);
    EXPECT_TRUE(image.types);
    EXPECT_TRUE(image.open_folder_shown);
    EXPECT_FALSE(disk_menu(rows[1], 0, "C", in_use, false).image);  // every disk of that server

    DiskMenu locked = disk_menu(rows[1], 1, "", in_use, true);
    EXPECT_FALSE(locked.game_submenu);
    EXPECT_FALSE(locked.game || locked.image || locked.writeback || locked.types || locked.cancel);
    EXPECT_TRUE(locked.open_folder_shown);
}

}  // namespace
}  // namespace lumisk::diskless
