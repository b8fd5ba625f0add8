#pragma once
// Looks at a modal window that the code under test opens and waits for (a message box, a file
// dialog): the window is handed to the test once it is shown, and closed afterwards.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <thread>

#include "support/eventually.h"

namespace lumisk_test {

// Runs open(), which shows a modal window and returns once it is closed; inspect() gets that
// window while it is shown (it may run the event loop) and it is rejected afterwards unless
// inspect closed it. False when open() returned without any modal window being shown.
inline bool WithModal(const std::function<void()>& open, const std::function<void(QWidget&)>& inspect) {
    bool seen = false;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        probe.stop();
        seen = true;
        inspect(*modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal); dialog != nullptr && dialog->isVisible())
            dialog->reject();
    });
    probe.start();
    open();
    probe.stop();
    return seen;
}

// Runs the event loop until ready() holds (other threads fill what it reads) or a generous
// deadline has passed; what ready() says last.
inline bool ProcessUntil(const std::function<bool()>& ready) {
    return support::eventually(
        [&] {
            if (ready()) return true;
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            return false;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(2));
}

}  // namespace lumisk_test
