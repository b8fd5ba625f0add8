#pragma once
// The client-policy dialogs the main window's menu opens ("安全中心", "开机启动任务"), over the
// console's process-wide core. Created once by the program. UI thread.
#include <QString>

#include <string>

#include "client/QtClientPrompt.h"
#include "policy/PolicyRequests.h"

class QWidget;

namespace platform {
class DriveMap;
}

namespace lumisk::policy {

class ShortcutIcons;

// The icon picker of the shortcut settings: an .exe or .ico file, opened on one of the server's
// drives (drives may be null). A native path; empty when cancelled.
std::string PickShortcutIcon(QWidget* parent, platform::DriveMap* drives);

class PolicySection {
public:
    // images: the console's picture folder.
    explicit PolicySection(QWidget* window, QString images = {});
    // The shortcut icon files in the server's folder; used only on the server's own machine.
    void set_shortcut_icons(const ShortcutIcons* icons) { icons_ = icons; }
    // The server's drive map, through which a boot task's server file is picked and found and
    // the icon pickers open; used only on the server's own machine.
    void set_server_drives(platform::DriveMap* drives) { server_drives_ = drives; }
    void OpenSafetyCentre();
    void OpenBootTasks();
    // tab: 0 download, 1 sync, 2 game menu, 3 security.
    void OpenSystemSettings(int tab);
    void OpenShortcuts();

private:
    QWidget* window_;
    QString images_;
    const ShortcutIcons* icons_ = nullptr;
    platform::DriveMap* server_drives_ = nullptr;
    client::QtClientPrompt prompt_;
    TcppktmgrPolicyRequests requests_;
};

}  // namespace lumisk::policy
