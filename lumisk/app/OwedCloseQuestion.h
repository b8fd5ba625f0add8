#pragma once
// The box that asks the operator, at the close, what to do with requests owed to the server:
// "等待后退出" (close once they have left after the next log-in), "直接退出" (they are lost) or
// "取消". While it is open the link may come back and send them: the box is then reworded
// to what is still owed, or, once nothing is, asks only whether to close. UI thread.
#include <string>

#include "app/MainWindowServices.h"

class QWidget;

namespace lumisk::app {

// Modal; text in GBK. Closing the box without a button stays.
OwedCloseChoice AskCloseWithOwed(QWidget* parent, const std::string& text);

// The open question (if any) now says text (GBK). all_sent: nothing is owed any more; the box
// keeps "退出" (kCloseNow) and "取消" only.
void RewordOpenCloseQuestion(const std::string& text, bool all_sent);

}  // namespace lumisk::app
