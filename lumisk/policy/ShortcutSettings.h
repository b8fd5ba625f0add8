#pragma once
// What the shortcut settings dialog ("配置桌面快捷方式") does, without widgets: one group's
// memberships split by shortcut type, the four tabs (game classes, games, custom shortcuts,
// system tools) with their rows, their store edits and icon files, and the OK that replaces
// the group's memberships with the ticked rows. Nothing is sent here: the desktop page sends
// the store with its next save. UI thread; the store locks itself.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "datamgr/DataMgr.h"

namespace cy::msg {
class NotifyMgr;
}

namespace lumisk::policy {

// The shortcut icon files in the server's folder (the program's icon cache implements it).
using cy::bv::ShortCutGroupEntry;
using cy::bv::ShortCutItem;

class ShortcutIcons {
public:
    virtual ~ShortcutIcons() = default;
    // The shortcut's own icon file (it may not exist); "" for an unknown type.
    virtual std::string icon_path(uint32_t type, int32_t id) const = 0;
    // The default icon file of a type (and custom sub type); "" when there is none.
    virtual std::string default_icon_path(uint32_t type, int32_t sub_type) const = 0;
    // Writes the shortcut's own icon from an .ico or a program; false when nothing was written.
    virtual bool replace_icon(uint32_t type, int32_t id, const std::string& source) const = 0;
    // As replace_icon, into a new staged file beside the own icon, where the server does not read
    // it; returns its path, "" when nothing was written. Every call makes a file of its own, so
    // that no pick replaces another's. The store puts it in place once a list holding the
    // shortcut has left (see DeskTopShortCutStore::replace_file_once_sent).
    virtual std::string stage_icon(uint32_t type, int32_t id, const std::string& source) const = 0;
    // A name for a new staged icon of the shortcut, "<own icon>.<process id>-<n>.staged"; "" for
    // an unknown type. The process id tells a console's start which staged files are of a
    // console that has ended.
    std::string new_staged_icon_path(uint32_t type, int32_t id) const;
    // A path of the server's machine (Windows form) as a file the console can open; "" when it
    // cannot be placed.
    virtual std::string local_path(const std::string& server_path) const = 0;
};

using Memberships = std::map<uint32_t, ShortCutGroupEntry>;  // item id -> membership

inline constexpr uint32_t kTypePkgClass = 1;
inline constexpr uint32_t kTypePkg = 2;
inline constexpr uint32_t kTypeCustom = 3;
inline constexpr uint32_t kTypeSystemTool = 4;

// The group's memberships (any order) by type 1..4 (index type - 1); memberships whose item is
// missing or of another type are dropped.
std::array<Memberships, 4> SplitByType(cy::bv::DeskTopShortCutStore& store,
                                       const std::vector<ShortCutGroupEntry>& memberships);

// The tab's ticked item ids into result: a membership the tab holds is copied, a new one
// {id, key, position 0} is added to the tab's map and to result.
void CollectChecked(const std::string& key, Memberships& tab, const std::vector<uint32_t>& ticked, Memberships& result);

// One row of a tab: the id (a package id on the game tab), its text, the icon file shown and
// its tick.
struct ShortcutTabRow {
    uint32_t id = 0;
    std::string name;
    std::string icon;
    bool ticked = false;
};

// The shortcut's own icon as every view shows it: the staged icon the store owes for it (a saved
// pick whose list has not left), else its own icon file (which may not exist). A staged file the
// store does not owe (an open dialog's pick, one left by a console that ended) is never taken.
std::string OwnIcon(const ShortcutIcons& icons, cy::bv::DeskTopShortCutStore& store, uint32_t type, int32_t id);

// The icon file a row shows: the shortcut's own icon (OwnIcon) when its file exists, else the
// default.
std::string ShownIcon(const ShortcutIcons& icons, cy::bv::DeskTopShortCutStore& store, uint32_t type, int32_t id,
                      int32_t sub_type);

// The icon file the desktop page shows for an item: its own icon (a game's only while the model
// holds its package; a game class's also the special package's class icon; a system tool's
// under its tool number), else the default of its kind.
std::string PageIcon(cy::bv::DataMgr& model, const ShortcutIcons& icons, const ShortCutItem& item);

// Game classes, with the two fixed classes and hidden ones, in class-id order; a class without
// an item gets one, and a class without an icon file gets the special package's class icon.
// Class icons that could not be written go to `failed` (item id -> source file) when given.
std::vector<ShortcutTabRow> ClassRows(cy::bv::DataMgr& model, const ShortcutIcons& icons, const Memberships& tab,
                                      std::map<uint32_t, std::string>* failed = nullptr);
// "挂机锁" (tool 1) and "个人磁盘" (tool 2); their items are made when missing. The icon files are
// kept under the tool number.
std::vector<ShortcutTabRow> SystemToolRows(cy::bv::DataMgr& model, const ShortcutIcons& icons, const Memberships& tab);

// What an OK did to icon files, handed to the store by Commit: the own icons of the items it
// deleted (to go once a list of the server's shows them gone) and the icons it staged (to be put
// in place as a list holding their items leaves).
struct OwedIcons {
    std::vector<std::pair<uint32_t, std::string>> stale;  // item id, own icon file
    struct Staged {
        uint32_t id;
        std::string own;
        std::string staged;
    };
    std::vector<Staged> staged;
    // Stages the icon of the item (its own icon under type and number) in a file of its own,
    // replacing an earlier pick of the same icon; false when not written.
    bool Stage(const ShortcutIcons& icons, uint32_t type, int32_t number, uint32_t item, const std::string& source);
    void Clear() {
        stale.clear();
        staged.clear();
    }
    // Hands everything to the store and clears.
    void OweTo(cy::bv::DeskTopShortCutStore& store);
    // Nothing of it is kept: the staged files go, and nothing is handed to the store.
    void Discard();
};

// The game tab's list: rows keyed by package id; OK gives each its item id.
class GameShortcutTab {
public:
    GameShortcutTab(cy::bv::DataMgr& model, const ShortcutIcons& icons, std::string key, Memberships tab);

