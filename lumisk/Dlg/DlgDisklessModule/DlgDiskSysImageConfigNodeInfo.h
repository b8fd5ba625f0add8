#pragma once
// The name of a configuration to create (mode 0), rename (1) or copy (2). A copy stays open
// and shows the server's answer (25663) until "取消". Modal; UI thread only.
#include <QDialog>

#include "Dlg/DlgDisklessModule/ImageContext.h"
#include "msg/Observer.h"

class QLabel;

namespace lumisk::controls {
class CTextEdit;
class CSkinButton;
}

namespace lumisk::diskless {

class DlgDiskSysImageConfigNodeInfo : public QDialog, public cy::msg::Observer {
    Q_OBJECT
public:
    enum Mode { kCreate = 0, kModify = 1, kCopy = 2 };
    DlgDiskSysImageConfigNodeInfo(ImageContext& context, int mode, uint32_t image_id, uint32_t config_id,
                                  QWidget* parent = nullptr);
    ~DlgDiskSysImageConfigNodeInfo() override;

    controls::CTextEdit& edit() { return *edit_; }
    QLabel& imageLine() { return *image_line_; }
    QLabel& taskLine() { return *task_line_; }
    QLabel& statusLine() { return *status_line_; }
    bool okEnabled() const;
    void OnOK();

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

private:
    ImageContext& context_;
    int mode_;
    uint32_t image_id_, config_id_;
    controls::CTextEdit* edit_;
    QLabel* image_line_;
    QLabel* task_line_;
    QLabel* status_line_;
    controls::CSkinButton* ok_;
};

}  // namespace lumisk::diskless
