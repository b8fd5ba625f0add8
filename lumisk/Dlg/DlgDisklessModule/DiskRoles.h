#pragma once
// The disks of one diskless server with their roles (game disk serving a client drive
// letter, image disk, write-back disk, none) and types, as the server detail page lists and
// saves them: the rows (role drives the server does not report get a placeholder marked
// "磁盘异常"), the record a role change sends, the SSD list a type change sends, and which
// menu entries a disk offers. Client drive letters are D to Z only; only a type cell that
// reads "SSD盘" counts as SSD; a server without a record sends nothing. Pure; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"

namespace lumisk::diskless {

enum DiskRole : uint32_t { kRoleNone = 0, kRoleGame = 1, kRoleImage = 2, kRoleWriteBack = 3 };

struct DiskRow {
    char letter = 0;
    pkt::bsbv::DiskInfoItem disk;  // a placeholder has only its name
    bool reported = false;
    uint32_t role = kRoleNone;
    std::string client_letter;  // one character, or "0" when none
    std::string role_text;      // "游戏盘 => F", "镜像盘", "回写盘" or ""
    std::string type_text;      // "SSD盘", "普通盘", or "" until the types arrive
};

// The server's roles as the data model splits its record.
struct DiskRoleSource {
    std::vector<pkt::bsbv::DiskInfoItem> reported;
    std::vector<std::pair<std::string, std::string>> game_pairs;  // server drive, client drive
    std::vector<std::string> writebacks;
    std::string image;                // the image disk's drive, "" when none
    std::vector<uint32_t> ssd_letters;
    bool types_known = true;
};

// Rows in drive-letter order, placeholders included.
std::vector<DiskRow> build_disk_rows(const DiskRoleSource& source);
// The role, client letter and role text of a drive.
void decide_role(DiskRow& row, const DiskRoleSource& source);

// The client letter of a menu command of the "游戏盘" submenu (1780 'D' to 1802 'Z').
std::optional<char> client_letter_of_command(int command);

struct SaveOutcome {
    enum Kind { kSaved, kNoRecord, kMissingClientLetter, kBadClientLetter } kind = kSaved;
    char letter = 0;  // the drive that stopped the save
    pkt::bsbv::DisklessServerInfoItem record;
};
// The record a save sends: the game-disk and write-back texts rebuilt from the rows (row
// order), everything else as stored. record is the server's record, nullopt when it is gone.
SaveOutcome save_disk_roles(const std::optional<pkt::bsbv::DisklessServerInfoItem>& record,
                            const std::vector<DiskRow>& rows);

// The SSD drives: rows whose type cell reads "SSD盘".
std::vector<uint32_t> ssd_letters(const std::vector<DiskRow>& rows);

struct DiskMenu {
    bool game_submenu = false;  // false: the plain greyed "游戏盘" entry
    std::map<char, std::pair<bool, bool>> letters;  // letter -> {enabled, checked}
    bool game = true, image = true, writeback = true, types = true, cancel = true;
    bool open_folder_shown = false;
};
// The menu of a row: lock flag, the server's image disk, the client letters in use, whether
// the console runs on the server's machine.
DiskMenu disk_menu(const DiskRow& row, uint32_t lock_flag, const std::string& image_disk,
                   const std::set<char>& letters_in_use, bool local_server);

}  // namespace lumisk::diskless
