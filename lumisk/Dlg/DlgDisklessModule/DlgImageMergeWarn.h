#pragma once
// The warning before a merge: kind 0 configurations, 1 restore points. OK is enabled exactly
// while the box is ticked. Modal; UI thread only.
#include <QDialog>

#include <string>

class QCheckBox;

namespace lumisk::controls {
class CSkinButton;
}

namespace lumisk::diskless {

class DlgImageMergeWarn : public QDialog {
    Q_OBJECT
public:
    DlgImageMergeWarn(int kind, const std::string& images_dir, QWidget* parent = nullptr);
    QCheckBox& box() { return *box_; }
    bool okEnabled() const;

private:
    QCheckBox* box_;
    controls::CSkinButton* ok_;
};

}  // namespace lumisk::diskless
