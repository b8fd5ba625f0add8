#pragma once
// "输入还原点名称": the description of the restore point that keeps a mount's changes; refuses
// an empty text and a description the configuration already has. Modal; UI thread only.
#include <QDialog>

#include "Dlg/DlgDisklessModule/ImageContext.h"

namespace lumisk::controls {
class CTextEdit;
}

namespace lumisk::diskless {

class CDlgAddSnapshot : public QDialog {
    Q_OBJECT
public:
    CDlgAddSnapshot(ImageContext& context, uint32_t image_id, uint32_t config_id, QWidget* parent = nullptr);
    controls::CTextEdit& edit() { return *edit_; }
    std::string description() const { return description_; }
    void OnOK();

private:
    ImageContext& context_;
    uint32_t image_id_, config_id_;
    controls::CTextEdit* edit_;
    std::string description_;
};

}  // namespace lumisk::diskless
