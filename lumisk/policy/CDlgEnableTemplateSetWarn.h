#pragma once
// "选择使用方式": how a group takes over the template's shortcuts. result() is 0 keep the
// group's own shortcuts too, 1 overwrite them, 2 give up (also when the window is closed).
// White background, three skinned buttons. UI thread.
#include <QDialog>

class QAbstractButton;

namespace lumisk::policy {

class CDlgEnableTemplateSetWarn : public QDialog {
    Q_OBJECT
public:
    // images: the console's picture folder (btn2_bkg.bmp); a missing picture leaves plain buttons.
    explicit CDlgEnableTemplateSetWarn(const QString& images, QWidget* parent = nullptr);

    int result_choice() const { return result_; }
    QAbstractButton& keep() { return *keep_; }
    QAbstractButton& overwrite() { return *overwrite_; }
    QAbstractButton& giveUp() { return *give_up_; }

private:
    int result_ = 2;
    QAbstractButton* keep_;
    QAbstractButton* overwrite_;
    QAbstractButton* give_up_;
};

}  // namespace lumisk::policy
