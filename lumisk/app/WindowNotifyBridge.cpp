/*
 * Routes notifications from the bus to whichever of the two windows exists. Constructor and
 * destructor walk the same fixed list of ids, so each subscription has its matching unsubscribe. A
 * delivery is then sorted by id: answers go on with their text and result code, the others with
 * wparam alone.
 */
#include "app/WindowNotifyBridge.h"

#include <string>

#include "app/CBarserverViewDlg.h"
#include "app/CDialogLogIn.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"

namespace lumisk::app {

const std::vector<uint32_t>& WindowNotifyBridge::ids() {
    static const std::vector<uint32_t> list = [] {
        // 25645 and 25646: a page changed its view (menu and status bar follow).
        std::vector<uint32_t> out = {cy::msg::kNotifyConnectionState, cy::msg::kNotifyStatusTexts, 25645, 25646};
        // Both ends are included, matching the range test in handle_notify, which decides who gets
        // the text.
        for (uint32_t id = cy::msg::kNotifySetClientAdmin; id <= cy::msg::kNotifyMergeSnapshot; ++id) out.push_back(id);
        return out;
    }();
    return list;
}

WindowNotifyBridge::WindowNotifyBridge(cy::msg::NotifyMgr& bus) : bus_(bus) {
    for (uint32_t id : ids()) bus_.subscribe(id, this);
}

WindowNotifyBridge::~WindowNotifyBridge() {
    for (uint32_t id : ids()) bus_.unsubscribe(id, this);
}

void WindowNotifyBridge::handle_notify(uint32_t id, uint32_t wparam, int32_t lparam,
                                       const cy::msg::Payload& payload, int32_t) {
    // No return here: the main window takes the connection state too, through the last call below.
    if (id == cy::msg::kNotifyConnectionState && login_) login_->handle_notify(static_cast<int>(id), wparam);
    if (!window_) return;
    if (id >= cy::msg::kNotifySetClientAdmin && id <= cy::msg::kNotifyMergeSnapshot) {
        window_->handle_notify(static_cast<int>(id), wparam, cy::msg::payload_as<std::string>(payload),
                               static_cast<uint32_t>(lparam));
        return;
    }
    window_->handle_notify(static_cast<int>(id), wparam);
}

}  // namespace lumisk::app
