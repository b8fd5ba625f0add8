#pragma once
// "还原点修改": a new description for one restore point; refuses an empty text and any
// description of the same configuration in another ASCII case, and sends the description on
// OK (ModifySnapshotInfor), staying open with it when the request did not leave. Modal; UI
// thread only.
#include <QDialog>

#include "Dlg/DlgDisklessModule/ImageContext.h"

namespace lumisk::controls {
class CTextEdit;
}

namespace lumisk::diskless {

class DlgDiskLessSnapshotModify : public QDialog {
    Q_OBJECT
public:
    DlgDiskLessSnapshotModify(ImageContext& context, uint32_t snapshot_key, QWidget* parent = nullptr);
    controls::CTextEdit& edit() { return *edit_; }
    const std::string& description() const { return description_; }
    void OnOK();

private:
    ImageContext& context_;
    uint32_t key_;
    controls::CTextEdit* edit_;
    std::string description_;
};

}  // namespace lumisk::diskless
