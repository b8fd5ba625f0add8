#pragma once
// The client-policy dialogs the main window's menu opens ("安全中心", "开机启动任务"), over the
// console's process-wide core. Created once by the program. UI thread.
#include "client/QtClientPrompt.h"
#include "policy/PolicyRequests.h"

class QWidget;

namespace lumisk::policy {

class PolicySection {
public:
    explicit PolicySection(QWidget* window);
    void OpenSafetyCentre();
    void OpenBootTasks();
    // tab: 0 download, 1 sync, 2 game menu, 3 security.
    void OpenSystemSettings(int tab);
    void OpenShortcuts();

private:
    QWidget* window_;
    client::QtClientPrompt prompt_;
    TcppktmgrPolicyRequests requests_;
};

}  // namespace lumisk::policy
