/*
 * Finds the usable area of a window's monitor and shifts rectangles into it without resizing them.
 */
#include "app/WorkArea.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace lumisk::app {

QRect MonitorWorkArea(const QWidget* window) {
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    // The fixed size stands in when there is no screen at all.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QRect FitIntoWorkArea(QRect rect, const QRect& work) {
    // Window rectangles with exclusive right and bottom edges, as the work area is measured.
    const int work_right = work.x() + work.width(), work_bottom = work.y() + work.height();
    const int right = rect.x() + rect.width(), bottom = rect.y() + rect.height();
    int dx = 0, dy = 0;
    // With a work area 0 to 1920, x 1800 and width 200 give right 2000, dx -81 and a new x of
    // 1719.
    if (rect.left() < work.left()) dx = work.left() - rect.left();
    else if (right > work_right) dx = work_right - right - 1;
    if (rect.top() < work.top()) dy = work.top() - rect.top();
    else if (bottom > work_bottom) dy = work_bottom - bottom;
    return rect.translated(dx, dy);
}

}  // namespace lumisk::app
