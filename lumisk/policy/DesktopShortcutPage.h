#pragma once
// What the desktop-shortcut page does, without widgets: the group entries ("所有分组", the
// client groups, the template), the selected group's shortcuts in position order, removal,
// moves saved 5 s after the last one on a timer source the caller drives, taking over the
// template, and the save that sends the whole store and the barclient options (0x1C).
// UI thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "datamgr/DataMgr.h"
#include "policy/P2pTest.h"
#include "policy/PolicyRequests.h"

namespace lumisk::policy {

inline constexpr const char* kAllGroupsKey = "8f182b32-9f18-4f31-80d4-776e776a6c67";
inline constexpr const char* kTemplateKey = "e91a9a9d-f5d4-45b9-8274-64f7af86e96d";
inline constexpr const char* kSuperAdminShowKey = "bc_superadmin_show_desktop_shortcut_key";

struct ShortcutGroupEntry {
    std::string text;  // GBK
    uint32_t data = 0;  // 2 all groups, 3 a client group, 1 the template
    std::string key() const;
};

// "所有分组", every client group, "<---模板配置--->".
std::vector<ShortcutGroupEntry> shortcut_group_entries(const std::vector<std::string>& groups);

struct ShortcutRow {
    uint32_t id = 0;
    std::string name;
};

class DesktopShortcutPage {
public:
    static constexpr int kSaveTimer = 4;
    static constexpr int kSaveDelayMs = 5000;
    enum class TemplateChoice { kKeep, kOverwrite };

    DesktopShortcutPage(cy::bv::DataMgr& model, PolicyRequests& requests, P2pTimers& timers);

    void SelectGroup(const std::string& key);
    const std::string& key() const { return key_; }
    // The group's shortcuts in position order; memberships without an item are left out.
    void Refresh();
    const std::vector<ShortcutRow>& Rows() const { return rows_; }

    // Removes the shortcuts from this group only and saves at once (after the caller asked).
    void Remove(const std::vector<uint32_t>& ids);
    // Swaps with the neighbour; true when it moved (the save follows 5 s after the last move).
    bool Move(uint32_t id, bool up);
    void OnTimer(int id);
    // Sends the whole store and the barclient options with the super-administrator flag; false
    // when a request did not leave (no link): the flag is stored only once it left, and the
    // store keeps its edits, also over a list the server sends meanwhile (see SendOffer).
    [[nodiscard]] bool Save();
    // The link is up again while edits whose last send did not leave are kept: a list from the
    // server (the log-in's) was kept aside for them, or the super-administrator flag differs
    // from the stored one. The operator is offered to send them now.
    [[nodiscard]] bool SendOffer();
    // The page is left without sending: the store becomes the server's list again, and the icon
    // files owed for the edits stay as the server has them.
    void DropEdits();
    bool superadmin_show() const { return superadmin_show_; }
    void set_superadmin_show(bool on) { superadmin_show_ = on; }

    // Takes over the template's shortcuts: kKeep adds them to the group, kOverwrite replaces
    // the group with them. False when the template is empty and confirm_empty is false.
    bool UseTemplate(TemplateChoice choice, bool confirm_empty);
    // The template flag the operator last gave a group (page state only).
    std::map<std::string, int>& template_flags() { return template_flags_; }

private:
    bool StoredSuperadminShow();

    cy::bv::DataMgr& model_;
    PolicyRequests& requests_;
    P2pTimers& timers_;
    std::string key_ = kAllGroupsKey;
    std::vector<ShortcutRow> rows_;
    std::map<std::string, int> template_flags_;
    bool superadmin_show_ = false;
    bool unsent_ = false;  // the last save did not leave
};

}  // namespace lumisk::policy
