#pragma once
// "缓存设置" of one disk server: its memory, and how much of it serves as image cache and game
// cache, by the automatic rule or by hand; "保存" sends the server's changed record, "重置游戏
// 缓存" asks the server to empty its game cache and shows the answer (25676) to each reset it
// sent on the current link (the link going ends what it awaited). UI thread only.
#include <QDialog>

#include <functional>
#include <string>

#include "Dlg/DlgDisklessModule/DisklessRequests.h"
#include "msg/Observer.h"

class QRadioButton;
class QLabel;

namespace cy::bv {
class DataMgr;
}
namespace cy::msg {
class NotifyMgr;
}
namespace lumisk::controls {
class CNumEdit;
}

namespace lumisk::diskless {

class DlgDiskLessCacheSet : public QDialog, public cy::msg::Observer {
    Q_OBJECT
public:
    // Boxes: (caption, text); confirm answers Yes with true.
    struct Boxes {
        std::function<void(const std::string&, const std::string&)> inform;
        std::function<void(const std::string&, const std::string&)> error;
        std::function<bool(const std::string&, const std::string&)> confirm;
    };
    DlgDiskLessCacheSet(cy::bv::DataMgr& model, cy::msg::NotifyMgr* bus, DisklessRequests& requests, Boxes boxes,
                        uint32_t server, QWidget* parent = nullptr);
    ~DlgDiskLessCacheSet() override;

    // False when the server's record or memory values are missing (the box was shown); the
    // dialog then ends at once.
    bool loaded() const { return loaded_; }
    int exec() override;

    controls::CNumEdit& imageEdit() { return *image_edit_; }
    controls::CNumEdit& gameEdit() { return *game_edit_; }
    QRadioButton& automaticButton() { return *automatic_; }
    QRadioButton& manualButton() { return *manual_; }
    void OnSave();
    void OnResetGameCache();

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

private:
    void fillEdits();

    cy::bv::DataMgr& model_;
    cy::msg::NotifyMgr* bus_;
    DisklessRequests& requests_;
    Boxes boxes_;
    pkt::bsbv::DisklessServerInfoItem record_;
    pkt::bsbv::HardwareMonitorInfor monitor_;
    controls::CNumEdit* image_edit_;
    controls::CNumEdit* game_edit_;
    QRadioButton* automatic_;
    QRadioButton* manual_;
    bool loaded_ = false;
    int resets_awaited_ = 0;  // resets sent on the current link whose answer has not come
};

}  // namespace lumisk::diskless
