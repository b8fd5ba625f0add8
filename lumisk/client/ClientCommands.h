#pragma once
// The commands of the client page on its selected rows: the context menu's enabling, restart,
// shutdown and wake-up, remote control and view, super-administrator mode on and off, enable,
// disable, clear MAC, delete, modify and moving clients to a group. Each reads fresh copies
// from the data model, asks through the prompt and sends through the request interface; none
// waits for an answer, and the page hands in the one answer that is told (a cancel of
// super-administrator mode). UI thread.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/ClientPrompt.h"
#include "client/ClientRecord.h"
#include "client/ClientRequests.h"

namespace cy::bv {
class DataMgr;
}
namespace cy::msg {
class Notifier;
}

namespace lumisk::client {

// One selected row: its key (client_ip, rewritten on every fill), the name of column 0 and the
// address text of column 4.
struct SelectedRow {
    uint32_t key = 0;
    std::string name;
    std::string ip_text;
};

// The restore-point dialogs the super-administrator commands open (modal; false: cancelled).
class RestorePointDialogs {
public:
    virtual ~RestorePointDialogs() = default;
    // DlgAdminSet: the restore point to enter super-administrator mode at.
    virtual bool choose_restore_point(uint32_t offered, uint32_t& chosen) = 0;
    // DlgSetSnapshot: the operator names the restore point keeping the client's changes; the
    // dialog hands the request (its description filled) to `send` and closes only once it left.
    // false: cancelled.
    using SendCancel = std::function<bool(pkt::bsbv::CancelClientAdminInfor record)>;
    virtual bool name_restore_point(uint32_t current, const SendCancel& send) = 0;
};

// The remote viewers the console started, by client address and mode (0 control, 1 view).
class RemoteViewers {
public:
    virtual ~RemoteViewers() = default;
    virtual bool running(uint32_t client, uint32_t mode) = 0;
    virtual void bring_to_front(uint32_t client, uint32_t mode) = 0;
    virtual void close(uint32_t client, uint32_t mode) = 0;
};

enum ClientCommandId : int {
    kCmdGroupMgr = 1302, kCmdBatchAdd = 1303, kCmdSetAdmin = 1304, kCmdCancelAdmin = 1305, kCmdRestart = 1306,
    kCmdWakeup = 1307, kCmdShutdown = 1308, kCmdEnable = 1309, kCmdDisable = 1310, kCmdDelete = 1311,
    kCmdClearMac = 1312, kCmdAdd = 1313, kCmdModify = 1314, kCmdRemoteControl = 1358, kCmdRemoteView = 1359,
    kCmdMoveFirst = 1481,
};

struct ClientMenu {
    std::map<int, bool> enabled;     // every entry of the menu, by id
    int admin_entry = kCmdSetAdmin;  // 1304 or 1305 (only one of them is in the menu)
    std::vector<std::string> move_groups;  // entry n (from 1) has id 1480 + n
};

class ClientCommands {
public:
    ClientCommands(cy::bv::DataMgr& model, ClientRequests& requests, ClientPrompt& prompt, cy::msg::Notifier& bus,
                   RestorePointDialogs& dialogs, RemoteViewers& viewers);

    ClientMenu Menu(const std::vector<SelectedRow>& rows);

    void Restart(const std::vector<SelectedRow>& rows);
    void Shutdown(const std::vector<SelectedRow>& rows);
    void Wakeup(const std::vector<SelectedRow>& rows);
    void Remote(const std::vector<SelectedRow>& rows, uint32_t mode);
    void SetAdmin(const std::vector<SelectedRow>& rows);
    void CancelAdmin(const std::vector<SelectedRow>& rows);
    // The server's answer (25656) to the oldest cancel of super-administrator mode that left,
    // 0 for success: a cancel that kept the client's changes as a named restore point is told
    // as done only now. A failure is the main window's to name.
    void OnCancelAdminAnswer(int32_t result);
    // The link went down: the server answers a cancel on the link it came by, so the answers
    // still awaited went with it; later answers belong to cancels sent on a later link.
    void OnLinkLost();
    void Enable(const std::vector<SelectedRow>& rows);
    void Disable(const std::vector<SelectedRow>& rows);
    void ClearMac(const std::vector<SelectedRow>& rows);
    void Delete(const std::vector<SelectedRow>& rows);
    // The names the modify command edits (found in the model): none shows a box.
    std::vector<std::string> ModifyTargets(const std::vector<SelectedRow>& rows);
    void MoveToGroup(const std::vector<SelectedRow>& rows, const std::string& group);

private:
    std::vector<Client> found_by_key(const std::vector<SelectedRow>& rows);
    [[nodiscard]] bool send_modified(const std::vector<Client>& clients, bool even_empty);

    cy::bv::DataMgr& model_;
    ClientRequests& requests_;
    ClientPrompt& prompt_;
    cy::msg::Notifier& bus_;
    RestorePointDialogs& dialogs_;
    RemoteViewers& viewers_;
    // One entry per cancel of super-administrator mode that left on the current link, oldest
    // first, as the server answers them on that link: whether its success is told.
    std::deque<bool> cancels_awaited_;
};

}  // namespace lumisk::client
