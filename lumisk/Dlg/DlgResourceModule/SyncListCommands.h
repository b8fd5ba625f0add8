#pragma once
// The commands of a server's package sync list and which of them the menu and the buttons
// offer: start, sync now, force repair, pause, the two removals, path, move and copy, top and
// bottom. Each is one UpdatePkgSyncOptionInfo for the server the page shows; operator actions
// go to that server's sync log. The top and bottom marks are kept per server, so a page
// switching between servers keeps each server's marks. UI thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Dlg/DlgResourceModule/ResourceCommands.h"

namespace lumisk::resource {

class SyncListCommands {
public:
    enum Command : int {
        kCmdStart = 1339,
        kCmdPause = 1340,
        kCmdRepair = 1341,
        kCmdMove = 1342,
        kCmdCopy = 1343,
        kCmdRemove = 1344,
        kCmdRemoveFiles = 1345,
        kCmdNow = 1346,
        kCmdSetPath = 1347,
        kCmdTop = 1287,
        kCmdBottom = 1288,
    };
    enum class Mark { kNone, kTop, kBottom };
    struct MenuState {
        bool start = false, pause = false, now = false, repair = false, top = true, bottom = true, move = false,
             copy = false, remove = false, remove_files = true, set_path = true;
        bool operator==(const MenuState&) const = default;
    };
    struct ButtonState {
        bool start = true, pause = true, remove = true, set_path = true;
        bool operator==(const ButtonState&) const = default;
    };

    SyncListCommands(cy::bv::DataMgr& model, cy::bv::PkgProgressStore& progress, ResourceRequests& requests,
                     cy::msg::Notifier& bus, CommandUi ui);

    // full_view: the all-packages view of a server, where a waiting package (progress state 0)
    // is not busy and a busy one also greys "立即同步".
    MenuState menu_state(uint32_t server, const std::vector<uint32_t>& ids, bool full_view = false);
    ButtonState button_state(uint32_t server, const std::vector<uint32_t>& ids);

    // Runs a menu command on the selected packages of `server`, in row order. Returns the ids
    // whose rows the page deletes at once (the café's own packages removed from the list).
    // `left`, when given, gets the ids whose request left, in order (the page moves only those
    // rows to the top or the bottom).
    std::vector<uint32_t> run(int command, uint32_t server, const std::vector<uint32_t>& ids,
                              std::vector<uint32_t>* left = nullptr);

    Mark mark(uint32_t server, uint32_t pkg_id) const;
    void set_mark(uint32_t server, uint32_t pkg_id, Mark mark);
    // Whether the server has game disks; shows the notice when not.
    bool require_game_disk(uint32_t server);

private:
    // false: the request did not leave (no link).
    [[nodiscard]] bool send(uint32_t server, uint32_t pkg_id, uint32_t option, uint32_t version = 0, const std::string& path = {});
    void log_action(uint32_t server, uint32_t pkg_id, const std::string& text);
    bool sync_record(uint32_t server, uint32_t pkg_id, pkt::bsbv::PkgInfoItem& out);
    // A running sync: progress state 0 (unless waiting does not count) to 4 or 8 to 10.
    bool syncing(uint32_t server, uint32_t pkg_id, bool waiting_counts = true);
    // Waiting to be taken into the server's list: sync record state 0 with a path.
    bool pending(uint32_t server, uint32_t pkg_id);

    cy::bv::DataMgr& model_;
    cy::bv::PkgProgressStore& progress_;
    ResourceRequests& requests_;
    cy::msg::Notifier& bus_;
    CommandUi ui_;
    std::map<uint32_t, std::map<uint32_t, Mark>> marks_;  // server -> package -> mark
};

}  // namespace lumisk::resource
