#pragma once
// "修改镜像": a new name for one image; refuses an empty name and any image's name in another
// ASCII case, the image's own included. OK sends the name (0x1000E) and closes; a name that did
// not leave (no link) keeps the dialog open with it. Modal; UI thread only.
#include <QDialog>

#include "Dlg/DlgDisklessModule/ImageContext.h"

namespace lumisk::controls {
class CTextEdit;
}

namespace lumisk::diskless {

class DlgDiskLessSystemImageModify : public QDialog {
    Q_OBJECT
public:
    DlgDiskLessSystemImageModify(ImageContext& context, uint32_t image_id, QWidget* parent = nullptr);
    controls::CTextEdit& edit() { return *edit_; }
    const std::string& name() const { return name_; }
    void OnOK();

private:
    ImageContext& context_;
    uint32_t image_id_;
    controls::CTextEdit* edit_;
    std::string name_;
};

}  // namespace lumisk::diskless
