#pragma once
// The bus's notifications for the console's windows: the connection state (to the log-in
// dialog and the main window), the status texts and the answers 25655..25667 (text payload,
// result code in lparam) to the main window. Deliveries come through the UI thread's poster,
// so handle_notify runs on the UI thread; windows are set and cleared there too.
#include <vector>

#include "msg/Observer.h"

namespace cy::msg {
class NotifyMgr;
}

namespace lumisk::app {

class CBarserverViewDlg;
class CDialogLogIn;

class WindowNotifyBridge : public cy::msg::Observer {
public:
    // The ids the windows take from the bus.
    static const std::vector<uint32_t>& ids();

    // Subscribes to ids() on `bus`; the destructor unsubscribes. UI thread.
    explicit WindowNotifyBridge(cy::msg::NotifyMgr& bus);
    ~WindowNotifyBridge() override;

    // UI thread; nullptr while the window does not exist.
    void set_login_dialog(CDialogLogIn* dialog) { login_ = dialog; }
    void set_main_window(CBarserverViewDlg* window) { window_ = window; }

    // UI thread (the poster's delivery).
    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

private:
    cy::msg::NotifyMgr& bus_;
    CDialogLogIn* login_ = nullptr;
    CBarserverViewDlg* window_ = nullptr;
};

}  // namespace lumisk::app
