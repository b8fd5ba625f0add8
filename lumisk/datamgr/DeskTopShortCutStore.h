#pragma once
// The café's desktop shortcuts and, per client group, which shortcuts the group shows at which
// position. Filled by the dispatcher from the server's list and edited by the desktop-shortcut
// pages, which send export_items() back. It also keeps the server's last list, so that local
// edits the server has not got yet are told apart and a list the server sends meanwhile (the
// log-in after a lost link) does not replace them. Any thread.
//
// Locks: highest_lock_ (A), groups_lock_ (B), items_lock_ (C). The calls that handle the whole
// store (export_items, rebuild, the server's list) hold C and take B inside it, and may take A
// inside both; no other call holds two of them.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "datamgr/DataModelTypes.h"

namespace cy::bv {

class DeskTopShortCutStore {
public:
    using WireItem = pkt::bsbv::DeskTopShortCutItem;
    using GroupMap = std::map<uint32_t, ShortCutGroupEntry>;

    // Empties groups and items (the highest id stays), then adds every wire item's group
    // entries and the item, in list order. Positions are not renumbered. The list is the
    // server's: the store holds no edits afterwards, and removals owed for items it does not
    // hold are done as take_server_list does them.
    void rebuild(const std::vector<WireItem>& items);
    // A list the server sent: taken (true) unless the store holds edits the server has not got,
    // which stay; the list is then kept as the server's, and server_list_held() says so until
    // the edits are sent or dropped. Either way it is what the server stored: the files owed for
    // the removal of items it does not hold are removed now.
    bool take_server_list(const std::vector<WireItem>& items);
    // The whole store (an export_items list) left for the server: it is the server's list now,
    // unless a list of the server's came since place_staged_files (its answer can overtake this
    // call), which the store then takes as what the server stored.
    // Staged files of items it does not hold are removed; the files of items it dropped go once a
    // list of the server's shows them gone (take_server_list), as the server may not store it.
    void sent(const std::vector<WireItem>& items);
    // The edits go: the store becomes the server's last list again, and the files of its items
    // stay (nothing owed is removed; removals a sent list owes stay owed).
    void drop_edits();
    // A file of an item the edits deleted (its icon in the server's folder): the server hands the
    // item out until it has stored a list without it, so the file is removed only once a list of
    // the server's shows the item gone, never when the edits are dropped.
    void remove_file_once_sent(uint32_t id, std::string path);
    // A new file of an item (its icon), written beside the file the server reads (`staged`, a
    // file of one save's own): it replaces `path` for a list holding the item that leaves
    // (place_staged_files just before the send, sent after it); dropped edits remove it. A later
    // save's file for the same path replaces an earlier one that has not been placed.
    void replace_file_once_sent(uint32_t id, std::string path, std::string staged);
    // The staged file owed to replace `path`, "" when none: what the views show as the item's
    // icon until its list has left. A staged file the store does not owe is nobody's.
    std::string staged_file(const std::string& path);
    // Just before `items` is sent: the staged files of items it holds take their places (the
    // server reads them as soon as the list arrives); a file they replace is set aside. The
    // removals of items it drops wait for the server's list from now on.
    void place_staged_files(const std::vector<WireItem>& items);
    // The list did not leave: the placed files are staged again and what they replaced is back.
    void unplace_staged_files();
    // What is owed to the server's folder for the edits: staged empty for a removal.
    struct OwedFile {
        uint32_t id = 0;
        std::string path;
        std::string staged;
        bool placed = false;     // the staged file is at path for a list being sent
        bool set_aside = false;  // the file it replaced waits at set_aside_path(path)
        bool sending = false;    // a removal whose item the list being sent drops
        bool sent = false;       // a removal whose item a list that left dropped
    };
    // Where a placed file's predecessor waits until its list has left:
    // "<path>.<process id>.replaced". The process id tells a console's start which of these a
    // console that has ended left behind (ShortcutIconCache settles them).
    static std::string set_aside_path(const std::string& path);
    std::vector<OwedFile> files_owed();
    // Whether the store differs from the server's last list.
    bool has_edits();
    // A server's list was kept aside for edits it would have replaced.
    bool server_list_held();
    // Puts the store back as an earlier export_items left it (an edit undone); the server's
    // list stays what it was.
    void put_back(const std::vector<WireItem>& items);

    void add_item(uint32_t id, const ShortCutItem& item);
    void delete_item(uint32_t id);
    bool get_item(uint32_t id, ShortCutItem& out);
    bool get_items_of_type(uint32_t type, std::map<uint32_t, ShortCutItem>& out);
    // The first item in id order with that type, sub type 0, that app type and app id.
    bool find_app_item(uint32_t type, uint32_t unused, uint32_t app_type, uint32_t app_id, ShortCutItem& out);
    void export_items(std::vector<WireItem>& out);
    void get_item_groups(uint32_t id, std::vector<ShortCutGroupEntry>& out);

    void add_group_entry(const std::string& group, ShortCutGroupEntry entry);
    void set_group_items(const std::string& group, const GroupMap& entries);
    void remove_from_group(const std::string& group, uint32_t id);
    void remove_from_all_groups(uint32_t id);
    // True when a group other than `group` (names compared ignoring ASCII case) holds the id.
    bool is_in_other_group(const std::string& group, uint32_t id);
    bool get_group_items(const std::string& group, GroupMap& out);
    bool get_group_items_by_pos(const std::string& group, std::map<uint32_t, ShortCutGroupEntry>& out);
    bool move_in_group(const std::string& group, uint32_t id, bool up);
    void renumber_group(const std::string& group);
    void renumber_all_groups();

    uint32_t highest_id();

private:
    void add_group_entry_locked(GroupMap& entries, ShortCutGroupEntry entry);  // groups_lock_ held
    static void renumber_locked(GroupMap& entries);                            // groups_lock_ held
    void get_item_groups_locked(uint32_t id, std::vector<ShortCutGroupEntry>& out);  // groups_lock_ held
    void replace_locked(const std::vector<WireItem>& items);  // items_lock_ and groups_lock_ held
    void export_locked(std::vector<WireItem>& out);           // items_lock_ and groups_lock_ held
    // Takes out of owed_files_ the removals of items `items` (a list of the server's) does not
    // hold; items_lock_ held.
    std::vector<OwedFile> take_removals_locked(const std::vector<WireItem>& items);
    static void remove_files(const std::vector<OwedFile>& removals);

    std::mutex highest_lock_;
    uint32_t highest_id_ = 0;  // guarded by highest_lock_; never lowered
    std::mutex groups_lock_;
    std::map<std::string, GroupMap> groups_;  // guarded by groups_lock_
    std::mutex items_lock_;
    std::map<uint32_t, ShortCutItem> items_;  // guarded by items_lock_
    std::vector<WireItem> server_;            // guarded by items_lock_; the server's last list, as exported
    bool held_ = false;                       // guarded by items_lock_; a server's list was kept aside
    bool sending_ = false;   // guarded by items_lock_; between place_staged_files and sent (or unplace)
    bool answered_ = false;  // guarded by items_lock_; a server's list came while sending_
    std::vector<OwedFile> owed_files_;  // guarded by items_lock_, in the order they were owed
};

}  // namespace cy::bv
