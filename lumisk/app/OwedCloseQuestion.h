#pragma once
// The box that asks the operator, at the close, what to do with requests owed to the server:
// "等待后退出" (close once they have left after the next log-in), "直接退出" (they are lost) or
// "取消". UI thread.
#include <string>

#include "app/MainWindowServices.h"

class QWidget;

namespace lumisk::app {

// Modal; text in GBK. Closing the box without a button stays.
OwedCloseChoice AskCloseWithOwed(QWidget* parent, const std::string& text);

}  // namespace lumisk::app
