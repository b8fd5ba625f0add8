#include "app/OwedCloseQuestion.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "controls/GbkText.h"

namespace lumisk::app {

using controls::gbk::toQString;

namespace {

// The question while it is open (one at a time: the window asks only when none is open).
struct OpenQuestion {
    QPointer<QMessageBox> box;
    QPushButton* wait = nullptr;
    QPushButton* now = nullptr;
};
OpenQuestion open_question;

}  // namespace

OwedCloseChoice AskCloseWithOwed(QWidget* parent, const std::string& text) {
    QMessageBox box(QMessageBox::Warning, toQString("提示"), toQString(text), QMessageBox::NoButton, parent);
    QPushButton* wait = box.addButton(toQString("等待后退出"), QMessageBox::AcceptRole);
    QPushButton* now = box.addButton(toQString("直接退出"), QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(toQString("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(wait);
    box.setEscapeButton(stay);
    open_question = {&box, wait, now};
    box.exec();
    open_question = {};
    if (box.clickedButton() == wait) return OwedCloseChoice::kWait;
    if (box.clickedButton() == now) return OwedCloseChoice::kCloseNow;
    return OwedCloseChoice::kStay;
}

void RewordOpenCloseQuestion(const std::string& text, bool all_sent) {
    if (!open_question.box) return;
    open_question.box->setText(toQString(text));
    if (!all_sent) return;
    // Nothing is left to wait for: closing loses nothing.
    open_question.wait->hide();
    open_question.now->setText(toQString("退出"));
    open_question.box->setDefaultButton(open_question.now);
}

}  // namespace lumisk::app
