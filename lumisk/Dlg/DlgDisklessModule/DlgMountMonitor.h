#pragma once
// The notice of a mounted image near the task bar ("挂载磁盘监控"): image, configuration,
// restore point and drive; "保存" keeps the changes as a new restore point, "不保存退出"
// throws them away; both remove the local volume and tell the server, and with the link down
// neither touches the mount (the notice stays). Placed by the popup
// stack, cannot be dragged, deleted when closed. UI thread only.
#include <QWidget>

#include "Dlg/DlgDisklessModule/ImageContext.h"
#include "Dlg/DlgDisklessModule/MountImageThread.h"

class QLabel;

namespace lumisk::app {
class PopupStack;
}

namespace lumisk::diskless {

class DlgMountMonitor : public QWidget {
    Q_OBJECT
public:
    DlgMountMonitor(ImageContext& context, app::PopupStack& stack, const MountChoice& choice);
    // Places the notice through the stack and shows it without taking the focus.
    void ShowNotice();
    const MountChoice& choice() const { return choice_; }
    QString driveText() const;
    void OnSave();
    void OnLeave();
    static constexpr const char* kNoLink = "与服务器的连接已断开，镜像仍保持挂载。请在连接恢复后重试。";

private:
    // With the link down: says so and true (nothing is removed or sent).
    bool refusedWithoutLink();
    void end(uint32_t keep, const std::string& text);

    ImageContext& context_;
    app::PopupStack& stack_;
    MountChoice choice_;
    QLabel* drive_;
};

}  // namespace lumisk::diskless
