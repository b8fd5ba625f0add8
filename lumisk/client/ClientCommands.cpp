/*
 * Carries out the client page's commands on the selected rows. Menu works out which entries are
 * enabled, and several commands repeat the tests they depend on, because a client can change
 * between the menu and the command. The usual path is fresh copies from the data model, a question
 * or refusal through the prompt, then a request. Enable, Disable and ClearMac leave the model
 * alone, while Delete and MoveToGroup change it themselves once the request has left. Cancels of
 * super-administrator mode queue a flag as they leave, and OnCancelAdminAnswer takes the flags off
 * in the same order.
 */
#include "client/ClientCommands.h"

#include "base/net_util.h"
#include "common/console_tables.h"
#include "datamgr/DataMgr.h"
#include "msg/Observer.h"
#include "msg/notify_ids.h"

namespace lumisk::client {

namespace {
const char* const kTip = "提示";
// Keeps order and duplicates and does not consult the model, unlike found_by_key. No rows give an
// empty list, which Restart and Shutdown still send once confirmed.
std::vector<uint32_t> keys_of(const std::vector<SelectedRow>& rows) {
    std::vector<uint32_t> keys;
    for (const SelectedRow& row : rows) keys.push_back(row.key);
    return keys;
}
}  // namespace

ClientCommands::ClientCommands(cy::bv::DataMgr& model, ClientRequests& requests, ClientPrompt& prompt,
                               cy::msg::Notifier& bus, RestorePointDialogs& dialogs, RemoteViewers& viewers)
    : model_(model), requests_(requests), prompt_(prompt), bus_(bus), dialogs_(dialogs), viewers_(viewers) {}

// Rows whose key the model no longer knows drop out silently, so the result can be shorter than
// the selection. Callers that need exactly one row must test rows.size().
std::vector<Client> ClientCommands::found_by_key(const std::vector<SelectedRow>& rows) {
    std::vector<Client> found;
    for (const SelectedRow& row : rows) {
        Client client;
        if (model_.find_client_by_ip(row.key, client)) found.push_back(client);
    }
    return found;
}

// With no clients and even_empty false it returns true without sending, so true means that nothing
// failed, not that a request left. The address paired with each record is the record's own, so
// callers must leave client_ip unchanged; the single editor, which can change it, builds its
// request itself with the old address.
bool ClientCommands::send_modified(const std::vector<Client>& clients, bool even_empty) {
    if (clients.empty() && !even_empty) return true;
    std::vector<pkt::bsbv::ModifyClientInforItem> items;
    for (const Client& c : clients) items.push_back({c.client_ip, c});
    return requests_.modify_clients(items);
}

ClientMenu ClientCommands::Menu(const std::vector<SelectedRow>& rows) {
    ClientMenu menu;
    const bool any = !rows.empty();
    auto& e = menu.enabled;
    // The assignment replaces the whole map, so it must come before the single entries are
    // adjusted below. Restart and Shutdown stay enabled even with no rows.
    e = {{kCmdGroupMgr, true}, {kCmdBatchAdd, true}, {kCmdAdd, true}, {kCmdModify, any}, {kCmdDelete, any},
         {kCmdClearMac, any}, {kCmdRestart, true}, {kCmdWakeup, false}, {kCmdShutdown, true},
         {kCmdRemoteControl, false}, {kCmdRemoteView, false}, {kCmdEnable, false}, {kCmdDisable, false}};
    const std::vector<Client> found = found_by_key(rows);
    bool online = false, offline = false, enabled = false, disabled = false, admin = false, unregistered = false;
    // The flags add up over the selection, so opposites can hold together: one online and one
    // offline client turn Delete off and Wakeup on.
    for (const Client& c : found) {
        online |= is_online(c);
        offline |= online_value(c) == 0;
        enabled |= c.client_state == 0;
        disabled |= c.client_state == 1;
        admin |= is_admin(c);
        unregistered |= !is_registered(c);
    }
    menu.admin_entry = kCmdSetAdmin;
    e[kCmdSetAdmin] = false;
    if (!found.empty()) {
        if (online) {
            e[kCmdDelete] = false;
            // Counts the selected rows, not the clients found: two rows of which one has left the
            // model still do not offer the remote entries.
            if (rows.size() == 1) e[kCmdRemoteControl] = e[kCmdRemoteView] = true;
        }
        if (offline) e[kCmdWakeup] = true;
        if (rows.size() == 1) {
            // With a single row the flags describe that one client, so they decide both which of
            // the two entries appears and whether it is enabled.
            menu.admin_entry = admin ? kCmdCancelAdmin : kCmdSetAdmin;
            e[menu.admin_entry] = !unregistered;
        }
        // One super-administrator in the selection turns Disable off for all of it, while a single
        // disabled client is enough for Enable.
        e[kCmdDisable] = enabled && !admin;
        e[kCmdEnable] = disabled;
    }
    model_.get_group_list(menu.move_groups);
    if (menu.move_groups.empty()) menu.move_groups.push_back(cy::bv::tables::kDefaultGroupName);
    // Ids run on from kCmdMoveFirst: three groups take 1481, 1482 and 1483. The fallback name
    // above guarantees that 1481 exists.
    for (size_t n = 1; n <= menu.move_groups.size(); ++n) e[1480 + static_cast<int>(n)] = any;
    return menu;
}

void ClientCommands::Restart(const std::vector<SelectedRow>& rows) {
    if (!prompt_.confirm(kTip, "是否确定重启所选中的客户机？", ClientPrompt::kQuestion)) return;
    // The rows change when the clients report; a request that did not leave is told by the
    // connection's unsent box.
    static_cast<void>(requests_.client_command(keys_of(rows), "Restart"));
}

void ClientCommands::Shutdown(const std::vector<SelectedRow>& rows) {
    if (!prompt_.confirm(kTip, "是否确定关闭所选中的客户机？", ClientPrompt::kQuestion)) return;
    static_cast<void>(requests_.client_command(keys_of(rows), "Shutdown"));
}

// Asks nothing first, unlike Restart and Shutdown.
void ClientCommands::Wakeup(const std::vector<SelectedRow>& rows) {
    static_cast<void>(requests_.client_command(keys_of(rows), "Wakeup"));
}

// Works on the first row alone. mode must be 0 or 1, since 1 - mode names the other viewer and
// would wrap round for a larger unsigned value.
void ClientCommands::Remote(const std::vector<SelectedRow>& rows, uint32_t mode) {
    if (rows.empty()) return;
    const uint32_t key = rows.front().key;
    if (viewers_.running(key, mode)) {
        viewers_.bring_to_front(key, mode);
        return;
    }
    // The viewer in the other mode is closed before the new session is asked for, so control and
    // view of one client do not stay open side by side.
    if (viewers_.running(key, 1 - mode)) viewers_.close(key, 1 - mode);
    // The viewer starts on the server's answer; nothing is shown before it.
    static_cast<void>(requests_.query_session(key, mode));
}

// Refusals come first, then the question, then the dialog, so a cancel at any of these points
// leaves nothing sent. The requests follow: restart or wake-up, then the mode.
void ClientCommands::SetAdmin(const std::vector<SelectedRow>& rows) {
    if (rows.empty()) return;
    const uint32_t key = rows.front().key;
    Client c;
    if (!model_.find_client_by_ip(key, c)) {
        prompt_.show(kTip, "该客户机信息不存在，请重新尝试！", ClientPrompt::kQuestion);
        return;
    }
    if (!is_registered(c)) {
        prompt_.show(kTip, "该客户机未经过注册，不允许开启超管模式!", ClientPrompt::kInformation);
        return;
    }
    if (c.disk_ids.empty()) {
        prompt_.show(kTip, "客户机没有设置系统镜像，不允许开设超管！", ClientPrompt::kQuestion);
        return;
    }
    // Past this test exactly one image is left, which is what makes disk_ids.front() below valid.
    if (c.disk_ids.size() > 1) {
        prompt_.show(kTip, "多系统镜像情况下，不允许开设超管！", ClientPrompt::kQuestion);
        return;
    }
    Client admin = c;  // the model's clash check: another client in the mode on the same image
    // The copy goes in as this client and is compared afterwards: a different name in it means
    // another client holds the mode, while this client's own name is no clash.
    if (model_.check_client_state(admin) && admin.client_name != c.client_name) {
        prompt_.show(kTip, "已存在客户机[" + admin.client_name + "]为超管模式", ClientPrompt::kInformation);
        return;
    }
    if (!prompt_.confirm(kTip, "设置开启超管，需要唤醒或重启该客户机！\r\n\r\n是否确定继续操作？", ClientPrompt::kInformation))
        return;
    // An online client that reports a startup id is offered that one; an offline client, or one
    // reporting 0, is offered its configured image.
    const uint32_t offered = is_online(c) && c.client_startup_system_id != 0 ? c.client_startup_system_id : c.disk_ids.front();
    uint32_t chosen = 0;
    if (!dialogs_.choose_restore_point(offered, chosen)) return;
    // Nothing more goes once one request did not leave: the mode without the restart (or the
    // restart without the mode) is not what the operator asked for.
    if (online_value(c) == 1 && !requests_.client_command({key}, "Restart")) return;
    // Both tests read the copy taken at the start, so at most one of restart and wake-up goes out
    // even if the model changes while the dialog is open.
    if (online_value(c) == 0 && !requests_.client_command({key}, "Wakeup")) return;
    // Sends just the low 16 bits of the chosen id: 0x00030007 goes out as 0x0007.
    static_cast<void>(requests_.set_admin(key, chosen & 0xFFFF));
}

void ClientCommands::CancelAdmin(const std::vector<SelectedRow>& rows) {
    if (rows.empty()) return;
    const uint32_t key = rows.front().key;
    Client c;
    if (!model_.find_client_by_ip(key, c)) return;
    // An online client can only be shut down here. Whatever the answer, the method ends, and the
    // command has to be given again once the client is offline.
    if (is_online(c)) {
        if (prompt_.confirm(kTip, "客户机在线情况下，不允许取消超管！需要先关掉该客户机！\r\n\r\n是否确定关闭该客户机？",
                            ClientPrompt::kInformation))
            static_cast<void>(requests_.client_command({key}, "Shutdown"));
        return;
    }
    if (prompt_.confirm(kTip, "是否需要生成一个还原点？", ClientPrompt::kInformation)) {
        // The dialog sends on its own button and closes only once the request left, so a
        // typed name is not lost to a link that is down.
        dialogs_.name_restore_point(c.client_startup_system_id, [this, key, &c](pkt::bsbv::CancelClientAdminInfor record) {
            // The dialog supplies the description and the remaining fields are set here. c is
            // captured by reference, which holds because the dialog is modal and this call returns
            // before c goes out of scope; the callback must not be kept beyond it.
            record.console_value = c.client_startup_system_id;
            record.first_flag = 1;
            record.second_flag = 1;
            record.client_ip = key;
            if (!requests_.cancel_admin(record)) return false;
            // Queued only after the request left. An entry for an unsent request would pair every
            // later answer on this link with the wrong cancel.
            cancels_awaited_.push_back(true);
            return true;
        });
        // Closing the naming dialog without sending ends the command; it does not fall through to
        // the plain cancel below.
        return;
    }
    // Reached by answering No, which refuses the restore point and not the cancel: the request
    // still goes, with first_flag 0 in place of 1.
    pkt::bsbv::CancelClientAdminInfor record;
    record.console_value = c.client_startup_system_id;
    record.first_flag = 0;
    record.second_flag = 1;
    record.client_ip = key;
    // The client's row changes on the server's answer.
    if (requests_.cancel_admin(record)) cancels_awaited_.push_back(false);
}

void ClientCommands::OnCancelAdminAnswer(int32_t result) {
    if (cancels_awaited_.empty()) return;
    const bool tell = cancels_awaited_.front();
    // The entry goes whatever the result, or the next answer would read a stale flag. With true,
    // false queued, a first answer of 0 shows the box and the second is taken off silently.
    cancels_awaited_.pop_front();
    if (tell && result == 0) prompt_.show(kTip, "已取消超管，请重启该客户机!", ClientPrompt::kInformation);
}

void ClientCommands::OnLinkLost() {
    cancels_awaited_.clear();
}

void ClientCommands::Enable(const std::vector<SelectedRow>& rows) {
    std::vector<Client> changed = found_by_key(rows);
    for (Client& c : changed) c.client_state = 0;
    // The model changes on the server's answer; nothing is stored here.
    static_cast<void>(send_modified(changed, false));
}

void ClientCommands::Disable(const std::vector<SelectedRow>& rows) {
    std::vector<Client> changed;
    // The loop keeps the returned temporary vector alive, so changing its elements through a
    // reference is valid. Super-administrators are skipped here too, since the menu's test may be
    // out of date.
    for (Client& c : found_by_key(rows)) {
        if (is_admin(c)) continue;
        c.client_state = 1;
        changed.push_back(c);
    }
    static_cast<void>(send_modified(changed, false));
}

void ClientCommands::ClearMac(const std::vector<SelectedRow>& rows) {
    if (rows.empty()) return;
    std::vector<Client> changed;
    // Looks clients up by name, not by key, and leaves super-administrators out. Online clients
    // are included.
    for (const SelectedRow& row : rows) {
        Client c;
        if (!model_.get_client(row.name, c) || is_admin(c)) continue;
        // Twelve zeros stand for no MAC; CheckClientEntries exempts this value from its duplicate
        // test, so many clients may hold it.
        c.client_mac = "000000000000";
        changed.push_back(c);
    }
    static_cast<void>(send_modified(changed, true));
}

void ClientCommands::Delete(const std::vector<SelectedRow>& rows) {
    if (rows.empty()) return;
    std::vector<Client> doomed;
    for (const SelectedRow& row : rows) {
        uint32_t address = 0xFFFFFFFF;
        // The address comes from the row's text. A failed parse resets it to all ones, so no
        // partly read value is looked up.
        if (!base::parse_ipv4(row.ip_text, &address)) address = 0xFFFFFFFF;
        Client c;
        if (model_.find_client_by_ip(address, c) && !is_admin(c) && !is_online(c)) doomed.push_back(c);
    }
    // A selection of nothing but online, super-administrator or unknown clients ends here without
    // a question.
    if (doomed.empty()) return;
    if (!prompt_.confirm(kTip, "是否要删除所选中的客户机信息?", ClientPrompt::kQuestion)) return;
    std::vector<uint32_t> addresses;
    for (const Client& c : doomed) addresses.push_back(c.client_ip);
    // The rows go only once the request left; otherwise they stay, and the unsent box says so.
    if (!requests_.delete_clients(addresses)) return;
    for (const Client& c : doomed) model_.delete_client(c.client_name);
    // Sent once, after the last removal, so listeners find the model already complete.
    bus_.notify(cy::msg::kNotifyClientList, 0, 0);
}

std::vector<std::string> ClientCommands::ModifyTargets(const std::vector<SelectedRow>& rows) {
    std::vector<std::string> names;
    for (const SelectedRow& row : rows) {
        Client c;
        if (model_.get_client(row.name, c)) names.push_back(row.name);
    }
    if (names.empty()) prompt_.show(kTip, "请选择需要修改的客户机!", ClientPrompt::kNoIcon);
    return names;
}

void ClientCommands::MoveToGroup(const std::vector<SelectedRow>& rows, const std::string& group) {
    std::string stored;
    // The group is checked before any row is read; stored only receives the result and is not used
    // further.
    if (!model_.get_group_by_name(group, stored)) {
        prompt_.show("客户机启动分组提示", "选择的客户机分组无效，请重试！", ClientPrompt::kNoIcon);
        return;
    }
    std::vector<Client> moved;
    for (const SelectedRow& row : rows) {
        Client c;
        if (!model_.get_client(row.name, c)) continue;
        c.client_group_name = group;
        moved.push_back(c);
    }
    // The rows move only once the request left.
    if (!send_modified(moved, true)) return;
    // The model takes the new group at once, without waiting for the answer as Enable and Disable
    // do.
    for (const Client& c : moved) model_.set_client_group_name(c.client_name, group);
}

}  // namespace lumisk::client
