/*
 * Merges the drives a server reports with the drives its roles name into one row per letter, and
 * turns edited rows back into the record to send. build_disk_rows collects rows in a map keyed by
 * uppercase letter and lets decide_role fill in each one. save_disk_roles goes the other way and
 * reads role and client_letter, not the display text in role_text. Drive texts are matched by
 * their first character alone, and the functions share no state.
 */
#include "Dlg/DlgDisklessModule/DiskRoles.h"

#include <algorithm>

namespace lumisk::diskless {

namespace {

// The command range must stay as long as the alphabet part it maps to: 1780 to 1802 is 23 commands
// for the 23 letters D to Z.
constexpr int kFirstLetterCommand = 1780;
constexpr int kLastLetterCommand = 1802;

bool is_client_letter(char c) {
    return c >= 'D' && c <= 'Z';
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// The first match wins in the order game, write-back, image, so a drive named as both game and
// write-back disk becomes a game disk. Only the source texts are folded to uppercase here, so
// row.letter must already be uppercase.
void decide_role(DiskRow& row, const DiskRoleSource& source) {
    row.role = kRoleNone;
    row.client_letter.assign(1, '0');
    row.role_text.clear();
    for (const auto& [server_drive, client_drive] : source.game_pairs) {
        if (!server_drive.empty() && upper(server_drive[0]) == row.letter) {
            row.role = kRoleGame;
            row.role_text = "游戏盘 => ";
            row.role_text += client_drive;
            // Only the first character is kept, so "F:" is stored as "F" while role_text shows the
            // whole text. A pair without a client drive gets "0".
            row.client_letter.assign(1, client_drive.empty() ? '0' : client_drive[0]);
            return;
        }
    }
    for (const std::string& writeback : source.writebacks) {
        if (!writeback.empty() && upper(writeback[0]) == row.letter) {
            row.role = kRoleWriteBack;
            row.role_text = "回写盘";
            return;
        }
    }
    if (!source.image.empty() && upper(source.image[0]) == row.letter) {
        row.role = kRoleImage;
        row.role_text = "镜像盘";
    }
}

std::vector<DiskRow> build_disk_rows(const DiskRoleSource& source) {
    std::map<char, DiskRow> rows;
    for (const auto& disk : source.reported) {
        if (disk.drive.empty()) continue;
        DiskRow row;
        row.letter = upper(disk.drive[0]);
        row.disk = disk;
        row.reported = true;
        // emplace keeps the first entry when two reported disks share a letter.
        rows.emplace(row.letter, row);
    }
    // Adds a row for a drive that a role names but the server did not report; "e:" gives the
    // letter E and the name "E:\". It has to run after the reported disks are in the map, or the
    // placeholder would take the place of the real one.
    auto placeholder = [&rows](const std::string& text) {
        if (text.empty()) return;
        const char letter = upper(text[0]);
        if (rows.count(letter)) return;
        DiskRow row;
        row.letter = letter;
        row.disk.drive = std::string(1, letter) + ":\\";
        rows.emplace(letter, row);
    };
    for (const auto& pair : source.game_pairs) placeholder(pair.first);
    for (const auto& writeback : source.writebacks) placeholder(writeback);
    placeholder(source.image);
    std::vector<DiskRow> out;
    for (auto& [letter, row] : rows) {
        decide_role(row, source);
        // While the types are unknown type_text stays empty, so ssd_letters counts none of these
        // rows.
        if (source.types_known) {
            const bool ssd = std::find(source.ssd_letters.begin(), source.ssd_letters.end(),
                                       static_cast<uint32_t>(static_cast<unsigned char>(letter))) !=
                             source.ssd_letters.end();
            row.type_text = ssd ? "SSD盘" : "普通盘";
        }
        out.push_back(row);
    }
    return out;
}

std::optional<char> client_letter_of_command(int command) {
    if (command < kFirstLetterCommand || command > kLastLetterCommand) return std::nullopt;
    // Command 1785 is 5 past the first, which gives 'D' + 5 = 'I'.
    return static_cast<char>('D' + (command - kFirstLetterCommand));
}

// Stops at the first game row with a bad client letter, and outcome.record then still holds the
// stored texts, so callers must look at kind first. Game rows D to F and E with "0" plus a
// write-back row G give "D:F;E:0" and "G:\".
SaveOutcome save_disk_roles(const std::optional<pkt::bsbv::DisklessServerInfoItem>& record,
                            const std::vector<DiskRow>& rows) {
    SaveOutcome outcome;
    if (!record) {
        outcome.kind = SaveOutcome::kNoRecord;
        return outcome;
    }
    outcome.record = *record;
    std::string games, writebacks;
    auto join = [](std::string& text, const std::string& item) {
        text = text.empty() ? item : text + ";" + item;
    };
    for (const DiskRow& row : rows) {
        const std::string drive(1, row.letter);
        if (row.role == kRoleGame) {
            // "0" is a game disk the server holds without a client letter: saved as it is stored.
            if (row.client_letter.empty()) {
                outcome.kind = SaveOutcome::kMissingClientLetter;
                outcome.letter = row.letter;
                return outcome;
            }
            if (row.client_letter != "0" && !is_client_letter(row.client_letter[0])) {
                outcome.kind = SaveOutcome::kBadClientLetter;
                outcome.letter = row.letter;
                return outcome;
            }
            join(games, drive + ":" + row.client_letter.substr(0, 1));
        } else if (row.role == kRoleWriteBack) {
            join(writebacks, drive + ":\\");
        }
    }
    outcome.record.game_path = games;
    outcome.record.temp_data_path = writebacks;
    return outcome;
}

std::vector<uint32_t> ssd_letters(const std::vector<DiskRow>& rows) {
    std::vector<uint32_t> letters;
    for (const DiskRow& row : rows) {
        if (row.type_text == "SSD盘") letters.push_back(static_cast<unsigned char>(row.letter));
    }
    return letters;
}

DiskMenu disk_menu(const DiskRow& row, uint32_t lock_flag, const std::string& image_disk,
                   const std::set<char>& letters_in_use, bool local_server) {
    DiskMenu menu;
    const bool is_image = !image_disk.empty() && upper(image_disk[0]) == row.letter;
    menu.game_submenu = lock_flag == 0 && !is_image;
    if (menu.game_submenu) {
        // Stays 0 for a row that is not a game disk, so no letter gets a check mark; a client
        // letter of "0" matches none either.
        const char own = row.role == kRoleGame && !row.client_letter.empty() ? row.client_letter[0] : 0;
        for (char c = 'D'; c <= 'Z'; ++c) menu.letters[c] = {letters_in_use.count(c) == 0, c == own};
    }
    // These three tests only ever clear flags, so they add up in any order. The image disk itself
    // keeps its types entry when unlocked, and once the server has an image disk no row offers the
    // image entry.
    if (lock_flag != 0) menu.game = menu.image = menu.writeback = menu.types = menu.cancel = false;
    if (is_image) menu.game = menu.writeback = menu.cancel = false;
    if (!image_disk.empty()) menu.image = false;
    menu.open_folder_shown = local_server;
    return menu;
}

}  // namespace lumisk::diskless
