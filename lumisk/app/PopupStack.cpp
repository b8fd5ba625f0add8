/*
 * Lines up notices by measuring from the one recorded last. place() only computes a rectangle and
 * changes nothing, so the caller asks it first and calls push() afterwards; pushed first, a notice
 * would be measured against itself.
 */
#include "app/PopupStack.h"

#include <QGuiApplication>
#include <QScreen>

namespace lumisk::app {

PopupStack::PopupStack(std::function<QRect()> work_area) : work_area_(std::move(work_area)) {
    if (!work_area_) {
        work_area_ = []() {
            QScreen* screen = QGuiApplication::primaryScreen();
            return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        };
    }
}

PopupStack& PopupStack::instance() {
    static PopupStack stack;
    return stack;
}

QRect PopupStack::place(QSize size) const {
    const QRect work = work_area_();
    QRect prev;
    if (!popups_.empty() && popups_.rbegin()->second) prev = popups_.rbegin()->second->geometry();
    const int w = size.width(), h = size.height();
    // Right and bottom edges are exclusive here, as window rectangles are.
    const int work_right = work.x() + work.width(), work_bottom = work.y() + work.height();
    // prev stays null when nothing is recorded or the youngest widget is already destroyed; the
    // notice then goes to the bottom right corner.
    if (prev.isNull() || prev.left() <= work.left()) return QRect(work_right - w, work_bottom - h, w, h);
    if (w > prev.left() - work.left()) return QRect(work_right - w, prev.top() - h, w, h);
    return QRect(prev.left() - w, work_bottom - h, w, h);
}

void PopupStack::push(QWidget* popup) {
    if (!popup) return;
    popups_[next_sequence_++] = popup;
}

// The freed rectangle travels from older to younger, since the map is ordered by sequence number:
// with notices at x 824, 624 and 424, removing the first moves the others to 824 and 624. Entries
// whose widget was destroyed elsewhere are dropped on the way.
void PopupStack::remove(QWidget* popup) {
    if (!popup) return;
    bool moving = false;
    QRect slot;
    for (auto it = popups_.begin(); it != popups_.end();) {
        QWidget* current = it->second.data();
        if (!current) {
            it = popups_.erase(it);
            continue;
        }
        if (!moving && current == popup) {
            slot = current->geometry();
            current->close();
            current->deleteLater();
            it = popups_.erase(it);
            moving = true;
            continue;
        }
        if (moving) {
            const QRect before = current->geometry();
            current->setGeometry(slot);
            slot = before;
        }
        ++it;
    }
}

}  // namespace lumisk::app
