#include "app/OwedCloseQuestion.h"

#include <QMessageBox>
#include <QPushButton>

#include "controls/GbkText.h"

namespace lumisk::app {

using controls::gbk::toQString;

OwedCloseChoice AskCloseWithOwed(QWidget* parent, const std::string& text) {
    QMessageBox box(QMessageBox::Warning, toQString("提示"), toQString(text), QMessageBox::NoButton, parent);
    QPushButton* wait = box.addButton(toQString("等待后退出"), QMessageBox::AcceptRole);
    QPushButton* now = box.addButton(toQString("直接退出"), QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(toQString("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(wait);
    box.setEscapeButton(stay);
    box.exec();
    if (box.clickedButton() == wait) return OwedCloseChoice::kWait;
    if (box.clickedButton() == now) return OwedCloseChoice::kCloseNow;
    return OwedCloseChoice::kStay;
}

}  // namespace lumisk::app
