#pragma once
// "游戏导入": the batch import dialog of the main window's menu. It holds the search folder,
// the folder depth and the result box and does nothing beyond OK and Cancel; the menu command
// rebuilds the package lists after OK. UI thread only.
#include <QDialog>

class QComboBox;
class QLineEdit;

namespace lumisk::resource {

class CDlgPkgImport : public QDialog {
    Q_OBJECT
public:
    explicit CDlgPkgImport(QWidget* parent = nullptr);

private:
    QLineEdit* folder_;
    QComboBox* depth_;
};

}  // namespace lumisk::resource
