#pragma once
// "挂载镜像": choose image, configuration, restore point and a free drive letter (Z down to D),
// ask the server to mount, and on its answer create the local volume on the mount worker; on
// success the dialog closes and the mount notice comes up. The request and its answer go
// through the link's MountRequests (context.mounts): a request given up (no answer in time, the
// dialog closed) never starts a mount, and its answer is not taken for a later request; while
// any mount request of the link is unanswered, another is refused with a message. The
// worker is stopped and joined before the dialog goes. Modal; UI thread only (the worker
// reports through a queued call).
#include <QDialog>

#include <memory>

#include "Dlg/DlgDisklessModule/ImageContext.h"
#include "Dlg/DlgDisklessModule/MountImageThread.h"
#include "msg/Observer.h"

class QComboBox;
class QTimer;

namespace lumisk::app {
class PopupStack;
}

namespace lumisk::diskless {

class DlgMountDisk : public QDialog, public cy::msg::Observer {
    Q_OBJECT
public:
    // Shown when "挂载镜像" is pressed while an earlier mount request is still unanswered.
    static constexpr const char* kMountStillOut = "上一个挂载请求尚未得到服务器应答，请稍后再试！";
    // Shown when the link a mount request left on goes before its answer came: the request is
    // lost with it, and the console discards whatever the server prepared for it.
    static constexpr const char* kMountLostWithLink = "与服务器的连接已断开，挂载未完成，请在连接恢复后重新挂载。";
    DlgMountDisk(ImageContext& context, app::PopupStack& stack, uint32_t image_id, QWidget* parent = nullptr);
    ~DlgMountDisk() override;

    QComboBox& images() { return *images_; }
    QComboBox& configs() { return *configs_; }
    QComboBox& snapshots() { return *snapshots_; }
    QComboBox& letters() { return *letters_; }
    MountImageThread& road() { return *road_; }
    // The notice shown after the last successful mount (owned by the popup stack).
    QWidget* lastNotice() const { return last_notice_; }
    void OnMount();
    // The mount request found no answer in time (its timer, or a test).
    void OnAnswerTimeout();
    // The answer to this dialog's request (from the link's MountRequests).
    void OnAnswer(uint32_t server, int32_t result);
    bool answerTimerActive() const;
    void OnMountDone(bool ok, const MountChoice& choice);
    void reject() override;

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

private:
    void fillConfigs();
    // This dialog stops waiting for its request's answer.
    void dropTicket();
    void fillSnapshots();
    static uint32_t selectedId(const QComboBox& combo);

    ImageContext& context_;
    app::PopupStack& stack_;
    QComboBox* images_;
    QComboBox* configs_;
    QComboBox* snapshots_;
    QComboBox* letters_;
    int image_index_ = -1;
    int config_index_ = 0;
    QWidget* last_notice_ = nullptr;
    std::unique_ptr<MountImageThread> road_;
    QTimer* answer_timer_;
    uint64_t ticket_ = 0;  // the request out on the link, 0 when none
};

}  // namespace lumisk::diskless