    // Every game item whose package the model holds, in item-id order.
    void Fill();
    // The package's row is ticked, or a ticked row is appended. False for an unknown package.
    bool Add(uint32_t pkg_id);
    // Removes the rows (indices); confirm asks once when one of them is used by another group,
    // and a refusal keeps those rows with their tick cleared.
    void Remove(std::vector<int> rows, const std::function<bool()>& confirm);
    // Applies the list to the store: items of packages left out are deleted from every group,
    // new packages get items, found icons are written. Returns the icon files that could not be
    // written. The icon files of deleted items are handed to the store only with Commit. Run
    // again (the store put back and Rollback called), it adds nothing twice.
    std::vector<std::string> OnOK();
    // The store kept what OnOK did: the deleted items' icon files go once a list without them
    // has left and a list of the server's shows them gone (dropped edits keep them).
    void Commit();
    // The store was put back as before OnOK: the row ids are package ids again.
    void Rollback();
    // The ticked rows: their item ids once OK ran, their package ids before.
    std::vector<uint32_t> Ticked() const;

    std::vector<ShortcutTabRow>& rows() { return rows_; }
    Memberships& memberships() { return tab_; }
    // The icon source of a package: its own icon, its run program or its main program.
    std::string PkgIcon(const pkt::bsbv::PkgInfoItem& pkg);

private:
    cy::bv::DataMgr& model_;
    const ShortcutIcons& icons_;
    std::string key_;
    Memberships tab_;
    std::vector<ShortcutTabRow> rows_;
    std::map<uint32_t, std::string> icon_sources_;  // package id -> icon source found
    std::map<uint32_t, uint32_t> items_;            // package id -> its item, filled by OnOK
    OwedIcons owed_icons_;                           // what OnOK did to icon files
};

// A custom shortcut row: kind 1 file, 2 folder, 3 web page.
struct CustomShortcut {
    uint32_t id = 0;  // 0 until stored
    uint32_t kind = 1;
    std::string name;
    std::string param;      // "Path=...;CmdParam=..."
    std::string icon_file;  // chosen .ico or program; "" when none
    bool ticked = false;
};

// The custom shortcut's own icon as the settings dialog and the editor show it: the icon picked
// for the row in the open dialog, else OwnIcon (which may not exist).
std::string CustomOwnIcon(const ShortcutIcons& icons, cy::bv::DeskTopShortCutStore& store, const CustomShortcut& row);

std::string MakeCustomParam(const std::string& path, const std::string& args);
void SplitCustomParam(const std::string& param, std::string& path, std::string& args);

// The editor's input; Check returns "" and fills the shortcut, or the message to show.
struct CustomShortcutInput {
    int kind = 1;  // 0: none selected
    std::string name;
    std::string path;
    std::string args;
    std::string prefix = "http://";
    std::string address;
    std::string Check(CustomShortcut& out) const;
    // The editor's fields from a stored shortcut (the web prefix split off).
    static CustomShortcutInput From(const CustomShortcut& row);
};

class CustomShortcutTab {
public:
    CustomShortcutTab(cy::bv::DataMgr& model, const ShortcutIcons& icons, std::string key, Memberships tab);
    void Fill();
    void Append(const CustomShortcut& row) { rows_.push_back(row); }
    // Deletes the rows; a stored row used by another group asks once (confirm) and a refusal
    // keeps it with its tick cleared.
    void Delete(std::vector<int> rows, const std::function<bool()>& confirm);
    // The list becomes the custom shortcuts of the store; row ids are filled. Returns the
    // picked icon files that could not be made their shortcuts' icons. The icon files of
    // deleted items are handed to the store only with Commit, as GameShortcutTab's. Run again (the store put back and Rollback called),
    // it does the same without adding anything twice.
    std::vector<std::string> OnOK();
    void Commit();
    void Rollback() { owed_icons_.Discard(); }
    std::vector<uint32_t> Ticked() const;
    std::string RowIcon(const CustomShortcut& row) const;

    std::vector<CustomShortcut>& rows() { return rows_; }
    Memberships& memberships() { return tab_; }

private:
    cy::bv::DataMgr& model_;
    const ShortcutIcons& icons_;
    std::string key_;
    Memberships tab_;
    std::vector<CustomShortcut> rows_;
    OwedIcons owed_icons_;  // what OnOK did to icon files
};

// The OK of the settings dialog: the group's memberships become `result` (kept positions stay,
// new ones follow in id order) and 25650 is announced when a bus is given.
void ApplyGroupMemberships(cy::bv::DataMgr& model, const std::string& key, const Memberships& result,
                           cy::msg::NotifyMgr* bus);

}  // namespace lumisk::policy
